#include "host/launcher_handoff.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "config/game_config.h"
#include "config/options/rewind_steps.h"
#include "config/settings/player_settings.h"
#include "config/settings/settings_write.h"
#include "debug/diagnostics.h"
#include "host/bios_resolution.h"
#include "host/command_line.h"
#include "host/input_path_options.h"
#include "host/option_resolution.h"
#include "host/netplay/netplay_start.h"
#include "host/config_layering.h"
#include "config/program_paths.h"
#include "host/disc_resolution.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_game_fill.h"
#include "host/launcher_game_info.h"
#include "host/option_environment.h"
#include "host/video/exit_timer.h"
#include "host/session_state.h"
#include "render/frame_pacing.h"
#include "host/startup_worker.h"
#include "media/cue_sheet.h"
#include "host/run_settings.h"
#include "menu/osd.h"
#include "state/rewind.h"

namespace fs = std::filesystem;

namespace {

void copy_text(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A BIOS path made canonical when it exists (absolute when that fails);
// empty when it does not exist.
std::string existing_bios(const std::string& requested, const char* argv0) {
    if (requested.empty()) return {};
    const fs::path p = resolve_bios_path(requested, argv0 ? argv0 : "");
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return {};
    fs::path c = fs::canonical(p, ec);
    if (ec) c = fs::absolute(p, ec);
    return c.string();
}

bool is_plain_gamepad_name(const std::string& s) { return s == "auto" || s == "gamepad" || s == "controller"; }

}  // namespace

bool& host_record_from_boot() {
    static bool flag = false;
    return flag;
}

bool host_launcher_gate(const HostCommandLine& cl, const HostRunSettings& s) {
    if (cl.launcher_forced) return true;
    return !(cl.skip_launcher_switch || cl.no_launcher || s.skip_launcher);
}

void host_fill_launcher_record(const FennrelV4::UserSettings& u, const HostRunSettings& s,
                               const FennrelV4::GameConfig* game, MarlLauncherCSettings& r) {
    std::memset(&r, 0, sizeof r);
    r.format = 2;
    r.output_method = 2;
    r.window_scale = u.window_width >= 1280 ? 4 : (u.window_width / 320 < 1 ? 1 : u.window_width / 320);
    r.fullscreen = u.fullscreen;
    r.widescreen = u.aspect_width * 9 == u.aspect_height * 16;
    r.audio_enabled = 1;
    r.audio_rate = 44100;
    r.volume = host_volume_get();
    r.input_source[0] = FennrelV4::launcher_source_from_device(u.port_device[0], true, true);
    if (r.input_source[0] == 2 && !is_plain_gamepad_name(u.port_device[0]))
        copy_text(r.input_device_name, sizeof r.input_device_name, u.port_device[0]);
    r.deadzone[0] = (u.port_deadzone[0] * 100 + 16383) / 32767;
    r.pad_mode[0] = s.p1_pad_type;
    // The other ports' sources as settings.toml keeps them, so the
    // controller page shows the player's own choice for them too.
    for (int p = 1; p < FennrelV4::kSettingsPorts; ++p)
        r.input_source[p] = FennrelV4::launcher_source_from_device(u.port_device[p], true, true);
    r.skip_launcher = u.skip_launcher;
    copy_text(r.player_name, sizeof r.player_name, u.player_name);
    r.aspect = u.aspect_width * 9 == u.aspect_height * 21 ? 2 : r.widescreen ? 1 : 0;
    // A ratio none of the row's steps holds (16:10) is handed over as it
    // stands: the row shows it, and it reads back unchanged until stepped.
    if (r.aspect == 0 && u.aspect_width * 3 != u.aspect_height * 4 && u.aspect_width > 0 && u.aspect_height > 0) {
        r.aspect_width = u.aspect_width;
        r.aspect_height = u.aspect_height;
    }
    r.window_width = u.window_width;
    r.internal_resolution = u.has_internal_resolution ? u.internal_resolution : 0;
    const int32_t top = game && game->runtime.offer_vulkan ? PSX_RENDERER_VULKAN : PSX_RENDERER_OPENGL;
    r.renderer_index = u.renderer <= top ? u.renderer : PSX_RENDERER_OPENGL;
    if (r.renderer_index == PSX_RENDERER_SOFTWARE && !u.has_renderer)
        r.renderer_index = PSX_RENDERER_OPENGL;  // software only when chosen
    r.render_pipeline = u.render_thread;
    r.present_thread = u.present_thread;
    r.smooth_motion = u.frame_generation;
    r.vsync = u.vsync == -1 ? 3 : u.vsync == 0 ? 2 : u.vsync == 2 ? 4 : 1;
    r.frame_interp = u.frame_interpolation;
    r.interp_fps = u.frame_interpolation_fps;
    for (int a = 0; a < HOST_HOTKEY_COUNT; ++a)
        r.shortcut_pads[a] = host_hotkey_pad_accept(s.hotkey_pad[a], a == HOST_HOTKEY_FAST_FORWARD_TOGGLE
                                                                      ? 0
                                                                      : host_hotkey_pad_default(a, s));
    r.fast_forward = int32_t(std::lround(u.fast_forward_speed * 10.0));
    r.fast_forward_toggle = u.fast_forward_mode;
    r.skip_fmv = u.auto_skip_fmv;
    r.turbo_loads = u.turbo_loads;
    r.spu_hq = (u.has_spu_hq ? u.spu_hq : s.spu_hq) ? 1 : 0;
    r.language = 0;
    bool listed = false;
    if (game)
        for (size_t i = 0; i < game->runtime.languages.size(); ++i)
            if (game->runtime.languages[i].code == s.language) {
                r.language = int32_t(i);
                listed = true;
            }
    // A code the game does not list is shown as it stands (its text is only
    // the row's label: the code read back is the run's own, never this copy).
    if (game && !game->runtime.languages.empty() && !s.language.empty() && !listed) {
        copy_text(r.language_code, sizeof r.language_code, s.language);
        if (s.language.size() >= sizeof r.language_code) std::memcpy(r.language_code + sizeof r.language_code - 4, "...", 4);
    }
    copy_text(r.bios_path, sizeof r.bios_path, u.bios_path.string());
    for (int c = 0; c < 2; ++c) {
        const fs::path& p = c == 0 ? u.card1 : u.card2;
        const fs::path card = p.empty() ? u.memcard_dir / (c == 0 ? "card1.mcd" : "card2.mcd") : p;
        copy_text(r.memcard_path[c], sizeof r.memcard_path[c], card.string());
        r.memcard_enabled[c] = (c == 0 ? u.enable1 : u.enable2) ? 1 : -1;
    }
    r.disc_number = s.disc_selected;
    r.multitap = s.multitap;
    r.multitap_analog = s.multitap_analog;
    r.record_replay = host_record_from_boot();
    if (const auto it = u.registry_values.find("video.post_shader"); it != u.registry_values.end())
        copy_text(r.shader_path, sizeof r.shader_path, it->second);
    // Rewind as the run takes it: settings.toml's (or a rewind mod's) under
    // PSX_REWIND and its depth and interval switches, snapped to the buffer
    // and interval the runtime keeps.
    int rewind = s.rewind ? 1 : 0, depth = s.rewind_depth, interval = s.rewind_interval;
    psx_rewind_as_run_takes(&rewind, &depth, &interval);
    r.rewind_enabled = rewind;
    r.rewind_depth = depth;
    r.rewind_interval = interval;
}

void host_carry_launcher_registry(const MarlLauncherCSettings& r, const MarlLauncherCSettings& filled,
                                  FennrelV4::UserSettings& u) {
    if (std::strncmp(r.shader_path, filled.shader_path, sizeof r.shader_path) != 0)
        u.registry_values["video.post_shader"] = std::string(r.shader_path, strnlen(r.shader_path, sizeof r.shader_path));
    // The Rewind rows, where the player changed them: kept in [rewind] for
    // the next run, which applies them at its start.
    if (r.rewind_enabled != filled.rewind_enabled) u.registry_values["rewind.enabled"] = r.rewind_enabled ? "true" : "false";
    if (r.rewind_depth != filled.rewind_depth && r.rewind_depth >= FennrelV4::kRewindDepthMin &&
        r.rewind_depth <= FennrelV4::kRewindDepthMax)
        u.registry_values["rewind.depth"] = std::to_string(r.rewind_depth);
    if (r.rewind_interval != filled.rewind_interval && r.rewind_interval >= FennrelV4::kRewindIntervalMin &&
        r.rewind_interval <= FennrelV4::kRewindIntervalMax)
        u.registry_values["rewind.interval"] = std::to_string(r.rewind_interval);
    // The other ports' sources, where the player changed them (a file that
    // never named them stays without them). Their dead zones and pad modes
    // are left out: the model evens them out on its own (one dead zone for
    // all, the game's pad mode), which is no choice of the player's.
    for (int p = 1; p < FennrelV4::kSettingsPorts; ++p)
        if (r.input_source[p] != filled.input_source[p]) {
            u.has_port_device[p] = true;
            u.port_device[p] = FennrelV4::launcher_device_from_source(r.input_source[p], u.port_device[p], true, true);
        }
}

namespace {

// One row of the launcher's record as settings.toml keeps it: its value(s)
// and whether the file names it.
struct KeptRow {
    const char* option;  // the option table's row
    bool (*same)(const FennrelV4::UserSettings&, const FennrelV4::UserSettings&);
    void (*take)(FennrelV4::UserSettings&, const FennrelV4::UserSettings&);
};

#define KEPT1(option, has, v)                                                                                   \
    KeptRow{option, [](const FennrelV4::UserSettings& a, const FennrelV4::UserSettings& b) { return a.v == b.v; },       \
            [](FennrelV4::UserSettings& to, const FennrelV4::UserSettings& from) {                              \
                to.has = from.has;                                                                              \
                to.v = from.v;                                                                                  \
            }}
#define KEPT2(option, has, v, w)                                                                                \
    KeptRow{option, [](const FennrelV4::UserSettings& a, const FennrelV4::UserSettings& b) {                             \
                return a.v == b.v && a.w == b.w;                                                                \
            },                                                                                                  \
            [](FennrelV4::UserSettings& to, const FennrelV4::UserSettings& from) {                              \
                to.has = from.has;                                                                              \
                to.v = from.v;                                                                                  \
                to.w = from.w;                                                                                  \
            }}

// The rows the launcher's record fills from the run's values (the BIOS and
// the disc are start choices, written to bios.cfg and disc.cfg, and the
// other ports are carried by host_carry_launcher_registry).
const KeptRow kKeptRows[] = {
    KEPT1("video.fullscreen", has_fullscreen, fullscreen),
    KEPT1("launcher.skip_launcher", has_skip_launcher, skip_launcher),
    KEPT2("video.aspect_ratio", has_aspect_ratio, aspect_width, aspect_height),
    KEPT1("controller.port_device", has_port_device[0], port_device[0]),
    KEPT1("controller.port_mode", has_port_mode[0], port_mode[0]),
    KEPT1("controller.port_deadzone", has_port_deadzone[0], port_deadzone[0]),
    KEPT1("video.window_width", has_window_width, window_width),
    KEPT1("video.internal_resolution", has_internal_resolution, internal_resolution),
    KEPT1("video.renderer", has_renderer, renderer),
    KEPT1("video.render_thread", has_render_thread, render_thread),
    KEPT1("video.present_thread", has_present_thread, present_thread),
    KEPT1("video.frame_generation", has_frame_generation, frame_generation),
    KEPT1("video.vsync", has_vsync, vsync),
    KEPT1("video.frame_interpolation", has_frame_interpolation, frame_interpolation),
    KEPT1("video.frame_interpolation_fps", has_frame_interpolation_fps, frame_interpolation_fps),
    KEPT1("hotkeys.rewind_pad", has_rewind_pad, rewind_pad),
    KEPT1("hotkeys.save_state_menu_pad", has_save_state_menu_pad, save_state_menu_pad),
    KEPT1("hotkeys.fast_forward_pad", has_fast_forward_pad, fast_forward_pad),
    KEPT1("hotkeys.fast_forward_toggle_pad", has_fast_forward_toggle_pad, fast_forward_toggle_pad),
    KEPT1("hotkeys.fast_forward_speed", has_fast_forward_speed, fast_forward_speed),
    KEPT1("hotkeys.fast_forward_mode", has_fast_forward_mode, fast_forward_mode),
    KEPT1("audio.spu_hq", has_spu_hq, spu_hq),
    KEPT1("audio.volume", has_volume, volume),
    KEPT1("memcard.enable1", has_enable1, enable1),
    KEPT1("memcard.enable2", has_enable2, enable2),
    KEPT1("memcard.card1", has_card1, card1),
    KEPT1("memcard.card2", has_card2, card2),
    KEPT1("memcard.dir", has_memcard_dir, memcard_dir),
    KEPT1("controller.multitap", has_multitap, multitap),
    KEPT1("controller.multitap_analog", has_multitap_analog, multitap_analog),
    KEPT1("controller.mouse_sensitivity", has_mouse_sensitivity, mouse_sensitivity),
    KEPT1("controller.mouse_capture", has_mouse_capture, mouse_capture),
    KEPT1("localization.language", has_language, language),
    KEPT1("netplay.player_name", has_player_name, player_name),
};

#undef KEPT1
#undef KEPT2

// The rows whose record holds the value only roughly: the aspect as one of
// the button's three steps where the ratio is a step's written otherwise
// (8:6 is 4:3), player 1's dead zone as a whole percent (1234 is 4%, which
// reads back as 1311). Read back from the record, a row the player left
// alone would write that rough value over the exact one the run goes on
// using; it keeps `before`'s instead. A ratio off the steps travels as it
// stands, and a step clears it: that row is the player's.
void keep_rounded_rows_left_alone(const MarlLauncherCSettings& r, const MarlLauncherCSettings& filled,
                                  const FennrelV4::UserSettings& before, FennrelV4::UserSettings& u) {
    if (r.aspect == filled.aspect && r.aspect_width == filled.aspect_width && r.aspect_height == filled.aspect_height) {
        u.aspect_width = before.aspect_width;
        u.aspect_height = before.aspect_height;
    }
    if (r.deadzone[0] == filled.deadzone[0]) u.port_deadzone[0] = before.port_deadzone[0];
}

// Port `p`'s device, mode and dead zone as `from` has them.
void take_port_rows(FennrelV4::UserSettings& u, const FennrelV4::UserSettings& from, int p) {
    u.has_port_device[p] = from.has_port_device[p];
    u.port_device[p] = from.port_device[p];
    u.has_port_mode[p] = from.has_port_mode[p];
    u.port_mode[p] = from.port_mode[p];
    u.has_port_deadzone[p] = from.has_port_deadzone[p];
    u.port_deadzone[p] = from.port_deadzone[p];
}

}  // namespace

void host_keep_untouched_launcher_rows(const FennrelV4::UserSettings& shown, const FennrelV4::UserSettings& opened,
                                       const FennrelV4::UserSettings& file,
                                       const std::vector<FennrelV4::SettingsProblem>& refused,
                                       const FennrelV4::ResolvedOptions& resolved, FennrelV4::UserSettings& u) {
    for (const KeptRow& row : kKeptRows) {
        const FennrelV4::ResolvedOption* option = resolved.find(row.option);
        bool overridden = option && option->from > FennrelV4::OptionLayer::settings_toml;
        // Saved by another program while this launcher was open.
        overridden = overridden || !row.same(opened, file);
        for (const FennrelV4::SettingsProblem& p : refused) overridden = overridden || p.option == row.option;
        if (overridden && row.same(shown, u)) row.take(u, file);
    }
    // The other ports as another program saved them meanwhile; the ones the
    // player changed here are laid over them after (host_carry_launcher_registry).
    for (int p = 1; p < FennrelV4::kSettingsPorts; ++p) {
        if (opened.has_port_device[p] == file.has_port_device[p] && opened.port_device[p] == file.port_device[p] &&
            opened.has_port_mode[p] == file.has_port_mode[p] && opened.port_mode[p] == file.port_mode[p] &&
            opened.has_port_deadzone[p] == file.has_port_deadzone[p] &&
            opened.port_deadzone[p] == file.port_deadzone[p])
            continue;
        take_port_rows(u, file, p);
    }
}

void host_read_launcher_record(const MarlLauncherCSettings& r, const HostRunSettings& s,
                               const FennrelV4::GameConfig* game, const char* argv0, FennrelV4::UserSettings& u) {
    u.has_fullscreen = true;
    u.fullscreen = r.fullscreen;
    u.has_skip_launcher = true;
    u.skip_launcher = r.skip_launcher != 0;
    u.has_aspect_ratio = true;
    u.aspect_width = r.aspect == 2 ? 21 : r.aspect == 1 ? 16 : 4;
    u.aspect_height = r.aspect == 2 ? 9 : r.aspect == 1 ? 9 : 3;
    if (r.aspect_width > 0 && r.aspect_height > 0) {  // left as the host handed it over
        u.aspect_width = r.aspect_width;
        u.aspect_height = r.aspect_height;
    }
    u.has_port_device[0] = true;
    // A named gamepad only while player 1 is on a gamepad: the name is the
    // pad the player picked last (the model keeps it), or settings.toml's.
    const std::string named(r.input_device_name, strnlen(r.input_device_name, sizeof r.input_device_name));
    u.port_device[0] = r.input_source[0] == 1   ? "keyboard"
                       : r.input_source[0] == 2 ? (named.empty() ? std::string("gamepad") : named)
                                                : FennrelV4::launcher_device_from_source(r.input_source[0], "", true, true);
    u.has_port_mode[0] = true;
    u.port_mode[0] = s.pad_type_fixed ? s.p1_pad_type : r.pad_mode[0];
    u.has_port_deadzone[0] = true;
    // Back from percent to the nearest step, so the 10% the launcher shows
    // for the default 3277 is 3277 again, not 3276.
    u.port_deadzone[0] = (r.deadzone[0] * 32767 + 50) / 100;
    u.has_window_width = true;
    u.window_width = r.window_width;
    // The game's resolution (0) leaves the key out; a scale is kept.
    u.has_internal_resolution = r.internal_resolution != 0;
    u.internal_resolution = r.internal_resolution;
    u.has_renderer = true;
    u.renderer = psx_renderer_from_index(r.renderer_index, PSX_RENDERER_OPENGL);
    u.has_render_thread = u.has_present_thread = u.has_frame_generation = true;
    u.render_thread = r.render_pipeline != 0;
    u.present_thread = r.present_thread != 0;
    u.frame_generation = r.smooth_motion != 0;
    const int32_t vsync = r.vsync == 1 ? 1 : r.vsync == 2 ? 0 : r.vsync == 3 ? -1 : r.vsync == 4 ? 2 : u.vsync;
    u.has_vsync = true;
    u.vsync = vsync;
    u.has_frame_interpolation = u.has_frame_interpolation_fps = true;
    u.frame_interpolation = r.frame_interp != 0;
    u.frame_interpolation_fps = r.interp_fps;
    u.has_rewind_pad = u.has_save_state_menu_pad = u.has_fast_forward_pad = u.has_fast_forward_toggle_pad = true;
    u.rewind_pad = host_hotkey_pad_accept(r.shortcut_pads[0], host_hotkey_pad_default(HOST_HOTKEY_REWIND, s));
    u.save_state_menu_pad =
        host_hotkey_pad_accept(r.shortcut_pads[1], host_hotkey_pad_default(HOST_HOTKEY_SAVE_STATE_MENU, s));
    u.fast_forward_pad = host_hotkey_pad_accept(r.shortcut_pads[2], host_hotkey_pad_default(HOST_HOTKEY_FAST_FORWARD, s));
    u.fast_forward_toggle_pad = host_hotkey_pad_accept(r.shortcut_pads[3], 0);
    int32_t tenths = r.fast_forward;
    if (tenths < 10) tenths = 10;
    if (tenths > 50) tenths = 50;
    u.has_fast_forward_speed = true;
    u.fast_forward_speed = tenths / 10.0;
    u.has_fast_forward_mode = true;
    u.fast_forward_mode = r.fast_forward_toggle != 0;
    // Skipping movies and load acceleration belong to mods: kept, not saved.
    u.auto_skip_fmv = r.skip_fmv != 0;
    u.has_auto_skip_fmv = false;
    u.turbo_loads = r.turbo_loads != 0;
    u.has_turbo_loads = false;
    u.has_spu_hq = true;
    u.spu_hq = r.spu_hq != 0;
    host_volume_set(r.volume);
    u.has_volume = true;
    u.volume = host_volume_get();
    const std::string bios = existing_bios(r.bios_path, argv0);
    u.has_bios_path = !bios.empty();
    u.bios_path = bios;
    u.has_enable1 = u.has_enable2 = true;
    u.enable1 = r.memcard_enabled[0] > 0;
    u.enable2 = r.memcard_enabled[1] > 0;
    u.has_multitap = true;
    u.multitap = r.multitap != 0;
    u.has_multitap_analog = true;
    u.multitap_analog = s.multitap_analog_forced_off ? false : r.multitap_analog != 0;
    // A card at its usual place in the memory-card folder is not pinned: the
    // folder keeps deciding where the cards live.
    for (int c = 0; c < 2; ++c) {
        if (!r.memcard_path[c][0]) continue;
        const fs::path card = r.memcard_path[c];
        const char* usual = c == 0 ? "card1.mcd" : "card2.mcd";
        if (!u.memcard_dir.empty() && card.lexically_normal() == (u.memcard_dir / usual).lexically_normal()) continue;
        (c == 0 ? u.has_card1 : u.has_card2) = true;
        (c == 0 ? u.card1 : u.card2) = card;
    }
    if (r.language_code[0]) {
        // The row left on the unlisted code: the run's code stays.
        u.has_language = true;
        u.language = s.language;
    } else if (game && r.language >= 0 && size_t(r.language) < game->runtime.languages.size()) {
        u.has_language = true;
        u.language = game->runtime.languages[size_t(r.language)].code;
    }
    u.has_player_name = r.player_name[0] != '\0';
    u.player_name = r.player_name;
}

void host_report_unlisted_language(const FennrelV4::GameConfig* game, const std::string& language, FILE* out) {
    if (!game || game->runtime.languages.empty() || language.empty()) return;
    std::string codes;
    for (const FennrelV4::LanguageOption& l : game->runtime.languages) {
        if (l.code == language) return;
        codes += (codes.empty() ? "" : ", ") + l.code;
    }
    // Only a code of the player's (settings.toml, the launcher, a switch):
    // game.toml's own default is the game's to list.
    const FennrelV4::ResolvedOption* row = host_resolved_options().find("localization.language");
    if (!row || row->from <= FennrelV4::OptionLayer::game_toml) return;
    const std::string from = row->text == language && !row->source_key.empty() ? row->source_key : "the launcher";
    // What the translation tables make of it: "jp" and "off" change nothing.
    const bool untranslated = language == "jp" || language == "off";
    std::fprintf(out, "fennrel: language \"%s\" (%s) is not one of the game's languages (%s); the run keeps it: %s\n",
                 language.c_str(), from.c_str(), codes.c_str(),
                 untranslated ? "the translation tables change nothing"
                              : "the translation tables show their English (\"en\") text where they have none in it");
}

int host_launcher_stage(HostCommandLine& cl, HostRunSettings& s, const FennrelV4::GameConfig* game,
                        const char* argv0) {
    if (!host_launcher_gate(cl, s)) return -1;
    // No window system in this build: the launcher is its least form.
    launcher_boot_timing_mark("host:before_sdl_init");
    launcher_boot_timing_mark("host:after_sdl_init");
    marl_launcher_set_preserve_sdl(true);

    // The launcher settings: settings.toml, then every effective value.
    FennrelV4::UserSettings u;
    if (!FennrelV4::player_settings_merge(u)) u = FennrelV4::UserSettings{};
    u.has_renderer = u.has_renderer || s.renderer != PSX_RENDERER_OPENGL;
    u.renderer = s.renderer;
    u.has_window_width = true;
    u.window_width = s.window_width;
    u.has_vsync = u.has_frame_interpolation = u.has_frame_interpolation_fps = true;
    u.vsync = s.vsync;
    u.frame_interpolation = s.frame_interpolation;
    u.frame_interpolation_fps = s.frame_interpolation_fps;
    // The resolution in force (settings.toml's, else the game's): without it
    // the launcher would show the game's own and, on closing, drop the
    // player's choice from settings.toml.
    u.has_internal_resolution = s.internal_resolution != 0;
    u.internal_resolution = s.internal_resolution;
    u.has_aspect_ratio = u.has_fullscreen = true;
    u.aspect_width = s.aspect_w;
    u.aspect_height = s.aspect_h;
    u.fullscreen = s.fullscreen;
    u.has_fast_forward_speed = u.has_fast_forward_mode = true;
    u.fast_forward_speed = s.fast_forward_speed;
    u.fast_forward_mode = s.fast_forward_toggle;
    u.has_rewind_pad = u.has_save_state_menu_pad = u.has_fast_forward_pad = u.has_fast_forward_toggle_pad = true;
    u.rewind_pad = s.hotkey_pad[HOST_HOTKEY_REWIND];
    u.save_state_menu_pad = s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU];
    u.fast_forward_pad = s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD];
    u.fast_forward_toggle_pad = s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE];
    u.has_skip_launcher = true;
    u.skip_launcher = s.skip_launcher;
    u.has_memcard_dir = true;
    u.memcard_dir = s.memcard_dir;
    // The cards the run takes: a slot settings.toml leaves empty and a card
    // of its own name there, so the dashboard shows them and closing the
    // launcher writes them back as they were.
    u.has_enable1 = u.has_enable2 = true;
    u.enable1 = s.card_enabled[0];
    u.enable2 = s.card_enabled[1];
    for (int c = 0; c < 2; ++c) {
        if (s.card_path[c].empty()) continue;
        (c == 0 ? u.has_card1 : u.has_card2) = true;
        (c == 0 ? u.card1 : u.card2) = s.card_path[c];
    }
    // The render and present threads and smooth motion as the run takes
    // them: the page shows their rows only where the build offers them, and
    // the launcher's save writes all three.
    u.has_render_thread = u.has_present_thread = u.has_frame_generation = true;
    u.render_thread = s.render_thread;
    u.present_thread = s.present_thread;
    u.frame_generation = s.frame_generation;
    u.has_language = true;
    u.language = s.language;
    // The other ports' keys as settings.toml holds them: the run reads only
    // port 1's, but closing the launcher writes the file anew, which must
    // not drop the player's other ports. The file as it stands now is also
    // what closing compares with, to find the rows another program (a
    // second launcher) saved meanwhile.
    const FennrelV4::UserSettings opened = FennrelV4::load_user_settings(exe_dir_from_argv(argv0) / "settings.toml");
    for (int p = 1; p < FennrelV4::kSettingsPorts; ++p) take_port_rows(u, opened, p);
    u.has_port_device[0] = u.has_port_mode[0] = u.has_port_deadzone[0] = true;
    u.port_device[0] = s.controller_source;
    u.port_mode[0] = s.p1_pad_type;
    u.port_deadzone[0] = s.p1_deadzone >= 0 ? s.p1_deadzone : s.deadzone;
    u.has_multitap = u.has_multitap_analog = true;
    u.multitap = s.multitap;
    u.multitap_analog = s.multitap_analog;
    u.has_mouse_sensitivity = u.has_mouse_capture = true;
    u.mouse_sensitivity = s.mouse_sensitivity;
    u.mouse_capture = s.mouse_capture;
    if (!s.player_name.empty()) {
        u.has_player_name = true;
        u.player_name = s.player_name;
    }
    // The BIOS: the chosen one, else bios.cfg's, when it exists.
    std::string bios = cl.bios_explicit ? existing_bios(cl.bios, argv0) : std::string();
    if (bios.empty() && !cl.bios_explicit) bios = existing_bios(read_cached_path(argv0, "bios.cfg").string(), argv0);
    u.has_bios_path = !bios.empty();
    u.bios_path = bios;
    u.has_disc_path = !s.disc_path.empty();
    u.disc_path = s.disc_path;
    if (!cl.disc.empty()) {
        const fs::path d = normalize_disc_path_for_launch(cl.disc);
        std::error_code ec;
        if (!d.empty() && fs::exists(d, ec)) u.disc_path = d;
    }

    MarlLauncherCSettings record;
    host_fill_launcher_record(u, s, game, record);
    const MarlLauncherCSettings filled = record;
    // The side files beside the executable: config.ini (the hotkeys the game
    // reads, and the folder of launcher-window.ini) and keybinds.ini.
    zq_vui_set_sidecar_paths(argv0);
    MarlLauncherCGameInfo* info = host_launcher_game_info(s, game);
    host_launcher_game_offers(info, exe_dir_from_argv(argv0), bios);
    const std::string title = (s.game_title.empty() ? std::string("PSX") : s.game_title) + " - Launcher";
    char result[1024] = {};
    const fs::path handed_disc = u.disc_path;
    launcher_boot_timing_mark("host:setup_checks_done");
    launcher_boot_timing_mark("host:before_run_window");
    const std::string exe_dir = exe_dir_from_argv(argv0).string();
    marl_launcher_set_tick_hook(host_launcher_exit_timer_due);
    // The start-from list reads where the run keeps its states and replays.
    const std::string saves = s.memcard_dir.string();
    marl_launcher_set_saves_folder(saves.c_str());
    const int32_t code = marl_launcher_run_window(title.c_str(), &record, info, exe_dir.c_str(),
                                                  u.disc_path.string().c_str(), result, sizeof result);
    marl_launcher_set_tick_hook(nullptr);
    launcher_boot_timing_mark("host:after_run_window");
    if (code == LAUNCHER_CLOSED && host_launcher_exit_timer_due()) {
        // The exit timer ran out while the launcher was open: it ends this
        // run as it ends a game's.
        std::printf("fennrel: PSX_EXIT_AFTER_MS reached, exiting\n");
        psx_crash_trace_set_exit_origin("exit_after_ms");
        return 0;
    }

    if (code == LAUNCHER_START) {
        host_record_from_boot() = record.record_replay > 0;
        // A match the launcher's lobby settled becomes this run's match.
        host_netplay_take_launch(record.netplay_launch);
    }
    if (code == LAUNCHER_REGIONAL_TOOK) {
        // Another regional build took the chosen disc; this one has nothing to run.
        std::printf("fennrel: the disc was handed to another regional build; exiting.\n");
        psx_crash_trace_set_exit_origin("launcher_regional");
        return 1;
    }
    const fs::path settings_path = exe_dir_from_argv(argv0) / "settings.toml";
    // A BIOS or a disc that --bios or --disc gave, left as shown: this run
    // takes it (as the launcher's start choice), but settings.toml keeps
    // what it had, so the next run without the flag is the player's own.
    const bool file_bios = cl.bios_explicit && std::strncmp(record.bios_path, filled.bios_path, sizeof record.bios_path) == 0;
    const bool file_disc = !cl.disc.empty() && (!result[0] || fs::path(result) == handed_disc);
    const auto save_settings = [&](FennrelV4::UserSettings saved) {
        if (file_bios || file_disc) {
            const FennrelV4::UserSettings now = FennrelV4::load_user_settings(settings_path);
            if (file_bios) saved.has_bios_path = now.has_bios_path, saved.bios_path = now.bios_path;
            if (file_disc) saved.has_disc_path = now.has_disc_path, saved.disc_path = now.disc_path;
        }
        std::string error;
        if (!FennrelV4::save_user_settings(settings_path, saved, &error))
            std::fprintf(stderr, "fennrel: cannot save %s: %s\n", settings_path.c_str(), error.c_str());
    };
    if (code == LAUNCHER_START || code == LAUNCHER_CLOSED) {
        if (code == LAUNCHER_START && result[0]) {
            u.has_disc_path = true;
            u.disc_path = result;
        }
        if (code == LAUNCHER_START && game && game->discs.size() >= 2 && record.disc_number >= 1) {
            u.has_disc_selected = true;
            u.disc_selected = record.disc_number;
        }
        // What the rows showed, read back as the player's choice would be:
        // a row left as shown whose value a flag or a switch gave keeps
        // settings.toml's value (or its absence).
        const FennrelV4::UserSettings before = u;
        FennrelV4::UserSettings shown = u;
        host_read_launcher_record(filled, s, game, argv0, shown);
        host_read_launcher_record(record, s, game, argv0, u);
        keep_rounded_rows_left_alone(filled, filled, before, shown);
        keep_rounded_rows_left_alone(record, filled, before, u);
        std::vector<FennrelV4::SettingsProblem> refused;
        const FennrelV4::UserSettings file = FennrelV4::load_user_settings(settings_path, &refused);
        host_keep_untouched_launcher_rows(shown, opened, file, refused, host_resolved_options(), u);

        // A renderer the row does not offer (settings.toml's vulkan for a
        // game without it) is shown as the one the run draws with; left
        // alone, the file keeps the player's word, which the run names again.
        if (record.renderer_index == filled.renderer_index && file.has_renderer) u.renderer = file.renderer;
        // A card slot left alone keeps the file's card: --memcard-dir puts
        // this run's cards in its folder, and the dashboard shows those, but
        // the player's own card is the next plain run's again.
        for (int c = 0; c < 2; ++c)
            if (std::strncmp(record.memcard_path[c], filled.memcard_path[c], sizeof record.memcard_path[c]) == 0) {
                (c == 0 ? u.has_card1 : u.has_card2) = c == 0 ? file.has_card1 : file.has_card2;
                (c == 0 ? u.card1 : u.card2) = c == 0 ? file.card1 : file.card2;
            }
        // A card at its usual place in the memory-card folder the player
        // chose while the launcher was open (the dashboard's cards follow
        // that row) is not pinned either.
        if (file.has_memcard_dir) {
            fs::path folder = file.memcard_dir;
            if (folder.is_relative()) folder = exe_dir_from_argv(argv0) / folder;
            for (int c = 0; c < 2; ++c) {
                bool& pinned = c == 0 ? u.has_card1 : u.has_card2;
                const fs::path& card = c == 0 ? u.card1 : u.card2;
                if (pinned && card.lexically_normal() == (folder / (c == 0 ? "card1.mcd" : "card2.mcd")).lexically_normal())
                    pinned = false;
            }
        }
    }
    if (code == LAUNCHER_CLOSED) {
        if (FennrelV4::player_settings_merge(u)) {
            host_carry_launcher_registry(record, filled, u);
            save_settings(u);
        }
        std::printf("fennrel: launcher closed; exiting.\n");
        psx_crash_trace_set_exit_origin("launcher_closed");
        return 0;
    }
    if (code == LAUNCHER_RELAUNCH) {
        std::printf("fennrel: relaunch after generate/rebuild\n");
        psx_crash_trace_set_exit_origin("setup_relaunch");
        host_startup_worker_join();  // the process is replaced next
        const std::string text = result[0] ? std::string(result) : s.disc_path;
        host_launcher_relaunch(text.c_str());
        return 1;
    }
    if (code != LAUNCHER_START) return -1;  // code 2 and unknown codes: start as set up

    // Code 0: the launcher's choices, laid over the run as settings.toml is;
    // the command line and the switches are laid over them again (the
    // renderer flag and the picture switches at the run set-up).
    const bool merged = FennrelV4::player_settings_merge(u);
    if (merged) host_carry_launcher_registry(record, filled, u);
    host_report_legacy_settings(u);
    // The launcher's BIOS choice wins.
    if (u.has_bios_path && !u.bios_path.empty()) {
        cl.bios = u.bios_path.string();
        cl.bios_given = cl.bios_explicit = true;
        write_cached_path(argv0, "bios.cfg", u.bios_path);
    } else {
        // OpenBIOS chosen: the bundled image, and an empty bios.cfg.
        cl.bios = "bios/openbios.bin";
        cl.bios_given = cl.bios_explicit = false;
        write_cached_path(argv0, "bios.cfg", fs::path());
    }
    if (u.has_disc_path && !u.disc_path.empty()) {
        const fs::path d = normalize_disc_path_for_launch(u.disc_path);
        s.disc_path = d.string();
        cl.disc = s.disc_path;
        write_cached_path(argv0, "disc.cfg", d);
    }
    if (merged && FennrelV4::player_settings_merge(u)) {
        host_carry_launcher_registry(record, filled, u);
        save_settings(u);
    }
    // The options through their layers again: the launcher's choices are
    // settings.toml's layer, its BIOS and disc picks over the command line's.
    // The registry's rows are filled from the result.
    FennrelV4::OptionLayerValues picks;
    if (cl.bios_given && !cl.bios.empty()) picks["bios.path"] = {cl.bios, "the launcher's BIOS choice"};
    if (u.has_disc_path && !u.disc_path.empty()) picks["disc.path"] = {s.disc_path, "the launcher's disc choice"};
    host_resolve_options(game, settings_path, &u, cl, &picks);
    host_fill_run_settings(host_resolved_options(), s);
    host_fill_picture_settings(host_resolved_options(), s, game);
    int32_t buffer = s.audio_buffer_ms;
    FennrelV4::apply_player_setting_layers(host_resolved_options(), s.bios_hle_keep_intro, buffer);
    s.audio_buffer_ms = buffer;
    host_fill_input_path_options(host_resolved_options(), cl, s, game, argv0);
    host_apply_select_shortcuts(s);
    // The switches over the launcher's choices (each named once already).
    host_environment_layer(HOST_ENV_SETTINGS, {nullptr, &s, nullptr}, nullptr);
    return -1;
}

int host_launcher_disc_check(const HostCommandLine& cl, const HostRunSettings& s, const fs::path& game_toml) {
    host_startup_worker_join();
    const HostSessionState& session = host_session();
    std::string disc = s.disc_path;
    if (!cl.disc.empty()) disc = FennrelV4::resolve_disc_path(cl.disc).mount_path;
    MarlLauncherCDiscVerify record{};
    const int ok = zq_disc_verify(disc.c_str(), &record);
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                session.build_serial.c_str(), record.serial, int(record.verdict), int(record.serial_found),
                int(record.regional_take), session.check_disc_crc ? 1 : 0, game_toml.string().c_str());
    std::fflush(stdout);
    return ok && record.serial_found && record.verdict == 1 && record.regional_take == 0 ? 0 : 1;
}

bool host_apply_game_mode(HostCommandLine& cl, HostRunSettings& s) {
    if (cl.headless || cl.hidden_window) return false;
    PsxGameModeEnv env{};
    env.psx_game_mode = cl.game_mode_switch < 0 ? nullptr : cl.game_mode_switch ? "1" : "0";
    env.xdg_current_desktop = std::getenv("XDG_CURRENT_DESKTOP");
    env.gamescope_wayland_display = std::getenv("GAMESCOPE_WAYLAND_DISPLAY");
    env.steam_gamepad_ui = std::getenv("SteamGamepadUI");
    env.command_line = cl.game_mode;
    const char* reason = nullptr;
    if (!psx_game_mode_detect(&env, &reason)) return false;
    std::error_code ec;
    const bool disc_known = !cl.disc.empty() || (!s.disc_path.empty() && std::filesystem::exists(s.disc_path, ec));
    const char* mode = nullptr;
    if ((disc_known && !cl.launcher_forced) || cl.no_launcher) {
        cl.no_launcher = true;
        s.fullscreen = 1;
        mode = "no launcher";
    } else {
        cl.no_launcher = false;
        mode = "launcher first (no disc set up yet)";
    }
    std::printf("fennrel: game mode (%s): fullscreen, %s\n", reason ? reason : "", mode);
    return true;
}
