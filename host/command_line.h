// The program's command line: one left-to-right scan into values and flags;
// nothing is applied while scanning. Also the start-up switches read right
// after it and the plug-in audit that replaces the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/options/option_layers.h"
#include "core/renderer_kind.h"

struct HostCommandLine {
    std::string replay_file;
    std::string replay_verdict_file;
    std::string replay_verdict_from = "--replay-verdict";  // or its switch, PSX_REPLAY_VERDICT
    bool replay_fast = false;
    std::string bios = "bios/SCPH1001.BIN";
    bool bios_given = false;     // --bios or a positional path
    bool bios_explicit = false;  // also set later by a BIOS from the settings
    std::string game;            // empty: none
    std::string disc;
    std::string memcard_dir;
    // The flags' values by option name: the command line's layer of the
    // option resolution.
    FennrelV4::OptionLayerValues option_values;
    bool renderer_given = false;
    PsxRendererKind renderer = PSX_RENDERER_OPENGL;  // --renderer, when given
    std::string renderer_refused;  // a --renderer value that names no renderer
    std::string window_title;
    std::string texture_pack;   // --texture-pack: an HD texture pack folder
    bool texture_dump = false;  // --texture-dump: dump drawn textures into it
    bool launcher_forced = false;
    bool launcher_disc_check = false;
    bool no_launcher = false;
    bool skip_launcher_switch = false;  // PSX_NO_LAUNCHER (the environment layer sets it)
    int game_mode = -1;  // -1 automatic, 0 off, 1 on
    int game_mode_switch = -1;  // PSX_GAME_MODE (the environment layer sets it): -1 unset, 0 off, 1 on
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    bool help = false;
    int debug_port = -1;  // --debug-port N (0: any free port); -1 none
    // Online play: laid over the environment's match configuration at start.
    bool netplay = false;
    int net_slot = 0;
    int net_input_player = 0;
    // The addresses as host:port, at most kNetplayAddressMost bytes (the size
    // of the match configuration's fields, less their NUL).
    std::string net_bind;
    std::string net_peer;
    int net_delay = 0;
    uint64_t net_session_id = 0;
    // Which of the values above were given (and read).
    enum : unsigned { kNetSlot = 1, kNetInputPlayer = 2, kNetBind = 4, kNetPeer = 8, kNetDelay = 16, kNetSessionId = 32 };
    unsigned net_given = 0;
};

// Scans argv[1..argc). Unknown options are ignored; a second positional
// argument is reported on standard error and ignored. Path options take a
// joined path (see host_joined_path).
HostCommandLine host_parse_command_line(int argc, char** argv);
// The command line's layer of the option resolution (`option_values`), from
// what the flags gave; the parse ends with it.
void host_command_line_layer(HostCommandLine& cl);

// The value of a path option whose argument a shell may have split at
// spaces: the longest run of the following arguments (up to the first one
// beginning with "--"), joined by single spaces, that names an existing file
// or folder; else the first argument alone. `i` is the option's index on
// entry and the last argument used on return. Requires i + 1 < argc.
std::string host_joined_path(int argc, char** argv, int& i);

// The options that take a value, for the usage text and the early check.
bool host_option_takes_value(const char* option);
// Whether an option this scan does not take is read by another step of the
// start (the early exits, the plugin audit, the regional probes, the
// product's forwarding).
bool host_option_read_elsewhere(const char* option);

// The usage text: every option and the environment switches a player meets.
void host_print_usage(FILE* out, const char* argv0);

// What ends the program before anything starts: --help or -h (usage on
// standard output, 0), --version (the build identity, 0), an option that
// takes a value given as the last argument ("fennrel: option %s needs a
// value" and the usage on standard error, 2). -1 otherwise. Writes no file,
// reads nothing but the arguments.
int host_command_line_early_exit(int argc, char** argv, FILE* out, FILE* err);

// Applies PSX_HEADLESS, PSX_HIDDEN_WINDOW and PSX_NO_LAUNCHER, then fills the
// process-wide start flags (host_start_flags) from the scan.
void host_apply_start_switches(HostCommandLine& cl);
// The same in two steps: the start switches read once through the
// environment layer (what a forwarding start-up also needs), then applied.
// Applying also hands the machine's start-up choices (guest cycle scale, idle
// skip, scheduler, precise geometry, rewind, fast-forward speed) down to
// their floors.
struct HostStartSwitches;
HostStartSwitches host_read_start_switches();
void host_apply_start_switches(HostCommandLine& cl, const HostStartSwitches& sw);

// Whether a launcher would be shown to the player (the flag start refusals
// consult before showing a box): never in a headless run; with --launcher
// or --no-launcher (or an option implying one) exactly when the launcher is
// forced and the window is not hidden; never with a hidden window; else
// unless PSX_NO_LAUNCHER exists or the player's settings skip the launcher.
// A forced launcher still runs in a headless run (the launcher gate looks
// only at the force); the flag only says nothing is shown.
bool host_launcher_wanted(const HostCommandLine& cl, bool skip_launcher);

// "--audit-mod-plugins" anywhere after the program name: runs the audit over
// the manifest roots that follow it, prints the report and gives the exit
// status (0 PASS, 1 FAIL); -1 when the option is absent.
int host_run_mod_plugin_audit(int argc, char** argv);
