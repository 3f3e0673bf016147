// Widescreen configuration: the mode, the display aspect and the squash
// factor derived from it, the side margin every widened comparison reads,
// the native-wide side offset and present width, the view anchor, and the
// native-wide target pushed to the renderer front.
#include <cstdlib>
#include <numeric>

#include "core/bus/memory.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_prepass.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

extern "C" {
// Weak symbols let the program link without these definitions; their address is then null, so each
// is tested before use.
extern uint64_t s_frame_count __attribute__((weak));
int gpu_texture_correction_enabled(void) __attribute__((weak));
int gte_geometry_correction_enabled(void) __attribute__((weak));
}

namespace ws {

Config g_cfg;
Viewport g_lv;

namespace {
int32_t s_pgxp_wanted = 0;
// Lets ws_nw_sync_target skip repeated pushes while the mode is off. Whatever changes the
// configuration must clear it, or the renderer front would miss the next push.
bool s_off_pushed = false;  // widescreen off has been pushed to the renderer front
}

uint32_t now() { return &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0u; }

// Aligns the address down to its word and reads 0 when the peek fails, so callers cannot tell an
// unreadable address from a stored zero.
uint32_t read_guest_word(uint32_t address) {
    uint32_t v = 0;
    return psx_peek_word(address & ~3u, &v) ? v : 0u;
}
// Guest memory is little-endian: bit 1 of the address picks the upper half, so an address ending
// in 6 reads the word at 4 shifted right by 16. Bit 0 is ignored.
uint32_t read_guest_half(uint32_t address) {
    return (read_guest_word(address) >> ((address & 2u) * 8)) & 0xFFFFu;
}
uint32_t read_guest_byte(uint32_t address) {
    return (read_guest_word(address) >> ((address & 3u) * 8)) & 0xFFu;
}

namespace {
// The local viewport takes precedence over the display, and 320 stands in while the display
// reports no width.
int32_t reported_width_now() {
    int32_t w = 0;
    if (ws_local_viewport_layout(nullptr, &w, nullptr, nullptr)) return w;
    GpuDisplayInfo info{};
    display_info(&info);
    return info.width != 0 ? info.width : 320;
}
}  // namespace

void fill_display_values();

// The configuration and the display do not change while a command
// executes: the width is worked out once for it.
int32_t reported_width_fill() {
    if (!g_memo.open) return reported_width_now();
    if (!g_memo.width_valid) fill_display_values();
    return g_memo.width;
}

// Works out the width from the horizontal display range, counted in GPU clocks, divided by the
// clocks per pixel of the mode. A range of 608 to 3168 at 8 clocks gives 2560 / 8 = 320. An empty
// or reversed range falls back to the nominal width of the mode.
int32_t timing_width() {
    int32_t x1 = 0, x2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, &hres1, &hres2);
    static const int32_t kWidths[4] = {256, 320, 512, 640};
    static const int32_t kCycles[4] = {10, 8, 5, 4};
    int32_t width = 0, cycles = 0;
    // The 368 mode bit overrides hres1, whose value then does not matter.
    if (hres2 & 1) {
        width = 368;
        cycles = 7;
    } else {
        width = kWidths[hres1 & 3];
        cycles = kCycles[hres1 & 3];
    }
    if (static_cast<uint32_t>(x2) > static_cast<uint32_t>(x1) && cycles != 0) {
        // Adding 2 and clearing the low two bits rounds to the nearest multiple of four; a tiny
        // range that rounds to 0 becomes 4.
        width = static_cast<int32_t>(((static_cast<uint32_t>(x2) - static_cast<uint32_t>(x1)) / cycles + 2) & ~3u);
        if (width == 0) width = 4;
    }
    return width > 640 ? 640 : width;
}

namespace {
// The width the squash margin and the 320-unit conversion use.
int32_t margin_width() {
    int32_t w = 0;
    if (ws_local_viewport_layout(nullptr, &w, nullptr, nullptr)) return w;
    return timing_width();
}
}  // namespace

// Converts display pixels to 320-wide units as m * 160 / half, where width / 4 is half the divisor
// and rounds the result. At width 512, 85 pixels become (13600 + 128) / 256 = 53. Widths below 64,
// or whose half is already 160, leave m unchanged.
int32_t to_320(int32_t m) {
    const int32_t width = margin_width();
    if (width >= 64 && width / 2 != 160) {
        const int64_t half = width / 2;
        return static_cast<int32_t>((int64_t{m} * 160 + width / 4) / half);
    }
    return m;
}

}  // namespace ws

using ws::g_cfg;

extern "C" {

void gpu_ws_configure(int32_t aspect_num, int32_t aspect_den, uint32_t sprite_anchor_addr, int32_t hud_sprt_squash,
                      WidescreenMode mode) {
    // An invalid aspect falls back to plain 4:3 as a pair, so neither value can reach a division
    // as zero.
    if (aspect_num <= 0 || aspect_den <= 0) {
        aspect_num = 4;
        aspect_den = 3;
    }
    g_cfg.aspect_num = aspect_num;
    g_cfg.aspect_den = aspect_den;
    g_cfg.mode = mode;
    g_cfg.sprite_anchor_addr = sprite_anchor_addr;
    g_cfg.hud_sprt_squash = hud_sprt_squash;
    if (mode == WS_MODE_SQUASH) {
        // The widening factor is the aspect relative to 4:3, reduced: 16:9 gives 48/36, then 4/3.
        // The products are 64-bit so that large terms do not overflow before the reduction.
        int64_t n = int64_t{3} * aspect_num, d = int64_t{4} * aspect_den;
        const int64_t g = std::gcd(n, d);
        n /= g;
        d /= g;
        g_cfg.widen_num = static_cast<int32_t>(n);
        g_cfg.widen_den = static_cast<int32_t>(d);
    } else {
        g_cfg.widen_num = g_cfg.widen_den = 1;
    }
    // Must be cleared before the sync, which would otherwise return early in off mode and leave
    // the renderer front on the old setup.
    ws::s_off_pushed = false;
    ws_nw_sync_target();
}

WidescreenMode gpu_ws_mode(void) { return g_cfg.mode; }
void gpu_ws_get_aspect(int32_t* num, int32_t* den) {
    if (num) *num = g_cfg.aspect_num;
    if (den) *den = g_cfg.aspect_den;
}
void gpu_ws_get_widen(int32_t* num, int32_t* den) {
    if (num) *num = g_cfg.widen_num;
    if (den) *den = g_cfg.widen_den;
}

// A negative value means no override. Zero is a real override that holds the margin at zero.
void gpu_ws_set_margin_override(int32_t value) { g_cfg.margin_override = value >= 0 ? value : -1; }

static int32_t clamp_guard(int32_t n) { return n < 0 ? 0 : (n > 256 ? 256 : n); }
void gpu_ws_set_cull_guard_pixels(int32_t n) { g_cfg.cull_guard_pixels = clamp_guard(n); }
void gpu_ws_set_activation_guard_pixels(int32_t n) { g_cfg.activation_guard_pixels = clamp_guard(n); }
int32_t gpu_ws_cull_guard_pixels(void) { return g_cfg.cull_guard_pixels; }

void gpu_ws_set_full_2d(int on) { g_cfg.full_2d = on != 0; }
void gpu_ws_set_auto_ui_in_place(int on) { g_cfg.auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { g_cfg.auto_ui_proportional = on != 0; }
void gpu_ws_set_clear_reveal(int on) { g_cfg.clear_reveal = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { g_cfg.gte_game_mode = on != 0; }
void gpu_ws_set_local_view_only(int on) { g_cfg.local_view_only = on != 0; }
void gpu_ws_set_local_view_scope(int on) { g_cfg.local_view_scope = on != 0; }
int gpu_ws_local_view_only(void) { return g_cfg.local_view_only; }

// Restarts the prepass state on each call, even when the setting does not change.
void gpu_ws_set_auto_ui_squash(int on) {
    g_cfg.auto_ui_squash = on != 0;
    g_cfg.prepass_count[0] = g_cfg.prepass_count[1] = 0;
    g_cfg.prepass_dense = 0;
    ++g_cfg.prepass_generation;
    g_cfg.prepass_last_rank = 0xFFFF;
    ws::prepass_reset();
    g_cfg.auto_ui_candidates = g_cfg.auto_ui_transforms = 0;
}

// PGXP runs if at least one user needs it, so this has to be called again when one of those inputs
// changes, as gpu_ws_set_precise_nclip does.
void gpu_pgxp_rederive_enable(void) {
    const bool texture = gpu_texture_correction_enabled && gpu_texture_correction_enabled() != 0;
    const bool geometry = gte_geometry_correction_enabled && gte_geometry_correction_enabled() != 0;
    const bool nw_projection = gpu_ws_native_wide_projection_correction(nullptr) != 0;
    ws::s_pgxp_wanted = (texture || geometry || g_cfg.precise_nclip || nw_projection) ? 1 : 0;
    pgxp_set_enabled(ws::s_pgxp_wanted);
}

int gpu_pgxp_wanted(void) { return ws::s_pgxp_wanted; }

void gpu_ws_set_precise_nclip(int on) {
    g_cfg.precise_nclip = on != 0;
    gpu_pgxp_rederive_enable();
}

int gpu_ws_precise_nclip_enabled(void) { return g_cfg.precise_nclip && psx_ws_x_margin() > 0 ? 1 : 0; }

// The order of the tests matters: being outside the local view beats even the override, and the
// override is returned as given, without the cull guard. Squash at 16:9 and width 320 gives (1 *
// 160 + 1) / 3 = 53 pixels plus the guard.
int32_t psx_ws_x_margin(void) {
    if (g_cfg.local_view_only && !g_cfg.local_view_scope) return 0;
    if (g_cfg.margin_override >= 0) return g_cfg.margin_override;
    if (g_cfg.mode == WS_MODE_NATIVE_WIDE && ws::wide_aspect()) {
        // A frame shown at 4:3 reveals nothing beside it: culling and every
        // widened comparison stay at the 4:3 picture (as squashed frames do).
        if (gpu_ws_present_native_43()) return 0;
        int32_t m = ws_nw_configured_offset();
        // An anchored view can slide by the full offset to one side, which then shows twice the
        // offset, so culling has to cover that much on both sides.
        if (g_cfg.manual_anchor || g_cfg.anchor_x_addr != 0) m *= 2;
        return m + g_cfg.cull_guard_pixels;
    }
    if (!ws::squashes() || gpu_ws_present_native_43()) return 0;
    int32_t width = 0;
    if (!ws_local_viewport_layout(nullptr, &width, nullptr, nullptr)) width = ws::timing_width();
    const int32_t half = width < 64 ? 160 : width / 2;
    const int32_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (den == 0) return g_cfg.cull_guard_pixels;
    return ((num - den) * half + den / 2) / den + g_cfg.cull_guard_pixels;
}

int32_t psx_ws_activation_margin(void) {
    const int32_t m = psx_ws_x_margin();
    // A zero margin stays zero: the activation guard is added only when something is widened.
    return m <= 0 ? 0 : m + g_cfg.activation_guard_pixels;
}

int32_t psx_ws_x_margin_320(void) { return ws::to_320(psx_ws_x_margin()); }

}  // extern "C"

namespace {
// The native-wide side offset of a display `w` pixels wide.
int32_t offset_for_width(int64_t w) {
    const int64_t n = g_cfg.aspect_num, d = g_cfg.aspect_den;
    // The placement asks several times a primitive: the last quotient is
    // kept with the width and aspect it came from.
    static thread_local int64_t s_w = -1, s_n = 0, s_d = 0;
    static thread_local int32_t s_offset = 0;
    if (w != s_w || n != s_n || d != s_d) {
        s_offset = static_cast<int32_t>(((3 * n - 4 * d) * w + 4 * d) / (8 * d));
        s_w = w, s_n = n, s_d = d;
    }
    return s_offset;
}

int32_t configured_offset_now() {
    int32_t offset = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &offset)) return offset;
    GpuDisplayInfo info{};
    ws::display_info(&info);
    return offset_for_width(info.width != 0 ? info.width : 320);
}
}  // namespace

extern "C" {

extern "C++" {
namespace ws {
// The width and the side offset a drawing command keeps, from one look at
// the local viewport and the display.
void fill_display_values() {
    int32_t w = 0, offset = 0;
    if (ws_local_viewport_layout(nullptr, &w, nullptr, &offset)) {
        g_memo.width = w;
        g_memo.offset = offset;
    } else {
        GpuDisplayInfo info{};
        display_info(&info);
        g_memo.width = info.width != 0 ? info.width : 320;
        g_memo.offset = g_cfg.mode == WS_MODE_NATIVE_WIDE && wide_aspect() ? offset_for_width(g_memo.width) : 0;
    }
    // Both flags are set together, so whichever value is asked for first, the other comes from the
    // same look at the display.
    g_memo.width_valid = g_memo.offset_valid = true;
}
}  // namespace ws
}  // extern "C++"

int32_t ws_nw_configured_offset(void) {
    // The mode is tested before the memo, because the offset stored from a local viewport does not
    // depend on the mode.
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || !ws::wide_aspect()) return 0;
    if (!ws::g_memo.open) return configured_offset_now();
    if (!ws::g_memo.offset_valid) ws::fill_display_values();
    return ws::g_memo.offset;
}

int32_t gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

int ws_native_wide_active(void) { return g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43() ? 1 : 0; }

int32_t ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

// At 320 wide with an offset of 53 this gives 320 + 106 = 426, unless a local viewport supplies
// its own present width.
int32_t ws_nw_present_width(void) {
    int32_t present = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &present, nullptr)) return present;
    return ws_disp_w() + ws_nw_extra();
}

int32_t draw_area_wide_x_margin(void) { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }

int32_t ws_disp_w(void) { return ws::reported_width(); }
int32_t gpu_ws_display_width(void) { return ws::reported_width(); }

int32_t ws_disp_x(void) {
    int32_t base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

// Installing an anchor also drops the manual anchor and bounds override and zeroes the view
// window, so nothing from the former anchor carries over. An anchor_frame of -1 means no view has
// been worked out yet.
void gpu_ws_set_view_anchor(uint32_t x_addr, uint32_t lo_addr, uint32_t hi_addr, uint32_t enable_addr) {
    g_cfg.anchor_x_addr = x_addr;
    g_cfg.anchor_lo_addr = lo_addr;
    g_cfg.anchor_hi_addr = hi_addr;
    g_cfg.anchor_enable_addr = enable_addr;
    g_cfg.manual_anchor = 0;
    g_cfg.bounds_override = 0;
    g_cfg.anchor_frame = -1;
    g_cfg.view_left = g_cfg.view_right = g_cfg.view_shift = g_cfg.view_trim_left = g_cfg.view_trim_right = 0;
    gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int on, int32_t lo, int32_t hi) {
    // A reversed range turns the override off, though its bounds are still stored.
    g_cfg.bounds_override = (on != 0 && hi >= lo) ? 1 : 0;
    g_cfg.bounds_lo = lo;
    g_cfg.bounds_hi = hi;
}

void gpu_ws_set_manual_view_anchor(int on, int32_t shift) {
    if (on) {
        const int32_t o = ws_nw_configured_offset();
        // Clamping to the offset keeps both sides at zero or more while their sum stays twice the
        // offset. With an offset of 53, a shift of 20 gives 73 left and 33 right; a shift of 80
        // becomes 53 and gives 106 and 0.
        if (shift < -o) shift = -o;
        if (shift > o) shift = o;
        // Set before ws_view_enabled is called below, which would otherwise ask for the guest
        // anchor addresses.
        g_cfg.manual_anchor = 1;
        g_cfg.view_left = o + shift;
        g_cfg.view_right = o - shift;
        g_cfg.view_shift = shift;
        g_cfg.view_trim_left = g_cfg.view_trim_right = 0;
        g_cfg.anchor_frame = static_cast<int32_t>(ws::now());
        gr_wide_set_view(ws_view_enabled(), shift, 0, 0);
        return;
    }
    const bool was_on = g_cfg.manual_anchor != 0;
    g_cfg.manual_anchor = 0;
    // The pushed view is cleared only if the manual anchor was on and no guest anchor is
    // configured to take over.
    if (was_on && g_cfg.anchor_x_addr == 0) {
        g_cfg.anchor_frame = -1;
        gr_wide_set_view(0, 0, 0, 0);
    }
}

int ws_view_enabled(void) {
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE) return 0;
    if (!g_cfg.manual_anchor && (g_cfg.anchor_x_addr == 0 || g_cfg.anchor_lo_addr == 0 || g_cfg.anchor_hi_addr == 0 ||
                                 g_cfg.anchor_enable_addr == 0))
        return 0;
    if (gpu_ws_present_native_43()) return 0;
    // The limit admits the 256, 320 and 368 modes and shuts out 512 and 640.
    return ws::reported_width() <= 384 ? 1 : 0;
}

void gpu_ws_get_view_window(int32_t out[5], int32_t* anchor_frame) {
    if (out) {
        out[0] = g_cfg.view_left;
        out[1] = g_cfg.view_right;
        out[2] = g_cfg.view_shift;
        out[3] = g_cfg.view_trim_left;
        out[4] = g_cfg.view_trim_right;
    }
    if (anchor_frame) *anchor_frame = g_cfg.anchor_frame;
}

// Pushes the wide size first, then picks the target by where the drawing area lies: the local
// viewport, the current display, then a recent display origin. If none fits, the wide target is
// disabled.
void ws_nw_sync_target(void) {
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43()) {
        // Every drawing-area command asks: with widescreen off, once is enough
        // until the next configuration.
        if (g_cfg.mode == WS_MODE_OFF && ws::s_off_pushed) return;
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        // Remembered for off mode only. Squash mode and native-wide frames shown at 4:3 push the
        // disable on each call.
        ws::s_off_pushed = g_cfg.mode == WS_MODE_OFF;
        return;
    }
    ws::s_off_pushed = false;
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    int32_t area[6] = {0, 0, 0, 0, 0, 0};
    gpu_get_draw_area(area);
    const int32_t left = area[0], top = area[1], right = area[2], bottom = area[3];
    GpuDisplayInfo info{};
    ws::display_info(&info);
    int32_t base = 0, w = 0;
    // The right edge of the drawing area is inclusive while base + w is exclusive, hence >= on one
    // side and < on the other. A partial overlap is enough.
    if (ws_local_viewport_layout(&base, &w, nullptr, nullptr) && info.height >= 1 && w >= 1 && right >= base &&
        left < base + w && bottom >= top) {
        gr_wide_set_target(base);
        return;
    }
    // With the local viewport enabled there is no fallback to the display: drawing outside that
    // viewport gets no wide target.
    if (ws::g_lv.lv_enabled) {
        gr_wide_disable_target();
        return;
    }
    if (!info.disabled && !info.depth24 && info.width >= 1 && info.height >= 1 && right >= info.display_x &&
        left < info.display_x + info.width && bottom >= info.display_y && top < info.display_y + info.height) {
        gr_wide_set_target(info.display_x);
        return;
    }
    // A drawing area off the current display that starts at a display
    // origin set recently (the other buffer of a double-buffered game)
    // draws into its own wide target.
    uint32_t origins[4] = {};
    const int32_t n = gpu_display_x_origins(origins);
    for (int32_t i = 0; i < n; ++i) {
        // Only an exact match with the left edge counts, since this area was not found to overlap
        // the display.
        if (static_cast<int32_t>(origins[i]) == left) {
            gr_wide_set_target(left);
            return;
        }
    }
    gr_wide_disable_target();
}

}  // extern "C"

// The configuration goes back to its defaults first, because later steps read it: the PGXP
// decision at the end has to see the default settings and not those of the previous session.
extern "C" void gpu_ws_reset(void) {
    g_cfg = ws::Config{};
    ws::g_lv = ws::Viewport{};
    gpu_ws_clear_sites();
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_session_start();
    gpu_ws_gameplay_reset();
    g_ws_bd_margin = 0;
    g_ws_bd_from_interp = 0;
    ws::backdrop_ring_reset();
    ws::s_off_pushed = false;
    ws::tags_reset();
    ws::prepass_clear_all();
    ws_view_reset();
    ws_bdx_reset();
    gpu_pgxp_rederive_enable();
}
