// The settings page's shared row layout (a muted label, then a control at
// the card's right edge, or two fixed columns in card-row mode), the
// post-effect shader presets found beside the executable, the card bodies
// the settings panels draw, and the PlayStation settings page.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;

namespace fennrel::launcher_window {

// ---- Row layout ----
struct SettingsChoice {
    int32_t value;
    const char* label;
};
// While true, rows are a label column and a control column (cards drawn two
// to a row, and the PlayStation page's cards).
bool& card_rows_mode();
void row_label_right(const char* label, const LauncherTheme& theme, float control_width);
float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow);
// The same rule with the widths given (for tests): the available width, the
// translated label's width, the frame padding and height.
float settings_fit_w_for(float available, float label_width, float gap, float frame_pad_x, float frame_h,
                         float content_width, bool with_arrow, bool card_rows);
void settings_measure_label(const char* text, void* user);
int32_t settings_combo_row(const char* label, const LauncherTheme& theme, const char* id,
                           const SettingsChoice* table, int count, int32_t value);
float vsync_combo_w(const LauncherTheme& theme);
// The renderer row: a combo of the game's renderer labels (when offered).
void draw_renderer_row(LauncherModel* m, const LauncherTheme& theme);
// The label's tooltip of the row table, or null.
const char* settings_row_tooltip(const char* label);
bool centered_button(const char* id, const char* text, ImVec2 size);

// ---- Post-effect shader presets ----
struct ShaderPresetEntry {
    std::string name;
    std::string path;
};
// "crt/easy-mode.pfx" -> "Crt Easy Mode".
std::string shader_preset_name(const std::string& relative);
// Whether a relative path names a preset (a .pfx chain, no part starting
// with '.' or '_').
bool shader_preset_listed(const std::string& relative);
// The presets under `folder`, sorted by name (bytes).
std::vector<ShaderPresetEntry> scan_shader_presets(const std::string& folder);
// The text stored for a chosen preset: relative to `base` (the working
// directory); the preset's own path when that cannot be worked out. With
// `snes_style` the result is "assets/shaders" joined with its path relative
// to the shader folder.
std::string shader_preset_stored_path(const std::string& preset, const std::string& base, bool snes_style,
                                      const std::string& shader_folder);
bool shader_path_matches(const std::string& preset, const char* stored);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);

// ---- Card bodies ----
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
// The Rewind rows (on, buffer, interval) when the game offers rewind; the
// buffer and interval rows are disabled while rewind is off.
void draw_rewind_rows(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_input_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
// The HD pack folder as the full layout names it: its last part (a
// trailing separator ignored).
std::string hdpack_folder_leaf(const char* folder);
// "Optimize FMV Playback" may start: a disc loaded and identified, no job
// running.
bool fmv_optimise_ready(const LauncherModel* model);
// Whether the model offers any of the display card's optional rows.
bool display_optional_rows_offered(const LauncherModel* model);

// ---- Hotkeys ----
// Width of one binding chip of a hotkey with `slots` key combinations.
float hotkey_chip_width(int slots);
// The hotkeys the panel lists (bit n: hotkey n).
uint32_t visible_hotkey_mask(const LauncherModel* model);
// The other visible hotkey holding the same combination as slot `slot` of
// hotkey `index` (the last one), or -1.
int hotkey_conflict(LauncherModel* model, int index, int slot, uint32_t mask);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);

// ---- PlayStation settings page ----
struct PsxPresetRow {
    const char* package;
    const char* feature;
    const char* option;
    const char* faithful;
    const char* best;
};
extern const PsxPresetRow kPsxPreset[15];
// General tab columns: 1 below 760, 2 below 1180, else 3 (4 with an input card).
int psx_general_columns(float available_width, bool input_card);
// Cards side by side from 760 up.
bool psx_cards_side_by_side(float available_width);
const char* psx_option_group(const char* option_id);
bool psx_option_advanced(const char* option_id);
// What the renderer chosen on the page (0 software, 1 OpenGL, 2 Vulkan)
// makes of a picture row: dimmed when it does not draw it (the stored value
// is kept for a switch back), and a note saying what the next run does
// (null when it draws the row as asked). Rows: option ids of the display
// features ("video.dithering", "video.antialiasing_mode", "video.bloom",
// "video.post_shader"), the filter and CRT packages' "texture_filtering",
// "scanlines" and "scanline_strength", and the launcher's own
// "internal_resolution", "render_thread" and "shader". The OpenGL renderer
// draws them all.
struct PsxRendererRow {
    bool dimmed;
    const char* note;
};
PsxRendererRow psx_renderer_row(const char* row, int renderer_index);
// The same for the model's chosen renderer (nothing while the game offers
// no renderer choice).
PsxRendererRow psx_renderer_row(const LauncherModel* model, const char* row);
bool psx_preset_available(LauncherModel* model);
// 0 Faithful, 1 Best, 2 Custom.
int psx_preset_detect(LauncherModel* model);
const char* psx_preset_name(int preset);
// False when a step failed (the mod error line then holds why).
bool psx_apply_preset(LauncherModel* model, bool best);
void draw_psx_settings_page(LauncherModel* model, const LauncherTheme& theme, int page);

// ---- Controller configuration ----
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme);
void cfg_card_binds(LauncherModel* model, const LauncherTheme& theme, int player);
// Columns of the PSX binding tables: (available + 6) / column width, 1..3.
int psx_bind_columns(float available_width, float label_width, bool keyboard);
// How many of the player's key labels (both slots) equal `label`.
int psx_key_label_count(const LauncherModel* model, int player, const char* label);
// The slots of other inputs of this player that hold the key of `button`'s
// slot (a D-pad direction and the same left-stick direction count as one
// input): above 0, the key is shown as bound more than once.
int psx_key_conflicts(const LauncherModel* model, int player, int button, const char* label);

}  // namespace fennrel::launcher_window
