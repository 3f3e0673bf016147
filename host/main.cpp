// fennrel program entry: reads the command line, chooses the boot image,
// sets up the machine and runs the guest until it ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/diag/fntrace.h"
#include "core/clock/idle_skip.h"
#include "core/cpu/interpreter.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/timers/timers.h"
#include "config/game_config.h"
#include "config/settings/regional.h"
#include "debug/diagnostics.h"
#include "gpu/gpu_device.h"
#include "guest/default_rom.h"
#include "media/cdrom/cdrom.h"
#include "media/cue_sheet.h"
#include "media/disc_boot.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "host/bios_hle_startup.h"
#include "host/bios_resolution.h"
#include "host/build_identity.h"
#include "host/command_line.h"
#include "host/disc_requirements.h"
#include "host/host_frame_services.h"
#include "host/disc_resolution.h"
#include "host/disc_roster.h"
#include "host/host_paths.h"
#include "host/run_guards.h"
#include "host/savestate_disc_mount.h"
#include "host/session_state.h"
#include "host/startup_config.h"
#include "host/video/window_frame.h"
#include "host/start_refusal.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "state/savestate_requests.h"
#include "native/bios_interp_backend.h"
#include "native/codegen/codegen_host.h"

namespace {

void usage(FILE* out, const char* argv0) {
    std::fprintf(out,
                 "fennrel: usage: %s [--headless] [--bios PATH | PATH] [--disc IMAGE] [--memcard-dir DIR]\n"
                 "fennrel:   --bios PATH   boot this 512 KiB BIOS image (default: the built-in open boot ROM)\n"
                 "fennrel:   --disc IMAGE  put this disc image (cue sheet, raw or ISO image) in the drive\n"
                 "fennrel:   --headless    run without a window or audio device\n",
                 argv0);
}

CPUState g_cpu;

}  // namespace

static char** g_saved_argv = nullptr;
static int g_saved_argc = 0;

int main(int argc, char** argv) {
    g_saved_argc = argc;
    g_saved_argv = argv;
    // A setup host whose product is built becomes the product; the
    // self-check and diagnostics switches end here.
    psx_game_codegen_forward_if_built(argc, argv);
    // A regional package may hand the disc to another build, or end here.
    if (const int regional = FennrelV4::regional::startup(argc, argv); regional >= 0) return regional;
    static char s_out_buf[1024], s_err_buf[1024];
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    std::fprintf(stderr, "fennrel: main() entered\n");
    std::fprintf(stderr, "fennrel: execution=%s identity=%s\n", host_execution_mode(), host_build_identity());
    std::fflush(stderr);
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    const int audit = host_run_mod_plugin_audit(argc, argv);
    if (audit >= 0) return audit;

    HostCommandLine cl = host_parse_command_line(argc, argv);
    if (cl.help) {
        usage(stdout, argv[0]);
        return 0;
    }
    host_apply_start_switches(cl);
    if (cl.disc.empty() && !FennrelV4::regional::selected_disc().empty()) cl.disc = FennrelV4::regional::selected_disc();
    std::printf("fennrel: starting%s\n", cl.headless ? " (headless)" : "");
    std::printf("fennrel: build " __DATE__ " " __TIME__ ", interpreted BIOS backend\n");

    HostSessionState& session = host_session();
    session.program_path = argv[0] ? argv[0] : "";

    // The game's configuration, when there is one.
    const std::filesystem::path game_toml = host_locate_game_toml(cl.game, argv[0]);
    std::optional<FennrelV4::GameConfig> game;
    if (!game_toml.empty()) {
        try {
            game = FennrelV4::load_game_config(game_toml);
            host_take_game_config(*game);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fennrel: failed to load --game %s: %s\n", game_toml.c_str(), e.what());
            const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                        game_toml.string() + "\n\n" + e.what();
            psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
            psx_crash_trace_set_exit_origin("start_refused");
            return 1;
        }
    }
    // Our open boot ROM is the bundled BIOS.
    if (fennrel_default_rom_size == PSX_BIOS_IMAGE_BYTES) host_register_bundled_bios(fennrel_default_rom, fennrel_default_rom_size);

    // The disc: the one given, else the game's, else disc.cfg.
    std::string disc_path;
    uint32_t warnings = host_start_warning_count();
    if (!cl.disc.empty() || game) {
        std::string configured;
        if (!session.roster.empty()) {
            const int first = session.program_discs.empty() ? 1 : session.program_discs.front();
            if (first >= 1 && size_t(first) <= session.roster.size()) configured = session.roster[size_t(first - 1)];
        }
        disc_path = resolve_disc_for_runtime(configured, cl.disc.empty() ? nullptr : cl.disc.c_str(),
                                             session.build_serial, session.program_path);
        if (disc_path.empty()) {
            if (!host_disc_warning().empty()) {
                refuse_start("wrong_disc", "Disc verification failed", host_disc_warning(), warnings);
                return 1;
            }
            // A disc asked for on the command line that cannot be used stops
            // the start too: running without it is not what was asked.
            std::fprintf(stderr, "fennrel: no disc image selected; exiting.\n");
            refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                         warnings);
            return 1;
        }
    }

    // The BIOS: chosen, checked and its backend activated.
    warnings = host_start_warning_count();
    const std::string bios_path = resolve_bios_for_runtime(cl.bios.c_str(), session.program_path, cl.bios_given);
    if (bios_path.empty()) {
        const std::string unusable = host_bios_mismatched_path();
        if (!unusable.empty()) {
            // An image was chosen and cannot be used: that is what the player is told.
            std::fprintf(stderr, "fennrel: BIOS activate failed for %s\n", unusable.c_str());
            refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                         "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + unusable,
                         warnings);
            return 1;
        }
        std::fprintf(stderr, "fennrel: no BIOS selected; exiting.\n");
        refuse_start(psx_bios_registry_seeded_count() == 0 ? "setup_program" : "no_bios",
                     "No PlayStation BIOS selected", "No PlayStation BIOS was selected, so the game cannot start.",
                     warnings);
        return 1;
    }
    const bool bundled_copy = host_bios_is_temporary(bios_path);
    // One program of a multi-program game per memory-card folder.
    if (!session.program_discs.empty() && !cl.memcard_dir.empty()) {
        const int lock = psx_program_set_lock_acquire(cl.memcard_dir.c_str());
        if (lock == 0) {
            if (bundled_copy) ::unlink(bios_path.c_str());
            warnings = host_start_warning_count();
            launcher_warning("Already running",
                             "Another program of this game is running from this folder. They share the same memory "
                             "cards, so only one can run at a time.\n\nClose the other one, then start this one "
                             "again.");
            refuse_start("already_running", "Already running", "", warnings);
            return 1;
        }
        if (lock < 0)
            std::fprintf(stderr, "fennrel: warning: cannot lock %s; running without the one-copy guard\n",
                         cl.memcard_dir.c_str());
    }
    if (std::string reason; !FennrelV4::required_original_disc_matches(disc_path, &reason)) {
        std::fprintf(stderr, "fennrel: %s\n", reason.c_str());
        if (bundled_copy) ::unlink(bios_path.c_str());
        return 1;
    }
    std::printf("fennrel runtime: loading BIOS from %s%s\n", bundled_copy ? "the built-in open boot ROM" : bios_path.c_str(), "");
    warnings = host_start_warning_count();
    if (!validate_bios_for_launch(bios_path)) {
        std::fprintf(stderr, "fennrel: BIOS activate failed for %s%s\n", bios_path.c_str(), "");
        if (bundled_copy) ::unlink(bios_path.c_str());
        refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                     "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + bios_path,
                     warnings);
        return 1;
    }

    // The machine.
    memory_init(bios_path.c_str());
    if (bundled_copy) ::unlink(bios_path.c_str());
    const PsxBiosBackend* backend = psx_bios_active;
    std::printf("fennrel: BIOS: %s\n", bundled_copy || backend->image->bundled ? "built-in open boot ROM" : bios_path.c_str());
    const uint8_t* rom = memory_get_bios_ptr();
    psx_cpu_state_init(&g_cpu);  // zero-filled, bus entry points, cache model reset
    psx_cpu_state_attach(&g_cpu);
    psx_event_step_conservative_env_init();
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    timers_init();
    spu_init();
    mdec_init();
    gpu_init();
    gpu_set_power_on_video_mode(0);
    sio_init();
    // Memory cards: only with a folder for them; without one both slots stay
    // empty and nothing is written.
    if (!cl.memcard_dir.empty()) {
        memcard_init(cl.memcard_dir.c_str());
        std::atexit(memcard_flush_all);  // also on a fatal stop of the guest
        std::printf("fennrel: memory cards in %s\n", cl.memcard_dir.c_str());
    }
    // The drive: the chosen disc, or an empty one.
    uint32_t disc_entry = 0;
    if (!disc_path.empty()) {
        PS1::ISOReader probe;
        if (probe.Open(disc_path)) disc_entry = PS1::disc_boot_entry(probe);
        std::printf("fennrel: disc: %s\n", disc_path.c_str());
    }
    cdrom_init(disc_path.empty() ? nullptr : disc_path.c_str());
    if (!disc_path.empty() && !cdrom_has_disc()) {
        std::string message =
            "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
            "with an empty drive.\n\nSelected:\n" +
            disc_path;
        const FennrelV4::DiscPathResolution r = FennrelV4::resolve_disc_path(disc_path);
        if (!r.mount_path.empty() && r.mount_path != disc_path) message += "\nMounted as:\n" + r.mount_path;
        if (!r.message.empty()) message += "\n\n" + r.message;
        message += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                   "directly also works.";
        warnings = host_start_warning_count();
        launcher_warning("Disc Could Not Be Mounted", message);
        refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", message, warnings);
        return 1;
    }
    // The disc roster: the game's discs, or the one mounted.
    {
        std::vector<std::string> paths;
        int32_t selected = 0;
        if (!session.roster.empty()) {
            for (const std::string& d : session.roster) paths.push_back(normalize_disc_path_for_launch(d).string());
            selected = FennrelV4::roster_index_for_disc(paths, disc_path) + 1;
        } else if (!disc_path.empty()) {
            paths.push_back(disc_path);
            selected = 1;
        }
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        if (!list.empty()) cdrom_disc_roster_set(list.data(), int32_t(list.size()), selected);
        std::printf("fennrel: runtime disc roster registered=%d selected=%d\n", int(cdrom_disc_roster_count()),
                    int(cdrom_disc_selected()));
    }
    if (!disc_path.empty()) {
        const FennrelV4::DiscIdentity id =
            FennrelV4::identify_disc(disc_path, session.build_serial, 0, false, false, nullptr);
        if (!id.region.empty())
            std::printf("fennrel: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
        replay_identity_follow_disc(id.boot_serial, disc_path);
    }
    if (game) arm_text_image_guard(game->exe.string(), game->load_address, disc_path);
    // A save state of another disc of the roster asks the host to mount it.
    savestate_set_disc_mount_hooks(psx_frontend_savestate_mount_disc, psx_frontend_savestate_mount_result);
    cdrom_set_exception_probe(psx_get_in_exception);
    // Guest timing settings: no game.toml is read by this build yet, so the
    // built-in values stand and the environment may override them.
    psx_idle_skip_startup(nullptr);
    psx_clock_scale_startup(nullptr);

    std::printf("fennrel: BIOS backend %s (crc32 %08x)\n", backend->image->image_id, memory_get_bios_crc32());
    // BIOS call emulation: PSX_BIOS_HLE / PSX_BIOS_HLE_KEEP_INTRO (no game
    // configuration is read yet, so fast boot stays off).
    // The game is the boot ROM's payload program: its entry marks the game
    // start for the guards and services that wait for it.
    // With a disc that the ROM can boot, the game is the disc's executable.
    const uint32_t game_entry = disc_entry ? disc_entry : host_boot_rom_game_entry(rom, PSX_BIOS_IMAGE_BYTES);
    fntrace_set_game_range(game_entry);
    host_bios_hle_start(host_env_switch("PSX_BIOS_HLE", 1), host_env_switch("PSX_BIOS_HLE_KEEP_INTRO", 0), 0,
                        game_entry);

    // The window and the audio device (none when headless), and the host's
    // work at every vertical blank.
    host_av_start(argv[0], cl.headless);
    gpu_set_vblank_callback(host_av_vblank);

    psx_start_refusal_reset();  // the run has started: no refusal to report
    g_cpu.pc = 0xBFC00000u;  // reset vector
    psx_scheduler_run(&g_cpu);
    memcard_flush_all();
    host_av_guest_ended();

    std::printf("fennrel: guest ended (v0=0x%08X) after %llu cycles\n", g_cpu.gpr[2],
                static_cast<unsigned long long>(psx_get_cycle_count()));
    if (game_entry != 0) {
        std::printf("fennrel: game entry 0x%08X %s\n", game_entry,
                    fntrace_is_game_started() ? "reached" : "never reached");
    }
    std::printf("fennrel: %llu instructions interpreted; idle skip %llu loop(s), %llu cycles\n",
                static_cast<unsigned long long>(g_dirty_ram_insns_run),
                static_cast<unsigned long long>(g_idle_skip_count),
                static_cast<unsigned long long>(g_idle_skip_cycles));
    return 0;
}
