#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/env_switch.h"
#include "host/build_identity.h"
#include "host/start_refusal.h"
#include "mods/plugin_audit.h"
#include "mods/plugins/plugin_registry.h"

namespace fs = std::filesystem;

namespace {

bool names_entry(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

bool begins_with_dashes(const char* a) { return a[0] == '-' && a[1] == '-'; }

}  // namespace

std::string host_joined_path(int argc, char** argv, int& i) {
    const int first = i + 1;
    std::string text = argv[first];
    std::string value;
    int used = -1;
    if (names_entry(text)) value = text, used = first;
    for (int j = first + 1; j < argc; ++j) {
        if (begins_with_dashes(argv[j])) break;
        text += ' ';
        text += argv[j];
        if (names_entry(text)) value = text, used = j;
    }
    if (used < 0) value = argv[first], used = first;
    i = used;
    return value;
}

HostCommandLine host_parse_command_line(int argc, char** argv) {
    HostCommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* name) { return std::strcmp(a, name) == 0; };
        auto is_valued = [&](const char* name) { return has_value && is(name); };
        if (is_valued("--replay")) {
            cl.replay_file = argv[++i];
        } else if (is_valued("--replay-verdict")) {
            cl.replay_verdict_file = argv[++i];
        } else if (is("--replay-fast")) {
            cl.replay_fast = true;
        } else if (is_valued("--bios")) {
            cl.bios = host_joined_path(argc, argv, i);
            cl.bios_given = cl.bios_explicit = true;
        } else if (is_valued("--game")) {
            cl.game = host_joined_path(argc, argv, i);
        } else if (is_valued("--disc")) {
            cl.disc = host_joined_path(argc, argv, i);
        } else if (is_valued("--debug-port")) {
            const char* v = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(v, &end, 10);
            if (*v < '0' || *v > '9' || *end != '\0' || port > 65535) {
                std::fprintf(stderr, "fennrel: --debug-port %s ignored (expected 0..65535); the debug server stays off\n",
                             v);
                cl.debug_port = -1;
            } else {
                cl.debug_port = int(port);
            }
        } else if (is_valued("--memcard-dir")) {
            cl.memcard_dir = host_joined_path(argc, argv, i);
        } else if (is_valued("--renderer")) {
            const char* r = argv[++i];
            if (std::strcmp(r, "software") == 0) cl.renderer = 0;
            if (std::strcmp(r, "opengl") == 0) cl.renderer = 1;
            if (std::strcmp(r, "vulkan") == 0) cl.renderer = 2;
        } else if (is_valued("--texture-pack")) {
            cl.texture_pack = host_joined_path(argc, argv, i);
        } else if (is("--texture-dump")) {
            cl.texture_dump = true;
        } else if (is_valued("--window-title")) {
            cl.window_title = argv[++i];
        } else if (is_valued("--netplay-query")) {
            ++i;
            cl.launcher_forced = true;
        } else if (is("--launcher-disc-check")) {
            cl.launcher_disc_check = true;
        } else if (is("--launcher")) {
            cl.launcher_forced = true;
            ::setenv("MARL_LAUNCHER_PREGAME", "1", 1);
        } else if (is("--no-launcher")) {
            cl.no_launcher = true;
        } else if (is("--game-mode")) {
            cl.game_mode = 1;
        } else if (is("--no-game-mode")) {
            cl.game_mode = 0;
        } else if (is("--headless-opengl")) {
            cl.headless = cl.headless_opengl = cl.no_launcher = true;
        } else if (is("--headless")) {
            cl.headless = cl.no_launcher = true;
        } else if (is("--hidden-window")) {
            cl.hidden_window = cl.no_launcher = true;
        } else if (is("--netplay")) {
            cl.netplay = true;
        } else if (is_valued("--net-slot")) {
            cl.netplay = true;
            cl.net_slot = std::atoi(argv[++i]);
        } else if (is_valued("--net-input-player")) {
            cl.netplay = true;
            cl.net_input_player = std::atoi(argv[++i]);
        } else if (is_valued("--net-bind")) {
            cl.netplay = true;
            cl.net_bind = std::string(argv[++i]).substr(0, 63);
        } else if (is_valued("--net-peer")) {
            cl.netplay = true;
            cl.net_peer = std::string(argv[++i]).substr(0, 63);
        } else if (is_valued("--net-delay")) {
            cl.netplay = true;
            cl.net_delay = std::atoi(argv[++i]);
        } else if (is_valued("--net-session-id")) {
            cl.netplay = true;
            cl.net_session_id = std::strtoull(argv[++i], nullptr, 10);
        } else if (is("--help") || is("-h")) {
            cl.help = true;  // our own addition: a usage text
        } else if (is("--version")) {
            // our own addition: answered before the scan (the build identity)
        } else if (a[0] == '-') {
            // Options of other components (and unknown ones) are ignored.
        } else if (cl.bios_given) {
            std::fprintf(stderr, "fennrel: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        } else {
            cl.bios = a;
            cl.bios_given = cl.bios_explicit = true;
        }
    }
    return cl;
}

namespace {

constexpr const char* kValuedOptions[] = {
    "--replay",   "--replay-verdict",   "--bios",     "--game",     "--disc",      "--debug-port",
    "--memcard-dir", "--renderer",      "--window-title", "--netplay-query", "--net-slot", "--net-input-player",
    "--net-bind", "--net-peer",         "--net-delay", "--net-session-id", "--texture-pack",
};

}  // namespace

bool host_option_takes_value(const char* option) {
    for (const char* v : kValuedOptions)
        if (std::strcmp(v, option) == 0) return true;
    return false;
}

void host_print_usage(FILE* out, const char* argv0) {
    std::fprintf(out,
                 "usage: %s [options] [BIOS]\n"
                 "\n"
                 "Content:\n"
                 "  --bios PATH           boot this 512 KiB BIOS image (also a lone PATH; default: bios.cfg,\n"
                 "                        else the built-in open boot ROM)\n"
                 "  --disc IMAGE          put this disc image (cue sheet, raw, ISO or CHD) in the drive\n"
                 "  --game TOML           the game's game.toml (default: <program>.game.toml or game.toml)\n"
                 "  --memcard-dir DIR     the memory-card folder (created when missing)\n"
                 "\n"
                 "Window and picture:\n"
                 "  --headless            run without a window or audio device\n"
                 "  --headless-opengl     headless, with a hidden OpenGL context\n"
                 "  --hidden-window       run with the window hidden\n"
                 "  --renderer NAME       software, opengl or vulkan\n"
                 "  --window-title TEXT   the window's title\n"
                 "  --texture-pack DIR    replace textures from this DuckStation-layout pack folder\n"
                 "  --texture-dump        dump drawn textures as PNG files into the pack's dumps folder\n"
                 "                        (with --texture-pack; replacing stays on)\n"
                 "\n"
                 "Launcher:\n"
                 "  --launcher            show the launcher first\n"
                 "  --no-launcher         start the game at once\n"
                 "  --launcher-disc-check check the configured disc, print the verdict and exit\n"
                 "  --game-mode, --no-game-mode   handheld game mode on or off\n"
                 "\n"
                 "Replays and online play:\n"
                 "  --replay FILE         play a replay back\n"
                 "  --replay-verdict FILE write the replay's verdict as JSON\n"
                 "  --replay-fast         play the replay back unpaced\n"
                 "  --netplay, --netplay-query ID, --net-slot N, --net-input-player N, --net-bind ADDR,\n"
                 "  --net-peer ADDR, --net-delay N, --net-session-id N\n"
                 "                        online play (this build has no netplay library)\n"
                 "\n"
                 "Other:\n"
                 "  --audit-mod-plugins DIR...   audit the mod manifests under the folders (exit 0 PASS, 1 FAIL)\n"
                 "  --regional-probe, --regional-select-only, --regional-exec-probe, --regional-ui-route-probe\n"
                 "                        regional package probes\n"
                 "  --debug-port N        serve the debug protocol on 127.0.0.1:N (0: any free port);\n"
                 "                        any local process can then drive the game\n"
                 "  --help, -h            this text\n"
                 "  --version             the build identity\n"
                 "\n"
                 "Environment:\n"
                 "  PSX_HEADLESS=1, PSX_HIDDEN_WINDOW=1, PSX_NO_LAUNCHER   as the options above\n"
                 "  PSX_EXIT_AFTER_MS=N   end the run with status 0 after N ms\n"
                 "  PSX_FRAME_REPORT_MS=N print a frame-rate report every N ms\n"
                 "  PSX_FPS_TELEMETRY=1   frame rate in the window title and on standard error\n"
                 "  PSX_LOAD_SLOT=N       load save-state slot N (0..11) at start\n"
                 "  PSX_DEBUG_PORT=N      as --debug-port N\n"
                 "  PSX_HOLD_PADS=HEX     hold these pad buttons (active low) in a headless run\n"
                 "  PSX_FULLSCREEN=0|1|2  windowed, borderless or exclusive fullscreen\n"
                 "  PSX_GUEST_CYCLE_SCALE=N, PSX_IDLE_SKIP=1, PSX_BIOS_HLE=0|1, PSX_HLE_SCHEDULER=0|1\n"
                 "                        guest timing and BIOS services\n"
                 "  PSX_INTERNAL_RESOLUTION, PSX_SUPERSAMPLE, PSX_TEXTURE_FILTER   picture switches\n"
                 "  SDL_VIDEODRIVER, SDL_AUDIODRIVER   SDL's own drivers (without a display the run\n"
                 "                        continues headless unless SDL_VIDEODRIVER chooses a driver)\n"
                 "  MARL_LAUNCHER_SCRIPT  the launcher's answer for unattended runs\n",
                 argv0 && *argv0 ? argv0 : "fennrel");
}

int host_command_line_early_exit(int argc, char** argv, FILE* out, FILE* err) {
    const char* argv0 = argc > 0 && argv[0] ? argv[0] : "fennrel";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // The audit's folders follow it to the end.
        if (std::strcmp(a, "--audit-mod-plugins") == 0) break;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            host_print_usage(out, argv0);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::fprintf(out, "fennrel %s (%s)\n", host_build_identity(), host_execution_mode());
            return 0;
        }
        if (host_option_takes_value(a)) {
            if (i + 1 >= argc) {
                std::fprintf(err, "fennrel: option %s needs a value\n", a);
                host_print_usage(err, argv0);
                return 2;
            }
            ++i;  // its value, whatever it looks like
        }
    }
    return -1;
}

bool host_launcher_wanted(const HostCommandLine& cl, bool skip_launcher) {
    // Nothing is shown to the player of a headless run, not even a launcher
    // that --launcher forces to run (the least form's script has no window).
    if (cl.headless) return false;
    if (cl.no_launcher || cl.launcher_forced) return cl.launcher_forced && !cl.hidden_window;
    if (cl.hidden_window) return false;
    // PSX_NO_LAUNCHER counts by its presence alone.
    return std::getenv("PSX_NO_LAUNCHER") == nullptr && !skip_launcher;
}

void host_apply_start_switches(HostCommandLine& cl) {
    if (psx_env_on("PSX_HEADLESS")) cl.headless = cl.no_launcher = true;
    if (psx_env_on("PSX_HIDDEN_WINDOW")) cl.hidden_window = true;
    HostStartFlags& f = host_start_flags();
    f.headless = cl.headless;
    f.headless_opengl = cl.headless_opengl;
    f.hidden_window = cl.hidden_window;
    f.launcher_wanted = host_launcher_wanted(cl, false);
}

int host_run_mod_plugin_audit(int argc, char** argv) {
    int at = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) {
            at = i;
            break;
        }
    if (at < 0) return -1;
    std::vector<fs::path> roots;
    for (int i = at + 1; i < argc && !begins_with_dashes(argv[i]); ++i) roots.emplace_back(argv[i]);
    const FennrelV4::ModPluginAudit audit = FennrelV4::mod_audit_registered_plugins(roots);
    const size_t registered = FennrelV4::mod_registered_plugin_ids().size();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                size_t(audit.manifests), audit.declared.size(), registered);
    for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& u : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", u.c_str());
    const bool pass = !roots.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
