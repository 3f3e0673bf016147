// The dashboard's panels, each drawn by the main screen's panel registry,
// and what they share with the rest of the window.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/start_entries.h"
#include "launcher/window/platform_window.h"

struct LauncherModel;

namespace fennrel::launcher_window {

void panel_game_draw(LauncherModel* model, const LauncherTheme& theme);
// The dashboard body's height, set by the dashboard every frame (the game
// panel sizes its cover from it).
float& dashboard_body_height();
void panel_controller_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme& theme);
int avail_save(const LauncherModel* model);

// The disc check's verdict line, optional plain disc selector, check list
// and note (the game panel and the setup wizard draw it).
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width, bool with_selector,
                        bool may_reveal);
void draw_disc_selector(LauncherModel* model, const LauncherTheme& theme, bool framed, float width);

// The start-from list (power-on, save states, replays) of the given width;
// a height of zero or less grows with its content up to 330 pixels.
void draw_start_from(LauncherModel* model, const LauncherTheme& theme, float width, float height);
// "h:mm" of a replay's length (3,725 s -> "1:02").
std::string start_length_text(uint32_t seconds);
// The start-from thumbnail cache's key: "<path>@<offset>".
std::string start_thumb_key(const char* path, uint64_t offset);
// An entry's thumbnail through the cache (read once; texture 0 when it
// could not be read).
LauncherTexture start_thumb(const LauncherStartEntry& entry);
// Entries the thumbnail cache holds (for tests).
size_t start_thumb_cache_size();

// The first-run setup wizard (a setup host only) and the dialog shown
// while a setup job runs; drawn every frame by the main screen.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// Whether the wizard's page is shown: setup mode, the setup needed (no game
// code here, or forced) and the page open.
bool setup_wizard_wanted(const LauncherModel* model);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);

// The game panel's toast line (8 seconds) and the user folder's files.
void game_panel_toast(const char* text);
std::string user_file(const LauncherModel* model, const char* name);
// Writes launcher-icon.ico and launcher-icon.png in the user folder and
// reports in the toast.
bool icon_write(const LauncherModel* model, const uint8_t* rgba, int width, int height, bool nearest);

}  // namespace fennrel::launcher_window
