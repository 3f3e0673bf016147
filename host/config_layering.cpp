#include "host/config_layering.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "config/game_config.h"
#include "config/projection_scale.h"
#include "config/options/option_table.h"
#include "config/settings/game_options.h"
#include "geometry/gte.h"
#include "config/texture_window_batching.h"
#include "config/settings/player_settings.h"
#include "config/settings/settings_write.h"
#include "core/clock/clock_scale.h"
#include "core/clock/idle_skip.h"
#include "core/bus/dirty_ram.h"
#include "core/cpu/precise_slice.h"
#include "core/dispatch/patch_sites.h"
#include "core/dispatch/scheduler.h"
#include "core/dispatch/vsync_query.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "host/command_line.h"
#include "media/disc_roster.h"
#include "config/program_paths.h"
#include "host/host_services.h"
#include "host/input_path_options.h"
#include "host/launcher_callbacks.h"
#include "host/option_environment.h"
#include "host/option_resolution.h"
#include "host/run_settings.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "host/startup_config.h"
#include "host/video/software_present.h"
#include "host/widescreen_startup.h"
#include "input/sio.h"
#include "menu/osd.h"
#include "native/native_services.h"
#include "render/gl_renderer.h"

namespace fs = std::filesystem;

namespace {

// Feature switch: unset leaves `value`; empty or "0..." is off; else on.
void env_flag(const char* name, bool& value) {
    if (const char* v = std::getenv(name)) value = v[0] && v[0] != '0';
}

void layer_idle_skip(const FennrelV4::RuntimeConfig& r) {
    const PsxIdleSkipSettings idle{r.idle_skip ? 1 : 0, r.idle_skip_store_counters ? 1 : 0,
                                   r.idle_skip_store_counter_sites.data(),
                                   int(r.idle_skip_store_counter_sites.size())};
    psx_idle_skip_startup(&idle);
}

void layer_clock_scale(const FennrelV4::RuntimeConfig& r) {
    std::vector<PsxGcsGatePredicate> gates;
    for (const FennrelV4::GuestCycleScaleGatePred& g : r.guest_cycle_scale_gate)
        gates.push_back({g.addr, g.size, g.mask, g.value});
    const PsxClockScaleSettings scale{r.guest_cycle_scale, r.guest_cycle_scale_gated ? 1 : 0,
                                      r.guest_cycle_scale_batch ? 1 : 0, gates.data(), int(gates.size())};
    psx_clock_scale_startup(&scale);
}

}  // namespace

void host_layer_guest_timing_defaults() {
    psx_idle_skip_startup(nullptr);
    psx_precise_slice_init_from_env();
    psx_clock_scale_startup(nullptr);
}

void host_layer_game_config(const FennrelV4::GameConfig& g, HostRunSettings& s) {
    const FennrelV4::RuntimeConfig& r = g.runtime;
    // Identity, disc requirements and the disc set.
    s.game_serial = g.id;
    host_take_game_config(g);
    std::vector<std::string> discs;
    for (const fs::path& d : g.discs) discs.push_back(d.string());
    if (!g.program_discs.empty()) {
        s.program_disc_paths = host_select_program_discs(discs, g.program_discs);
        std::printf("fennrel: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                    discs.size(), s.program_disc_paths.size(), int(g.program_discs.front()));
        if (!s.program_disc_paths.empty()) s.disc_path = s.program_disc_paths.front();
    } else if (!discs.empty()) {
        s.disc_path = discs.front();
    }
    // The window title (the language, the window's width, the memory-card
    // folder and the other plain options are filled from the resolved
    // options).
    if (r.has_window_title) s.window_title = r.window_title;
    // Deprecated keys.
    if (r.has_turbo_loads || r.has_offer_turbo_loads) {
        const char* a = r.has_turbo_loads ? "turbo_loads" : "";
        const char* sep = r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "";
        const char* b = r.has_offer_turbo_loads ? "offer_turbo_loads" : "";
        std::printf("fennrel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    a, sep, b);
    }
    if (r.turbo_audio_sink) {
        s.turbo_audio_sink = true;
        std::printf("fennrel: turbo_audio_sink enabled (opt-in)\n");
    }
    // Guest timing.
    layer_idle_skip(r);
    psx_precise_slice_init_from_env();
    for (const uint32_t ra : g.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(ra);
    for (const uint32_t ra : g.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(ra);
    // The renderer, the projection scale, the aspect, the internal
    // resolution and its automatic floor and the other picture values are
    // filled from the resolved options once settings.toml is read
    // (host_fill_picture_settings); a projection scale the game's file
    // cannot give is named here.
    if (!g.config_path.empty()) (void)psx_projection_scale_load_config(g.config_path.string().c_str());
    // The pacing and presentation options are filled from the resolved
    // options once settings.toml is read (host_fill_run_settings).
    layer_clock_scale(r);
    // Controller defaults.
    // Picture values of the game's [video] table that the run set-up hands on.
    // (The movie crop and texture-window batching are the option values'
    // rows, filled from the resolved options and handed on at the set-up.)
    host_video_set_depth24_trailing_margin(r.has_depth24_trailing_margin ? int32_t(r.depth24_trailing_margin) : 0);
    // The movie filter the OpenGL present starts with: what the in-game FMV
    // filtering row shows and its "default" puts back (a plugin's request
    // at start rides on it).
    gl_renderer_set_fmv_filter(r.fmv_filter);
    // The title's values of the options the launcher's pages hold (movie
    // crop, PGXP, post effects, ...) are filled from the resolved options
    // once settings.toml is read (host_layer_settings_toml).
    // Widescreen: every switch, site list and table of the game.
    host_push_widescreen_config(g);
    if (!r.select_shortcuts) {
        s.pad_hotkeys = false;
        s.hotkey_pad[HOST_HOTKEY_REWIND] = s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU] =
            s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD] = 0;
    }
    if (!r.direct_shortcut.empty() || !r.direct_shortcut_button.empty())
        host_apply_direct_shortcut(s, r.direct_shortcut, r.direct_shortcut_button);
    // (Port 1's device, pad and dead zone, the multitap's analog pads and
    // JogCon force feedback are filled from the resolved options.)
    s.pad_type_fixed = r.lock_mode;
    if (r.has_multitap_port) sio_set_multitap_port(r.multitap_port == 2 ? 1 : 0);
    sio_set_legacy_cfg(r.legacy_pad_config ? 1 : 0);
    env_flag("PSX_GL_FORCE_CPU_PRESENT", s.force_cpu_present);
    // Install root, boot defaults, scheduler.
    FennrelV4::set_user_settings_install_root(g.project_root);
    s.bios_hle_keep_intro = r.bios_hle_keep_intro;
    s.hle_scheduler = r.hle_scheduler;
    psx_hle_scheduler_set_default(r.hle_scheduler ? 1 : 0);
    if (r.has_disc_speed) {
        const std::string& d = r.disc_speed;
        s.disc_speed_divisor = d == "instant" ? 0 : d == "4x" ? 4 : d == "2x" ? 2 : 1;
    }
    if (r.has_instant_max_per_frame) s.instant_rate = int32_t(r.instant_max_per_frame);
    // The overlay region: above the game's text, unless game.toml or the
    // environment places it.
    const uint32_t text_end = (g.load_address + g.text_size) & 0x1FFFFFFFu;
    if (text_end > 0x10000) s.overlay_region_floor = text_end;
    const uint32_t load = g.load_address & 0x1FFFFFFFu;
    if (load > 0x10000 && load < s.overlay_region_floor) s.text_image_lo = load;
    if (r.has_overlay_region_floor && (r.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000)
        s.overlay_region_floor = r.overlay_region_floor & 0x1FFFFFFFu;
    if (const char* v = std::getenv("PSX_OVERLAY_REGION_FLOOR")) {
        uint32_t floor = 0;
        if (psx_env_word_u32(v, &floor) && (floor & 0x1FFFFFFFu) >= 0x10000) s.overlay_region_floor = floor & 0x1FFFFFFFu;
    }
    g_overlay_region_floor = s.overlay_region_floor;
    g_text_image_lo = s.text_image_lo;
    std::printf("fennrel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                s.overlay_region_floor, s.text_image_lo);
    std::printf("fennrel: loaded game config %s (%s, %s)\n", g.config_path.string().c_str(), g.name.c_str(),
                g.id.c_str());
    if (!g.name.empty()) s.game_title = g.name;
}

void host_report_legacy_settings(const FennrelV4::UserSettings& u) {
    if (u.has_turbo_loads && u.turbo_loads)
        std::printf("fennrel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (u.boot_lines_ignored)
        std::printf("fennrel: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two "
                    "lines are ignored and the game's own values are used. To choose a value yourself, save the "
                    "settings once in the launcher and add the line again.\n");
    // Skipping movies and load acceleration belong to mods.
    if (u.has_auto_skip_fmv && u.auto_skip_fmv)
        std::printf("fennrel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    if (u.has_turbo_loads && u.turbo_loads)
        std::printf("fennrel: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
}

void host_report_unused_ports(const FennrelV4::UserSettings& u, FILE* out) {
    // The launcher's controller pages and settings.toml keep a device for
    // every port, but the serial port serves port 1 alone: port 2 answers
    // as empty and there is no multitap for 3..5. A device chosen there is
    // kept in the file (a later build may drive it) and named here.
    for (int p = 1; p < FennrelV4::kSettingsPorts; ++p) {
        if (!u.has_port_device[p]) continue;
        const std::string& device = u.port_device[p];
        if (FennrelV4::launcher_source_from_device(device, true, true) == 0) continue;  // none, any case
        std::fprintf(out,
                     "fennrel: settings.toml [controller] %s = \"%s\" is not used: only console port 1 has a "
                     "controller (port %d stays empty%s)\n",
                     FennrelV4::kDevKeys[p], device.c_str(), p + 1, p >= 2 ? ", there is no multitap" : "");
    }
}

FennrelV4::UserSettings host_layer_settings_toml(const fs::path& settings_path, HostCommandLine& cl,
                                                 HostRunSettings& s, const FennrelV4::GameConfig* game,
                                                 const char* argv0) {
    s.settings_path = settings_path;
    std::vector<FennrelV4::SettingsProblem> problems;
    FennrelV4::UserSettings u = FennrelV4::load_user_settings(settings_path, &problems);
    if (u.syntax_error) {
        // Only a file that was read and did not parse is moved aside; an
        // unreadable one stays where it is (the reader reports it).
        std::string error;
        const fs::path moved = FennrelV4::set_aside_broken_settings(settings_path, &error);
        std::string text =
            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
            "paths, everything).\n\n";
        text += moved.empty() ? "The broken file was left at:\n" + settings_path.string()
                              : "The broken file was preserved as:\n" + moved.string();
        text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                "fresh settings.toml will be written).";
        launcher_warning("Settings file ignored", text);
        u = FennrelV4::UserSettings{};
    } else if (u.read_error) {
        std::fprintf(stderr, "fennrel: settings.toml could not be read (%s); it is kept and not used this run\n",
                     u.read_error_text.c_str());
        u = FennrelV4::UserSettings{};
        u.read_error = true;
    }
    // Every option through its layers; the registry's rows (the picture and
    // controller options the launcher's pages hold) are filled from the
    // resolved record.
    host_resolve_options(game, settings_path, &u, cl, nullptr);
    host_fill_run_settings(host_resolved_options(), s);
    host_fill_picture_settings(host_resolved_options(), s, game);
    int32_t buffer = s.audio_buffer_ms;
    FennrelV4::apply_player_setting_layers(host_resolved_options(), s.bios_hle_keep_intro, buffer);
    s.audio_buffer_ms = buffer;
    host_report_legacy_settings(u);
    host_fill_input_path_options(host_resolved_options(), cl, s, game, argv0);
    // The launcher-wanted flag again, now with the player's skip_launcher.
    host_start_flags().launcher_wanted = host_launcher_wanted(cl, s.skip_launcher);
    host_apply_select_shortcuts(s);
    host_report_settings_problems(problems, s, host_resolved_options());
    // The switches of the environment over settings.toml.
    host_environment_layer(HOST_ENV_SETTINGS, {nullptr, &s, nullptr}, stderr);
    env_flag("PSX_SMOOTH_60FPS", s.smooth_60fps);
    host_sync_option_values(s);
    return u;
}

void host_apply_select_shortcuts(HostRunSettings& s) {
    if (host_option_values.fallback_select_shortcuts) return;
    // Off (the player's choice, or the game's): no gamepad chord with Select
    // (Back, button 4) in it, whatever settings.toml's hotkey keys hold (the
    // launcher writes the chords it shows); a chord without Back and the
    // game's direct shortcut stay.
    s.pad_hotkeys = false;
    for (const int32_t a : {HOST_HOTKEY_REWIND, HOST_HOTKEY_SAVE_STATE_MENU, HOST_HOTKEY_FAST_FORWARD}) {
        const int32_t code = s.hotkey_pad[a];
        if (s.direct_shortcut_action != a && code > 1000 && ((code - 1000) & (1 << 4))) s.hotkey_pad[a] = 0;
    }
}

void host_sync_option_values(const HostRunSettings& s) {
    // The run keeps these four in its run settings; the player-settings
    // baseline (what the launcher shows for a row the player has not set)
    // reads them from the option values.
    host_option_values.projection_scale = s.projection_scale;
    host_option_values.resample_before_present = s.low_latency_input ? 1 : 0;
    host_option_values.mouse_sensitivity = s.mouse_sensitivity;
    host_option_values.capture_mouse = s.mouse_capture ? 1 : 0;
}

void host_apply_pacing_switches(HostRunSettings& s) {
    // Values not taken were named when settings.toml was layered.
    host_environment_layer(HOST_ENV_SESSION, {nullptr, &s, nullptr}, nullptr);
    env_flag("PSX_SMOOTH_60FPS", s.smooth_60fps);
}

bool host_settle_memcard_dir(HostCommandLine& cl, HostRunSettings& s, const char* argv0) {
    if (!cl.memcard_dir.empty()) {
        fs::path dir = fs::path(cl.memcard_dir);
        if (dir.is_relative()) dir = exe_dir_from_argv(argv0) / dir;
        dir = dir.lexically_normal();
        s.card_path[0].clear();
        s.card_path[1].clear();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec && !fs::is_directory(dir)) {
            std::fprintf(stderr, "fennrel: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
            refuse_start("memcard_dir", "Save folder could not be created",
                         "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                             dir.string() + "\n\n" + ec.message(),
                         host_start_warning_count());
            return false;
        }
        cl.memcard_dir = dir.string();
        s.memcard_dir = dir;
        std::printf("fennrel: CLI writable-state directory = %s\n", dir.c_str());
    }
    if (s.memcard_dir.empty()) s.memcard_dir = exe_dir_from_argv(argv0).lexically_normal();
    return true;
}

void host_arm_game_options(const FennrelV4::GameConfig& game, const HostRunSettings& s) {
    const fs::path file = game.config_path.parent_path() / "game_options.toml";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    try {
        const FennrelV4::GameOptions options = FennrelV4::load_game_options(file);
        if (options.empty()) return;
        fs::path values;
        std::string error;
        if (!FennrelV4::game_options_values_path(s.memcard_dir, game.id, values, error)) throw std::runtime_error(error);
        FennrelV4::game_options_configure(values, options);
        std::printf("fennrel: game options persistence armed (%d field(s)) -> %s\n", int(options.size()),
                    values.c_str());
        // The game's own store of an option's initial value stores the saved
        // value instead when the option names that store.
        std::vector<uint32_t> sites;
        for (const auto& o : options)
            if (o.init_store_pc) sites.push_back(o.init_store_pc);
        g_psx_core_hooks.game_option_store = psx_game_option_store;
        if (const uint32_t n = psx_option_store_set_sites(sites.data(), int(sites.size())))
            std::printf("fennrel: game options: %u initial-value store(s) hooked\n", n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fennrel: game_options.toml ignored: %s\n", e.what());
    }
}
