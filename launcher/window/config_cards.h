// The controller configuration page's cards beyond the source and PSX
// binding cards: the accessory pak (and the dashboard's transfer-pak
// panel), the mouse, the motion sensor, the 3D camera, the light gun, and
// the binding card of the other consoles (one key, two key slots or one
// pad binding per button, a fixed button order, Auto Map). Each card
// decides by itself whether it shows; the PlayStation build offers none
// of them, so they stay hidden there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_theme.h"

struct LauncherModel;
struct LauncherPadInfo;

namespace fennrel::launcher_window {

// The frame every configuration card shares, and a muted row label
// followed on the same line by its control.
bool cfg_card_begin(const char* id);
void cfg_card_end();
void cfg_card_label(const char* label);
// A line (or a wrapped paragraph) in theme colour `colour`.
void cards_text(int colour, const char* text);
void cards_wrapped(int colour, const char* text);

// The modal popup renaming a gamepad: opened on the frame after `open` was
// set; returns the name once OK or Enter confirms a non-empty one.
const char* cfg_rename_popup(const char* title, const char* prompt, const char* input_id, bool& open, char* buffer,
                             size_t size);
// The SNES and N64 source card's controller-profile buttons on the source
// combo's line (save, rename, delete), with their rename popups.
void cfg_source_profile_buttons(LauncherModel* model, int player);

// ---- Accessory paks ----
// The text shortened from the left ("…" in front) to fit `width`; cut at
// whole characters. Returns `out`.
const char* elide_left(const char* text, float width, char* out, size_t size);
// "PLAYER 2 - TRANSFER PAK" / "PLAYER 2 - NONE".
void pak_card_title(const LauncherModel* model, int port, char* out, size_t size);
// The cartridge picture of a port: its kind 1..4 when a ROM is set and
// its information loaded, else 0 (the empty cartridge).
int pak_cart_image_index(const LauncherModel* model, int port);
// The two lines beside the cartridge (title or file name; save label).
void pak_cart_lines(const LauncherModel* model, int port, char* first, size_t first_size, char* second,
                    size_t second_size);
// The first four ports (in order) with a transfer pak; their count.
int tpak_ports(const LauncherModel* model, int ports[4]);
// Cards per row of the transfer-pak panel.
int tpak_columns(float available, float gap, int cards);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int port, float width);
void pak_kind_picker(LauncherModel* model, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);
int avail_tpak_panel(const LauncherModel* model);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& theme);

// ---- Configuration cards ----
int cfg_card_pak(LauncherModel* model, const LauncherTheme& theme, int player);
bool cfg_mouse_shown(const LauncherModel* model, int player);
void cfg_card_mouse(LauncherModel* model, const LauncherTheme& theme, int player);
// The motion card's pad: player 1's gamepad among the attached ones, or
// null.
const LauncherPadInfo* motion_pad(const LauncherModel* model, const LauncherPadInfo* pads, int count);
// The meter's output for a sensor rate (rad/s): -1536..1536.
float motion_output(float rate, float sensitivity);
bool cfg_motion_shown(const LauncherModel* model, int player);
void cfg_card_motion(LauncherModel* model, const LauncherTheme& theme, int player);
// The first enabled feature with 3D camera controls: its index, or -1.
int camera_feature_index(const LauncherModel* model);
void cfg_card_camera(LauncherModel* model, const LauncherTheme& theme, int player);
void cfg_card_zapper(LauncherModel* model, const LauncherTheme& theme, int player);

// ---- Binding card of the other consoles ----
struct GenericBindGrid {
    int columns = 1;
    bool fixed = false;  // the profile's own button order
};
// The table of `count` buttons at `available` width (column `column_width`).
GenericBindGrid generic_bind_grid(const LauncherModel* model, int count, float available, float column_width);
// The button shown in cell `cell` (cells fill row by row).
int generic_bind_cell_button(const LauncherModel* model, const GenericBindGrid& grid, int cell);
// The button at position `index` of the walk Auto Map takes: the
// profile's own order (column by column), else button order.
int generic_order_button(const LauncherModel* model, const GenericBindGrid& grid, int index);
const char* generic_button_name(const LauncherModel* model, int button);
// Whether the game keeps this console's button maps in the settings record.
bool generic_settings_bindings(const LauncherModel* model);
// The Auto Map cursor: the next cell and its player (-1, -1 idle).
struct AutoMapCursor {
    int32_t index = -1;
    int32_t player = -1;
};
AutoMapCursor& auto_map_cursor();
// One frame of Auto Map for `player`: ends at Escape or past the last cell,
// else starts the next capture once none runs (and a held pad is let go).
void auto_map_step(LauncherModel* model, int player, bool pad_mode, const GenericBindGrid& grid, int cells,
                   bool escape);
void cfg_binds_generic(LauncherModel* model, const LauncherTheme& theme, int player);

// ---- Host and assist shortcuts ----
// Player 1's gamepad is attached: a pad with the bound instance id, or one
// whose name is the name stored for player 1.
bool player1_pad_attached(const LauncherModel* model);
// The shortcut table's columns: 3 with the controller column; 2 on the
// PlayStation while player 1 has no attached gamepad as the source.
int assist_shortcut_columns(const LauncherModel* model);
// The fast-forward speed setting (units of 1/scale) for an entered speed:
// clamped to min..max, times the scale rounded half away from zero. False
// (nothing to store) for a value that is not finite or a scale below 1.
bool assist_fast_forward_store(double value, int32_t min, int32_t max, int32_t scale, int32_t* out);
// The run hotkey that holds shortcut `action`'s keyboard key (the
// PlayStation's config.ini), or -1 where the record's key word is used.
int assist_shortcut_hotkey(const LauncherModel* model, int action);
// A key pressed during a shortcut's keyboard capture: Backspace unbinds,
// another key binds (into config.ini where a hotkey holds it) and the
// capture ends. False while the key is not taken (no such capture, or a
// modifier alone that waits for its key).
bool assist_shortcut_key_captured(LauncherModel* model, int32_t keycode, int32_t scancode, uint32_t modifiers);
void draw_controller_assist_shortcuts(LauncherModel* model, const LauncherTheme& theme);
bool cfg_assist_shown(const LauncherModel* model);
// The shortcut card; 1 when it applies (and drew), else 0. Pages other
// than player 1's show the same table disabled.
int cfg_card_assist(LauncherModel* model, const LauncherTheme& theme, int player);

}  // namespace fennrel::launcher_window
