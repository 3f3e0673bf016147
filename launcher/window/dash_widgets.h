// Small drawn widgets the dashboard's panels share: the tab strips of
// players and memory cards, the check mark and cross, the status dot, the
// memory card's block strip and a fitted image.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "launcher/launcher_theme.h"
#include "launcher/window/platform_window.h"

namespace fennrel::launcher_window {

struct VuiPlayerTabsLook {
    uint32_t fill_idle, fill_hovered, fill_selected, border_selected;
    uint32_t text_idle, text_selected, accent, dot_on, dot_off;
    float height, gap, rounding;
};

VuiPlayerTabsLook dash_tabs_look(const LauncherTheme& theme);

// How many tabs stand in one row: n tabs (at most 8), at most per_row per
// row, each needing `tab_w` within `width` with `gap` between them.
int vui_tabs_per_row(int n, int per_row, float tab_w, float width, float gap);
// The tab a shoulder step lands on (step -1, 0 or 1; wraps around).
int vui_tab_target(int count, int selected, int step);

// A strip of drawn tabs (at most 8) wrapping into rows; returns the newly
// selected index (0 when count is below 1). `dots` may be null.
int vui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const VuiPlayerTabsLook& look, int per_row, int step);
// The player strip: "Player 1".. with L1/R1 stepping.
int vui_player_tabs(int count, int selected, const bool* dots, float width, const VuiPlayerTabsLook& look,
                    const char* prefix);

// A check mark (ok) or a cross in a square one text line high; the cross
// in `cross` (or the warning colour when null).
void state_mark(bool ok, const LauncherTheme& theme, const ImVec4* cross = nullptr);
void draw_dot(bool on, ImU32 on_colour, ImU32 off_colour);
// The used-blocks mask's 15 squares (bit i: block i + 1 used).
void memcard_block_strip(const LauncherTheme& theme, uint16_t mask);
int memcard_used_count(uint16_t mask);
// The file-name part of a path (after the last '/' or '\').
const char* path_leaf(const char* path);
// An image fitted into box_w x box_h and centred in `avail_w`.
void image_fit_centered(const LauncherTexture& texture, float box_w, float box_h, float avail_w);
ImTextureID texture_id(const LauncherTexture& texture);

}  // namespace fennrel::launcher_window
