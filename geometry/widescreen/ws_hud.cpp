// HUD placement at draw time. In squash mode the presented picture is
// stretched by widen_num:widen_den, so HUD pieces are compressed about an
// anchor (a screen edge, the centre, or an anchor from a tag) to keep their
// shape. In native wide the picture is wider, so HUD pieces keep their size
// and move outwards by the side offset. The GPU's command execution passes
// decoded screen coordinates through these operations before it adds the
// drawing offset; they change the arrays in place.
#include <algorithm>
#include <cmath>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "geometry/widescreen/ws_prepass.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"

namespace ws {
namespace {

int32_t s_dup_pass = -1;  // the split-screen duplicate draw's pass (-1 none)

// The two modes' tests both fail on a frame shown at 4:3, so neither the squash nor the side shift
// touches it.
bool squash_active() { return squashes() && !present_43(); }
bool nw_active() { return g_cfg.mode == WS_MODE_NATIVE_WIDE && !present_43(); }

// The explicit anchor's ask, skipped where no anchor tag was stored (the
// ask's own first answer then, before it counts anything).
bool explicit_side(int32_t* side, int32_t* projected) {
    // The outputs are written only on success, which is why the callers initialise them.
    return g_tags.anchors_stored != 0 && ws_explicit_hud_anchor_ex(side, projected) != 0;
}

int32_t disp_h() {
    GpuDisplayInfo info{};
    display_info(&info);
    return info.height != 0 ? info.height : 240;
}

// v × den / num rounded to nearest, halves away from zero.
int32_t squash_delta(int32_t d) {
    const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (num <= 0) return d;
    const int64_t p = int64_t(d) * den;
    return static_cast<int32_t>(d < 0 ? (p - num / 2) / num : (p + num / 2) / num);
}
// With a widening of 4:3 and the right edge 320 as anchor, x = 300 becomes 320 - 15 = 305, and a
// piece touching the edge stays on it.
int32_t squash_about(int32_t x, int32_t a) { return a + squash_delta(x - a); }
int32_t squashed_width(int32_t w) {
    const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (num <= 0) return w;
    return std::max<int32_t>(1, static_cast<int32_t>((int64_t(w) * den + num / 2) / num));
}
int32_t round_away(double v) { return static_cast<int32_t>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// The thirds rule on [x, x + w] relative to the display origin: 0, W/2 or W.
int32_t thirds_anchor(int32_t x, int32_t w) {
    // The result is relative to the display origin; a caller that needs a screen coordinate adds
    // the origin back.
    const int32_t W = reported_width();
    return ws_ui_anchor_for_bounds(x - ws_disp_x(), w, W);
}

// True only when the item must also shrink as a whole; at a size of 1.0 the integer squash is used
// instead.
bool item_scale(double* s) {
    *s = ws_auto_ui_size();
    return *s < 1.0;
}

bool full_screen_box(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    const int32_t xo = ws_disp_x(), W = reported_width();
    return x0 <= xo && x1 >= xo + W && y0 <= 0 && y1 >= disp_h();
}

// Steps 3 and 4 of the vertex-list placement for an item.
void place_vertices(const WsUiItem* it, int32_t* xs, int32_t* ys, int n) {
    double s = 1.0;
    const bool scaled = item_scale(&s);
    const int32_t delta = ws_shared_ui_delta();
    for (int i = 0; i < n; ++i) {
        const int32_t d = xs[i] - it->anchor;
        // Size and squash are multiplied before the single rounding, so the error does not build
        // up. With a widening of 2:1 the size is about 0.816, and a distance of 100 becomes 41
        // across and 82 down.
        const int32_t q = scaled ? round_away(s * d * g_cfg.widen_den / g_cfg.widen_num) : squash_delta(d);
        xs[i] = it->anchor + q + delta;
        // Heights change only for a proportionally shrunk item; a plain squash is horizontal.
        // Callers may pass no ys.
        if (scaled && ys) ys[i] = it->y_anchor + round_away(s * (ys[i] - it->y_anchor));
    }
    ++g_cfg.auto_ui_transforms;
}

bool explicit_anchor_present() {
    int32_t side = 0, projected = 0;
    return explicit_side(&side, &projected);
}

// Step 1 of every placement: a projection or explicit anchor.
bool apply_projection_anchor(int32_t* xs, int n) {
    int32_t a = 0, projected = 0;
    if (!ws_projection_hud_anchor_ex(&a, &projected)) return false;
    // A projected piece moves as a rigid whole, keeping the distances between its vertices, while
    // any other piece is compressed about the screen position of its anchor.
    if (projected) {
        const int32_t shift = ws_projected_hud_shift(a);
        for (int i = 0; i < n; ++i) xs[i] += shift;
    } else {
        for (int i = 0; i < n; ++i) xs[i] = squash_about(xs[i], a);
    }
    return true;
}

}  // namespace

// The side shift of a piece [x, x + w] of a widened native-wide frame whose
// side offset `o` is positive.
int32_t nw_hud_shift_by(int32_t x, int32_t w, int32_t o) {
    // A tagged side outranks everything below: the offset is multiplied by the role, so its sign
    // gives the direction.
    const int32_t role = ws_tagged_hud_side();
    if (role != 0) {
        int32_t shift = o * role;
        if (ws_view_enabled()) {
            int32_t view[5] = {};
            int32_t frame = -1;
            gpu_ws_get_view_window(view, &frame);
            const uint32_t age = now() - static_cast<uint32_t>(frame);
            // The view's own shift is taken out, provided the window dates from this frame or the
            // one before; an older window is ignored.
            if (frame >= 0 && age <= 1u) shift -= view[2];
        }
        return shift;
    }
    int32_t side = 0, projected = 0;
    // An explicit anchor settles the matter even for side 0, where the piece stays in the centre.
    if (explicit_side(&side, &projected)) return side < 0 ? -o : (side > 0 ? o : 0);
    // Drops the top three address bits, so mirrored addresses compare equal: 0x80012340 becomes
    // 0x00012340. An empty range, with low not below high, matches nothing.
    const uint32_t src = g_cmd.source & 0x1FFFFFFFu;
    const bool in_left_range = has_source() && g_tag_opts.left_hud_lo < g_tag_opts.left_hud_hi &&
                               src >= g_tag_opts.left_hud_lo && src < g_tag_opts.left_hud_hi;
    // Without the corner option only pieces drawn from the configured source range go on to the
    // thirds rule.
    if (!in_left_range && !g_tag_opts.nw_hud_corners) return 0;
    if (g_cfg.sprite_anchor_addr != 0 && !g_tag_opts.nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    const int32_t a = thirds_anchor(x, w), W = reported_width();
    // With W = 320 and an offset of 40, a left-anchored piece moves by -40, a right-anchored one
    // by 40 and a centred one not at all.
    return a == 0 ? -o : (a == W ? o : 0);
}

}  // namespace ws

using namespace ws;

extern "C" {

void ws_set_duplicate_pass(int32_t pass) { s_dup_pass = pass; }

// Answers 1 and writes the outputs only when an anchor is found. The source must be word-aligned
// and the command 1 to 12 words long.
int ws_explicit_hud_anchor_ex(int32_t* out_side, int32_t* out_projected) {
    if (!has_source() || (g_cmd.source & 3u) != 0 || g_cmd.count < 1 || g_cmd.count > 12) return 0;
    if (g_tags.anchors_stored == 0) return 0;  // no anchor tag to find (the lookup's answer 0)
    // The placement asks this several times for one primitive: the answer
    // for the command is kept until the command or the tag tables change
    // (the statistics still count every ask).
    static struct {
        // Starts false, so an all-zero first key cannot match the empty memo.
        bool valid;
        uint32_t serial, generation, frame;
        int32_t r, side, projected;
    } memo{};
    const uint32_t frame = now();
    int32_t r = 0, side = 0, projected = 0;
    if (memo.valid && memo.serial == g_cmd.serial && memo.generation == g_tags_generation && memo.frame == frame) {
        r = memo.r, side = memo.side, projected = memo.projected;
    } else {
        const uint32_t phys = g_cmd.source & 0x1FFFFFFCu;
        // The whole packet must lie in guest RAM or in memory registered for mod DMA. Otherwise r
        // stays 0, and that failure is remembered as well.
        if (phys + 4u * uint32_t(g_cmd.count) <= g_psx_ram_size ||
            psx_mod_gpu_dma_memory_contains(g_cmd.source, 4u * uint32_t(g_cmd.count)))
            r = ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, psx_gpu_packet_key(g_cmd.source), g_cmd.count,
                                               frame, &side, &projected);
        memo = {true, g_cmd.serial, g_tags_generation, frame, r, side, projected};
    }
    if (r == 1) {
        ++g_hud_stats[2];
        // Puts the frame of the latest hit in the upper half of the counter word and preserves the
        // lower half.
        g_hud_stats[5] = (g_hud_stats[5] & 0xFFFFFFFFull) | (uint64_t(now()) << 32);
        if (out_side) *out_side = side;
        if (out_projected) *out_projected = projected;
        return 1;
    }
    // Results -1 and -2 are counted apart, but to the caller both mean "no anchor".
    if (r == -1) ++g_hud_stats[3];
    if (r == -2) ++g_hud_stats[4];
    return 0;
}

int ws_projection_hud_anchor_ex(int32_t* out_x, int32_t* out_projected) {
    if (!squash_active()) return 0;
    int32_t side = 0, projected = 0;
    if (!ws_explicit_hud_anchor_ex(&side, &projected)) return 0;
    const int32_t W = reported_width();
    // Turns the side into a screen coordinate: with W = 320 and the origin at 0, a negative side
    // gives 0, zero gives 160 and a positive side 320.
    if (out_x) *out_x = ws_disp_x() + (side < 0 ? 0 : (side == 0 ? W / 2 : W));
    if (out_projected) *out_projected = projected;
    return 1;
}

// The distance that a squash about the centre would pull the anchor inwards, used to push the
// piece back out. At 4:3 with W = 320, the left edge gives -160 - (0 - 120) = -40, the right edge
// 40 and the centre 0.
int32_t ws_projected_hud_shift(int32_t a) {
    const int32_t c = ws_disp_x() + reported_width() / 2;
    return (a - c) - (squash_delta(a) - squash_delta(c));
}

int ws_tagged_anchor(int32_t* out_x) {
    // An explicit anchor outranks the tag's own, so such a primitive is refused here.
    if (!squash_active() || !has_source() || explicit_anchor_present()) return 0;
    const WsScreenTag* t = tagged_entry();
    if (!t) return 0;
    if (out_x) *out_x = t->anchor;
    return 1;
}

const WsUiItem* ws_auto_ui_item(void) {
    if (!g_cfg.auto_ui_squash || !squash_active() || !has_source()) return nullptr;
    const uint32_t key = psx_gpu_packet_key(g_cmd.source);
    const WsUiItem* it = prepass_item_for(key);
    if (!it) return nullptr;
    // The prepass saw the packet earlier than it is drawn. The item is used only if length and
    // digest still match the current content; otherwise it is invalidated and the piece stays
    // unplaced.
    if (it->digest.word_count == uint64_t(g_cmd.count) && digest_matches_current(it->digest)) {
        ++g_cfg.auto_ui_candidates;
        return it;
    }
    prepass_invalidate(1, key);
    return nullptr;
}

// Answers 1 for a split-centred item drawn while both halves are in use; such an item is a
// candidate for one draw per half.
int ws_auto_ui_double_draw(uint32_t op) {
    const bool rect = op >= 0x60 && op <= 0x7F, quad = op >= 0x28 && op <= 0x3F && (op & 8);
    if (!(rect || quad) || !g_cfg.auto_ui_squash || g_cfg.mode == WS_MODE_NATIVE_WIDE) return 0;
    // Starting at 255 makes the test below refuse unless the call supplies small idle values for
    // both halves.
    uint8_t left = 255, right = 255;
    gpu_split_idle(&left, &right);
    if (left > 8 || right > 8) return 0;
    // With no gate values configured this check is skipped; otherwise the guest word must equal
    // one of at most 16 values.
    if (g_lv.split_gate_count > 0) {
        const uint32_t v = read_guest_word(g_lv.split_gate_addr);
        bool match = false;
        for (int32_t i = 0; i < g_lv.split_gate_count && i < 16; ++i) match |= g_lv.split_gate_values[i] == v;
        if (!match) return 0;
    }
    if (psx_ws_prim_is_tagged()) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    return it && it->split_centred ? 1 : 0;
}

double ws_auto_ui_size(void) {
    if (!g_cfg.auto_ui_proportional || g_cfg.mode == WS_MODE_NATIVE_WIDE || g_cfg.widen_num <= 0) return 1.0;
    // Compares the widening with 4:3. At exactly 4:3 the ratio is 1 and items keep full size; at
    // 2:1 it is 2/3, whose square root gives about 0.816. The root spreads only part of the
    // further reduction over both axes.
    const double r = double(g_cfg.widen_den) * 4.0 / 3.0 / double(g_cfg.widen_num);
    return r >= 1.0 ? 1.0 : std::sqrt(r);
}

int32_t ws_ui_x(int32_t x, int32_t a, double s) {
    if (s < 1.0) return a + round_away(s * double(x - a) * g_cfg.widen_den / g_cfg.widen_num);
    return squash_about(x, a);
}

// Moves a centred item to the middle of the half being drawn: with W = 320, pass 0 gives 80 - 160
// = -80 and a nonzero pass 240 - 160 = 80. A negative pass means no duplicate draw.
int32_t ws_shared_ui_delta(void) {
    if (s_dup_pass < 0) return 0;
    const int32_t W = reported_width();
    return (s_dup_pass ? 3 * W : W) / 4 - W / 2;
}

// Accepts the four corners in any vertex order but refuses quads without width or height.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    if (x0 == x1 || y0 == y1) return 0;
    bool seen[4] = {};
    for (int i = 0; i < 4; ++i) {
        int corner = -1;
        if (xs[i] == x0 && ys[i] == y0) corner = 0;
        else if (xs[i] == x1 && ys[i] == y0) corner = 1;
        else if (xs[i] == x0 && ys[i] == y1) corner = 2;
        else if (xs[i] == x1 && ys[i] == y1) corner = 3;
        // A vertex off the corners, or two on the same corner, means the shape is not a full
        // rectangle.
        if (corner < 0 || seen[corner]) return 0;
        seen[corner] = true;
    }
    return 1;
}

// Returns 1 when a placement was applied. The order matters: an anchor comes before the automatic
// item, and tagged primitives are left to their own placement.
int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n) {
    if (!xs || n <= 0) return 0;
    if (apply_projection_anchor(xs, n)) return 1;
    // In native wide an explicit anchor is served by the later side shift, so the item placement
    // must not move the piece as well.
    if (nw_active() && explicit_anchor_present()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    place_vertices(it, xs, ys, n);
    return 1;
}

int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]) {
    if (!xs || !ys) return 0;
    if (apply_projection_anchor(xs, 4)) return 1;
    if (nw_active() && explicit_anchor_present()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    // Other shapes skip the size limits below, which are meant for rectangles.
    if (!ws_axis_aligned_quad(xs, ys)) return ws_auto_ui_transform_part(xs, ys, 4);
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    if (full_screen_box(x0, x1, y0, y1)) return 0;
    // Must be narrow or low to count as HUD: on a 320 by 240 display, 200 by 50 passes because 50
    // is within 60, while 200 by 100 does not.
    if (!(x1 - x0 <= reported_width() / 2 || y1 - y0 <= disp_h() / 4)) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    place_vertices(it, xs, ys, 4);
    return 1;
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (!x || !y || !w || !h || *w <= 0) return 0;
    int32_t a = 0, projected = 0;
    if (ws_projection_hud_anchor_ex(&a, &projected)) {
        if (projected) {
            *x += ws_projected_hud_shift(a);
        } else {
            *x = squash_about(*x, a);
            *w = squashed_width(*w);
        }
        return 1;
    }
    if (nw_active() && explicit_anchor_present()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    const int32_t xo = ws_disp_x(), W = reported_width(), H = disp_h();
    if (*x <= xo && *x + *w >= xo + W && *y <= 0 && *y + *h >= H) return 0;
    if (*w > W / 2 && *h > H / 4) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    double s = 1.0;
    const int32_t delta = ws_shared_ui_delta();
    if (!item_scale(&s)) {
        *x = squash_about(*x, it->anchor) + delta;
        *w = squashed_width(*w);
    } else {
        // Both edges are placed separately and the width is their difference, so neighbouring
        // pieces that share an edge still meet after rounding.
        const int32_t x0 = ws_ui_x(*x, it->anchor, s), x1 = ws_ui_x(*x + *w, it->anchor, s);
        const int32_t Y = it->y_anchor;
        const int32_t y0 = Y + round_away(s * (*y - Y));
        const int32_t y1 = Y + round_away(s * (*y + *h - Y));
        *x = delta + x0;
        *w = std::max(1, x1 - x0);
        *y = y0;
        *h = std::max(1, y1 - y0);
    }
    ++g_cfg.auto_ui_transforms;
    return 1;
}

// Returns the new width, or 0 when the sprite stays as it is; x and y are changed in place.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t h) {
    if (!x || !y || !squash_active()) return 0;
    int32_t a = 0;
    if (ws_tagged_anchor(&a)) {
        *x = squash_about(*x, a);
        return squashed_width(size);
    }
    int32_t w = size, hh = h;
    if (ws_auto_ui_transform_rect(x, y, &w, &hh)) return w;
    // The thirds rule is the last resort, for sprites with neither tag nor item, and applies only
    // with its option on.
    if (!g_cfg.hud_sprt_squash) return 0;
    a = ws_disp_x() + thirds_anchor(*x, size);
    *x = squash_about(*x, a);
    return squashed_width(size);
}

int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
    if (!nw_active()) return 0;
    const int32_t o = nw_offset();
    if (o <= 0) return 0;
    return ws::nw_hud_shift_by(x, w, o);
}

// Shifts a vertex list as one piece, so its shape is unchanged.
void ws_nw_hud_shift_vertices(int32_t* xs, int n) {
    if (!xs || n <= 0) return;
    // Nothing shifts outside a widened native-wide frame (the piece's own
    // shift is 0 there too).
    if (!nw_active()) return;
    const int32_t o = nw_offset();
    int32_t side = 0, projected = 0;
    // An explicit left or right anchor is served before the sprite-anchor test below, which would
    // otherwise end the shift.
    if (explicit_side(&side, &projected) && side != 0) {
        if (o > 0)
            for (int i = 0; i < n; ++i) xs[i] += side < 0 ? -o : o;
        return;
    }
    if (g_cfg.sprite_anchor_addr != 0 || o <= 0) return;
    // The thirds rule needs the extent of the whole piece; judging each vertex alone could send
    // its ends in different directions.
    int32_t x0 = xs[0], x1 = xs[0];
    for (int i = 1; i < n; ++i) x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
    const int32_t shift = ws::nw_hud_shift_by(x0, x1 - x0, o);
    if (shift == 0) return;
    for (int i = 0; i < n; ++i) xs[i] += shift;
}

}  // extern "C"
