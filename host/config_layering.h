// Start-up configuration, layered lowest first: the built-in run settings,
// game.toml, settings.toml, the command line, then the PSX_ switches, each
// read right after the layer it overrides. Each step pushes its values into
// the subsystem that owns them or into host_run_settings().
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/settings/user_settings.h"

struct HostCommandLine;
struct HostRunSettings;
namespace FennrelV4 {
struct GameConfig;
}

// game.toml over the built-in values: identity, the disc set and the discs
// this program boots, memory-card folder and window title, language, boot
// switches, idle skip, guest cycle scale, controller defaults and the
// overlay region. Prints the start-up lines of each. (The options of the
// table are filled from the resolved options once settings.toml is read.)
void host_layer_game_config(const FennrelV4::GameConfig& game, HostRunSettings& s);

// The guest-timing switches without a game.toml: the built-in values with
// the environment over them.
void host_layer_guest_timing_defaults();

// settings.toml beside the executable: read (a file that was read and did
// not parse is moved aside with a start warning), the launcher-wanted flag
// taken again, and every present field applied. Returns what was read.
FennrelV4::UserSettings host_layer_settings_toml(const std::filesystem::path& settings_path, HostCommandLine& cl,
                                                 HostRunSettings& s, const FennrelV4::GameConfig* game,
                                                 const char* argv0);

// What a settings record (also the launcher's result, handed back with code
// 0) says about its own legacy keys. Every value it holds reaches the run
// through the resolved options (host/option_resolution.h,
// host/input_path_options.h).
void host_report_legacy_settings(const FennrelV4::UserSettings& u);

// The controllers settings.toml sets on ports 2..5 (a device other than
// none), each named once on `out` as not used: the console's serial port
// has a controller on port 1 only, and no multitap behind it.
void host_report_unused_ports(const FennrelV4::UserSettings& u, FILE* out);

// The pacing switches over the pacing settings again (a session's start):
// the environment layer's session stage and PSX_SMOOTH_60FPS.
void host_apply_pacing_switches(HostRunSettings& s);

// The memory-card folder: --memcard-dir (anchored on the executable's folder
// and created), else the configured one, else the executable's folder.
// False when the folder cannot be created: the start is refused.
bool host_settle_memcard_dir(HostCommandLine& cl, HostRunSettings& s, const char* argv0);

// game_options.toml beside game.toml: arms the persistence of its options.
void host_arm_game_options(const FennrelV4::GameConfig& game, const HostRunSettings& s);

// The Select shortcuts (controller.select_shortcuts, the game's bounding the
// player's) over the run: turned off, no hotkey chord holds Select (Back).
void host_apply_select_shortcuts(HostRunSettings& s);

// The option values the run keeps in its run settings (projection scale,
// low-latency input, the mouse's sensitivity and capture), copied back for
// the player-settings baseline.
void host_sync_option_values(const HostRunSettings& s);
