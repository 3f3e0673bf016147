// The GPU command execution's one entry into the draw-time placement: the
// order in which a decoded command's screen coordinates pass through the HUD
// placement, per command family. It runs after the command's own rejection
// tests and before the drawing offset is added.
#include <algorithm>
#include <cmath>

#include "core/bus/mod_memory.h"
#include "geometry/widescreen/ws_prepass.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"

using namespace ws;

namespace {

// Squashes x about the anchor a, rounding halves away from it so that both sides stay symmetric.
// With a widening of 4:3 and a = 160, x = 10 gives (-450 - 2) / 4 = -113, so 47, and x = 310 gives
// 273.
int32_t squash_x(int32_t x, int32_t a) {
    const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (num <= 0) return x;
    const int64_t p = int64_t(x - a) * den;
    return a + static_cast<int32_t>(x < a ? (p - num / 2) / num : (p + num / 2) / num);
}
// Rounds to nearest but never below 1, so a thin piece cannot vanish. At 4:3 a width of 10 becomes
// (30 + 2) / 4 = 8.
int32_t squash_w(int32_t w) {
    const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (num <= 0) return w;
    const int32_t r = static_cast<int32_t>((int64_t(w) * den + num / 2) / num);
    return r < 1 ? 1 : r;
}

// Division to nearest, halves away from zero: -7 / 2 gives -4 and 7 / 2 gives 4. A zero divisor
// yields 0.
int32_t round_div(int64_t p, int64_t d) {
    if (d == 0) return 0;
    // The half-divisor bias below assumes a positive d, so a negative divisor moves its sign to p
    // first.
    if (d < 0) {
        p = -p;
        d = -d;
    }
    return static_cast<int32_t>(p < 0 ? (p - d / 2) / d : (p + d / 2) / d);
}
// A reported height of 0 is taken as 240, so the full-screen tests never compare against an empty
// display.
int32_t disp_h() {
    GpuDisplayInfo info{};
    display_info(&info);
    return info.height != 0 ? info.height : 240;
}
bool nw_widened() { return g_cfg.mode == WS_MODE_NATIVE_WIDE && !present_43(); }

}  // namespace

extern "C" {

// Squashes a quad that carries a screen tag and returns the tag, or null with xs untouched. The
// pointer serves as a "was placed" flag.
const void* ws_screen_transform_quad(int32_t xs[4]) {
    const WsScreenTag* t = screen_tag();
    if (!t || !squashes() || present_43()) return nullptr;
    // Each source edge is squashed towards its own destination edge, then the x values are mapped
    // linearly onto that span. At 4:3, source 0..320 and destination 40..280 give c = 40 - 30 = 10
    // and e = 280 + 30 = 310, so x = 0 lands on 10 and x = 160 stays. The strict comparison also
    // keeps the divisor S above 0; an empty source span uses the plain anchor instead.
    if (t->src_x0 < t->src_x1) {
        const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
        const int32_t c = t->dst_x0 + round_div(int64_t(t->src_x0 - t->dst_x0) * den, num);
        const int32_t e = t->dst_x1 + round_div(int64_t(t->src_x1 - t->dst_x1) * den, num);
        const int64_t L = e - c, S = t->src_x1 - t->src_x0;
        for (int i = 0; i < 4; ++i) xs[i] = c + round_div(int64_t(xs[i] - t->src_x0) * L, S);
    } else {
        for (int i = 0; i < 4; ++i) xs[i] = squash_x(xs[i], t->anchor);
    }
    return t;
}

// Returns 1 when the quad is claimed as a radial mask, which makes the caller skip the HUD
// placement, and 0 when the quad should go on through it.
int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]) {
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || present_43() || psx_ws_x_margin() <= 0 || !has_source())
        return 0;
    const float scale = ws_radial_mask_scale(psx_gpu_packet_key(g_cmd.source), now());
    if (scale == 0.0f) return 0;
    const int32_t W = reported_width();
    GpuDisplayInfo info{};
    display_info(&info);
    // A mask whose scale or display size is out of range is still claimed but keeps its
    // coordinates, so no later step moves it as a HUD piece.
    if (W <= 0 || info.height < 0 || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return 1;
    const double cx = W / 2.0, cy = (info.height != 0 ? info.height : 240) / 2.0;
    const auto r = [](double v) { return static_cast<int32_t>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); };
    // Scales about the display centre: with W = 320 and a scale of 1.5, x = 0 becomes 160 - 240 =
    // -80 and x = 320 becomes 400.
    for (int i = 0; i < 4; ++i) {
        xs[i] = r(cx + (xs[i] - cx) * scale);
        ys[i] = r(cy + (ys[i] - cy) * scale);
    }
    return 1;
}

// Widens a rectangle that covers the whole display by the side offset at each end; y and h stay.
// Returns the offset used, or 0 when nothing changed. With an offset of 40, x = 0 and w = 320
// become -40 and 400.
int32_t ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (!x || !y || !w || !h || !nw_widened()) return 0;
    const int32_t x0 = ws_disp_x(), W = reported_width(), H = disp_h();
    if (!(*x <= x0 && *x + *w >= x0 + W && *y <= 0 && *y + *h >= H)) return 0;
    const int32_t o = nw_offset();
    if (o <= 0) return 0;
    *x -= o;
    *w += 2 * o;
    return o;
}

// Stretches a quad that nearly fills the display so that it also covers the side areas of a
// native-wide frame. All tests run before the first write, so a refused quad is left whole.
void ws_nw_backdrop_stretch_quad(int32_t xs[4], int32_t ys[4]) {
    if (!g_tag_opts.nw_backdrop || !nw_widened()) return;
    const int32_t o = nw_offset();
    if (o < 1) return;
    int32_t side = 0, projected = 0;
    // A quad with an explicit HUD anchor is left for the HUD shift, which would otherwise move an
    // already stretched shape.
    if (g_tags.anchors_stored != 0 && ws_explicit_hud_anchor_ex(&side, &projected)) return;
    const int32_t X0 = ws_disp_x(), W = reported_width();
    if (W <= 0) return;
    const int32_t A = *std::min_element(xs, xs + 4), E = *std::max_element(xs, xs + 4);
    const int32_t B = *std::min_element(ys, ys + 4), C = *std::max_element(ys, ys + 4);
    // The quad must come within 24 units of both display sides and be at least 64 high.
    if (!(A <= X0 + 24 && E >= X0 + W - 24 && C - B > 63)) return;
    for (int i = 0; i < 4; ++i) {
        // Every vertex must lie within 24 units of a horizontal and of a vertical extreme, so
        // slightly bent rectangles pass and slanted shapes do not.
        if (!(xs[i] - A <= 24 || E - xs[i] <= 24) || !(ys[i] - B <= 24 || C - ys[i] <= 24)) return;
    }
    // With W = 320, an offset of 40 and a display origin of 0, x = 0 becomes 160 - 200 = -40 and x
    // = 320 becomes 360.
    const int32_t cx = X0 + W / 2;
    for (int i = 0; i < 4; ++i) xs[i] = cx + round_div(int64_t(xs[i] - cx) * (W + 2 * o), W);
}

}  // extern "C"

namespace {

// The tests run in opcode order and each branch returns, so the upper bounds alone select a
// family: after lines and triangles have left, only opcodes with bit 0x08 set reach the quad
// branches, which read four entries.
void place_vertices(uint32_t op, int32_t* xs, int32_t* ys, int n) {
    if (op >= 0x40 && op <= 0x5F) {
        ws_nw_hud_shift_vertices(xs, n);
        return;
    }
    if ((op & 0x08) == 0) {  // triangles
        ws_auto_ui_transform_part(xs, ys, 3);
        ws_nw_hud_shift_vertices(xs, 3);
        return;
    }
    if (op <= 0x2B) {  // flat quads: masks, fades, screen tags, backdrops
        const bool radial = ws_nw_radial_mask_transform(xs, ys) != 0;
        // Screen masks and radial masks skip the HUD item placement, the backdrop stretch and the
        // side shift, but a screen mask can still be widened as a full-screen rectangle below.
        const bool masked = !radial && ws_is_screen_mask();
        if (!radial && !masked) ws_auto_ui_transform_quad(xs, ys);
        ws_screen_transform_quad(xs);
        if (ws_axis_aligned_quad(xs, ys)) {
            int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
            int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
            int32_t w = x1 - x0, h = y1 - y0;
            if (ws_expand_fullscreen_rect(&x0, &y0, &w, &h) > 0) {
                // An axis-aligned quad has just two x values, so each vertex is on the old right
                // edge or on the left one. x1 still holds the old right edge here, while x0 and w
                // are already the widened ones.
                for (int i = 0; i < 4; ++i) xs[i] = xs[i] == x1 ? x0 + w : x0;
                return;
            }
        }
        if (!radial && !masked) {
            ws_nw_backdrop_stretch_quad(xs, ys);
            ws_nw_hud_shift_vertices(xs, 4);
        }
        return;
    }
    if (op <= 0x2F) {  // textured quads
        // The tag's anchor is refused for a primitive with an explicit anchor; that one is
        // squashed by the item placement in the next step, so the two anchors are not both
        // applied.
        int32_t a = 0;
        if (ws_tagged_anchor(&a))
            for (int i = 0; i < 4; ++i) xs[i] = squash_x(xs[i], a);
        ws_auto_ui_transform_quad(xs, ys);
        ws_nw_backdrop_stretch_quad(xs, ys);
        ws_nw_hud_shift_vertices(xs, 4);
        return;
    }
    if (op <= 0x3B) {  // shaded quads
        if (ws_nw_radial_mask_transform(xs, ys)) return;
        ws_screen_transform_quad(xs);
        ws_auto_ui_transform_quad(xs, ys);
        ws_nw_backdrop_stretch_quad(xs, ys);
        ws_nw_hud_shift_vertices(xs, 4);
        return;
    }
    ws_screen_transform_quad(xs);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
}

// Keeps the incoming values to report at the end whether anything moved: 1 for a change, 0 for
// none.
int place_rect(uint32_t op, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    const int32_t x0 = *x, w0 = *w, y0 = *y, h0 = *h;
    const bool squash_on = squashes() && !present_43();
    if (op >= 0x68) {
        // The side shift judges the sprite by its original size, so the size is kept before the
        // squash can replace *w.
        const int32_t size = *w;
        const int32_t nw = ws_sprt_fixed_transform(x, y, size, *h);
        // 0 means that no placement applied, and then the decoded width must stay.
        if (nw > 0) *w = nw;
        *x += ws_nw_hud_shift(*x, size);
    } else {
        if (op < 0x64 && ws_expand_fullscreen_rect(x, y, w, h) > 0) return 1;
        if (squash_on && *w > 0) {
            int32_t a = 0;
            // Flat rectangles look for a screen tag and textured ones for a tagged anchor; what
            // has neither falls through to the automatic item placement.
            const WsScreenTag* t = op < 0x64 ? screen_tag() : nullptr;
            if (t) {
                *x = squash_x(*x, t->anchor);
                *w = squash_w(*w);
            } else if (op >= 0x64 && ws_tagged_anchor(&a)) {
                *x = squash_x(*x, a);
                *w = squash_w(*w);
            } else {
                ws_auto_ui_transform_rect(x, y, w, h);
            }
        }
        *x += ws_nw_hud_shift(*x, *w);
    }
    return (*x != x0 || *w != w0 || *y != y0 || *h != h0) ? 1 : 0;
}

}  // namespace

extern "C" {

// Nothing the placement does changes the evidence of the 4:3 decision, so
// it is made once for the primitive (see CommandMemo); inside the GPU's
// command execution it is already kept for the whole command.
void ws_draw_place_vertices(uint32_t op, int32_t* xs, int32_t* ys, int n) {
    if (g_cfg.mode == WS_MODE_OFF || !xs || !ys || n <= 0) return;
    const bool kept = g_memo.placing;
    // -1 means "not asked yet". Without this reset the answer left by an earlier primitive would
    // be reused.
    if (!kept) g_memo.placing = true, g_memo.native43 = -1;
    place_vertices(op, xs, ys, n);
    if (!kept) g_memo.placing = false;
}

int ws_draw_place_rect(uint32_t op, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (g_cfg.mode == WS_MODE_OFF || !x || !y || !w || !h) return 0;
    const bool kept = g_memo.placing;
    if (!kept) g_memo.placing = true, g_memo.native43 = -1;
    const int r = place_rect(op, x, y, w, h);
    // Closes only a memo opened here; one opened by the caller stays valid for the rest of its
    // command.
    if (!kept) g_memo.placing = false;
    return r;
}

}  // extern "C"
