// The launcher as the host session meets it: the settings record passed in
// and out, the game-info record, the window entry with its hand-off codes,
// and the boot-timing marks.
//
// This build has no launcher window. Its least form answers as a launcher
// whose window cannot be opened (code 2), unless MARL_LAUNCHER_SCRIPT gives
// the answer for an unattended run: "CODE[;bios=PATH][;disc=PATH][;saves=DIR]
// [;start=N]" (code 0 to 4; bios= sets the record's BIOS path, disc= the
// result buffer's disc; start= chooses entry N of the start-from list built
// from the save states and replays in DIR, the executable's folder unless
// given, and hands it to the game as PSX_LOAD_SLOT or PSX_REPLAY_FILE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_records.h"

extern "C" {

// Hand-off codes of marl_launcher_run_window.
enum LauncherHandoff : int32_t {
    LAUNCHER_START = 0,
    LAUNCHER_CLOSED = 1,
    LAUNCHER_NO_WINDOW = 2,
    LAUNCHER_RELAUNCH = 3,
    LAUNCHER_REGIONAL_TOOK = 4,
};

// The settings record (format 2).
struct MarlLauncherCSettings {
    int32_t format;
    int32_t window_scale;
    int32_t fullscreen_mode;
    int32_t widescreen_16_9;
    int32_t widescreen_16_9_hud;
    int32_t audio_enabled;
    int32_t sample_rate;
    int32_t volume;
    int32_t input_device;  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 GunCon
    char input_device_name[40];
    int32_t deadzone_percent;
    int32_t p1_pad_type;
    int32_t skip_launcher;
    char player_name[64];
    int32_t aspect_code;  // 0 4:3, 1 16:9, 2 21:9
    int32_t window_width;
    int32_t renderer;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t vsync_code;  // 1 on, 2 immediate, 3 adaptive, 4 variable refresh
    int32_t frame_interpolation;
    int32_t frame_interpolation_fps;
    int32_t hotkey_pad[4];  // rewind, save-state menu, fast forward, fast-forward toggle
    int32_t fast_forward_tenths;
    int32_t fast_forward_toggle;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char card_path[2][512];
    int32_t card_enabled[2];  // 1 on, -1 off
    int32_t selected_disc;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t record_from_boot;
    int32_t gamepad_index;  // the chosen gamepad + 1; 0 none
    // The online match (none in this build).
    int32_t match_valid;
    int32_t match_reserved[15];
};

// What the launcher shows about the game and offers for it (the host zeroes
// it and fills it; its fields are in launcher_setup.h).
struct MarlLauncherCGameInfo;

// Runs the launcher and returns its hand-off code. For codes 0 and 3 the
// result buffer gets the effective disc path (or the given one).
int32_t marl_launcher_run_window(const char* title, const MarlLauncherCGameInfo* info,
                                 MarlLauncherCSettings* settings, const char* exe_dir, const char* disc_path,
                                 char* result, size_t result_size);

// With true, closing the launcher window leaves SDL running.
void marl_launcher_set_preserve_sdl(bool preserve);
bool marl_launcher_preserve_sdl(void);

// "[boot-timing] +%7.1f ms  total %7.1f ms  %s" on standard error when
// PSX_LAUNCHER_BOOT_TIMING (else KTL_BOOT_TIMING) is on; read once.
void launcher_boot_timing_mark(const char* label);

}  // extern "C"

static_assert(sizeof(MarlLauncherCSettings) == 1852);
static_assert(offsetof(MarlLauncherCSettings, input_device_name) == 36);
static_assert(offsetof(MarlLauncherCSettings, bios_path) == 224);
static_assert(offsetof(MarlLauncherCSettings, match_valid) == 1788);
