#include "host/menu_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "config/host_option_values.h"
#include "config/settings/settings_write.h"
#include "config/settings/user_settings.h"
#include "core/env_switch.h"
#include "debug/crash_report.h"
#include "menu/disc_tray.h"
#include "gpu/renderer_front.h"
#include "host/host_events.h"
#include "config/program_paths.h"
#include "host/host_services.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_game_fill.h"
#include "host/menu_offscreen_gl.h"
#include "host/run_settings.h"
#include "host/run_teardown.h"
#include "host/video/software_present.h"
#include "host/video/video_settings.h"
#include "platform/input/hotkey_map.h"
#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "media/cdrom/cdrom.h"
#include "menu/osd.h"
#include "menu/runtime_menu.h"
#include "menu/runtime_ui/console_menu_provider.h"
#include "menu/savestate_menu.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/sdl/sdl_video.h"
#include "render/frame_pacing.h"
#include "render/gl_renderer.h"
#include "state/rewind.h"
#include "launcher/start_from.h"
#include "state/snapshot_polls.h"

namespace {

constexpr int kSessions = 15;

// A change the menu asked of an enhancement package; the service applies it
// at the frame boundary. An empty option switches the feature itself.
struct OvlModSet {
    std::string mod, feature, option, value;
};

struct MenuHostState {
    std::mutex video_lock;
    PsxHostVideoSettings current{};
    PsxHostVideoSettings startup{};
    bool have_startup = false;
    bool netplay = false;
    PsxHostVideoSettings pending_video{};
    bool pending_video_set = false;
    MarlLauncherCSettings pending_launcher{};  // a launcher page's settings, applied at the next service
    bool pending_launcher_set = false;
    std::vector<OvlModSet> pending_mods;  // under video_lock
    std::atomic<int> pause_wanted{0};
    std::atomic<int> exit_kind{0};
    std::atomic<int> disc_to_insert{0};
    std::atomic<int> reload{0};
    std::atomic<int> window_scale{0};
    std::atomic<int> volume{-1};
    std::atomic<int> port_swap{-1};
    std::atomic<int> reinsert{0};
    std::atomic<int> restart_from_boot{0};
    // Live picture requests of the rows, served at the next service pass:
    // the internal-resolution code (0 none), antialiasing and dithering
    // modes (-1 none).
    std::atomic<int> resolution{0};
    std::atomic<int> antialiasing{-1};
    std::atomic<int> dithering{-1};
    std::atomic<int> session_cache[kSessions];
    int window_width = 0;
    const PsxMenuProvider* provider = nullptr;
    bool attached = false;
    bool pause_pushed = false;
    bool was_open = false;  // the provider's menu at the last service pass
    std::string argv0, title, assets;
    int (*gl_running)(void) = nullptr;
    int (*image_running)(void) = nullptr;
    bool image_mode = false;            // attached for a renderer that takes the menu as an image
    std::vector<uint32_t> menu_image;  // that image
    // A registered provider on such a renderer: it draws into an OpenGL
    // context of the host's own (menu_offscreen_gl.h), read back here.
    bool offscreen = false;
    std::vector<uint32_t> provider_image;
    int (*netplay_probe)(void) = psx_netplay_active;
    void* (*gl_context)(void) = nullptr;
    MenuHostState() {
        for (auto& c : session_cache) c = -1;
    }
};

MenuHostState& mh() {
    static MenuHostState* s = new MenuHostState();  // lives until exit
    return *s;
}

void mh_refresh_snapshot() {
    MenuHostState& s = mh();
    PsxHostVideoSettings now{};
    psx_video_current(&now);
    std::lock_guard<std::mutex> lock(s.video_lock);
    if (!s.have_startup) {
        s.startup = now;
        s.have_startup = true;
    }
    now.internal_scale = s.startup.internal_scale;  // frozen at its start-up value
    s.netplay = s.netplay_probe() != 0;
    s.current = now;
}

uint32_t mh_restart_bits(const PsxHostVideoSettings& n) {
    MenuHostState& s = mh();
    std::lock_guard<std::mutex> lock(s.video_lock);
    const uint32_t backend = psx_host_video_restart_bits_backend(&s.startup, &n, 0);
    uint32_t r = backend & psx_host_video_restart_bits(&s.current, &n);
    if (n.internal_resolution != s.current.internal_resolution || n.supersample_milli != s.current.supersample_milli)
        r |= backend & 2u;
    if (s.netplay && psx_host_video_live_changes(&s.current, &n) >= 2) r |= 0x80000000u;
    return r;
}

bool window_usable() {
    SDL_Window* w = host_game_window();
    return w && !psx_sdl_window_is_fullscreen(w);
}

int scale_for_width(int w) { return w >= 1120 ? 4 : std::max(1, (w + 160) / 320); }

int mh_set_paused(int p) {
    if (p && mh().netplay) return 0;  // a match keeps running
    mh().pause_wanted = p ? 1 : 0;
    return 1;
}
int mh_netplay_active(void) { return mh().netplay ? 1 : 0; }
void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(mh().video_lock);
    *out = mh().current;
}
int mh_video_apply(const PsxHostVideoSettings* v) {
    if (!v) return 0;
    {
        std::lock_guard<std::mutex> lock(mh().video_lock);
        mh().pending_video = *v;
        mh().pending_video_set = true;
    }
    return int(mh_restart_bits(*v));
}
// Queues a feature (no option) or option change of a mod. During a match
// only option changes of host-only features pass. Answers, for an option,
// whether the running plan can take it live (1), else 0.
int mh_mod_set(const char* mod, const char* feature, const char* option, const char* value) {
    if (!mod || !feature || !value) return 0;
    MenuHostState& s = mh();
    {
        std::lock_guard<std::mutex> lock(s.video_lock);
        if (s.netplay) {
            if (!option) return 0;
            if (const int r = psx_mod_option_live_host_only(mod, feature); r == 0) return r;
        }
        s.pending_mods.push_back({mod, feature, option ? option : "", value});
    }
    return option ? psx_mod_option_live_capable(mod, feature) : 0;
}
void mh_reload_bindings(void) { mh().reload = 1; }
void mh_request_exit(int kind) { mh().exit_kind = (kind >= 0 && kind <= 2) ? kind + 1 : 1; }
int mh_disc_count(void) { return psx_disc_tray_disc_count(); }
int mh_disc_mounted(void) { return psx_disc_tray_mounted_disc(); }
const char* mh_disc_path(int d) { return psx_disc_tray_disc_path(d); }
int mh_disc_insert(int d) {
    if (d <= 0 || d > mh_disc_count()) return -1;
    if (mh().netplay) return 3;
    mh().disc_to_insert = d;
    return 0;
}
// The launcher's game record for menus that reuse launcher pages: the
// fields and fixed defaults the launcher itself is given, with the side
// files beside the executable.
void mh_launcher_game_info(MarlLauncherCGameInfo* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    MenuHostState& s = mh();
    zq_vui_set_sidecar_paths(s.argv0.c_str());
    zq_fill_psx_launcher_game_info(info, s.title.empty() ? nullptr : s.title.c_str(), nullptr, 1, 0, 0, 0, 0, nullptr,
                                   0);
}

// The launcher record's video choices over `current`.
PsxHostVideoSettings video_from_launcher(const PsxHostVideoSettings& current, const MarlLauncherCSettings& r) {
    PsxHostVideoSettings v = current;
    v.fullscreen_mode = r.fullscreen == 0 ? 0 : current.fullscreen_mode > 1 ? current.fullscreen_mode : 1;
    v.frame_generation = r.smooth_motion != 0;
    v.renderer = r.renderer_index;
    v.render_thread = r.render_pipeline != 0;
    v.present_thread = r.present_thread != 0;
    return v;
}

void mh_launcher_settings_get(MarlLauncherCSettings* r) {
    if (!r) return;
    PsxHostVideoSettings v{};
    mh_video_get(&v);
    r->fullscreen = v.fullscreen_mode;
    r->smooth_motion = v.frame_generation;
    r->renderer_index = v.renderer;
    r->render_pipeline = v.render_thread;
    r->present_thread = v.present_thread;
    r->input_source[0] = FennrelV4::launcher_source_from_device(host_run_settings().controller_source, true, true);
    r->audio_enabled = 1;
}

int mh_launcher_settings_apply(const MarlLauncherCSettings* r) {
    if (!r) return 0;
    PsxHostVideoSettings v{};
    mh_video_get(&v);
    v = video_from_launcher(v, *r);
    {
        std::lock_guard<std::mutex> lock(mh().video_lock);
        mh().pending_launcher = *r;
        mh().pending_launcher_set = true;
    }
    return int(mh_restart_bits(v));
}

// The in-game menu's internal-resolution row: 1x..6x and 8x as the
// resolution codes of a fixed scale, then Auto (match the display, with
// automatic resolution), as the launcher offers it.
constexpr int kMenuScales[7] = {1, 2, 3, 4, 5, 6, 8};
constexpr int kMenuAuto = 7;
constexpr int kMenuResolutionChoices = 8;

int menu_resolution_code(int index) { return index == kMenuAuto ? -2 : -(100 + kMenuScales[index]); }

// The row's choice for a resolution code: its own, else the fixed scale
// nearest to the scale the code gives now (a line count or Match display
// set in settings.toml).
int menu_scale_index(int32_t code, int32_t scale_now) {
    if (code == -2) return kMenuAuto;
    for (int i = 0; i < 7; ++i)
        if (code == -(100 + kMenuScales[i])) return i;
    int best = 0;
    for (int i = 1; i < 7; ++i)
        if (std::abs(kMenuScales[i] - scale_now) < std::abs(kMenuScales[best] - scale_now)) best = i;
    return best;
}

// The row's choice as the renderer draws it: a fixed scale above the one it
// draws at (the Vulkan renderer draws at most 4x; a device's limits) shows
// the scale drawn, while settings.toml keeps the scale chosen.
int drawn_scale_index(int index, int32_t scale_drawn) {
    if (index < 0 || index >= kMenuAuto || scale_drawn < 1 || kMenuScales[index] <= scale_drawn) return index;
    return menu_scale_index(0, scale_drawn);
}

// Whether the renderer in use changes its scale while the game runs (the
// Vulkan renderer, and the OpenGL one outside its high-resolution window
// and dual-raster modes); otherwise a new one comes with the quick restart.
bool resolution_live_capable() { return host_internal_resolution_live_capable() != 0; }

// A settings.toml change of the rows, kept for the next start (also the
// quick restart after the menu closes). 0 when the file cannot take it: a
// file the player broke by hand is left as it is.
template <class Change>
int save_menu_settings(Change change) {
    const std::filesystem::path& path = host_run_settings().settings_path;
    if (path.empty()) return 0;
    FennrelV4::UserSettings u = FennrelV4::load_user_settings(path);
    if (u.syntax_error || u.read_error) {
        std::fprintf(stderr, "fennrel: %s not updated: it cannot be read as settings\n", path.c_str());
        return 0;
    }
    change(u);
    std::string error;
    if (!FennrelV4::save_user_settings(path, u, &error)) {
        std::fprintf(stderr, "fennrel: cannot save %s: %s\n", path.c_str(), error.c_str());
        return 0;
    }
    return 1;
}

int save_menu_resolution(int index) {
    return save_menu_settings([&](FennrelV4::UserSettings& u) {
        u.has_internal_resolution = true;
        u.internal_resolution = menu_resolution_code(index);
    });
}

// The vsync the session runs with: on unless the run's setting is
// "immediate" (0), or the run cannot have the driver's vsync it asked for
// (no refresh rate from the display, say): then off, as it presents.
int vsync_now() { return host_run_settings().vsync != 0 && !present_vsync_unavailable_reason() ? 1 : 0; }

// The help line of a Vsync row the run cannot have: the reason.
const char* vsync_note() {
    static char text[160];
    const char* why = present_vsync_unavailable_reason();
    if (!why) return nullptr;
    std::snprintf(text, sizeof text, "Off in this run: %s.", why);
    return text;
}

// The menu rows that ride on the enhancement packages: mod, feature, option
// (none for a plain feature) and the option texts of the row's choices.
const char* const kResolutionTexts[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kOnOffTexts[] = {"off", "on"};
const char* const kSmoothingTexts[] = {"default", "smooth", "sharp"};
const char* const kTextureTexts[] = {"default", "nearest", "bilinear", "xbr"};

struct OvlLookRow {
    int id;
    const char* mod;
    const char* feature;
    const char* option;
    const char* const* choices;
    int count;
    bool live;  // the running game can take the option without a restart
};
// The scale is set up with the renderer's targets, so a new one waits for
// the quick restart; the CRT and image options reach the picture at once.
constexpr OvlLookRow ovl_look_row[] = {
    {6, "psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutionTexts, 7, false},
    {7, "psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2, false},
    {8, "psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2, false},
    {10, "psx.enhancement.crt-filter", "crt-filter", "scanlines", kOnOffTexts, 2, true},
    {11, "psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothingTexts, 3, true},
    {12, "psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTextureTexts, 4, true},
};

const OvlLookRow* look_row(int id) {
    for (const OvlLookRow& r : ovl_look_row)
        if (r.id == id) return &r;
    return nullptr;
}

// Whether the package behind a row is installed: without it a change would
// be queued and then lost, so the row is not offered.
bool look_installed(const OvlLookRow& r) {
    const FennrelV4::RuntimeMods& m = FennrelV4::runtime_mods();
    return m.initialized && m.packages.selected_feature(r.mod, r.feature) != nullptr;
}

// The internal-resolution row goes through its package while the player
// has it switched on (its option then decides the scale at every start),
// else through settings.toml.
bool resolution_through_mod() {
    const OvlLookRow& r = *look_row(6);
    return look_installed(r) && psx_mod_feature_selected(r.mod, r.feature);
}

int look_get(const OvlLookRow& r) {
    if (!psx_mod_feature_selected(r.mod, r.feature)) return 0;
    if (!r.option) return 1;
    // The running value; a feature the running plan does not carry shows
    // the value kept for its next start.
    char text[64];
    std::string value;
    if (psx_mod_feature_active(r.mod, r.feature) && psx_mod_option_value(r.mod, r.feature, r.option, text, sizeof text))
        value = text;
    else
        value = FennrelV4::runtime_mods().packages.feature_option_value(r.mod, r.feature, r.option);
    for (int i = 0; i < r.count; ++i)
        if (value == r.choices[i]) return i;
    return 0;
}

// 1 applied now, 2 applies with a quick restart, 0 refused.
int look_set(const OvlLookRow& r, int v) {
    MenuHostState& s = mh();
    const bool net = s.netplay;
    if (v < 0 || v >= r.count) return 0;
    const bool active = psx_mod_feature_active(r.mod, r.feature) != 0;
    if (!r.option) {
        if (!mh_mod_set(r.mod, r.feature, nullptr, v ? "true" : "false") && net) return 0;
        s.session_cache[r.id] = v;
        return (v != 0) != active ? 2 : 1;
    }
    if (!psx_mod_feature_selected(r.mod, r.feature)) {
        if (v == 0) {
            s.session_cache[r.id] = 0;
            return 1;
        }
        if (net) return 0;
        mh_mod_set(r.mod, r.feature, nullptr, "true");
    }
    if (mh_mod_set(r.mod, r.feature, r.option, r.choices[v])) {
        s.session_cache[r.id] = v;
        return active && r.live ? 1 : 2;
    }
    if (net) return 0;
    s.session_cache[r.id] = v;
    return 2;
}

int mh_session_enabled(int id) {
    const bool net = mh().netplay;
    switch (id) {
    case 1: return window_usable() ? 1 : 0;
    case 2: return 1;
    case 3: return !net && !psx_selfcheck_input_locked() ? 1 : 0;
    case 4: return !net && psx_disc_tray_mounted_disc() > 0 ? 1 : 0;
    case 5: return net ? 0 : 1;
    // The OpenGL and Vulkan renderers draw at the scale (the software
    // picture is 1x).
    case 6: return !net && (gr_backend() == 1 || gr_backend() == 2) ? 1 : 0;
    case 7: case 8: return !net && look_installed(*look_row(id)) ? 1 : 0;
    // The Vulkan renderer's present draws no scanlines.
    case 10: return gr_backend() != 2 && look_installed(*look_row(id)) ? 1 : 0;
    case 11: case 12: return look_installed(*look_row(id)) ? 1 : 0;
    // Antialiasing and the dither mode are the OpenGL renderer's: Vulkan
    // draws neither, so there the rows would change nothing.
    case 9: case 14: return gr_backend() == 1 ? 1 : 0;
    // Dimmed while the run cannot have the vsync it asked for: a choice
    // there would change nothing (session_note says why).
    case 13: return net || present_vsync_unavailable_reason() ? 0 : 1;
    // The render thread and Smooth motion (which needs it) are the OpenGL
    // renderer's: on Vulkan a change would restart the game for nothing.
    case 15: return gr_backend() != 2 ? 1 : 0;
    default: return 0;
    }
}

const char* mh_session_note(int id) { return id == 13 && !mh().netplay ? vsync_note() : nullptr; }

int mh_session_get(int id, int* out) {
    if (!out) return 0;
    MenuHostState& s = mh();
    switch (id) {
    case 1: {
        if (const int r = s.window_scale.load(); r > 0) return *out = r, 1;
        // The window's own width: the player may have resized it since the
        // row last set it. The width noted at the last change serves only
        // without a window.
        int w = 0;
        if (host_game_window()) {
            int h = 0;
            psx_sdl_window_size(host_game_window(), &w, &h);
        }
        if (w <= 0) w = s.window_width;
        *out = scale_for_width(w);
        return 1;
    }
    case 2: {
        const int r = s.volume.load();
        *out = r >= 0 ? r : host_volume_get();
        return 1;
    }
    case 3: {
        const int r = s.port_swap.load();
        *out = r >= 0 ? r : controller_ports_swapped();
        return 1;
    }
    case 6: {
        if (resolution_through_mod()) {
            const int c = s.session_cache[id].load();
            int32_t code = 0, scale = 1;
            psx_video_resolution_request(&code, nullptr, &scale, nullptr, nullptr);
            *out = c >= 0 ? c : drawn_scale_index(look_get(*look_row(6)), scale);
            return 1;
        }
        // The choice waiting for the quick restart or the service, else the
        // session's own.
        if (const int c = s.session_cache[id].load(); c >= 0) return *out = c, 1;
        if (const int32_t asked = s.resolution.load(); asked != 0) return *out = menu_scale_index(asked, 1), 1;
        int32_t code = 0, scale = 1;
        psx_video_resolution_request(&code, nullptr, &scale, nullptr, nullptr);
        if (code == 0) code = host_run_settings().internal_resolution;
        *out = drawn_scale_index(menu_scale_index(code, scale), scale);
        return 1;
    }
    case 7: case 8: case 10: case 11: case 12: {
        // While the CRT filter runs (and stays chosen), the scanlines in
        // force: the scanline key (F6) switches them too, and the row shows
        // what the picture shows (a choice of the row reaches them at the
        // next service pass).
        if (const OvlLookRow& r = *look_row(id);
            id == 10 && psx_mod_feature_active(r.mod, r.feature) && psx_mod_feature_selected(r.mod, r.feature))
            return *out = psx_video_get_scanlines(nullptr) ? 1 : 0, 1;
        const int c = s.session_cache[id].load();
        *out = c >= 0 ? c : look_get(*look_row(id));
        return 1;
    }
    // The modes in force (or asked for and not served yet).
    case 9: {
        const int r = s.antialiasing.load();
        *out = r >= 0 ? r : gl_renderer_post_aa();
        return 1;
    }
    case 14: {
        const int r = s.dithering.load();
        *out = r >= 0 ? r : gl_renderer_dithering();
        return 1;
    }
    // The vsync chosen for the next start, else the one in force.
    case 13: {
        const int c = s.session_cache[id].load();
        *out = c >= 0 ? c : vsync_now();
        return 1;
    }
    default: return 0;
    }
}

int mh_session_set(int id, int v) {
    if (!mh_session_enabled(id)) return 0;
    MenuHostState& s = mh();
    switch (id) {
    case 1: if (v < 1 || v > 4) return 0; s.window_scale = v; return 1;
    case 2: if (v < 0 || v > 100) return 0; s.volume = v; return 1;
    case 3: if (v < 0 || v > 1) return 0; s.port_swap = v; return 1;
    case 4: if (v != 1) return 0; s.reinsert = 1; return 1;
    case 5: if (v != 1) return 0; s.restart_from_boot = 1; return 1;
    // Antialiasing and dithering apply at once (at the service pass) and are
    // kept in settings.toml.
    case 9: if (v < 0 || v > 2) return 0; s.antialiasing = v; return 1;
    case 14: if (v < 0 || v > 2) return 0; s.dithering = v; return 1;
    // The swap interval is chosen when the window's context is made: a new
    // vsync is kept in settings.toml and taken by the quick restart.
    case 13:
        if (v < 0 || v > 1) return 0;
        if (!save_menu_settings([&](FennrelV4::UserSettings& u) {
                u.has_vsync = true;
                u.vsync = v;
            }))
            return 0;
        s.session_cache[id] = v;
        return v == vsync_now() ? 1 : 2;
    case 7: case 8: case 10: case 11: case 12: return look_set(*look_row(id), v);
    case 6: {
        if (resolution_through_mod()) return look_set(*look_row(6), v);
        if (v < 0 || v >= kMenuResolutionChoices || !save_menu_resolution(v)) return 0;
        if (!resolution_live_capable()) {
            s.session_cache[id] = v;
            return 2;  // taken by the quick restart when the menu closes
        }
        s.resolution = menu_resolution_code(v);
        return 1;
    }
    default: return 0;
    }
}

PsxMenuHost s_table = {1,
                       mh_set_paused,
                       mh_netplay_active,
                       mh_video_get,
                       mh_video_apply,
                       mh_mod_set,
                       mh_reload_bindings,
                       mh_request_exit,
                       mh_disc_count,
                       mh_disc_mounted,
                       mh_disc_path,
                       mh_disc_insert,
                       mh_launcher_game_info,
                       mh_launcher_settings_get,
                       mh_launcher_settings_apply,
                       "",
                       0,
                       mh_session_get,
                       mh_session_set,
                       mh_session_enabled,
                       mh_session_note};

// The arguments of this run, for a relaunch.
std::vector<std::string> own_arguments() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == 0) {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

// `env`: the new process's environment; null gives this one's.
[[noreturn]] void relaunch_with(const std::vector<std::string>& extra, std::vector<std::string>* env = nullptr) {
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::vector<const char*> more;
    for (const std::string& e : extra) more.push_back(e.c_str());
    std::vector<char*> envp;
    if (env)
        for (std::string& e : *env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!argv.empty())
        psx_relaunch_self_in(int(argv.size()), argv.data(), more.data(), int(more.size()),
                             env ? envp.data() : environ);
    std::fprintf(stderr, "fennrel: relaunch failed (%s)\n", std::strerror(errno));
    std::fflush(nullptr);
    std::exit(0);
}

void serve_exit(int k) {
    MenuHostState& s = mh();
    if (k == 2) {
        s.pause_wanted = 0;
        if (s.pause_pushed) {
            psx_host_pause_pop();
            s.pause_pushed = false;
        }
        if (s.provider && s.provider->set_open) s.provider->set_open(s.provider->context, 0);
        std::printf("fennrel: in-game menu -> relaunch to the launcher\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("menu_to_launcher");
        shutdown_runtime();
        relaunch_with({"--launcher"});
    }
    if (k == 3) {
        std::printf("fennrel: in-game menu -> relaunch into the game\n");
        std::fflush(stdout);
        psx_crash_trace_set_exit_origin("menu_relaunch");
        shutdown_runtime();
        std::fprintf(stderr, "fennrel: relaunching\n");
        // The new process's environment: this one's without the start
        // choices, then (unless it restarts from boot) the launcher's start
        // choice as its switch, since across the exec only the command line
        // and the environment pass. This process's own environment is left
        // as it is.
        std::vector<std::string> env;
        for (const std::string& e : psx_env_entries())
            if (e.rfind("PSX_LOAD_SLOT=", 0) != 0 && e.rfind("PSX_REPLAY_FILE=", 0) != 0) env.push_back(e);
        if (!s.restart_from_boot.exchange(0)) {
            const PsxStartVar* chosen = psx_start_from_handover();
            for (int i = 0; i < 2; ++i)
                if (chosen[i].value[0]) env.push_back(std::string(chosen[i].name) + "=" + chosen[i].value);
                else if (const char* v = std::getenv(chosen[i].name)) env.push_back(std::string(chosen[i].name) + "=" + v);
        }
        std::vector<std::string> extra = {"--no-launcher"};
        const int mounted = psx_disc_tray_mounted_disc();
        const char* path = mounted > 0 ? psx_disc_tray_disc_path(mounted) : nullptr;
        if (path && *path) {
            extra.push_back("--disc");
            extra.push_back(path);
        }
        relaunch_with(extra, &env);
    }
    host_exit_from_frame("menu_quit");
}

// The rows' live picture changes: a new internal resolution through the
// live road of the video settings ("fennrel: internal scale 3x (live)"),
// antialiasing and dithering handed to the renderer and kept in
// settings.toml.
void serve_picture_rows() {
    MenuHostState& s = mh();
    if (const int code = s.resolution.exchange(0); code != 0) {
        PsxHostVideoSettings wanted{};
        psx_video_current(&wanted);
        wanted.internal_resolution = code;
        psx_video_apply_live(&wanted);
    }
    const int aa = s.antialiasing.exchange(-1), dither = s.dithering.exchange(-1);
    if (aa >= 0) {
        gl_renderer_set_post_aa(aa);
        host_option_values.aa_mode = aa;
    }
    if (dither >= 0) {
        gl_renderer_set_dithering(dither);
        host_option_values.dithering = dither;
    }
    if (aa < 0 && dither < 0) return;
    static const char* const kAa[] = {"off", "fxaa", "fxaa_hq"};
    static const char* const kDither[] = {"off", "on", "fine"};
    save_menu_settings([&](FennrelV4::UserSettings& u) {
        if (aa >= 0) u.registry_values["video.antialiasing_mode"] = kAa[aa];
        if (dither >= 0) u.registry_values["video.dithering"] = kDither[dither];
    });
    // For scripts and tests: what the rows changed.
    if (aa >= 0) std::printf("fennrel: in-game menu antialiasing %s\n", kAa[aa]);
    if (dither >= 0) std::printf("fennrel: in-game menu dithering %s\n", kDither[dither]);
    std::fflush(stdout);
}

int ovl_sink(const void* event, void*);

int raw_event(const void* event) { return psx_host_input_sink_dispatch(event) ? 1 : 0; }
void ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = mh().provider;
    if (p && p->draw) p->draw(p->context, width, height);
}

}  // namespace

extern "C" {

const PsxMenuHost* psx_menu_host(void) { return &s_table; }

void psx_menu_host_set_gl_probe(int (*running)(void), void* (*gl_context)(void)) {
    mh().gl_running = running;
    mh().gl_context = gl_context;
}

void marl_overlay_setup(const char* argv0, const std::string& title) {
    MenuHostState& s = mh();
    const bool gl = s.gl_running && s.gl_running() != 0;
    const bool image = !gl && s.image_running && s.image_running() != 0;
    auto allowed = [&] {
        const char* env = std::getenv("PSX_OVERLAY");
        if (env && env[0] == '0') return false;
        if (!host_game_window()) return false;
        // Providers draw through OpenGL; the built-in one is also drawn as an
        // image for the Vulkan renderer. With the software renderer the
        // console's fallback menu serves.
        return gl || image;
    };
    if (!allowed()) return;
    // A registered provider draws through OpenGL: on Vulkan into a context
    // of its own, read back and laid over the picture (without one the
    // built-in menu serves).
    const PsxMenuProvider* p = s.attached ? nullptr : psx_menu_provider();
    void* context = gl && s.gl_context ? s.gl_context() : nullptr;
    bool offscreen = false;
    if (p && image) {
        offscreen = fennrel::host::menu_offscreen_open();
        if (offscreen) {
            context = fennrel::host::menu_offscreen_context();
        } else {
            std::printf("fennrel: in-game menu %s needs OpenGL; the built-in menu serves\n", p->name ? p->name : "provider");
            p = nullptr;
        }
    }
    s_table.default_selection = 0;
    if (!p) {
        p = marl_ui_psx_menu_provider();
        s_table.default_selection = 1;
        if (image) context = nullptr;
    }
    if (!p || s.attached) return;
    s.argv0 = argv0 ? argv0 : "";
    s.title = title;
    s.assets = (exe_dir_from_argv(s.argv0.empty() ? nullptr : s.argv0.c_str()) / "assets").string();
    s_table.assets_dir = s.assets.c_str();
    s.offscreen = offscreen;
    if (psx_menu_host_attach(p, host_game_window(), context)) {
        s.image_mode = image;
    } else if (offscreen) {
        fennrel::host::menu_offscreen_close();
        s.offscreen = false;
    }
}

void psx_menu_host_set_image_probe(int (*running)(void)) { mh().image_running = running; }

int psx_menu_host_menu_image(const uint32_t** pixels, int* width, int* height) {
    MenuHostState& s = mh();
    if (!s.attached || !s.image_mode || s.provider != marl_ui_psx_menu_provider()) return 0;
    // A 640 x 480 panel, lower in a window less tall (640 x 360): the
    // presenter copies it unscaled, centred, so it has to fit.
    int kW = 640, kH = 480;
    if (SDL_Window* w = host_game_window()) {
        int ww = 0, wh = 0;
        psx_sdl_window_size(w, &ww, &wh);
        if (ww >= 320 && ww < kW) kW = ww;
        if (wh >= 224 && wh < kH) kH = wh;
    }
    s.menu_image.assign(size_t(kW) * kH, 0xFF10151Cu);
    if (!marl_ui_psx_menu_draw_image(s.menu_image.data(), kW, kH, kW * 4)) return 0;
    if (pixels) *pixels = s.menu_image.data();
    if (width) *width = kW;
    if (height) *height = kH;
    return 1;
}

int psx_menu_host_provider_shows(void) {
    const MenuHostState& s = mh();
    const PsxMenuProvider* p = s.provider;
    return s.attached && s.offscreen && p && p->draw && p->is_open && p->is_open(p->context) ? 1 : 0;
}

int psx_menu_host_provider_layer(uint32_t* layer, int W, int H) {
    MenuHostState& s = mh();
    if (!layer || W <= 0 || H <= 0 || !psx_menu_host_provider_shows()) return 0;
    const auto draw = [](void* user, int w, int h) {
        const PsxMenuProvider* p = static_cast<const PsxMenuProvider*>(user);
        p->draw(p->context, w, h);
    };
    if (!fennrel::host::menu_offscreen_draw(W, H, draw, const_cast<PsxMenuProvider*>(s.provider), s.provider_image))
        return 0;
    const size_t n = size_t(W) * size_t(H);
    for (size_t i = 0; i < n; ++i) layer[i] = fennrel::host::menu_layer_over(layer[i], s.provider_image[i]);
    return 1;
}

int psx_menu_host_attach(const PsxMenuProvider* p, void* window, void* gl_context) {
    MenuHostState& s = mh();
    if (!p || s.attached) return 0;
    mh_refresh_snapshot();
    // A provider that draws into the host's own context makes its objects there.
    if (s.offscreen) fennrel::host::menu_offscreen_make_current();
    if (!p->attach || !p->attach(p->context, window, gl_context, &s_table)) return 0;
    s.provider = p;
    s.attached = true;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    psx_sdl_set_raw_event_sink(raw_event);
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("fennrel: in-game menu ready (%s)\n", p->name ? p->name : "provider");
    std::fflush(stdout);
    return 1;
}

void host_pause_service(void) {
    MenuHostState& s = mh();
    if (!s.attached) return;
    mh_refresh_snapshot();
    if (const int scale = s.window_scale.exchange(0); scale > 0 && window_usable()) {
        const PsxVideoSession* v = psx_video_session();
        const int w = 320 * scale;
        const int num = v->aspect_num > 0 ? v->aspect_num : 4, den = v->aspect_den > 0 ? v->aspect_den : 3;
        const int h = std::max(1, w * den / num);
        psx_sdl_set_window_size(host_game_window(), w, h);
        s.window_width = w;
        // Kept as the window's first width, as the launcher's Window size
        // row keeps it, so the next start opens at the size chosen here.
        const bool kept = w >= 640 && save_menu_settings([&](FennrelV4::UserSettings& u) {
            u.has_window_width = true;
            u.window_width = w;
        });
        std::printf("fennrel: in-game menu window scale %dx (%dx%d), kept %d\n", scale, w, h, kept ? 1 : 0);
        std::fflush(stdout);
    }
    if (const int vol = s.volume.exchange(-1); vol >= 0) {
        host_volume_set(vol);
        host_keep_volume();
    }
    if (const int swap = s.port_swap.exchange(-1); swap >= 0 && swap != controller_ports_swapped())
        controller_port_swap_toggle();
    if (s.reinsert.exchange(0))
        host_osd_push(psx_disc_tray_cycle(0, 1) == 0 ? "Current disc reinserted"
                                                    : "Disc changes are unavailable in this game mode.",
                      1800);
    if (const int d = s.disc_to_insert.exchange(0); d > 0) {
        const int r = psx_disc_tray_cycle(d, 1);
        if (r != 0) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            if (s.provider && s.provider->set_open) s.provider->set_open(s.provider->context, 1);
        }
        std::printf("fennrel: in-game menu disc %d -> %d\n", d, r);
        std::fflush(stdout);
    }
    const bool open = s.provider && s.provider->is_open && s.provider->is_open(s.provider->context);
    psx_host_set_ui_capture(open);
    // For scripts and tests that drive a windowed run.
    if (open != s.was_open) {
        std::printf("fennrel: in-game menu %s\n", open ? "open" : "closed");
        std::fflush(stdout);
        s.was_open = open;
    }
    if (s.pause_wanted && open) {
        if (!s.pause_pushed) s.pause_pushed = psx_host_pause_push("overlay");
    } else if (s.pause_pushed) {
        psx_host_pause_pop();
        s.pause_pushed = false;
    }
    PsxHostVideoSettings video{};
    bool have_video = false;
    MarlLauncherCSettings launcher{};
    bool have_launcher = false;
    std::vector<OvlModSet> mods;
    {
        std::lock_guard<std::mutex> lock(s.video_lock);
        if (s.pending_video_set) {
            video = s.pending_video;
            have_video = true;
            s.pending_video_set = false;
        }
        if (s.pending_launcher_set) {
            launcher = s.pending_launcher;
            have_launcher = true;
            s.pending_launcher_set = false;
        }
        mods.swap(s.pending_mods);
    }
    serve_picture_rows();
    if (have_video) {
        PsxHostVideoSettings before{};
        psx_video_current(&before);
        const uint32_t bits = psx_video_apply_live(&video);
        // For scripts and tests: what the menu changed and whether it waits
        // for a restart.
        std::printf("fennrel: in-game menu video change: fullscreen %d -> %d, restart bits %u\n",
                    int(before.fullscreen_mode), int(video.fullscreen_mode), unsigned(bits));
        std::fflush(stdout);
    }
    if (have_launcher) {
        PsxHostVideoSettings now{};
        psx_video_current(&now);
        const PsxHostVideoSettings next = video_from_launcher(now, launcher);
        psx_video_apply_live(&next);
    }
    for (const OvlModSet& m : mods) {
        int kept = 0, live = 0;
        if (m.option.empty()) {
            kept = psx_mod_feature_enable(m.mod.c_str(), m.feature.c_str(), m.value == "true" ? 1 : 0);
        } else {
            kept = psx_mod_feature_set_option(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            live = psx_mod_set_option_live(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        }
        // For scripts and tests: what the menu changed, whether it was kept
        // for the next start and whether the running game took it now.
        std::printf("fennrel: in-game menu mod change: %s/%s%s%s = %s, kept %d, live %d\n", m.mod.c_str(),
                    m.feature.c_str(), m.option.empty() ? "" : " ", m.option.c_str(), m.value.c_str(), kept, live);
        std::fflush(stdout);
    }
    if (!mods.empty()) psx_mod_save_selection();
    if (s.reload.exchange(0)) {
        const char* a0 = s.argv0.empty() ? nullptr : s.argv0.c_str();
        psx_keybinds_init((exe_dir_from_argv(a0) / "keybinds.ini").string().c_str());
        load_input_config(a0);
        load_host_keymap(a0);
    }
    mh_refresh_snapshot();
    if (const int k = s.exit_kind.exchange(0); k != 0) serve_exit(k);
}

int psx_debug_menu_host_json(char* buf, size_t size) {
    MenuHostState& s = mh();
    PsxHostVideoSettings v{};
    mh_video_get(&v);
    const PsxMenuProvider* p = s.provider;
    const int open = p && p->is_open ? p->is_open(p->context) : 0;
    return std::snprintf(buf, size,
                         "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                         "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
                         "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
                         "\"disc_mounted\":%d",
                         p && p->name ? p->name : "", s.attached ? 1 : 0, s_table.default_selection, open ? 1 : 0,
                         s.pause_pushed ? 1 : 0, psx_host_pause_depth(), psx_host_ui_capture_active() ? 1 : 0,
                         s.netplay ? 1 : 0, v.internal_resolution, v.fullscreen_mode, v.render_thread,
                         v.frame_generation, mh_disc_count(), mh_disc_mounted());
}

int psx_menu_host_attached(void) { return mh().attached ? 1 : 0; }
int psx_menu_host_exit_kind(void) { return mh().exit_kind.load(); }
void psx_menu_host_note_window_width(int width) { mh().window_width = width; }
void psx_menu_host_set_netplay_probe(int (*probe)(void)) { mh().netplay_probe = probe ? probe : psx_netplay_active; }

void psx_menu_host_reset(void) {
    MenuHostState& s = mh();
    if (s.attached && s.offscreen) fennrel::host::menu_offscreen_make_current();
    if (s.attached && s.provider && s.provider->detach) s.provider->detach(s.provider->context);
    if (s.offscreen) fennrel::host::menu_offscreen_close();
    s.offscreen = false;
    s.provider_image.clear();
    if (s.pause_pushed) psx_host_pause_pop();
    if (s.attached) {
        psx_host_set_input_sink(nullptr, nullptr);
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_sdl_set_raw_event_sink(nullptr);
    }
    s.provider = nullptr;
    s.attached = false;
    s.image_mode = false;
    s.netplay = false;
    s.netplay_probe = psx_netplay_active;
    s.pause_pushed = false;
    s.was_open = false;
    s.have_startup = false;
    s.pending_video_set = false;
    s.pending_launcher_set = false;
    s.pending_mods.clear();
    s.pause_wanted = 0;
    s.exit_kind = 0;
    s.disc_to_insert = 0;
    s.reload = 0;
    s.window_scale = 0;
    s.volume = -1;
    s.port_swap = -1;
    s.reinsert = 0;
    s.restart_from_boot = 0;
    s.resolution = 0;
    s.antialiasing = -1;
    s.dithering = -1;
    for (auto& c : s.session_cache) c = -1;
    s.window_width = 0;
    s_table.default_selection = 0;
}

}  // extern "C"

namespace {

// F1, F10 and Ctrl+L (SDL keycodes).
bool fixed_menu_key(int32_t k, uint16_t mods) {
    return k == 0x4000003A || k == 0x40000043 || (k == 'l' && (mods & 0x00C0));
}

int ovl_sink(const void* event, void*) {
    MenuHostState& s = mh();
    const PsxMenuProvider* p = s.provider;
    if (!s.attached || !event || !p || !p->event) return 0;
    const bool open = p->is_open && p->is_open(p->context);
    const bool blocked = psx_savestate_menu_needs_present() || psx_rewind_is_open();
    int32_t key = 0, scancode = 0;
    uint16_t mods = 0;
    bool repeat = false;
    if (p->set_open && psx_sdl_event_key_down(event, &key, &scancode, &mods, &repeat)) {
        auto match = [&](uint32_t a) { return host_keymap_match_event(a, key, scancode, mods) != 0; };
        const bool menu_key = match(kHostKeyOpenLauncher) || match(kHostKeyRuntimeMenu);
        if (menu_key && (match(kHostKeyQuickSave) || match(kHostKeyQuickLoad))) {
            if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
            return 1;
        }
        if (menu_key) {
            if (!repeat && !blocked) p->set_open(p->context, open ? 0 : 1);
            return 1;
        }
        // Fullscreen stays the host's while the menu is open (F11 over the
        // menu switches the window as it does over the game).
        if (open && match(kHostKeyFullscreen)) return 0;
        if (open && host_replay_key_over_menu(key, scancode, mods, repeat ? 1 : 0)) return 1;
        // Unbound, the provider's own keys stay the host's.
        if (fixed_menu_key(key, mods)) return open ? 1 : 0;
    }
    return p->event(p->context, event);
}

}  // namespace
