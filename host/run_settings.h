// The host's run settings: what start-up settles from the built-in defaults,
// game.toml, settings.toml, the command line and the PSX_ switches, in that
// order, for the run set-up, the frame work and the launcher to read. Also
// the small value rules the layering applies (hotkey pad codes, the
// fast-forward speed, the projection scale, the program's discs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/renderer_kind.h"

// Hotkey actions, in the order of the direct-shortcut names.
enum HostHotkeyAction : int32_t {
    HOST_HOTKEY_REWIND = 0,
    HOST_HOTKEY_SAVE_STATE_MENU = 1,
    HOST_HOTKEY_FAST_FORWARD = 2,
    HOST_HOTKEY_FAST_FORWARD_TOGGLE = 3,
    HOST_HOTKEY_COUNT = 4,
};

struct HostRunSettings {
    // Picture and pacing.
    PsxRendererKind renderer = PSX_RENDERER_OPENGL;
    int32_t vsync = 1;     // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
    int32_t aspect_w = 4, aspect_h = 3;
    double projection_scale = 1.0;
    int32_t window_width = 1280;
    int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    bool low_latency_input = true;
    bool render_thread = false;
    bool present_thread = false;
    bool frame_generation = false;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool smooth_60fps = false;
    bool force_cpu_present = false;
    int32_t internal_resolution = 0;
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 0;  // resolution code of the game's floor; 0 none
    int32_t supersample = 1000;
    uint32_t texture_filtering = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool fmv_crop_to_picture = false;
    bool texture_window_batching = false;
    int32_t screen_kind = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron

    // Hotkeys and fast forward.
    double fast_forward_speed = 4.0;
    bool fast_forward_toggle = false;  // the hold key toggles
    bool pad_hotkeys = true;
    int32_t hotkey_pad[HOST_HOTKEY_COUNT] = {1272, 2040, 1528, 0};
    int32_t direct_shortcut_action = -1;
    int32_t direct_shortcut_button = -1;

    // Controllers.
    std::string controller_source = "keyboard";
    int32_t p1_pad_type = 1;  // analog
    bool pad_type_fixed = false;
    int32_t deadzone = 3277;
    int32_t p1_deadzone = -1;  // none of its own
    bool multitap = true;
    bool multitap_analog = true;
    bool multitap_analog_forced_off = false;
    double mouse_sensitivity = 1.0;
    bool mouse_capture = true;
    bool jogcon_force_feedback = false;

    // Guest memory layout of the game's text.
    uint32_t overlay_region_floor = 0x98000;
    uint32_t text_image_lo = 0x10000;

    // Identity, language and titles.
    std::string language = "en";
    std::string game_title = "Fennrel";
    std::string game_serial;
    std::string window_title = "fennrel";

    // Boot.
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool turbo_audio_sink = false;

    // Content: the disc chosen before the run set-up, the selected disc of a
    // set (1-based; 0 none), the discs this program boots, the memory cards.
    std::string disc_path;
    int32_t disc_selected = 0;
    std::vector<std::string> program_disc_paths;
    std::filesystem::path memcard_dir;
    std::filesystem::path card_path[2];
    bool card_enabled[2] = {true, true};
    std::string player_name;
    std::string lobby_url;
    bool skip_launcher = false;
    std::filesystem::path settings_path;  // settings.toml beside the executable

    // Disc speed: divisor (-1 unset), instant budget (0 unset).
    int32_t disc_speed_divisor = -1;
    int32_t instant_rate = 0;

    // Rewind.
    bool rewind = false;
    int32_t rewind_depth = 50;
    int32_t rewind_interval = 15;
    int32_t audio_buffer_ms = 180;
    // High-quality SPU: game.toml's [audio] spu_hq, then settings.toml's (or
    // the launcher's); PSX_AUDIO_SHADOW wins over both (the environment
    // layer applies it at set-up, before the SPU is given the choice).
    bool spu_hq = false;
};

HostRunSettings& host_run_settings();

// A hotkey pad value as start-up accepts it: 0, 1..26, 100..111 and values
// above 1000 (1000 plus a gamepad button mask) are kept; anything else gives
// `fallback`.
int32_t host_hotkey_pad_accept(int32_t value, int32_t fallback);
// The default of an action: the direct shortcut's button bit when the title
// maps this action to it, else the built-in chords when the pad hotkeys are
// on (the fast-forward toggle has none), else 0.
int32_t host_hotkey_pad_default(int32_t action, const HostRunSettings& s);
// The fast-forward speed of settings.toml: clamped to 1..5 and rounded to one
// decimal, half up; a value that is not finite gives 4.0.
double host_fast_forward_speed_accept(double speed);
// The direct-shortcut action of a name: "rewind" 0, "save_state_menu" 1,
// "fast_forward" 2, "fast_forward_toggle" 3; -1 for anything else.
int32_t host_direct_shortcut_action(const std::string& name);
// Applies game.toml's direct shortcut; false (and a message on standard
// error) when the action or the button is not recognised.
bool host_apply_direct_shortcut(HostRunSettings& s, const std::string& action, const std::string& button);
// The discs a program of a set boots: its 1-based positions in the game's
// list, in that order; positions outside the list are skipped.
std::vector<std::string> host_select_program_discs(const std::vector<std::string>& discs,
                                                   const std::vector<int32_t>& positions);

extern "C" {
// True, with the value stored, when the whole text (trailing blanks allowed)
// is a number greater than 0 and at most 8; otherwise false and `out` untouched.
bool psx_projection_scale_parse(const char* text, double* out);
}
