// The player's own settings, read from settings.toml. Every setting is a set
// flag (has_<name>) and a value that holds the built-in default until the
// file gives one. Reading never fails: a missing file gives the defaults, a
// broken one the defaults with `syntax_error`, an unreadable one the
// defaults with `read_error`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/renderer_kind.h"

namespace FennrelV4 {

inline constexpr int kSettingsPorts = 5;
inline constexpr int kDefaultDeadzone = 3277;  // a tenth of 32768, rounded up

extern const char* const kAnalogKeys[kSettingsPorts];
extern const char* const kDevKeys[kSettingsPorts];
extern const char* const kModeKeys[kSettingsPorts];
extern const char* const kDzKeys[kSettingsPorts];

struct UserSettings {
    std::map<std::string, std::string> registry_values;  // registry id -> text
    int32_t settings_format = 0;
    bool boot_lines_ignored = false;
    bool syntax_error = false;
    // The file exists but could not be opened or read. Unlike a syntax
    // error it is no reason to move the file aside: the player's file may be
    // whole and only out of reach for now, so it is reported and kept, and
    // nothing may be saved over it.
    bool read_error = false;
    std::string read_error_text;

    bool has_renderer = false;
    PsxRendererKind renderer = PSX_RENDERER_OPENGL;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // -1 adaptive, 0 off, 1 on, 2 variable refresh
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_width = 4;
    int32_t aspect_height = 3;
    bool has_internal_resolution = false;
    int32_t internal_resolution = 0;  // resolution code (1 native, lines, -1 display, -2 auto, -(100+N) Nx)
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_mode = false;  // false hold, true toggle
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    bool has_port_device[kSettingsPorts] = {};
    std::string port_device[kSettingsPorts] = {"keyboard", "none", "none", "none", "none"};
    bool has_port_mode[kSettingsPorts] = {};
    int32_t port_mode[kSettingsPorts] = {1, 1, 1, 1, 1};
    bool has_port_deadzone[kSettingsPorts] = {};
    int32_t port_deadzone[kSettingsPorts] = {kDefaultDeadzone, kDefaultDeadzone, kDefaultDeadzone, kDefaultDeadzone,
                                             kDefaultDeadzone};
    bool has_deadzone = false;
    int32_t deadzone = kDefaultDeadzone;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 1.0;
    bool has_mouse_capture = false;
    bool mouse_capture = true;
    bool has_language = false;
    std::string language = "en";
    bool has_timing_mode = false;
    std::string timing_mode = "stock";
    bool has_extra_early = false;
    int32_t extra_early = 0;
    bool has_extra_late = false;
    int32_t extra_late = 0;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_volume = false;
    int32_t volume = 100;  // 0..100

    bool operator==(const UserSettings&) const = default;
};

// A key of settings.toml that the reader cannot use: one the program does
// not know (`option` empty) or a value the option does not take.
struct SettingsProblem {
    std::string key;       // "[video] renderer", or "colour_depth" at the top
    std::string given;     // the value as written, or "" for an unknown key
    std::string expected;  // what the option takes
    std::string option;    // the option table's name, or "" for an unknown key
};

// Reads one settings.toml. An empty path, a path whose status cannot be
// read and a missing file give the defaults with no flag raised. With
// `problems`, every key it cannot use is listed there (the caller names them
// with the value used instead).
UserSettings load_user_settings(const std::filesystem::path& path, std::vector<SettingsProblem>* problems = nullptr);

// Moves a settings file that did not parse to the same name followed by
// ".bad", or ".bad.1", ".bad.2", ... when that is taken (an older copy is
// never replaced), where the player can still fix it. Only
// for `syntax_error`: an unreadable file (`read_error`) stays where it is.
// Returns the new path, or an empty one with `error` set.
std::filesystem::path set_aside_broken_settings(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace FennrelV4
