#include "host/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/options/option_table.h"
#include "core/env_switch.h"
#include "core/renderer_kind.h"
#include "debug/server/command_table.h"
#include "core/build_identity.h"
#include "core/clock/clock_scale.h"
#include "core/clock/idle_skip.h"
#include "core/dispatch/scheduler.h"
#include "geometry/pgxp.h"
#include "host/netplay/netplay_config.h"
#include "host/option_environment.h"
#include "host/start_refusal.h"
#include "host/input/pad_sampling.h"
#include "launcher/start_from.h"
#include "mods/plugin_audit.h"
#include "render/frame_pacing.h"
#include "state/rewind.h"
#include "mods/plugins/plugin_registry.h"

namespace fs = std::filesystem;

namespace {

bool names_entry(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

bool begins_with_dashes(const char* a) { return a[0] == '-' && a[1] == '-'; }

// A whole decimal number for an online-play option; anything else is named
// and the option left as it was.
bool net_number(const char* option, const char* v, int* out) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno != 0 || n < -2147483647L || n > 2147483647L) {
        std::fprintf(stderr, "fennrel: %s %s ignored (expected a whole number)\n", option, v);
        return false;
    }
    *out = int(n);
    return true;
}

// An address and port for online play (host:port). The match keeps it in a
// field of kNetplayAddressMost bytes, as the launcher's match record does: a
// longer value is named and the option left as it was, never cut short onto
// another address (the rule PSX_NET_BIND and PSX_NET_PEER follow too).
bool net_address(const char* option, const char* v, std::string* out) {
    if (!netplay_address_fits(option, " ", v)) return false;
    *out = v;
    return true;
}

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
        // A valued option never swallows the next option as its value: with
        // nothing after it, or another "--" option next, it is named and
        // left out, and the next option is read as itself.
        if (begins_with_dashes(a) && host_option_takes_value(a) && (i + 1 >= argc || begins_with_dashes(argv[i + 1]))) {
            std::fprintf(stderr, "fennrel: %s needs a value; ignored%s%s\n", a, i + 1 < argc ? " (next: " : "",
                         i + 1 < argc ? (std::string(argv[i + 1]) + ")").c_str() : "");
            continue;
        }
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
            if (psx_renderer_parse(r, &cl.renderer)) cl.renderer_given = true, cl.renderer_refused.clear();
            else cl.renderer_refused = r;  // named when the command line is laid over the settings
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
            if (net_number("--net-slot", argv[++i], &cl.net_slot)) cl.net_given |= HostCommandLine::kNetSlot;
        } else if (is_valued("--net-input-player")) {
            cl.netplay = true;
            if (net_number("--net-input-player", argv[++i], &cl.net_input_player))
                cl.net_given |= HostCommandLine::kNetInputPlayer;
        } else if (is_valued("--net-bind")) {
            cl.netplay = true;
            if (net_address("--net-bind", argv[++i], &cl.net_bind)) cl.net_given |= HostCommandLine::kNetBind;
        } else if (is_valued("--net-peer")) {
            cl.netplay = true;
            if (net_address("--net-peer", argv[++i], &cl.net_peer)) cl.net_given |= HostCommandLine::kNetPeer;
        } else if (is_valued("--net-delay")) {
            cl.netplay = true;
            if (net_number("--net-delay", argv[++i], &cl.net_delay)) cl.net_given |= HostCommandLine::kNetDelay;
        } else if (is_valued("--net-session-id")) {
            cl.netplay = true;
            const char* v = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v, &end, 10);
            if (*v == '-' || end == v || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull) {
                std::fprintf(stderr, "fennrel: --net-session-id %s ignored (expected a whole number)\n", v);
            } else {
                cl.net_session_id = n;
                cl.net_given |= HostCommandLine::kNetSessionId;
            }
        } else if (is("--help") || is("-h")) {
            cl.help = true;  // our own addition: a usage text
        } else if (is("--version")) {
            // our own addition: answered before the scan (the build identity)
        } else if (a[0] == '-') {
            // Options of other components are theirs; an option nobody
            // reads is named, so a typing slip is not silently a default
            // run. A single dash is left alone: platform launchers add such
            // arguments of their own.
            if (begins_with_dashes(a) && !host_option_read_elsewhere(a))
                std::fprintf(stderr, "fennrel: unknown option %s ignored (--help lists the options)\n", a);
        } else if (cl.bios_given) {
            std::fprintf(stderr, "fennrel: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        } else {
            cl.bios = a;
            cl.bios_given = cl.bios_explicit = true;
        }
    }
    host_command_line_layer(cl);
    return cl;
}

void host_command_line_layer(HostCommandLine& cl) {
    // The command line's layer of the option resolution: what the flags
    // gave, before any switch is laid beside them.
    FennrelV4::OptionLayerValues& v = cl.option_values;
    v.clear();
    auto put = [&](const char* option, const std::string& text, const char* flag) { v[option] = {text, flag}; };
    if (!cl.replay_file.empty()) put("replay", cl.replay_file, "--replay");
    if (!cl.replay_verdict_file.empty()) put("replay_verdict", cl.replay_verdict_file, "--replay-verdict");
    if (cl.replay_fast) put("replay_fast", "true", "--replay-fast");
    if (cl.bios_given) put("bios.path", cl.bios, "--bios");
    if (!cl.game.empty()) put("game", cl.game, "--game");
    if (!cl.disc.empty()) put("disc.path", cl.disc, "--disc");
    if (cl.debug_port >= 0) put("debug_port", std::to_string(cl.debug_port), "--debug-port");
    if (!cl.memcard_dir.empty()) put("memcard.dir", cl.memcard_dir, "--memcard-dir");
    if (cl.renderer_given && psx_renderer_name(cl.renderer)) put("video.renderer", psx_renderer_name(cl.renderer), "--renderer");
    if (!cl.texture_pack.empty()) put("texture_pack", cl.texture_pack, "--texture-pack");
    if (cl.texture_dump) put("texture_dump", "true", "--texture-dump");
    if (!cl.window_title.empty()) put("window_title", cl.window_title, "--window-title");
    if (cl.game_mode >= 0) put("game_mode", cl.game_mode ? "true" : "false", cl.game_mode ? "--game-mode" : "--no-game-mode");
    if (cl.headless_opengl) put("headless_opengl", "true", "--headless-opengl");
    if (cl.headless) put("headless", "true", cl.headless_opengl ? "--headless-opengl" : "--headless");
    if (cl.hidden_window) put("hidden_window", "true", "--hidden-window");
    if (cl.no_launcher && !cl.headless && !cl.hidden_window) put("launcher.skip_launcher", "true", "--no-launcher");
}

namespace {

// Valued options beyond the option table's (whose flags name their value).
constexpr const char* kValuedOptions[] = {
    "--netplay-query", "--net-slot", "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id",
};

}  // namespace

bool host_option_read_elsewhere(const char* option) {
    // Read before this scan (early exits, the audit, the regional probes)
    // or by the recompiled product's forwarding step.
    static constexpr const char* kElsewhere[] = {
        "--print-options-doc", "--print-debug-doc", "--audit-mod-plugins", "--setup-selfcheck", "--collect-diagnostics", "--diagnostic",
    };
    for (const char* e : kElsewhere)
        if (std::strcmp(e, option) == 0) return true;
    return std::strncmp(option, "--regional-", 11) == 0;
}

bool host_option_takes_value(const char* option) {
    if (const FennrelV4::OptionRow* r = FennrelV4::option_for_flag(option)) return std::strchr(r->flag, ' ') != nullptr;
    for (const char* v : kValuedOptions)
        if (std::strcmp(v, option) == 0) return true;
    return false;
}

void host_print_usage(FILE* out, const char* argv0) {
    std::fputs(FennrelV4::option_usage_text(argv0 && *argv0 ? argv0 : "fennrel").c_str(), out);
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
        if (std::strcmp(a, "--print-options-doc") == 0) {
            std::fputs(FennrelV4::option_doc_markdown().c_str(), out);
            return 0;
        }
        if (std::strcmp(a, "--print-debug-doc") == 0) {
            std::fputs(dbg_command_doc_markdown().c_str(), out);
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
    // PSX_NO_LAUNCHER (read by the environment layer) counts by its presence alone.
    return !cl.skip_launcher_switch && !skip_launcher;
}

HostStartSwitches host_read_start_switches() {
    HostStartSwitches sw;
    host_environment_layer(HOST_ENV_START, {&sw, nullptr, nullptr}, stderr);
    return sw;
}

void host_apply_start_switches(HostCommandLine& cl) { host_apply_start_switches(cl, host_read_start_switches()); }

void host_apply_start_switches(HostCommandLine& cl, const HostStartSwitches& sw) {
    // The machine's start-up choices go down to the floors that act on them.
    psx_clock_scale_set_switch(sw.guest_cycle_scale);
    psx_idle_skip_set_switch(sw.idle_skip);
    psx_hle_scheduler_set_switch(sw.hle_scheduler);
    psx_pgxp_set_switches(sw.geometry_correction, sw.perspective_texturing);
    psx_rewind_set_switch(sw.rewind);
    psx_rewind_set_step_switches(sw.rewind_depth, sw.rewind_interval);
    frame_pacing_set_fast_forward_switch(sw.fast_forward_speed);
    // Switches beside their flags, by the option layers' rule (a flag given
    // wins; an on/off one given either way is on).
    host_command_line_layer(cl);
    FennrelV4::OptionLayerInputs layers;
    layers[size_t(FennrelV4::OptionLayer::command_line)] = cl.option_values;
    FennrelV4::OptionLayerValues& env = layers[size_t(FennrelV4::OptionLayer::environment)];
    if (sw.debug_port >= 0) env["debug_port"] = {std::to_string(sw.debug_port), "PSX_DEBUG_PORT"};
    if (!sw.replay_verdict.empty()) env["replay_verdict"] = {sw.replay_verdict, "PSX_REPLAY_VERDICT"};
    if (sw.replay_fast) env["replay_fast"] = {"true", "PSX_REPLAY_FAST"};
    // Only the three rows read here are resolved, not the whole table.
    auto given = [&](const char* option) {
        std::optional<FennrelV4::ResolvedOption> o = FennrelV4::resolve_option(layers, option);
        if (o && o->from == FennrelV4::OptionLayer::built_in) o.reset();
        return o;
    };
    if (const auto o = given("debug_port")) cl.debug_port = std::atoi(o->text.c_str());
    if (const auto o = given("replay_verdict")) {
        cl.replay_verdict_file = o->text;
        if (!o->source_key.empty()) cl.replay_verdict_from = o->source_key;
    }
    if (const auto o = given("replay_fast")) cl.replay_fast = o->text == "true";
    // The start-up's load slot and replay: the launcher's choice wins over
    // them (the start-from record), a --replay over both.
    psx_start_from_set_outside("PSX_LOAD_SLOT", sw.load_slot >= 0 ? std::to_string(sw.load_slot).c_str() : "");
    psx_start_from_set_outside("PSX_REPLAY_FILE", sw.replay_file.c_str());
    env_pad_hold_set(sw.hold_words, sw.hold_count);
    if (sw.headless) cl.headless = cl.no_launcher = true;
    if (sw.hidden_window) cl.hidden_window = true;
    cl.skip_launcher_switch = sw.skip_launcher;
    cl.game_mode_switch = sw.game_mode;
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
    for (const std::string& n : audit.notes) std::printf("  manifest note: %s\n", n.c_str());
    for (const std::string& u : audit.unusable) std::printf("  plugin this build cannot run: %s\n", u.c_str());
    if (roots.empty()) std::printf("  no package folder given\n");
    const bool pass = !roots.empty() && audit.errors.empty() && audit.unusable.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
