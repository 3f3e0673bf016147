// fennrel program entry: the command line, the configuration layered over
// it (game.toml, settings.toml, the PSX_ switches), the launcher, then the
// run set-up up to the first guest instruction, the guest, and the teardown.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "config/game_config.h"
#include "config/settings/player_settings.h"
#include "core/bios/bios_backend.h"
#include "core/bios/tty.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/clock/poll_skip.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interpreter.h"
#include "core/diag/fntrace.h"
#include "debug/bios_phase.h"
#include "debug/crash_report.h"
#include "debug/diagnostics.h"
#include "debug/server/device_host_hooks.h"
#include "guest/default_rom.h"
#include "host/bios_resolution.h"
#include "host/netplay/netplay_start.h"
#include "core/build_identity.h"
#include "host/command_line.h"
#include "host/option_environment.h"
#include "host/config_layering.h"
#include "host/game_patch_sites.h"
#include "platform/host_frame_services.h"
#include "host/host_services.h"
#include "config/program_paths.h"
#include "host/launcher_handoff.h"
#include "host/pause_loops.h"
#include "host/regional.h"
#include "host/run_settings.h"
#include "host/run_setup.h"
#include "host/session_state.h"
#include "host/start_paths.h"
#include "host/start_refusal.h"
#include "host/startup_config.h"
#include "host/startup_worker.h"
#include "launcher/launcher.h"
#include "native/bios_interp_backend.h"
#include "native/bios_module.h"
#include "native/codegen/codegen_host.h"
#include "replace/fmv_hd/fmv_hd.h"
#include "replace/text_xlate.h"
#include "core/checksums.h"
#include "host/stop_watchdog.h"
#include "mods/mod_session.h"
#include "native/linked_game.h"
#include "state/route_observer.h"
#include "core/bus/memory.h"

namespace {

CPUState g_cpu;

}  // namespace

static char** g_saved_argv = nullptr;
static int g_saved_argc = 0;

int main(int argc, char** argv) {
    // The machine core reaches the layers above it only through its hook
    // table: fill it before anything can run guest code.
    fennrel_register_core_hooks();
    g_saved_argc = argc;
    g_saved_argv = argv;
    // SIGINT and SIGTERM are noted from the first instruction on, so a stop
    // asked for at any moment ends the run through the frame work.
    psx_soft_exit_install_handlers();
    // --help, --version and an option without its value end here, before
    // anything starts or any file is written (nor the watchdog's thread
    // made: they only print).
    if (const int early = host_command_line_early_exit(argc, argv, stdout, stderr); early >= 0) return early;
    // ... and a run whose main thread cannot look at the note in time
    // (held in a driver or a long wait) is ended by the stop watchdog. Its
    // thread waits for the command line: a headless run starts it from its
    // frame work once the run has gone on for a while.
    host_stop_watchdog_arm();
    // A regional package may hand the disc to another build, or end here.
    if (const int regional = FennrelV4::regional::startup(argc, argv); regional >= 0) return regional;
    static char s_out_buf[1024], s_err_buf[1024];
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    std::fprintf(stderr, "fennrel: main() entered\n");
    std::fprintf(stderr, "fennrel: execution=%s identity=%s\n", host_execution_mode(), host_build_identity());
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    const int audit = host_run_mod_plugin_audit(argc, argv);
    if (audit >= 0) return audit;
    // A setup host whose product is built becomes the product; the
    // self-check and diagnostics switches end here.
    // The start switches are read once, here: a forwarding start-up hands
    // the launcher choice on; the run applies them after the command line.
    const HostStartSwitches start_switches = host_read_start_switches();
    fennrel_codegen_host_set_launcher_switched_off(start_switches.headless || start_switches.skip_launcher);
    psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    bios_phase_report_install();
    launcher_boot_timing_mark("host:crash_handlers");

    HostCommandLine cl = host_parse_command_line(argc, argv);
    host_apply_start_switches(cl, start_switches);
    // A window's run may be held in the window system or a driver from its
    // first picture on: its watchdog thread runs from here.
    if (!cl.headless) host_stop_watchdog_start();
    if (!host_check_start_paths(cl)) return 1;
    if (cl.disc.empty() && !FennrelV4::regional::selected_disc().empty()) cl.disc = FennrelV4::regional::selected_disc();
    std::printf("fennrel: starting%s\n", cl.headless ? " (headless)" : "");
    // The guest's TTY input is the standard input of a headless run only.
    psx_guest_tty_set_input(cl.headless ? 1 : 0);
    std::printf("fennrel: build " __DATE__ " " __TIME__ ", interpreted BIOS backend\n");

    HostSessionState& session = host_session();
    session.program_path = argv[0] ? argv[0] : "";
    HostRunSettings& settings = host_run_settings();
    const char* argv0 = argv[0];

    // game.toml over the built-in values.
    const std::filesystem::path game_toml = host_locate_game_toml(cl.game, argv0);
    std::optional<FennrelV4::GameConfig> game;
    if (!game_toml.empty()) {
        try {
            game = FennrelV4::load_game_config(game_toml);
            host_layer_game_config(*game, settings);
            // The game's run-time instruction patch sites, for the mods that
            // switch them on.
            FennrelV4::install_game_patch_sites(*game);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fennrel: failed to load --game %s: %s\n", game_toml.c_str(), e.what());
            const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                        game_toml.string() + "\n\n" + e.what();
            psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
            psx_crash_trace_set_exit_origin("start_refused");
            std::fprintf(stderr, "fennrel: start refused (config_unreadable)\n");
            return 1;
        }
    } else {
        host_layer_guest_timing_defaults();
    }
    if (!host_tas_disc_relocation(game ? game_toml : std::filesystem::path(), cl.disc)) {
        std::fprintf(stderr, "tas-stateio: disc resource relocation rejected\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("start_refused");
        return 2;
    }
    launcher_boot_timing_mark("host:game_config_done");
    // settings.toml beside the executable, then the memory-card folder.
    host_layer_settings_toml(exe_dir_from_argv(argv0) / "settings.toml", cl, settings, game ? &*game : nullptr,
                             argv0);
    if (!host_settle_memcard_dir(cl, settings, argv0)) return 1;
    if (game) host_arm_game_options(*game, settings);
    if (game) {
        // The movie-skip settings as the debug server's fmv_state reports them.
        const std::string path = game->config_path.string();
        const DebugFmvConfig fmv{path.c_str(), int32_t(game->runtime.fmv_skip_no_xa_hold),
                                 game->runtime.fmv_skip_total_table, game->runtime.fmv_skip_movie_id};
        debug_server_set_fmv_config(&fmv);
    }
    // The online-play configuration: defaults, the environment, the options.
    host_netplay_configure(cl, game ? &*game : nullptr);
    // The mod catalog and the player's selections, from "mods" beside the
    // program; the run set-up commits them.
    FennrelV4::mod_runtime_start_up(exe_dir_from_argv(argv0), game ? game->id : std::string(),
                                    game ? game->entry_pc : 0, game ? game->exe : std::filesystem::path());
    // The start-up worker prepares the overlay cache while the launcher is
    // open; the run set-up joins it first.
    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (game) host_startup_worker_start(*game, argv0);
    if (cl.launcher_disc_check) return host_launcher_disc_check(cl, settings, game_toml);
    // Game mode (a handheld or gamescope session): fullscreen, and no
    // launcher when a disc is set up.
    host_apply_game_mode(cl, settings);
    // Our open boot ROM is the bundled BIOS.
    if (fennrel_default_rom_size == PSX_BIOS_IMAGE_BYTES)
        host_register_bundled_bios(fennrel_default_rom, fennrel_default_rom_size, fennrel_default_rom_crc32,
                                   fennrel_default_rom_wordsum, fennrel_default_rom_sha256);
    // The player-settings registry, then the launcher.
    FennrelV4::player_settings_configure(
        settings.settings_path, FennrelV4::player_settings_baseline(settings.fast_boot, settings.bios_hle,
                                                                    settings.bios_hle_keep_intro,
                                                                    settings.audio_buffer_ms, settings.memcard_dir));
    if (const int status = host_launcher_stage(cl, settings, game ? &*game : nullptr, argv0); status >= 0) {
        host_startup_worker_join();  // nothing runs: the worker's result is not needed
        return status;
    }

    // HD movie frames: "fmv_hd" beside the program.
    gpu_fmv_hd_set_base_folder((exe_dir_from_argv(argv0).string() + "/").c_str());

    // Translation tables: "translations" beside game.toml, in the game's
    // default language first, then the language this run uses (the
    // launcher's choice included).
    text_xlate_init(game_toml.empty() ? nullptr : game_toml.parent_path().string().c_str(),
                    game ? game->runtime.language.c_str() : nullptr);
    host_report_unlisted_language(game ? &*game : nullptr, settings.language, stdout);
    text_xlate_set_language(settings.language.c_str());

    // The controllers set on the ports the console does not serve, as
    // settings.toml holds them now (the launcher's pages included).
    host_report_unused_ports(FennrelV4::load_user_settings(settings.settings_path), stdout);

    // The run: set-up, the guest, the teardown.
    HostRunContext run;
    run.cl = &cl;
    run.s = &settings;
    run.game = game ? &*game : nullptr;
    run.program_path = session.program_path;
    run.cpu = &g_cpu;
    const int status = host_run(run);
    if (status != 0) return status;

    std::printf("fennrel: guest ended (v0=0x%08X) after %llu cycles\n", g_cpu.gpr[2],
                static_cast<unsigned long long>(psx_get_cycle_count()));
    native_linked_game_report();
    psx_bios_module_report();
    std::printf("fennrel: final RAM crc32 %08x\n", crc32_compute_untouched_zero(g_psx_ram, g_psx_ram_size));
    if (run.game_entry != 0) {
        std::printf("fennrel: game entry 0x%08X %s\n", run.game_entry,
                    fntrace_is_game_started() ? "reached" : "never reached");
    }
    std::printf("fennrel: %llu instructions interpreted; idle skip %llu loop(s), %llu cycles\n",
                static_cast<unsigned long long>(g_dirty_ram_insns_run),
                static_cast<unsigned long long>(g_idle_skip_count),
                static_cast<unsigned long long>(g_idle_skip_cycles));
    std::printf("fennrel: poll skip %llu time(s), %llu I_STAT read(s) skipped\n",
                static_cast<unsigned long long>(g_psx_poll_skip_count),
                static_cast<unsigned long long>(g_psx_poll_skip_iterations));
    std::printf("fennrel: store skip %llu time(s), %llu store loop iteration(s) skipped\n",
                static_cast<unsigned long long>(g_psx_store_skip_count),
                static_cast<unsigned long long>(g_psx_store_skip_iterations));
    std::printf("fennrel: RAM wait skip %llu time(s), %llu wait loop iteration(s) skipped\n",
                static_cast<unsigned long long>(g_psx_ram_poll_skip_count),
                static_cast<unsigned long long>(g_psx_ram_poll_skip_iterations));
    // A route capture the guest did not let reach its last frame is a failed
    // capture (no complete.json was written), not a finished run.
    if (uint32_t reached = 0, last = 0; input_route_observer_incomplete(&reached, &last)) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "input route observation failed: the guest ended after %u of the capture's %u frames; "
                     "the capture is incomplete\n",
                     reached, last);
        return 3;
    }
    return 0;
}
