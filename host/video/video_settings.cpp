/*
 * Keeps the run's video session (internal resolution, supersampling, aspect, fullscreen,
 * scanlines) and turns requests into what the renderers, the GTE and the window are given.
 * Resolution codes become a whole scale in psx_resolve_internal_scale_ss_cap; aspect changes pass
 * through aspect_changed to the presenters and then to the widescreen projection. Live changes
 * enter at psx_video_apply_live, which takes a snapshot, applies what the running renderer accepts
 * and answers what still needs a restart. The first snapshot is the baseline for that answer, so
 * it must come before the changes it is to detect. Saving reloads the settings file, alters the
 * chosen fields and writes it back.
 */
#include "host/video/video_settings.h"

#include "config/settings/player_registry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

#include "config/ir_presets.h"
#include "config/settings/settings_write.h"
#include "config/settings/user_settings.h"
#include "host/run_settings.h"
#include "core/diag/fntrace.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "render/frame_pacing.h"
#include "platform/sdl/sdl_video.h"
#include "gpu/renderer_front.h"
#include "mods/plugin_api/plugin_api.h"
#include "render/gl_dynres.h"
#include "render/gl_frame_gen.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

// Supersampling is held in thousandths, so 1000 means 1x. An ir_request of 1 is neither a line
// count nor a fixed-scale code and resolves to 1x.
PsxVideoSession s_video = [] {
    PsxVideoSession v{};
    v.ir_request = 1;
    v.internal_scale = 1;
    v.supersample = 1000;
    v.reference_lines = 240;
    v.aspect_num = 4;
    v.aspect_den = 3;
    v.adaptive_max_num = 16;
    v.adaptive_max_den = 9;
    v.logical_width = 640;
    v.native_wide = 1;
    v.scanline_strength = 0.5;
    return v;
}();

// Held around s_applied_ir and s_applied_ss. It is not recursive, so nothing called while it is
// held may take it again.
std::mutex s_video_mutex;
// s_first is the snapshot from the first psx_video_current call and is not replaced afterwards;
// restart answers are measured against it. s_applied_ir and s_applied_ss start from it, and
// s_applied_ir then follows each successful live resolution change.
bool s_first_seen = false;
PsxHostVideoSettings s_first{};
int32_t s_applied_ir = 0, s_applied_ss = 1000;
int32_t s_restart_pending = 0;

// Rounds up, for a non-negative a and a positive b: 1080 lines over 240 give (1080 + 239) / 240 =
// 5, so the picture has at least the lines asked for.
int32_t ceil_div(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

SDL_Window* s_game_window = nullptr;
std::atomic<void (*)(int32_t, int32_t)> s_logical_listener{nullptr};

// The widescreen projection: the last configuration handed to the GTE and
// the widescreen machinery (mode -1: none yet), the latch that keeps 4:3
// until the game has started, and the presentation values of game.toml.
struct WsProjection {
    int32_t mode = -1, num = 0, den = 0;
    bool native43_latch = false;
    uint32_t sprite_anchor = 0;
    int32_t hud_squash = 0;
    double projection_scale = 1.0;  // the field-of-view scale of the run
};
WsProjection s_ws;

// Pushes the session's aspect and field of view to the GTE and the widescreen machinery. Callers
// that need the aspect handed over again, even if unchanged, set s_ws.mode to -1 first, which
// defeats the equality test further down.
void refresh_widescreen_projection() {
    if (!fntrace_is_game_started()) {
        // Once set here, the latch outlasts the game's start: later calls still return early until
        // host_video_widescreen_frame_step clears it, so the switch away from 4:3 happens at a
        // frame step.
        s_ws.native43_latch = true;
        s_ws.mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, s_ws.sprite_anchor, 0, WS_MODE_OFF);
    }
    // The field of view: H scaled by 1000 / (scale x 1000), at 4:3 too.
    if (s_ws.projection_scale > 0.0 && s_ws.projection_scale != 1.0) {
        // A scale of 1.25 becomes the ratio 1000 / 1250. The lower bound of 1 keeps a tiny
        // positive scale from rounding to a zero divisor.
        const double thousandths = std::round(s_ws.projection_scale * 1000.0);
        gte_set_fov_scale(1000, thousandths < 1.0 ? 1 : static_cast<int32_t>(thousandths));
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (s_ws.native43_latch) return;
    const int32_t num = s_video.aspect_num, den = s_video.aspect_den;
    int32_t mode = WS_MODE_OFF;
    // Cross-multiplying compares the ratios exactly and without reducing them: 8:6 gives 24 on
    // both sides and counts as 4:3, where widescreen stays off.
    if (int64_t(num) * 3 != int64_t(den) * 4) {
        // Online play (and its split-screen local viewports) is not part of
        // this build: the native-wide switch alone chooses the mode.
        if (s_video.native_wide) mode = WS_MODE_NATIVE_WIDE;
        else mode = gpu_ws_local_view_only() ? WS_MODE_OFF : WS_MODE_SQUASH;
    }
    if (mode == s_ws.mode && num == s_ws.num && den == s_ws.den) return;
    s_ws.mode = mode;
    s_ws.num = num;
    s_ws.den = den;
    // Only squash mode gives the GTE the real aspect. In native-wide mode the GTE stays at 4:3 and
    // the wide aspect goes to gpu_ws_configure alone.
    if (mode == WS_MODE_SQUASH) gte_set_display_aspect(num, den);
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, s_ws.sprite_anchor, s_ws.hud_squash, mode);
}

// A changed aspect sets the logical area and hands it to the presenter.
void aspect_changed() {
    const int32_t s = std::max(1, s_video.internal_scale);
    // The logical area is 480 lines per scale step, with the width following the aspect and
    // rounded down: 16:9 at 2x gives 480 * 2 * 16 / 9 = 1706 by 960.
    const int32_t w = 480 * s * s_video.aspect_num / s_video.aspect_den;
    s_video.logical_width = w > 0 ? w : 640;
    // The pointer is loaded once, so the null test and the call use the same listener even if
    // another thread replaces it in between.
    if (auto* listener = s_logical_listener.load()) listener(w, 480 * s);
    // The OpenGL present fits its picture to the aspect it was handed; it
    // was handed one only when its context came up, so a change during the
    // run (a tool's, the adaptive aspect's) showed the new wide surface
    // squeezed into the old 4:3 box. Every change now reaches it. (Vulkan
    // reads the session's aspect at each present.)
    gl_renderer_set_display_aspect(s_video.aspect_num, s_video.aspect_den);
    s_ws.mode = -1;
    refresh_widescreen_projection();
}

}  // namespace

SDL_Window* host_game_window(void) { return s_game_window; }
void host_game_window_set(SDL_Window* window) { s_game_window = window; }
void psx_video_on_logical_size(void (*listener)(int32_t width, int32_t height)) { s_logical_listener = listener; }

extern "C" {

PsxVideoSession* psx_video_session(void) { return &s_video; }

// Reads a factor such as "1.5x" into thousandths (1500), and answers 0 for anything malformed or
// outside 1x to 4x. At least one digit must come before the point, so ".5" is refused, while "2."
// is accepted as 2000. A null text also gives 0.
int32_t psx_ss_parse_milli(const char* text) {
    if (!text) return 0;
    const char* p = text;
    int digits = 0;
    int64_t whole = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (++digits > 3) return 0;
        whole = whole * 10 + (*p++ - '0');
    }
    if (digits == 0 || whole > 100) return 0;
    int64_t frac = 0;
    if (*p == '.') {
        ++p;
        int places = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits past the third are consumed but dropped, so "1.2509" gives 1250; shorter
            // fractions are padded below, so ".5" after the whole part counts as 500 and not 5.
            if (places < 3) {
                frac = frac * 10 + (*p - '0');
                ++places;
            }
            ++p;
        }
        while (places < 3) {
            frac *= 10;
            ++places;
        }
    }
    if (*p == 'x' || *p == 'X') ++p;
    if (*p != '\0') return 0;
    const int64_t milli = whole * 1000 + frac;
    return (milli >= 1000 && milli <= 4000) ? int32_t(milli) : 0;
}

// Null when no preset has this code, so the caller needs its own text for other values.
const char* psx_ir_label_for(int32_t value) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == value) return p.label;
    return nullptr;
}

// Turns a resolution code into a whole scale from 1 to max_scale. -1 and -2 follow the display's
// lines, 2 and up is a line count, and -101 to -132 are fixed scales of 1x to 32x; other codes
// give 1x. For example, 1080 display lines with ss 1500 become 1620, and over 240 reference lines
// that rounds up to 7x, or 4x when max_scale is 4.
int32_t psx_resolve_internal_scale_ss_cap(int32_t request, int32_t ref, int32_t display, int32_t max_scale,
                                          int32_t ss, int32_t cap) {
    if (request == -2) request = -1;
    if (ref <= 0) ref = 240;
    if (max_scale < 1) max_scale = 1;
    int64_t lines = 0;
    if (request == -1) lines = display;
    else if (request >= 2) lines = request;
    if (ss > 1000 && ss <= 4000 && lines > 0) {
        lines = (lines * ss + 999) / 1000;
        if (request >= 2) lines = std::min<int64_t>(lines, 34560);
    }
    int32_t scale = 1;
    if (request <= -101 && request >= -132)
        scale = std::max(1, std::min(-(request + 100), max_scale));
    else if (lines > 0)
        scale = lines > ref ? std::min<int32_t>(ceil_div(lines, ref), max_scale) : 1;
    // The cap binds only requests that follow the display; an explicit line count or fixed scale
    // passes it by. A cap of 720 over 240 reference lines limits the scale to 3.
    if (request == -1 && cap > 0) {
        const int32_t limit = (cap < 2 || cap <= ref) ? 1 : ceil_div(cap, ref);
        scale = std::min(scale, limit);
    }
    return scale;
}

// Drops supersampling to 1x once the display has off_at_lines lines or more, since such a display
// already raises the scale by itself. A threshold of 0 or less turns this rule off.
int32_t psx_video_supersample_on_display(int32_t supersample, int32_t off_at_lines, int32_t display_lines) {
    return off_at_lines > 0 && display_lines >= off_at_lines ? 1000 : supersample;
}

// Resolves the session's request and stores the result. A request of 0 keeps the scale already in
// force.
int32_t apply_internal_resolution(int32_t display_lines) {
    const int32_t request = s_video.ir_auto ? -2 : s_video.ir_request;
    if (request == 0) return s_video.internal_scale;
    // The software picture goes up to 4x.
    s_video.internal_scale = psx_resolve_internal_scale_ss_cap(
        request, s_video.reference_lines, display_lines, 4,
        psx_video_supersample_on_display(s_video.supersample, s_video.ss_threshold, display_lines), s_video.lines_cap);
    return s_video.internal_scale;
}

// Same resolution with the caller's own ceiling, but nothing is stored: a live change has to learn
// first what the renderer accepted.
int32_t host_video_internal_scale_request(int32_t display_lines, int32_t cap) {
    const int32_t request = s_video.ir_auto ? -2 : s_video.ir_request;
    if (request == 0) return s_video.internal_scale;
    return psx_resolve_internal_scale_ss_cap(
        request, s_video.reference_lines, display_lines, cap,
        psx_video_supersample_on_display(s_video.supersample, s_video.ss_threshold, display_lines), s_video.lines_cap);
}

// Fits a window width to the aspect and the usable area (uw by uh, 0 when unknown) and derives the
// height from it; the incoming height is ignored. A width of 0 or less asks for a first size.
void clamp_window_aspect_in(int32_t* width, int32_t* height, int32_t num, int32_t den, int32_t uw, int32_t uh) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int32_t w = *width;
    if (uw > 0 && uh > 0) {
        if (w <= 0) {
            // The first size is a multiple of 240 lines, at least two. With 1080 usable lines k is
            // 3, so 4:3 opens at 4 * 3 * 240 / 3 = 960 by 720.
            const int32_t k = std::max(2, uh / 360);
            w = std::min(std::max(640, num * k * 240 / den), uw);
        } else {
            w = std::min(std::max(w, 640), uw);
        }
        // If the height would not fit, the height decides instead: 1920 wide at 4:3 needs 1440
        // lines, so with 1080 usable the width falls to 1440. This comes last and may go below the
        // 640 minimum.
        if (int64_t(w) * den / num > uh) w = int32_t(int64_t(num) * uh / den);
    } else {
        w = w <= 0 ? std::max(640, num * 480 / den) : std::max(w, 640);
    }
    *width = w;
    *height = int32_t(int64_t(w) * den / num);
}

void clamp_window_aspect(int32_t* width, int32_t* height, int32_t num, int32_t den) {
    int32_t uw = 0, uh = 0;
    if (psx_sdl_usable_bounds(&uw, &uh) != 0) uw = uh = 0;
    clamp_window_aspect_in(width, height, num, den, uw, uh);
}

int32_t psx_debug_display_aspect(uint32_t num, uint32_t den, int32_t adaptive) {
    if (adaptive) {
        // The adaptive request belongs to the mod layer, which this build
        // leaves to the session's own switch.
        s_video.adaptive_aspect = 1;
        // An unusable limit leaves the earlier one in place while the adaptive switch still goes
        // on. The aspect itself changes only at the next adaptive_aspect_frame_step.
        if (num >= 1 && num <= 99 && den >= 1 && den <= 99) {
            s_video.adaptive_max_num = int32_t(num);
            s_video.adaptive_max_den = int32_t(den);
        }
        return 1;
    }
    if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4) {
        std::fprintf(stderr, "fennrel: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    s_video.aspect_num = int32_t(num);
    s_video.aspect_den = int32_t(den);
    s_video.adaptive_aspect = 0;
    std::printf("fennrel: mod selected fixed display aspect %u:%u\n", num, den);
    aspect_changed();
    return 1;
}

// Accepts ratios from 4:3 to 32:9 and ends adaptive mode. 21:9 passes (189 against 288), while 5:4
// fails (15 against 16) and becomes 4:3. The outputs, which may be null, tell the caller what was
// really set.
void host_video_set_run_aspect(int32_t num, int32_t den, int32_t* num_out, int32_t* den_out) {
    // The same range the settings readers accept; anything else is 4:3.
    const bool ok = num > 0 && den > 0 && num <= 99 && den <= 99 && int64_t(num) * 3 >= int64_t(den) * 4 &&
                    int64_t(num) * 9 <= int64_t(den) * 32;
    s_video.aspect_num = ok ? num : 4;
    s_video.aspect_den = ok ? den : 3;
    s_video.adaptive_aspect = 0;
    aspect_changed();
    if (num_out) *num_out = s_video.aspect_num;
    if (den_out) *den_out = s_video.aspect_den;
}

// Picks the window's own ratio, held between 4:3 and the maximum. With a 16:9 maximum, 1280x800
// becomes 8:5, 2560x1080 is held to 16:9, and 641x480 still counts as 4:3. Width and height must
// be positive, because they are divided by their common divisor.
void adaptive_display_aspect(int32_t w, int32_t h, int32_t max_num, int32_t max_den, int32_t* num, int32_t* den) {
    if (3 * int64_t(w - 1) <= 4 * int64_t(h)) {  // up to one pixel wider than 4:3 still counts as 4:3
        *num = 4, *den = 3;
        return;
    }
    const bool valid_max = max_num > 0 && max_den > 0;
    if (valid_max && int64_t(w) * max_den < int64_t(h) * max_num) {
        const int32_t g = std::gcd(w, h);
        *num = w / g, *den = h / g;
        return;
    }
    if (valid_max) {
        *num = max_num, *den = max_den;
    } else {
        const int32_t g = std::gcd(w, h);
        *num = w / g, *den = h / g;
    }
}

// Follows the window's size once per call and answers true only when the aspect changed, so a
// steady window does not reconfigure the presenters and the projection every frame.
bool adaptive_aspect_frame_step(SDL_Window* window) {
    if (!s_video.adaptive_aspect || !window) return false;
    int32_t w = 0, h = 0;
    psx_sdl_window_size(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    int32_t num = 4, den = 3;
    adaptive_display_aspect(w, h, s_video.adaptive_max_num, s_video.adaptive_max_den, &num, &den);
    if (num == s_video.aspect_num && den == s_video.aspect_den) return false;
    s_video.aspect_num = num;
    s_video.aspect_den = den;
    aspect_changed();
    return true;
}

int32_t psx_debug_window_size(int32_t w, int32_t h) {
    SDL_Window* window = host_game_window();
    if (w < 64 || h < 64 || w > 16384 || h > 16384 || !window) return 0;
    psx_sdl_set_window_size(window, w, h);
    return 1;
}

int32_t psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int32_t mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    // Size and cursor are remembered only when leaving windowed mode. A step from desktop to
    // exclusive must not overwrite them with fullscreen values.
    if (state->mode == 0) {
        psx_sdl_window_size(window, &state->w, &state->h);
        state->cursor_visible = psx_sdl_cursor_shown();
    }
    double refresh = 0;
    // Text that is no number parses as 0 and, like a rate outside 30 to 1000 Hz, leaves refresh at
    // 0.
    if (const char* v = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ"); v && *v) {
        const double d = std::strtod(v, nullptr);
        if (d >= 30 && d <= 1000) refresh = d;
    }
    // On failure the recorded mode stays as it was, so the same request can be tried again instead
    // of being taken as already done.
    if (psx_sdl_window_set_fullscreen(window, mode, refresh) != 0) return -1;
    if (mode == 1) psx_sdl_show_cursor(0);
    if (mode == 0) {
        if (state->w > 0 && state->h > 0) psx_sdl_set_window_size(window, state->w, state->h);
        psx_sdl_show_cursor(state->cursor_visible);
    }
    state->mode = mode;
    return 0;
}

}  // extern "C"

namespace {

// The choices of a live change that a restart reads from settings.toml:
// fullscreen, Smooth motion, the renderer and the two threads. Only those
// the change differs in are written, so a renderer the run fell back to is
// not put in place of the player's. A file that cannot be read or written
// leaves the live change as it is.
void persist_video_choices(const PsxHostVideoSettings& current, const PsxHostVideoSettings& wanted) {
    const std::filesystem::path& path = host_run_settings().settings_path;
    const bool fullscreen = wanted.fullscreen_mode != current.fullscreen_mode,
               frame_gen = (wanted.frame_generation != 0) != (current.frame_generation != 0),
               renderer = wanted.renderer != current.renderer,
               render_thread = (wanted.render_thread != 0) != (current.render_thread != 0),
               present_thread = (wanted.present_thread != 0) != (current.present_thread != 0);
    if (path.empty() || !(fullscreen || frame_gen || renderer || render_thread || present_thread)) return;
    // The whole file is loaded and written back, so the settings not touched here keep their
    // values.
    FennrelV4::UserSettings u = FennrelV4::load_user_settings(path);
    if (u.syntax_error || u.read_error) return;
    if (fullscreen) u.has_fullscreen = true, u.fullscreen = wanted.fullscreen_mode;
    if (frame_gen) u.has_frame_generation = true, u.frame_generation = wanted.frame_generation != 0;
    if (renderer && wanted.renderer >= 0 && wanted.renderer <= 2)
        u.has_renderer = true, u.renderer = PsxRendererKind(wanted.renderer);
    if (render_thread) u.has_render_thread = true, u.render_thread = wanted.render_thread != 0;
    if (present_thread) u.has_present_thread = true, u.present_thread = wanted.present_thread != 0;
    FennrelV4::save_user_settings(path, u, nullptr);
}

}  // namespace

extern "C" {

// Describes the settings in force. The first call also fixes the run's baseline, and later calls
// go on reporting that call's internal scale even after a live change;
// psx_video_resolution_request gives the current one.
void psx_video_current(PsxHostVideoSettings* out) {
    if (!out) return;
    PsxHostVideoSettings v{};
    v.fullscreen_mode = s_video.fullscreen.mode;
    v.renderer = s_video.renderer;
    v.internal_resolution = s_video.ir_auto ? -2 : s_video.ir_request;
    v.internal_scale = s_first_seen ? s_first.internal_scale : s_video.internal_scale;
    v.supersample_milli = s_video.supersample;
    // Smooth motion runs only with the render thread; without it the record
    // carries the player's choice, kept for a run that has it.
    const HostRunSettings& run = host_run_settings();
    v.frame_generation = gl_renderer_render_thread_active() ? gl_renderer_frame_generation() : run.frame_generation;
    v.render_thread = run.render_thread ? 1 : 0;
    v.present_thread = run.present_thread ? 1 : 0;
    if (!s_first_seen) {
        s_first_seen = true;
        s_first = v;
        std::lock_guard<std::mutex> lock(s_video_mutex);
        s_applied_ir = v.internal_resolution;
        s_applied_ss = v.supersample_milli;
    }
    *out = v;
}

// Applies what can change now and returns the restart bits for the rest. The snapshot at the top
// also makes sure the baseline exists before anything is altered.
uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted) {
    if (!wanted) return 0;
    PsxHostVideoSettings current;
    psx_video_current(&current);
    const uint32_t changes = psx_host_video_live_changes(&current, wanted);
    if ((changes & 1u) &&
        psx_window_fullscreen_set(host_game_window(), &s_video.fullscreen, wanted->fullscreen_mode) == 0) {
        apply_present_cadence();
        log_present_cadence();
    }
    if (changes & 0x40u) {
        // Stored even when it cannot take effect yet, because without the render thread
        // psx_video_current reports the choice from here.
        host_run_settings().frame_generation = wanted->frame_generation != 0;
        if (gl_renderer_render_thread_active()) {
            // Smooth motion switches live while the render thread runs.
            gl_renderer_set_frame_generation(wanted->frame_generation ? 1 : 0);
            gte_fg_source_set(wanted->frame_generation ? 1 : 0);
            std::printf("fennrel: Smooth motion (frame generation) %s\n", wanted->frame_generation ? "on" : "off");
        } else {
            std::printf("fennrel: Smooth motion (frame generation) %s at the next start with the render thread\n",
                        wanted->frame_generation ? "on" : "off");
        }
        std::fflush(stdout);
    }
    persist_video_choices(current, *wanted);
    if (changes & 0x80u) {
        // The call is made without the mutex, which is taken only to record the result, so the
        // renderer and the scale listener never run under it.
        if (host_internal_resolution_live(wanted->internal_resolution)) {
            std::lock_guard<std::mutex> lock(s_video_mutex);
            s_applied_ir = wanted->internal_resolution;
        } else {
            // The software picture (and an OpenGL renderer in its
            // high-resolution window or dual-raster mode) cannot change
            // its scale live.
            s_restart_pending = 1;
            std::printf("fennrel: internal resolution change needs a relaunch (live change unavailable)\n");
        }
    }
    // Everything is compared with the start of the run except resolution and supersampling, which
    // use the applied values. A resolution that was changed live therefore asks for no restart.
    PsxHostVideoSettings after = s_first;
    {
        std::lock_guard<std::mutex> lock(s_video_mutex);
        after.internal_resolution = s_applied_ir;
        after.supersample_milli = s_applied_ss;
    }
    return psx_host_video_restart_bits_backend(&after, wanted, 0);
}

void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* restart_pending) {
    std::lock_guard<std::mutex> lock(s_video_mutex);
    if (ir) *ir = s_applied_ir;
    if (ss) *ss = s_applied_ss;
    if (live_capable) *live_capable = host_internal_resolution_live_capable();
    if (restart_pending) *restart_pending = s_restart_pending;
}

static void (*s_after_live_scale)(void) = nullptr;

int32_t host_internal_resolution_live_capable(void) {
    if (gr_backend() == 1) return gl_renderer_internal_scale_live_capable() ? 1 : 0;
    if (gr_backend() == 2) return vk_renderer_internal_scale_live_capable() ? 1 : 0;
    return 0;
}

// Answers 1 when the running renderer took the new scale, 0 when nothing changed. Code 0 is
// refused because it stands for keeping the present scale.
int32_t host_internal_resolution_live(int32_t code) {
    if (code == 0 || !host_internal_resolution_live_capable()) return 0;
    const bool vulkan = gr_backend() == 2;
    int32_t lines = 0;
    if (SDL_Window* w = host_game_window()) {
        int32_t id = 0;
        double hz = 0, max_hz = 0;
        if (psx_sdl_window_display(w, &id, &hz, &max_hz, &lines) != 0) lines = 0;
    }
    const int32_t old_request = s_video.ir_request, old_auto = s_video.ir_auto;
    // The request goes into the session first because host_video_internal_scale_request reads it
    // from there; a refusal by the renderer puts the old pair back.
    s_video.ir_auto = code == -2 ? 1 : 0;
    s_video.ir_request = code == -2 ? 0 : code;
    // The OpenGL renderer draws up to 32x, the Vulkan one up to 4x (each
    // within its device's limits).
    const int32_t scale = host_video_internal_scale_request(lines > 0 ? lines : 480, vulkan ? 4 : 32);
    const int32_t n = vulkan ? vk_renderer_set_internal_scale_live(scale) : gl_renderer_set_internal_scale_live(scale);
    if (n <= 0) {
        s_video.ir_request = old_request, s_video.ir_auto = old_auto;
        return 0;
    }
    // The renderer's answer is recorded, not the scale asked for, as its limits may have lowered
    // it.
    s_video.internal_scale = n;
    std::printf("fennrel: internal scale %dx (live)\n", int(n));
    std::fflush(stdout);
    if (s_after_live_scale) s_after_live_scale();  // the new scale is automatic resolution's ceiling
    return 1;
}

void host_video_on_live_scale(void (*listener)(void)) { s_after_live_scale = listener; }

int host_resolution_apply_live(void) {
    PsxHostEnhRequests req{};
    psx_host_enh_requests(&req);
    if (!req.resolution_requested) return 0;
    return host_internal_resolution_live(req.resolution) ? 1 : 0;
}

void psx_video_set_scanlines(int32_t on, double strength) {
    s_video.scanlines = on ? 1 : 0;
    // A strength outside 0 to 1 is ignored and the former one stays, while the switch is still
    // applied.
    if (strength >= 0.0 && strength <= 1.0) s_video.scanline_strength = strength;
    // The OpenGL present draws them; the software presenter reads the
    // session's switch at each present.
    gl_renderer_set_scanlines(s_video.scanlines, float(s_video.scanline_strength));
}

int32_t psx_video_get_scanlines(double* strength) {
    if (strength) *strength = s_video.scanline_strength;
    return s_video.scanlines;
}

void psx_ws_set_native_wide(int32_t on) {
    s_video.native_wide = on ? 1 : 0;
    s_ws.mode = -1;
    refresh_widescreen_projection();
}

// Only stores the values. They reach the widescreen machinery with the next gpu_ws_configure call,
// so they belong before the projection is set up.
void host_video_set_widescreen_presentation(uint32_t sprite_anchor_addr, int32_t hud_sprt_squash) {
    s_ws.sprite_anchor = sprite_anchor_addr;
    s_ws.hud_squash = hud_sprt_squash;
}

void host_video_set_projection_scale(double scale) {
    s_ws.projection_scale = scale;
    refresh_widescreen_projection();
}

// Lifts the 4:3 latch at the first frame step after the game has started, then does nothing until
// the latch is set again. The latch must be cleared before the refresh, which would otherwise
// return early.
void host_video_widescreen_frame_step(void) {
    if (!s_ws.native43_latch || !fntrace_is_game_started()) return;
    s_ws.native43_latch = false;
    s_ws.mode = -1;
    refresh_widescreen_projection();
}

int32_t host_video_widescreen_latched(void) { return s_ws.native43_latch ? 1 : 0; }
int32_t psx_ws_get_native_wide(void) { return s_video.native_wide; }


// Writes the resolution and the supersampling to the settings file, leaving out a value given as
// kPsxVideoKeep. The factor is saved as a decimal, 1500 as 1.5. It answers 1 only once the file is
// saved and does not touch the running session.
int32_t psx_video_persist(int32_t internal_resolution, int32_t supersample_milli) {
    const std::filesystem::path& path = host_run_settings().settings_path;
    if (path.empty()) return 0;
    FennrelV4::UserSettings u = FennrelV4::load_user_settings(path);
    if (u.syntax_error || u.read_error) {
        // A file the player broke by hand is left as it is, not replaced.
        std::fprintf(stderr, "fennrel: %s not updated: it cannot be read as settings\n", path.c_str());
        return 0;
    }
    if (internal_resolution != kPsxVideoKeep) {
        u.has_internal_resolution = true;
        u.internal_resolution = internal_resolution;
    }
    if (supersample_milli != kPsxVideoKeep)
        u.registry_values["video.supersample"] = FennrelV4::player_setting_text(supersample_milli / 1000.0);
    std::string error;
    if (!FennrelV4::save_user_settings(path, u, &error)) {
        std::fprintf(stderr, "fennrel: cannot save %s: %s\n", path.c_str(), error.c_str());
        return 0;
    }
    return 1;
}

int32_t psx_video_persist_resolution(int32_t internal_resolution) {
    return psx_video_persist(internal_resolution, kPsxVideoKeep);
}

// Each output may be null. Without a game window the size is reported as 0 by 0.
void psx_video_resolution_request(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale,
                                  int32_t* window_w, int32_t* window_h) {
    if (preset) *preset = s_video.ir_auto ? -2 : s_video.ir_request;
    if (reference_lines) *reference_lines = s_video.reference_lines;
    if (requested_scale) *requested_scale = s_video.internal_scale;
    int32_t w = 0, h = 0;
    if (SDL_Window* window = host_game_window()) psx_sdl_window_size(window, &w, &h);
    if (window_w) *window_w = w;
    if (window_h) *window_h = h;
}

}  // extern "C"
