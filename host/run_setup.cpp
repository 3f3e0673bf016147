#include "host/run_setup.h"
#include "host/option_resolution.h"

#include "host/demo_window.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/game_config.h"
#include "config/host_option_values.h"
#include "present/renderpass/render_pass.h"
#include "config/ir_presets.h"
#include "config/settings/game_options.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/diag/host_span.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/fntrace.h"
#include "core/diag/frame_trace.h"
#include "render/frame_pacing.h"
#include "core/dispatch/patch_sites.h"
#include "core/dispatch/scheduler.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/timers/timers.h"
#include "debug/freeze_dump.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "debug/route_playback.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "menu/disc_tray.h"
#include "host/enhancement_requests.h"
#include "config/options/option_table.h"
#include "host/option_environment.h"
#include "launcher/start_from.h"
#include "core/renderer_kind.h"
#include "host/replay_control.h"
#include "host/video/gl_video.h"
#include "host/video/vk_video.h"
#include "host/bios_hle_startup.h"
#include "host/bios_resolution.h"
#include "host/config_layering.h"
#include "host/frame_cadence.h"
#include "host/command_line.h"
#include "media/disc_requirements.h"
#include "media/spu/spu_shadow.h"
#include "host/disc_resolution.h"
#include "media/disc_roster.h"
#include "host/menu_host.h"
#include "menu/runtime_menu.h"
#include "config/program_paths.h"
#include "host/picture_switches.h"
#include "host/video/video_settings.h"
#include "mods/netplay/netplay_interface.h"
#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_start.h"
#include "render/frame_pacing.h"
#include "state/input_route.h"
#include "host/run_guards.h"
#include "host/run_settings.h"
#include "host/pgxp_session.h"
#include "geometry/pgxp.h"
#include "host/run_teardown.h"
#include "host/savestate_disc_mount.h"
#include "host/route_events.h"
#include "host/session_state.h"
#include "mods/plugin_api/presentation_setters.h"
#include "host/start_diagnostics.h"
#include "host/start_refusal.h"
#include "host/startup_worker.h"
#include "host/vblank_host_work.h"
#include "host/video/software_present.h"
#include "host/video/window_frame.h"
#include "config/settings/player_registry.h"
#include "config/settings/settings_write.h"
#include "config/settings/user_settings.h"
#include "host/input/input_config.h"
#include "host/input_path_options.h"
#include "host/option_resolution.h"
#include "host/input/jogcon_ffb.h"
#include "host/input/pad_sampling.h"
#include "input/memcard/memcard.h"
#include "menu/osd.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/cue_sheet.h"
#include "media/disc_boot.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"
#include "media/start_reader.h"
#include "media/start_reads.h"
#include "media/mdec/mdec.h"
#include "media/spu/audio_trace.h"
#include "media/spu/spu.h"
#include "mods/controller_policy.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "render/texture_banks.h"
#include "mods/mod_snapshot.h"
#include "mods/runtime/plugin_activation.h"
#include "native/bios_interp_backend.h"
#include "state/rewind.h"
#include "core/save_scope.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/snapshot_polls.h"
#include "native/linked_game.h"
#include "replace/gpu_hd_textures.h"

namespace fs = std::filesystem;

namespace {

// The word that tells the built-in demo (guest/programs/demo.c) it is shown
// in a window, and the value that says so ("FNRW").
constexpr uint32_t kDemoWindowWord = 0x801FFFFCu;
constexpr uint32_t kDemoWindowMagic = 0x57524E46u;

// This run boots the built-in demo (-1 no, 0 headless, 1 in a window).
int s_demo_window = -1;

// The boot ROM into the bus: from the bytes read when the BIOS was chosen
// (its CRC-32 known, its word sum the active backend's when that is the
// same image; the program's own image read where it lies), else from the
// file.
void load_boot_rom(const HostRunContext& run) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint32_t crc = 0;
    if (!host_bios_image(run.bios_path, &data, &size, &crc)) {
        memory_init(run.bios_path.c_str());
        return;
    }
    const PsxBiosImage* image = psx_bios_active ? psx_bios_active->image : nullptr;
    const bool whole = size == PSX_BIOS_BYTES;
    const bool same = whole && image && image->size == size && image->crc32 == crc;
    memory_init_image(run.bios_path.c_str(), data, size_t(size), whole ? &crc : nullptr,
                      same ? &image->image_wordsum : nullptr, host_bios_is_embedded(run.bios_path) ? 1 : 0);
    host_bios_release_image();
}

// The boot serial of a roster disc's image ("" when it cannot be read).
std::string roster_image_serial(const std::string& path) {
    return FennrelV4::identify_disc(path, "", 0, false, false, nullptr).boot_serial;
}

// The game entry of a run without a game configuration: the disc's
// executable, else the payload of our boot ROM.

uint32_t run_game_entry(const HostRunContext& run) {
    if (run.game && run.game->entry_pc) return run.game->entry_pc;
    if (!run.mounted_disc_path.empty()) {
        PS1::ISOReader own;
        PS1::ISOReader* probe = FennrelV4::start_reads_reader(run.mounted_disc_path);
        if (!probe && own.Open(run.mounted_disc_path)) probe = &own;
        if (probe) {
            if (const uint32_t e = PS1::disc_boot_entry(*probe)) return e;
        }
    }
    return host_boot_rom_game_entry(memory_get_bios_ptr(), PSX_BIOS_IMAGE_BYTES);
}

// What the disc-tray hook keeps between disc changes.
struct TrayContext {
    int32_t selected = 0;
    std::string mounted_path;
    std::string disc_path;
    fs::path settings_path;
};
TrayContext g_tray;

// A disc change from inside the game: the identity follows the new disc,
// settings.toml remembers it (unless the player's file does not parse), and
// the player is told.
void tray_disc_changed(void* context, int32_t disc, const char* path) {
    TrayContext& t = *static_cast<TrayContext*>(context);
    const std::string p = path ? path : "";
    const HostSessionState& session = host_session();
    const std::string expected = FennrelV4::disc_roster_expected_serial(
        session.roster, session.disc_serials, session.program_discs, p, session.build_serial);
    const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(p, expected, 0, false, false, nullptr);
    replay_identity_follow_disc(id.boot_serial, p);
    t.selected = disc;
    t.mounted_path = t.disc_path = p;
    if (!t.settings_path.empty()) {
        FennrelV4::UserSettings u = FennrelV4::load_user_settings(t.settings_path);
        if (!u.syntax_error && !u.read_error) {
            u.has_disc_selected = u.has_disc_path = true;
            u.disc_selected = disc;
            u.disc_path = p;
            std::string error;
            if (!FennrelV4::save_user_settings(t.settings_path, u, &error))
                std::fprintf(stderr, "fennrel: cannot save %s: %s\n", t.settings_path.c_str(), error.c_str());
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", int(disc));
    host_osd_push(text, 2500);
}

// The disc the mod runtime reads files from follows the tray: the roster's
// selected disc and its number.
const char* mounted_roster_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
unsigned mounted_roster_index() { return unsigned(cdrom_disc_selected() > 0 ? cdrom_disc_selected() : 0); }

// Long mod disc reads keep the starvation watchdog fed.
void mod_progress_heartbeat() { starvation_watchdog_heartbeat(0); }

}  // namespace

void host_mod_disc_follow_roster() {
    if (cdrom_disc_roster_count() >= 2) mod_runtime_set_mounted_disc_resolver(mounted_roster_path, mounted_roster_index);
}

void host_disc_session_reset() {
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_disc_tray_reset_session();
}

void host_video_session_resolution(int32_t configured_ir, int32_t configured_ss) {
    // The environment was read over these values with the picture switches.
    const int32_t ir = configured_ir;
    const int32_t ss = configured_ss >= 1000 && configured_ss <= 4000 ? configured_ss : 1000;
    PsxVideoSession* v = psx_video_session();
    v->ir_auto = ir == -2 ? 1 : 0;
    v->ir_request = ir == -2 ? 0 : ir;
    v->supersample = ss;
    // The display-matched resolution's ceiling and the display height at
    // which supersampling stops (0: none), as the player set them.
    v->lines_cap = host_option_values.display_match_ceiling > 0 ? host_option_values.display_match_ceiling : 0;
    v->ss_threshold = host_option_values.supersample_off_height > 0 ? host_option_values.supersample_off_height : 0;
}

bool host_session_start(bool match, HostRunSettings& s) {
    // Long mod disc reads during the session feed the starvation watchdog.
    mod_runtime_set_progress_hook(mod_progress_heartbeat);
    // The per-session hooks and switches back to their start: no mod's
    // controller mode, presentation policy or direct shortcut; the video
    // standard leads the guest's frame period again (no mod's fixed rate,
    // and the next vertical blank reports the standard afresh).
    fennrel::mods::controller_policy_reset();
    fennrel::mods::presentation_choices_reset();
    psx_mod_native_vblank_rate_reset();
    sync_guest_cadence_reset();
    host_frame_state_reset();
    present_session_reset();
    render_pass_reset_session();
    psx_frame_trace_set_clock(psx_host_mono_ms);
    // The pacing switches are read again for every session.
    host_apply_pacing_switches(s);
    // The mods of this session: no title block of an earlier session, the
    // mod memory kept, the immediate-patch window and the plan's plugins
    // activated. An override that cannot be armed refuses the session.
    psx_mod_set_savestate_blocked(0);
    psx_mod_set_rewind_blocked(0);
    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        std::fprintf(stderr, "fennrel: cannot reset enhancement resources at session start\n");
        return false;
    }
    psx_mod_immediate_begin_session(match ? 1 : 0);
    mod_runtime_activate_plugins();
    if (const char* activation_error = mod_runtime_activation_error()) {
        std::fprintf(stderr, "fennrel: %s\n", activation_error);
        return false;
    }
    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "fennrel: immediate-selector enhancements are offline-only\n");
        return false;
    }
    std::string scope, error;
    if (!FennrelV4::mod_runtime_savestate_scope(scope, &error) || !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "fennrel: cannot establish save-state scope: %s\n", error.c_str());
        return false;
    }
    // Last: what the plugins asked for while they were activated.
    fennrel::mods::presentation_take_over_requests();
    return true;
}

void host_fill_pad_frame_settings(const HostRunContext& run) {
    const HostRunSettings& s = *run.s;
    const HostSessionState& session = host_session();
    PadFrameSettings& p = pad_frame_settings();
    p.headless = host_start_flags().headless;
    p.pad_mode_fixed = s.pad_type_fixed;
    // Scripted input (an input route, its recording, or a replay) owns
    // player 1 from the first frame.
    p.started_with_route = std::getenv("PSX_INPUT_ROUTE_FILE") || std::getenv("PSX_INPUT_ROUTE_RECORD") ||
                           psx_start_from_value("PSX_REPLAY_FILE") || (run.cl && !run.cl->replay_file.empty());
    p.mouse_sensitivity = s.mouse_sensitivity;
    p.aspect_w = s.aspect_w;
    p.aspect_h = s.aspect_h;
    // The stick's anti-deadzone: the player's (settings.toml, the launcher's
    // General page; the registry's spellings, hexadecimal included) over the
    // game's.
    const FennrelV4::ResolvedOption* anti = host_resolved_options().find("controller.anti_deadzone");
    const FennrelV4::PlayerSettingSpec* anti_row = FennrelV4::player_setting_named("controller.anti_deadzone");
    constexpr size_t kPlayer = size_t(FennrelV4::OptionLayer::settings_toml);
    if (anti && anti_row && anti->given[kPlayer] && FennrelV4::player_setting_valid(*anti_row, anti->layer_text[kPlayer]))
        p.anti_deadzone = int32_t(FennrelV4::player_setting_number(anti->layer_text[kPlayer]));
    else p.anti_deadzone = run.game && run.game->runtime.has_anti_deadzone ? run.game->runtime.anti_deadzone : 0;
    // The title's direct shortcut on rewind lets that action fire as a
    // single button (while rewind is not blocked for the title).
    p.direct_shortcut_action0 = session.direct_shortcut == HOST_HOTKEY_REWIND && session.direct_shortcut_button >= 0;
}

int host_run_setup_content(HostRunContext& run) {
    HostCommandLine& cl = *run.cl;
    HostRunSettings& s = *run.s;
    HostSessionState& session = host_session();

    // The start-up worker first: nothing below may race its preparations.
    if (const std::string error = host_startup_worker_join(); !error.empty()) {
        std::fprintf(stderr, "fennrel: overlay cache init failed: %s\n", error.c_str());
        refuse_start("overlay_cache", "Game could not start",
                     "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" + error,
                     host_start_warning_count());
        return 1;
    }

    // The disc: the one given, else the configured one.
    run.disc_path = s.disc_path;
    uint32_t warnings = host_start_warning_count();
    // disc.cfg beside the executable counts on its own too, without a game
    // configuration.
    const bool disc_cfg = !read_cached_path(run.program_path.c_str(), "disc.cfg").empty();
    if (!cl.disc.empty() || run.game || !run.disc_path.empty() || disc_cfg) {
        run.disc_path = resolve_disc_for_runtime(run.disc_path, cl.disc.empty() ? nullptr : cl.disc.c_str(),
                                                 session.build_serial, run.program_path);
        if (run.disc_path.empty()) {
            if (!host_disc_warning().empty()) {
                refuse_start("wrong_disc", "Disc verification failed", host_disc_warning(), warnings);
                return 1;
            }
            // A disc asked for on the command line that cannot be used stops
            // the start too: running without it is not what was asked.
            if (run.game || !cl.disc.empty()) {
                std::fprintf(stderr, "fennrel: no disc image selected; exiting.\n");
                refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                             warnings);
                return 1;
            }
        }
    }

    // Mods, then the session. A mod's request for precise geometry is made
    // while the plan is committed and taken when the session arms it.
    psx_pgxp_session_reset();
    const bool match = host_netplay_match_configured();
    if (match) netplay_set_run_aspect(s.aspect_w, s.aspect_h);
    if (std::string error; match ? !netplay_commit_mods(run.disc_path, error)
                                 : !FennrelV4::mod_runtime_commit(run.disc_path, &error, true)) {
        std::fprintf(stderr, "fennrel: cannot launch with selected mods: %s\n", error.c_str());
        refuse_start("mods", "Mods could not be applied",
                     "The game cannot start with the selected mods.\n\n" + error, host_start_warning_count());
        return 1;
    }
    {
        const std::string summary = FennrelV4::mod_runtime_plan_summary();
        if (!summary.empty()) std::fputs(summary.c_str(), stdout);
    }
    if (!host_session_start(match, s)) return 1;
    // The built-in enhancement plugins' requests ride on the player's
    // settings from here on: the picture, rewind and disc speed below read them.
    host_take_enhancement_requests(s);
    host_install_enhancement_appliers();
    host_pgxp_session_arm(run.game);
    // --renderer over the player's and the game's renderer (the launcher
    // showed and saved what lies under it).
    if (const FennrelV4::ResolvedOption* o = host_resolved_options().find("video.renderer");
        o && o->from == FennrelV4::OptionLayer::command_line) {
        PsxRendererKind kind = s.renderer;
        if (psx_renderer_parse(o->text.c_str(), &kind)) s.renderer = kind;
    }
    if (!cl.renderer_refused.empty())
        FennrelV4::option_report("--renderer", cl.renderer_refused,
                                 FennrelV4::option_expected(*FennrelV4::option_named("video.renderer")),
                                 psx_renderer_name(s.renderer) ? psx_renderer_name(s.renderer) : "software");
    if (!cl.window_title.empty()) s.window_title = cl.window_title;

    // The BIOS.
    warnings = host_start_warning_count();
    run.bios_path = resolve_bios_for_runtime(cl.bios.c_str(), run.program_path, cl.bios_given || cl.bios_explicit);
    if (run.bios_path.empty()) {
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
    run.bios_is_embedded = host_bios_is_embedded(run.bios_path);

    // One program of a multi-program game per memory-card folder.
    if (!session.program_discs.empty()) {
        const int lock = psx_program_set_lock_acquire(s.memcard_dir.c_str());
        if (lock == 0) {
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
                         s.memcard_dir.c_str());
    }

    // The session's disc: a plan's derived disc in place of the stock one,
    // which stays as it is.
    run.mounted_disc_path = run.disc_path;
    if (const std::string& derived = FennrelV4::mod_runtime_effective_disc_path(); !derived.empty()) {
        std::printf("fennrel: stock disc remains %s; mounting private mod cache %s\n", run.disc_path.c_str(),
                    derived.c_str());
        run.mounted_disc_path = derived;
    }
    host_session_generation_advance();
    // A new disc session: the mod runtime reads the committed disc until the
    // roster is set up again, and the tray forgets the last automatic request.
    host_disc_session_reset();
    if (std::string reason; !FennrelV4::required_original_disc_matches(run.disc_path, &reason)) {
        std::fprintf(stderr, "fennrel: %s\n", reason.c_str());
        return 1;
    }
    std::printf("fennrel runtime: loading BIOS from %s%s\n",
                run.bios_is_embedded ? "the built-in open boot ROM" : run.bios_path.c_str(), "");
    psx_cycles_reset_for_boot();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    warnings = host_start_warning_count();
    if (!validate_bios_for_launch(run.bios_path)) {
        std::fprintf(stderr, "fennrel: BIOS activate failed for %s%s\n", run.bios_path.c_str(), "");
        refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                     "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + run.bios_path,
                     warnings);
        return 1;
    }

    // Memory, then the renderer: software without a window.
    load_boot_rom(run);
    const PsxBiosBackend* backend = psx_bios_active;
    std::printf("fennrel: BIOS: %s\n",
                backend && backend->image->bundled ? "built-in open boot ROM" : run.bios_path.c_str());
    const HostStartFlags& flags = host_start_flags();
    const bool software = flags.headless && !flags.headless_opengl;
    const PsxRendererKind backend_kind = flags.headless_opengl ? PSX_RENDERER_OPENGL
                                         : software                ? PSX_RENDERER_SOFTWARE
                                                                   : s.renderer;
    // Vulkan is offered by the front only once it runs on the game window:
    // until its start (host_vk_start) the software rasteriser holds VRAM,
    // and a run that gets no window stays there.
    const bool vulkan_window = backend_kind == PSX_RENDERER_VULKAN && !flags.headless;
    host_vk_window_wanted(vulkan_window ? 1 : 0);
    gr_set_backend(vulkan_window ? PSX_RENDERER_SOFTWARE : backend_kind);
    latency_ring_set_backend(psx_renderer_name(backend_kind) ? psx_renderer_name(backend_kind) : "software");
    // The player's vsync choice (settings.toml, the launcher's VSync row),
    // unless a mod has already fixed the guest's pacing.
    if (!host_vblank_rate_fixed()) psx_present_cadence()->vsync_request = s.vsync;
    latency_ring_set_present_mode(psx_present_cadence()->vsync_request);
    std::printf("fennrel: renderer backend requested: %s%s\n",
                psx_renderer_name(backend_kind) ? psx_renderer_name(backend_kind) : "software",
                flags.headless_opengl ? " (hidden context)"
                : flags.headless && s.renderer != PSX_RENDERER_SOFTWARE ? " (headless)"
                                                     : "");
    return -1;
}

int host_run_setup_devices(HostRunContext& run) {
    HostRunSettings& s = *run.s;
    HostSessionState& session = host_session();

    gpu_init();
    // The reference-timing GPU model of comparison runs is switched on here,
    // at cycle 0 and before anything else owns the CPU step boundary.
    if (psx_env_is("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad")) {
        if (!psx_env_is("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"))
            psx_core_fatal_halt("source GPU model requires the source NTSC raster selector");
        source_gpu_runtime_init();
        std::printf("fennrel: reference GPU timing model on (NTSC raster, 16-word FIFO)\n");
    }
    // An HD texture pack named on the command line, opened as the mod
    // runtime opens one.
    if (run.cl && !run.cl->texture_pack.empty()) {
        // A pack asked for on the command line that cannot be used stops the
        // start: running without its textures is not what was asked. Only a
        // dump makes a folder that does not exist yet.
        const std::string& pack = run.cl->texture_pack;
        std::error_code ec;
        const bool exists = std::filesystem::exists(pack, ec);
        if (exists && !std::filesystem::is_directory(pack, ec)) {
            std::fprintf(stderr, "fennrel: --texture-pack %s is not a folder; exiting.\n", pack.c_str());
            return 1;
        }
        if (!exists && !run.cl->texture_dump) {
            std::fprintf(stderr,
                         "fennrel: --texture-pack %s: no such folder (with --texture-dump it is made and textures "
                         "are dumped into it); exiting.\n",
                         pack.c_str());
            return 1;
        }
        char msg[512] = "";
        if (!gpu_hd_textures_configure(pack.c_str(), 1, run.cl->texture_dump ? 1 : 0, msg, sizeof msg)) {
            std::fprintf(stderr, "fennrel: texture pack not opened: %s; exiting.\n", msg);
            return 1;
        }
    } else if (run.cl && run.cl->texture_dump) {
        std::fprintf(stderr, "fennrel: --texture-dump needs --texture-pack DIR; no textures are dumped\n");
    }
    // The picture switches of the environment over the settings.
    host_apply_picture_switches(s);
    gr_set_scale(1);
    // The MDEC before the DMA controller: its reference model looks at
    // whether the MDEC's source timing model is on.
    mdec_init();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();

    // Player 1's device and pad type, and what the frame's pad sampling
    // takes from the game, the settings and the start.
    set_player_device(s.controller_source.c_str(), s.p1_pad_type);
    // The stick's dead zone the player or the game chose (none: input.ini's).
    player_input().deadzone = host_port1_deadzone(host_resolved_options());
    psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback ? 1 : 0);  // the frame work plays it
    host_fill_pad_frame_settings(run);
    // Port 1's pad as the profile says, connected from the first poll (a
    // headless run included): live pad mode starts from a fresh DualShock,
    // else the profile's digital or analog pad with centred sticks.
    {
        const int profile = assert_sio_pad_profile(0, dev_any_input_enabled() != 0);
        if (live_pad_mode(0)) sio_reset_dualshock(0);
        else sio_set_pad_analog(0, profile == 1 ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
        // Pads held from the start-up's switch (PSX_HOLD_PADS, read by the
        // environment layer) count from the first poll, before the first
        // frame's input work.
        env_pad_hold_apply();
    }

    // Sound and the drive.
    spu_shadow_set_enabled(s.spu_hq ? 1 : 0);
    if (spu_shadow_enabled()) std::printf("fennrel: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    cdrom_init(run.mounted_disc_path.empty() ? nullptr : run.mounted_disc_path.c_str());
    cdrom_set_exception_probe(psx_get_in_exception);
    if (!run.mounted_disc_path.empty() && !cdrom_has_disc()) {
        std::string message =
            "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
            "with an empty drive.\n\nSelected:\n" +
            run.mounted_disc_path;
        const FennrelV4::DiscPathResolution r = FennrelV4::resolve_disc_path(run.mounted_disc_path);
        if (!r.mount_path.empty() && r.mount_path != run.mounted_disc_path) message += "\nMounted as:\n" + r.mount_path;
        if (!r.message.empty()) message += "\n\n" + r.message;
        message += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                   "directly also works.";
        const uint32_t warnings = host_start_warning_count();
        launcher_warning("Disc Could Not Be Mounted", message);
        refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", message, warnings);
        return 1;
    }
    if (run.mounted_disc_path.size()) std::printf("fennrel: disc: %s\n", run.mounted_disc_path.c_str());

    // The disc roster: the game's discs, or the one mounted.
    {
        std::vector<std::string> paths;
        int32_t selected = s.disc_selected;
        if (!session.roster.empty()) {
            for (const std::string& d : session.roster) paths.push_back(normalize_disc_path_for_launch(d).string());
            // A renamed copy of a roster disc is still that disc (its save
            // states keep their disc scope): found by its boot serial.
            int found = FennrelV4::roster_index_for_disc(paths, run.mounted_disc_path);
            if (found < 0 && !run.mounted_disc_path.empty() && paths.size() >= 2)
                found = FennrelV4::roster_index_for_disc_identity(
                    paths, session.disc_serials, run.mounted_disc_path,
                    FennrelV4::identify_disc(run.mounted_disc_path, "", 0, false, false, nullptr).boot_serial,
                    roster_image_serial);
            if (found >= 0) selected = found + 1;
        } else if (!run.mounted_disc_path.empty()) {
            paths.push_back(run.mounted_disc_path);
            selected = 1;
        }
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        if (!list.empty()) cdrom_disc_roster_set(list.data(), int32_t(list.size()), selected);
        run.roster_selected = selected;
        host_mod_disc_follow_roster();
        std::printf("fennrel: runtime disc roster registered=%d selected=%d\n", int(cdrom_disc_roster_count()),
                    int(cdrom_disc_selected()));
    }
    g_tray.selected = run.roster_selected;
    g_tray.mounted_path = run.mounted_disc_path;
    g_tray.disc_path = run.disc_path;
    g_tray.settings_path = s.settings_path;
    psx_disc_tray_set_host_hook(tray_disc_changed, &g_tray);
    // The console's own game menu over this roster.
    psx_runtime_menu_init();
    if (run.game)
        for (const FennrelV4::WarmCdRoute& w : run.game->runtime.warm_cd_routes) {
            std::vector<int32_t> lbas(w.lbas.begin(), w.lbas.end());
            cdrom_register_warm_route(int32_t(w.arm_lba), lbas.data(), int32_t(lbas.size()),
                                      int32_t(w.instant_max_per_frame));
            std::printf("fennrel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(w.arm_lba),
                        lbas.size(), int(w.instant_max_per_frame));
        }
    if (!run.mounted_disc_path.empty()) {
        const FennrelV4::DiscIdentity id =
            FennrelV4::identify_disc(run.mounted_disc_path, session.build_serial, 0, false, false, nullptr);
        run.pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("fennrel: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
        run.product_serial = id.boot_serial;
        // The digest waits for the replay set-up, which knows the digest
        // cache: a hash begun here missed it and was thrown away.
        replay_identity_follow_disc(id.boot_serial, run.mounted_disc_path, false);
    }
    // The discs an input route's console events may insert, and what runs
    // those events.
    {
        std::vector<std::string> game_roster;
        for (const std::string& d : session.roster) game_roster.push_back(normalize_disc_path_for_launch(d).string());
        // A roster the route session cannot take (a disc of the game's list
        // not found, more than eight discs) only matters to a run with a
        // route: any other run goes on without one.
        if (!host_route_events_setup(game_roster, run.mounted_disc_path) && std::getenv("PSX_INPUT_ROUTE_FILE")) {
            std::fprintf(stderr, "input route disc roster setup failed\n");
            return 2;
        }
    }
    gpu_set_power_on_video_mode(run.pal ? 1 : 0);
    if (run.game) arm_text_image_guard(run.game->exe.string(), run.game->load_address, run.mounted_disc_path);
    // A save state of another disc of the roster asks the host to mount it.
    savestate_set_disc_mount_hooks(psx_frontend_savestate_mount_disc, psx_frontend_savestate_mount_result);
    // From here on the CD-ROM reads the disc through the committed mod plan.
    mod_runtime_enable_disc_patches();

    // Disc speed: the settings' divisor wins over the game's.
    const int32_t divisor = s.disc_speed_divisor >= 0 ? s.disc_speed_divisor : 1;
    cdrom_set_game_speed(divisor);
    if (s.instant_rate > 0) cdrom_set_instant_rate(s.instant_rate);
    host_apply_load_acceleration();
    if (divisor != 1)
        std::printf("fennrel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", int(divisor),
                    int(cdrom_get_instant_rate()));

    // Memory cards.
    const std::string card1 = s.card_path[0].string(), card2 = s.card_path[1].string();
    const MemcardSlotOptions slots{card1.empty() ? nullptr : card1.c_str(), s.card_enabled[0] ? 1u : 0u,
                                   card2.empty() ? nullptr : card2.c_str(), s.card_enabled[1] ? 1u : 0u};
    memcard_init_slots(s.memcard_dir.c_str(), &slots);
    std::printf("fennrel: memory cards in %s\n", s.memcard_dir.c_str());
    // A card the settings put somewhere else is named where it is.
    for (int c = 0; c < 2; ++c)
        if (!s.card_path[c].empty() && s.card_enabled[c] &&
            s.card_path[c].lexically_normal() !=
                (s.memcard_dir / (c == 0 ? "card1.mcd" : "card2.mcd")).lexically_normal())
            std::printf("fennrel: memory card %d: %s\n", c + 1, s.card_path[c].c_str());
    static bool s_flush_registered = false;
    if (!s_flush_registered) {
        s_flush_registered = true;
        std::atexit(memcard_flush_all);  // also on a fatal stop of the guest
        std::atexit(game_options_save_now);
    }
    // Scripted input: the route named at start is read whole and checked
    // before the guest runs; recording one is not part of this product.
    if (const char* route = std::getenv("PSX_INPUT_ROUTE_FILE")) {
        if (!*route || psx_netplay_active() || !input_route_session_admit(route)) {
            std::fprintf(stderr, "fennrel: prestart input route rejected\n");
            return 2;
        }
    }
    // The debug route: a route file played through the debug path, where
    // the debug server's words give way to it and it can be repositioned.
    if (const char* route = std::getenv("PSX_DEBUG_INPUT_ROUTE_FILE")) {
        if (psx_netplay_active() || !debug_server_preload_input_route(route)) {
            std::fprintf(stderr, "fennrel: prestart debug input route rejected\n");
            return 2;
        }
    }
    if (const char* record = std::getenv("PSX_INPUT_ROUTE_RECORD")) {
        input_route_session_record_begin(record);
        return 2;
    }
    if (std::getenv("PSX_INPUT_ROUTE_FILE") &&
        !input_route_session_verify_identity(psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled())) {
        std::fflush(stdout);
        return 2;
    }
    freeze_heartbeat_start("psx-runtime");  // the name of this run's freeze dumps
    run.game_entry = run_game_entry(run);
    fntrace_set_game_range(run.game_entry);
    return -1;
}

void host_debug_server_start(const HostCommandLine& cl) {
    // --debug-port, else PSX_DEBUG_PORT (the environment layer laid it into
    // the command line); game.toml's debug_port never opens a port. Off by
    // default.
    const int port = cl.debug_port;
    const char* hold = std::getenv("PSX_DEBUG_HOLD_START");
    if (port < 0) {
        if (hold && std::strcmp(hold, "0") != 0)
            std::fprintf(stderr, "fennrel: PSX_DEBUG_HOLD_START ignored (no debug port: --debug-port N)\n");
        return;
    }
    debug_server_set_quit_handler(host_exit_from_frame);
    debug_server_init(port);
    if (hold && std::strcmp(hold, "1") == 0) {
        debug_server_hold_start();
        psx_input_frame_after_hold();
    }
    else if (hold && std::strcmp(hold, "0") != 0)
        std::fprintf(stderr, "fennrel: PSX_DEBUG_HOLD_START=%s ignored (1 holds the start, 0 does not)\n", hold);
}

int host_run_setup_start(HostRunContext& run) {
    HostRunSettings& s = *run.s;
    CPUState& cpu = *run.cpu;

    // Audio and the frontend: a windowed run opens the window and the audio
    // device (and goes on headless when the window cannot be opened).
    audio_trace_init();
    HostStartFlags& flags = host_start_flags();
    host_install_fatal_box();  // a windowed run shows a fatal halt to the player
    host_window_set_title(s.window_title.c_str());
    // The player's display aspect shapes the window and the area the
    // picture is fitted in. Once the game has started, the widescreen
    // machinery widens the frames its game.toml marks as gameplay (native
    // wide, or squashed with the native-wide switch off); every other frame
    // shows the 4:3 picture pillarboxed.
    int32_t aspect_num = 4, aspect_den = 3;
    gpu_ws_session_start();  // a session starts without scene predicates or local view
    host_video_set_projection_scale(s.projection_scale);
    host_video_set_run_aspect(s.aspect_w, s.aspect_h, &aspect_num, &aspect_den);
    if (aspect_num * 3 != aspect_den * 4)
        std::printf("fennrel: display aspect %d:%d (%s widescreen where the game shows gameplay; 4:3 pillarboxed "
                    "elsewhere)\n",
                    int(aspect_num), int(aspect_den), psx_ws_get_native_wide() ? "native" : "squashed");
    host_window_set_first_geometry(s.window_width, s.fullscreen);
    host_video_session_resolution(s.internal_resolution, s.supersample);
    host_gl_window_wanted(!flags.headless && gr_backend() == 1);
    host_vk_window_wanted(!flags.headless && host_vk_window_is_wanted());
    const int32_t av = host_av_start(run.program_path.c_str(), flags.headless);
    if (av == -2) {
        refuse_start("video_init", "Game window could not be opened", host_window_open_failure(),
                     host_start_warning_count());
        return 1;
    }
    if (av != 0) flags.headless = true;
    if (!flags.headless && host_vk_window_is_wanted() && !host_vk_start(host_game_window()) &&
        gr_backend() == PSX_RENDERER_OPENGL) {
        // Vulkan gave way to OpenGL: the window is made again with the
        // OpenGL flag (one made for Vulkan takes no OpenGL context).
        if (host_window_reopen_for_opengl(run.program_path.c_str()) != 0) {
            refuse_start("video_init", "Game window could not be opened", host_window_open_failure(),
                         host_start_warning_count());
            return 1;
        }
    }
    if (const int32_t gl = host_gl_start(flags.headless_opengl, host_game_window()); gl >= 0) return gl;
    if (flags.headless && !flags.headless_opengl) std::printf("fennrel: headless frontend enabled\n");
    gpu_set_vblank_callback(sdl_vblank_present);
    // An online match: its start checks and the session's start.
    if (const int refused = host_netplay_setup_match(run.disc_path); refused >= 0) return refused;
    // The in-game menu provider, once the renderer runs.
    marl_overlay_setup(run.program_path.c_str(), s.window_title);

    // The CPU state.
    psx_cpu_state_init(&cpu);  // zero-filled, bus entry points, cache model reset
    psx_cpu_state_attach(&cpu);

    // BIOS call emulation as the layers resolved it (the switches at the
    // picture switches' step above).
    bool kernel_calls = s.bios_hle, intro = s.bios_hle_keep_intro, skip_shell = s.fast_boot;
    // A match boots the same way on every peer.
    host_netplay_settle_boot_mode(run.game, kernel_calls, intro, skip_shell);
    const int bios_hle = kernel_calls ? 1 : 0;
    const int keep_intro = intro ? 1 : 0;
    std::printf("fennrel: BIOS backend %s (crc32 %08x)\n", psx_bios_image.image_id ? psx_bios_image.image_id : "?",
                memory_get_bios_crc32());
    host_bios_hle_start(bios_hle, keep_intro, skip_shell ? 1 : 0, run.game_entry);
    uint32_t rows = 0, capacity = 0;
    if (!psx_kernel_bless_table_fits(&rows, &capacity)) {
        std::fprintf(stderr, "fennrel: FATAL: BIOS image %s has %u routine rows; the runtime holds %u\n",
                     psx_bios_image.image_id ? psx_bios_image.image_id : "?", rows, capacity);
        refuse_start("build_defect", "This build cannot start",
                     "This build is faulty and cannot start: its table of BIOS routines has " + std::to_string(rows) +
                         " rows and the program holds " + std::to_string(capacity) +
                         ". Report it to the people who made the build.",
                     host_start_warning_count());
        return 1;
    }
    cpu.pc = 0xBFC00000u;  // reset vector
    cpu.cop0[PSX_COP0_SR] = 0x00400000u;  // BEV set
    // The built-in demo in a window is something to play on: told so by a
    // word above its initial stack (which the boot leaves alone), its cube
    // spins until the window closes; headless, it ends after its reel.
    if (run.bios_is_embedded && run.mounted_disc_path.empty() && !run.game) {
        s_demo_window = flags.headless ? 0 : 1;
        host_demo_mark_window();
    }

    // Save states and rewind, for every run whose game entry is known: the
    // configured game's, else the disc's or the boot ROM payload's.
    const uint32_t state_entry = run.game && run.game->entry_pc ? run.game->entry_pc : run.game_entry;
    if (state_entry != 0) {
        const PsxBiosBackend* bundled = psx_bios_bundled();
        // (The built-in boot ROM may run through its native module.)
        const bool openbios = psx_bios_active && (psx_bios_active == bundled || psx_bios_active->image->bundled);
        const uint32_t wordsum = bundled ? bundled->image->image_wordsum : 0;
        static const std::vector<int32_t> kNoPrograms;
        const std::vector<int32_t>& programs = run.game ? run.game->program_discs : kNoPrograms;
        const int32_t roster = int32_t(cdrom_disc_roster_count());
        int32_t scope = 0;
        if (!programs.empty())
            scope = run.roster_selected >= 1 && size_t(run.roster_selected) <= programs.size()
                        ? programs[size_t(run.roster_selected - 1)]
                        : programs.front();
        else if (roster >= 2)
            scope = run.roster_selected;
        savestate_set_disc_scope(scope);
        std::vector<int32_t> numbers = programs;
        if (numbers.empty() && roster >= 2)
            for (int32_t i = 1; i <= roster; ++i) numbers.push_back(i);
        savestate_set_disc_roster(numbers.data(), int32_t(numbers.size()));
        savestate_configure(s.memcard_dir.c_str(), memory_get_bios_checksum(), state_entry,
                            openbios ? "openbios" : "scph1001", wordsum);
        // The player's rewind setting, and never while an input route records.
        psx_rewind_set_enabled(s.rewind && !input_route_session_recording() ? 1 : 0);
        psx_rewind_set_depth(s.rewind_depth);
        psx_rewind_set_interval(s.rewind_interval);
        psx_rewind_configure(memory_get_bios_checksum(), state_entry);
        psx_selfcheck_init(&cpu, memory_get_bios_checksum(), state_entry);
        if (const char* v = psx_start_from_value("PSX_LOAD_SLOT"); v && *v) {
            char* end = nullptr;
            const long slot = std::strtol(v, &end, 10);
            // 0..11 the numbered slots, 12 the quick slot (the quick-save key's).
            if (*v < '0' || *v > '9' || *end != '\0' || slot > 12) {
                std::fprintf(stderr, "fennrel: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", v, 12);
                openxr_ready_record_load_request(-1, "state_load_request_invalid");
            } else if (savestate_request_load(int32_t(slot)) != 0) {
                std::printf("fennrel: PSX_LOAD_SLOT=%d staged\n", int(slot));
                openxr_ready_record_load_request(int32_t(slot), nullptr);
            } else {
                std::fprintf(stderr, "fennrel: PSX_LOAD_SLOT=%d could not be staged\n", int(slot));
                openxr_ready_record_load_request(int32_t(slot), "state_load_request_refused");
            }
        }
    } else if (const char* v = psx_start_from_value("PSX_LOAD_SLOT"); v && *v) {
        // Save states belong to a configured game: without one the request
        // is said to be ignored rather than passed over in silence.
        std::fprintf(stderr, "fennrel: PSX_LOAD_SLOT=%s ignored (this run has no game configuration, so no save states)\n",
                     v);
        openxr_ready_record_load_request(-1, "state_load_unavailable");
    }

    host_debug_server_start(*run.cl);
    {
        const PsxBiosBackend* bundled = psx_bios_bundled();
        const bool openbios = psx_bios_active && (psx_bios_active == bundled || psx_bios_active->image->bundled);
        host_replay_setup(run.cl->replay_file, run.cl->replay_verdict_file, run.cl->replay_verdict_from,
                          run.cl->replay_fast, run.bios_path,
                          openbios || run.bios_is_embedded, host_session().game_title, int(gr_backend()));
    }

    psx_start_refusal_reset();  // the run has started: no refusal to report
    std::printf("fennrel runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("fennrel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    host_arm_start_traces(stdout);
    std::fflush(stdout);
    return -1;
}

int host_run(HostRunContext& run) {
    // The set-up reads the chosen disc's sheet and identity once for all its
    // stages; the window closes before the guest runs, so the next start
    // (from the launcher, say) reads them afresh.
    FennrelV4::start_reads_begin();
    for (int (*phase)(HostRunContext&) : {host_run_setup_content, host_run_setup_devices, host_run_setup_start}) {
        const int status = phase(run);
        if (status >= 0) {
            FennrelV4::start_reads_end();
            host_av_stop();  // a start that failed after opening the window and audio closes them
            return status;
        }
        // A stop asked for by a signal during the set-up ends the run now.
        host_exit_on_stop_signal();
    }
    FennrelV4::start_reads_end();
    // A return to the lobby asked for before the guest runs skips the guest.
    if (!(psx_return_to_lobby_requested() && host_match_from_lobby())) {
        // A product carries the game's code compiled: it joins the dispatch now.
        native_linked_game_start();
        // A match waits for its first admission before the first instruction.
        host_netplay_first_admit();
        if (!(psx_return_to_lobby_requested() && host_match_from_lobby())) psx_scheduler_run(run.cpu);
        // A windowed run keeps its last picture until the player closes it.
        host_after_guest_ended(run.cpu);
    }
    const int status = host_run_completed(*run.cpu);
    host_av_stop();  // the window (the audio device went in shutdown_runtime)
    return status;
}

void host_demo_mark_window(void) {
    // A state carries the word of the run that saved it; the run that loads
    // it decides, so a state saved in a window ends after the reel headless
    // and one saved headless keeps spinning in a window.
    if (s_demo_window >= 0) psx_write_word(kDemoWindowWord, s_demo_window ? kDemoWindowMagic : 0u);
}
