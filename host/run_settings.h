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

#include "config/options/option_table.h"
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
    // software, opengl, vulkan: the kinds in the row's order.
    PsxRendererKind renderer = PsxRendererKind(FennrelV4::option_default_choice("video.renderer"));
    int32_t vsync = 1;     // -1 adaptive, 0 immediate, 1 on, 2 variable refresh (the row's "on")
    int32_t aspect_w = 4, aspect_h = 3;
    double projection_scale = FennrelV4::option_default_number("video.fov_scale");
    int32_t window_width = int32_t(FennrelV4::option_default_number("video.window_width"));
    int32_t fullscreen = int32_t(FennrelV4::option_default_number("video.fullscreen"));  // 0 windowed, 1 borderless, 2 exclusive
    bool low_latency_input = FennrelV4::option_default_on("video.low_latency_input");
    bool render_thread = FennrelV4::option_default_on("video.render_thread");
    bool present_thread = FennrelV4::option_default_on("video.present_thread");
    bool frame_generation = FennrelV4::option_default_on("video.frame_generation");
    bool frame_interpolation = FennrelV4::option_default_on("video.frame_interpolation");
    int32_t frame_interpolation_fps = int32_t(FennrelV4::option_default_number("video.frame_interpolation_fps"));
    bool smooth_60fps = false;
    bool force_cpu_present = false;
    int32_t internal_resolution = 0;
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 0;  // resolution code of automatic resolution's floor (the player's, else the game's); 0 none
    int32_t supersample = int32_t(FennrelV4::option_default_number("video.supersample") * 1000);
    uint32_t texture_filtering = 0;
    bool scanlines = FennrelV4::option_default_on("video.scanlines");
    double scanline_strength = FennrelV4::option_default_number("video.scanline_strength");
    bool fmv_crop_to_picture = FennrelV4::option_default_on("video.fmv_crop_to_picture");
    bool texture_window_batching = FennrelV4::option_default_on("video.texture_window_batching");
    int32_t screen_kind = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron

    // Hotkeys and fast forward.
    double fast_forward_speed = FennrelV4::option_default_number("hotkeys.fast_forward_speed");
    bool fast_forward_toggle = false;  // the hold key toggles
    bool pad_hotkeys = true;
    int32_t hotkey_pad[HOST_HOTKEY_COUNT] = {int32_t(FennrelV4::option_default_number("hotkeys.rewind_pad")), int32_t(FennrelV4::option_default_number("hotkeys.save_state_menu_pad")),
                                              int32_t(FennrelV4::option_default_number("hotkeys.fast_forward_pad")),
                                              int32_t(FennrelV4::option_default_number("hotkeys.fast_forward_toggle_pad"))};
    int32_t direct_shortcut_action = -1;
    int32_t direct_shortcut_button = -1;

    // Controllers.
    std::string controller_source = "keyboard";
    int32_t p1_pad_type = 1;  // analog
    bool pad_type_fixed = false;
    int32_t deadzone = int32_t(FennrelV4::option_default_number("controller.deadzone"));
    int32_t p1_deadzone = -1;  // none of its own
    bool multitap = FennrelV4::option_default_on("controller.multitap");
    bool multitap_analog = FennrelV4::option_default_on("controller.multitap_analog");
    bool multitap_analog_forced_off = false;
    double mouse_sensitivity = FennrelV4::option_default_number("controller.mouse_sensitivity");
    bool mouse_capture = FennrelV4::option_default_on("controller.mouse_capture");
    bool jogcon_force_feedback = FennrelV4::option_default_on("controller.jogcon_force_feedback");

    // Guest memory layout of the game's text.
    uint32_t overlay_region_floor = 0x98000;
    uint32_t text_image_lo = 0x10000;

    // Identity, language and titles.
    std::string language = FennrelV4::option_default_text("localization.language");
    std::string game_title = "Fennrel";
    std::string game_serial;
    std::string window_title = FennrelV4::option_default_text("window_title");

    // Boot.
    bool fast_boot = FennrelV4::option_default_on("video.fast_boot");
    bool bios_hle = FennrelV4::option_default_on("video.bios_hle");
    bool bios_hle_keep_intro = FennrelV4::option_default_on("runtime.bios_hle_keep_intro");
    bool hle_scheduler = FennrelV4::option_default_on("runtime.hle_scheduler");
    bool turbo_audio_sink = false;

    // Content: the disc chosen before the run set-up, the selected disc of a
    // set (1-based; 0 none), the discs this program boots, the memory cards.
    std::string disc_path;
    int32_t disc_selected = 0;
    std::vector<std::string> program_disc_paths;
    std::filesystem::path memcard_dir;
    std::filesystem::path card_path[2];
    bool card_enabled[2] = {FennrelV4::option_default_on("memcard.enable1"), FennrelV4::option_default_on("memcard.enable2")};
    std::string player_name;
    std::string lobby_url;
    bool skip_launcher = FennrelV4::option_default_on("launcher.skip_launcher");
    std::filesystem::path settings_path;  // settings.toml beside the executable

    // Disc speed: divisor (-1 unset), instant budget (0 unset).
    int32_t disc_speed_divisor = -1;
    int32_t instant_rate = 0;

    // Rewind.
    bool rewind = FennrelV4::option_default_on("rewind.enabled");
    int32_t rewind_depth = int32_t(FennrelV4::option_default_number("rewind.depth"));
    int32_t rewind_interval = int32_t(FennrelV4::option_default_number("rewind.interval"));
    int32_t audio_buffer_ms = int32_t(FennrelV4::option_default_number("audio.buffer_ms"));
    // High-quality SPU: game.toml's [audio] spu_hq, then settings.toml's (or
    // the launcher's); PSX_AUDIO_SHADOW wins over both (the environment
    // layer applies it at set-up, before the SPU is given the choice).
    bool spu_hq = FennrelV4::option_default_on("audio.spu_hq");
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
