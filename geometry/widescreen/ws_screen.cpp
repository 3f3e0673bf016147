// Screen-space operations of the wide picture that the GPU command execution
// applies per command: the extent of a primitive, the margin bars of a
// screen mask, the margin copies of repeat rectangles, the tiles of a tiled
// strip, the spans of a feedback rectangle, and the backdrop coverage grid
// that decides whether a 2D backdrop really fills the widened screen.
#include <algorithm>
#include <cstring>

#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "geometry/ws_backdrop.h"
#include "gpu/gpu_device.h"

using namespace ws;

namespace {

// Each draw command goes through ws_note_draw_command, which feeds two per-frame records: s_off
// counts polygons far outside the screen, and s_bdx marks rectangles on a coverage grid. The grid
// fills until a draw command of another kind, or the next frame, has it evaluated. Its verdicts
// outlive the frame, and ws_bdx_veto_active reads them. The other functions are geometry worked
// out from arguments, the current command or the display settings, and keep nothing between calls.
WsBdx s_bdx;
// Covers s_bdx alone; the counts in s_off are neither saved nor restored with it.
WsBdx s_bdx_checkpoint;

// Polygons reaching well past the screen's sides, per frame: gameplay
// evidence for 3D games that leave the GTE to compiled code.
struct Offscreen {
    // frame is the frame that count belongs to, marked_frame the last one in which count reached
    // 4.
    uint32_t frame = 0xFFFFFFFFu, marked_frame = 0xFFFFFFFFu;
    uint32_t count = 0, previous = 0;
};
Offscreen s_off;

// Division truncates towards zero, which already rounds a negative quotient up, so only the other
// branch adds b - 1: 57 over 8 gives 8, -57 over 8 gives -7.
int32_t ceil_div(int64_t a, int64_t b) {
    // b > 0
    return static_cast<int32_t>(a >= 0 ? (a + b - 1) / b : -((-a) / b));
}
// Also needs b > 0. Here the negative branch adds b - 1, so -1 over 8 gives -1 and not 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t disp_height() {
    GpuDisplayInfo info{};
    display_info(&info);
    return info.height != 0 ? info.height : 240;
}

bool textured_rect_opcode(uint32_t op) { return op >= 0x60 && op <= 0x7F && (op & 4); }

}  // namespace

extern "C" {

int ws_screen_tag_info(int32_t* anchor, int32_t* tile_stride, int32_t* tile_width) {
    if (!squashes() || gpu_ws_present_native_43()) return 0;
    const WsScreenTag* t = screen_tag();
    if (!t) return 0;
    if (anchor) *anchor = t->anchor;
    if (tile_stride) *tile_stride = t->tile_stride;
    if (tile_width) *tile_width = t->tile_width;
    return 1;
}

// Words beyond the command's count are skipped. If no vertex is read, the results stay at 0x7FFF
// and -0x8000, a minimum above the maximum.
void prim_sx_extent(uint32_t op, int32_t* out_min, int32_t* out_max) {
    int32_t mn = 0x7FFF, mx = -0x8000;
    const bool narrow = vertex_x_narrow();
    const auto take = [&](int idx) {
        if (idx >= g_cmd.count) return;
        const uint32_t word = cmd_word(idx);
        // The two shifts sign-extend the low 11 bits, so 0x7FF reads as -1.
        const int32_t x = narrow ? static_cast<int32_t>(word << 21) >> 21 : ws_vertex_x(word);
        mn = std::min(mn, x);
        mx = std::max(mx, x);
    };
    if (op >= 0x20 && op <= 0x3F) {
        // A vertex takes a position word, one more if textured and one more if shaded. Opcode
        // 0x3C, a shaded textured quad, has stride 3 and its positions in words 1, 4, 7 and 10.
        const int stride = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
        const int n = (op & 8) ? 4 : 3;
        for (int i = 0; i < n; ++i) take(1 + i * stride);
    } else {
        // Other primitives are judged by their first position alone, so min equals max and a
        // rectangle's width is not included.
        take(1);
    }
    if (out_min) *out_min = mn;
    if (out_max) *out_max = mx;
}

// Corners come as top left, top right, bottom left, bottom right. Each bar is written as x, y,
// width, height, and the result is the number of bars written.
int ws_screen_mask_bars(const int32_t xs[4], const int32_t ys[4], int32_t W, int32_t H, int32_t m,
                        int32_t out[2][4]) {
    if (!xs || !ys || !out || m <= 0) return 0;
    if (H == 0) H = 240;
    int n = 0;
    const auto bar = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        if (w <= 0 || h <= 0) return;
        out[n][0] = x;
        out[n][1] = y;
        out[n][2] = w;
        out[n][3] = h;
        ++n;
    };
    const bool aligned = xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
    if (!aligned) return 0;
    const int32_t top = ys[0], bottom = ys[2], x0 = xs[0], x1 = xs[1];
    // A band across the whole width that touches just one of the top and bottom edges is carried
    // on into both margins. With x0 = -10, x1 = W = 320 and m = 53, the left bar starts at -53 and
    // is 43 wide, the right one starts at 320 and is 53 wide.
    if (top < bottom && x0 <= 0 && x1 >= W && ((top <= 0) != (bottom >= H))) {
        if (x0 > -m) bar(-m, top, x0 + m, bottom - top);
        if (x1 < W + m) bar(x1, top, W + m - x1, bottom - top);
        return n;
    }
    if (top == 0 && bottom == H) {
        if (x0 <= 0 && x0 > -m && x0 < x1)
            bar(-m, 0, x0 + m, H);
        else if (x1 >= W && x1 < W + m && x0 < x1)
            bar(x1, 0, W + m - x1, H);
    }
    return n;
}

// Returns the number of pieces, or -1 for a refusal, which leaves out untouched. The count can
// exceed capacity; only the pieces that fit are then written.
int32_t ws_repeat_rect_pieces(int32_t x, int32_t w, int32_t u, int32_t period, int32_t left, int32_t W, int32_t m,
                              WsRectPiece* out, int32_t capacity) {
    if (m < 1 || m > 2048 || W < 1 || left < 0 || left > 1023 || W - 1 > 1023) return -1;
    if (x < -8192 || x > 8192 || w < 1 || w > 256 || u < 0 || u + w > 256) return -1;
    if (period < 1 || period > 4096) return -1;
    // First every piece is counted; only a repeat that fits is drawn.
    const int32_t margins[2][2] = {{left - m, left}, {left + W, left + W + m}};
    int32_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (count > 128) return -1;
            count = 0;
        }
        for (const auto& mg : margins) {
            // Copies at x + k * period that reach into [mg0, mg1).
            const int64_t k0 = floor_div(int64_t(mg[0]) - x - w, period) + 1;
            // A copy counts if it ends after mg[0] and starts before mg[1]. For x = 0, w = period
            // = 64 and the margin [-53, 0), k0 and k1 are both -1.
            const int64_t k1 = floor_div(int64_t(mg[1]) - 1 - x, period);
            if (k1 - k0 > 4096) return -1;
            for (int64_t k = k0; k <= k1; ++k) {
                const int64_t cx = x + k * period;
                // What the clip cuts off on the left is added to u, so the texture stays in step.
                // The copy from the example starts at -64, loses 11 columns and becomes x = -53,
                // width 53, u + 11.
                const int64_t a = std::max<int64_t>(cx, mg[0]), b = std::min<int64_t>(cx + w, mg[1]);
                if (b <= a) continue;
                if (pass == 1 && out && count < capacity)
                    out[count] = WsRectPiece{int32_t(a), int32_t(b - a), u + int32_t(a - cx)};
                if (++count > 128 && pass == 0) return -1;
            }
        }
    }
    return count;
}

int32_t ws_tiled_strip_tiles(int32_t x, int32_t w, int32_t anchor, int32_t stride, WsRectPiece* out,
                             int32_t capacity) {
    if (stride <= 0 || w <= 0) return -1;
    const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
    if (num <= 0 || den <= 0) return -1;
    const int64_t X0 = ws_disp_x(), W = ws_disp_w(), T = anchor;
    // L and R are the screen edges carried back through the squash around the anchor. With a
    // widening of 4/3, anchor 160 and a screen from 0 to 320, they are -53 and 373.
    const int64_t L = T + num * (X0 - T) / den, R = T + num * (X0 + W - T) / den;
    // These divisions truncate towards zero, so a spare tile is tried at either end; the overlap
    // test in the loop drops those that stay outside.
    const int64_t k0 = (L - x) / stride - 1, k1 = (R - x) / stride + 1;
    if (k1 - k0 + 1 > 128) return -1;
    const auto sq = [&](int64_t v) {
        const int64_t p = (v - T) * den;
        return T + (p < 0 ? (p - num / 2) / num : (p + num / 2) / num);
    };
    int32_t n = 0;
    for (int64_t k = k0; k <= k1; ++k) {
        const int64_t xk = x + k * stride;
        if (!(xk < R && L < xk + w)) continue;
        // Both edges use the same rounding, so tiles that touch before the squash still share an
        // edge after it. With the numbers above, 320 to 352 becomes 280 to 304, and the next tile
        // starts at 304.
        const int64_t a = sq(xk), b = sq(xk + w);
        if (b - a <= 0) continue;
        if (out && n < capacity) out[n] = WsRectPiece{int32_t(a), int32_t(b - a), 0};
        ++n;
    }
    return n;
}

// Each span holds a screen x, a source column and a width. A side gets one only if the rectangle
// reaches that screen edge: of the halves 0 to 160 and 160 to 320, the first yields the left span,
// the second the right.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t u, int32_t left, int32_t width, int32_t margin,
                           int32_t out[2][3]) {
    if (!out || w <= 0 || margin <= 0) return 0;
    int n = 0;
    if (left >= x && left < x + w) {
        out[n][0] = left - margin;
        // The source steps back by the margin and can fall below zero: u = 0, left = x and margin
        // 53 give -53.
        out[n][1] = u + (left - x) - margin;
        out[n][2] = margin;
        ++n;
    }
    const int32_t right = left + width;
    if (right > x && right <= x + w) {
        out[n][0] = right;
        out[n][1] = u + (right - x);
        out[n][2] = margin;
        ++n;
    }
    return n;
}

// ---- Backdrop coverage ----------------------------------------------------

void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    WsBdx& b = s_bdx;
    if (x1 <= x0 || y1 <= y0 || !b.active || !b.pending) return;
    ++b.rects;
    // Taken before clamping to the grid, because the evaluation compares the true extent with the
    // screen edges.
    b.min_x = std::min(b.min_x, x0);
    b.max_x = std::max(b.max_x, x1);
    // A column is covered when its centre, origin + 8c + 4, lies in [x0, x1). With origin -53 and
    // x0 = 0 the first one is column 7, centred at 7; column 6 is centred at -1.
    int32_t c0 = ceil_div(int64_t(x0) - b.origin - 4, 8), c1 = ceil_div(int64_t(x1) - b.origin - 4, 8);
    const int32_t rh = b.row_h > 0 ? b.row_h : 1;
    int32_t r0 = ceil_div(int64_t(y0) - rh / 2, rh), r1 = ceil_div(int64_t(y1) - rh / 2, rh);
    c0 = std::clamp(c0, 0, b.cols);
    c1 = std::clamp(c1, 0, b.cols);
    r0 = std::clamp(r0, 0, b.rows);
    r1 = std::clamp(r1, 0, b.rows);
    if (c1 <= c0 || r1 <= r0) return;
    // Sets bits r0 to r1 - 1; rows 2 to 4 give 0b11100. The shift is done in 64 bits because r1
    // can be 32.
    const uint32_t bits = static_cast<uint32_t>((uint64_t(1) << r1) - (uint64_t(1) << r0));
    for (int32_t c = c0; c < c1; ++c) b.mask[c] |= bits;
}

void ws_bdx_evaluate(void) {
    WsBdx& b = s_bdx;
    // Cleared before any early return, so a frame is evaluated at most once and later rectangles
    // in it are ignored.
    b.pending = 0;
    if (!b.active || b.rects == 0 || b.o <= 0 || b.w <= 0 || b.h <= 0) return;
    const int32_t a0 = std::clamp(ceil_div(int64_t(-b.origin) - 4, 8), 0, b.cols);
    const int32_t a1 = std::clamp(ceil_div(int64_t(b.w) - b.origin - 4, 8), 0, b.cols);
    int64_t cells = 0, covered = 0;
    int32_t row_cov[32] = {};
    for (int32_t c = a0; c < a1; ++c) {
        for (int32_t r = 0; r < b.rows; ++r) {
            ++cells;
            if (b.mask[c] & (1u << r)) {
                ++covered;
                ++row_cov[r];
            }
        }
    }
    WsBdxResult& res = b.res;
    ++res.evaluations;
    res.eval_frame = static_cast<int32_t>(b.frame);
    res.rects = b.rects;
    res.x[0] = b.min_x;
    res.x[1] = b.max_x;
    res.reveal = b.o;
    if (cells == 0) {
        res.canon_pct = res.left_pct = res.right_pct = 0;
        res.full = res.short_ = 0;
        return;
    }
    res.canon_pct = static_cast<int32_t>(100 * covered / cells);
    res.full = covered * 100 >= 90 * cells ? 1 : 0;
    res.short_ = 0;
    // The side percentages are only worked out for a full backdrop, so they mean something only
    // while full is set.
    if (!res.full) return;
    const int32_t cols43 = a1 - a0;
    const auto side_pct = [&](int32_t c0, int32_t c1, bool* uncovered) {
        int64_t n = 0, k = 0;
        for (int32_t c = c0; c < c1; ++c) {
            for (int32_t r = 0; r < b.rows; ++r) {
                // Rows the backdrop leaves open on the 4:3 screen say nothing about the margins.
                // With 40 columns a row needs 36 covered to be judged.
                if (int64_t(row_cov[r]) * 10 < int64_t(cols43) * 9) continue;  // not a good row
                ++n;
                if (b.mask[c] & (1u << r))
                    ++k;
                else
                    *uncovered = true;
            }
        }
        return n == 0 ? 100 : static_cast<int32_t>(100 * k / n);
    };
    // The margins hold the columns whose centres lie on the wide screen,
    // [-o, W + o): the grid's last column can start inside the right margin
    // with its centre past it (426 columns make 53.25 cells), and counting
    // it would find every backdrop that exactly fills the screen short.
    const int32_t m0 = std::clamp(ceil_div(int64_t(-b.o) - b.origin - 4, 8), 0, a0);
    const int32_t m1 = std::clamp(ceil_div(int64_t(b.w) + b.o - b.origin - 4, 8), a1, b.cols);
    bool uncovered = false;
    res.left_pct = side_pct(m0, a0, &uncovered);
    res.right_pct = side_pct(a1, m1, &uncovered);
    if (uncovered) {
        res.short_ = 1;
    } else {
        // Cells test centres only and miss a gap of a few pixels at the edge. With o = 53, a
        // backdrop starting at -50 covers the first centre, -49, yet is short by its extent.
        const int64_t grid_right = int64_t(b.origin) + 8 * int64_t(b.cols);
        res.short_ = (b.origin > -b.o || grid_right < b.w + b.o || b.min_x > -b.o || b.max_x < b.w + b.o) ? 1 : 0;
    }
    if (!res.short_) return;
    ++res.short_frames;
    const uint32_t f = b.frame;
    // One short frame is not enough: a second within 6 frames sets the veto. Short frames 100 and
    // 104 do, 104 and 111 do not.
    if (res.has_short && f - uint32_t(res.last_short) <= 6u) {
        res.veto = 1;
        res.veto_frame = static_cast<int32_t>(f);
    }
    res.last_short = static_cast<int32_t>(f);
    res.has_short = 1;
}

void ws_bdx_begin_frame(uint32_t frame) {
    WsBdx& b = s_bdx;
    if (b.active && frame == b.frame) return;
    if (b.active) {
        // The signed difference shows a frame counter that went backwards; results from the
        // abandoned frames are then dropped.
        if (int32_t(frame - b.frame) < 0) {
            b.res = WsBdxResult{};
        } else if (b.pending) {
            ws_bdx_evaluate();
        }
    }
    const WsBdxResult keep = b.res;
    std::memset(&b, 0, sizeof b);
    b.res = keep;
    b.frame = frame;
    b.active = b.pending = 1;
    b.w = ws_disp_w();
    b.h = disp_height();
    b.o = ws_nw_configured_offset();
    const int64_t span = int64_t(b.w) + 2 * int64_t(b.o);
    b.origin = span <= 8192 ? -b.o : (b.w - 8192) / 2;
    b.cols = span > 8192 ? 1024 : ceil_div(span, 8);
    // Rows must fit the 32 bits of a column mask: 240 lines give 30 rows of 8, 480 lines give 32
    // rows of 15.
    b.row_h = std::max(1, ceil_div(b.h, 32));
    b.rows = std::min(32, ceil_div(b.h, b.row_h));
    b.min_x = 0x7FFFFFFF;
    b.max_x = static_cast<int32_t>(0x80000000u);
}

void ws_bdx_note_command(uint32_t op) {
    if (op < 0x20 || op > 0x7F) return;
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE) return;
    // The side offset is taken once per frame, with the record's start.
    if (!(s_bdx.active && s_bdx.frame == now())) {
        if (ws_nw_configured_offset() <= 0) return;
        ws_bdx_begin_frame(now());
    }
    if (s_bdx.o <= 0) return;
    if (textured_rect_opcode(op) && !psx_ws_prim_is_tagged() && !psx_ws_prim_in_backdrop() &&
        ws_bg2d_host_packet() == 0) {
        const uint32_t pos = cmd_word(1);
        const int32_t x = ws_vertex_x(pos), y = static_cast<int32_t>(pos << 5) >> 21;
        int32_t w = 16, h = 16;
        const int size = (op >> 3) & 3;
        if (size == 1) {
            w = h = 1;
        } else if (size == 2) {
            w = h = 8;
        } else if (size == 0) {
            const uint32_t sz = cmd_word(3);
            w = int32_t(sz & 0x3FF);
            h = int32_t((sz >> 16) & 0x1FF);
        }
        ws_bdx_rect(x, y, x + w, y + h);
        return;
    }
    // Any other draw command closes the backdrop, so only rectangles drawn ahead of it count.
    if (s_bdx.pending) ws_bdx_evaluate();
}

void ws_offscreen_note_command(uint32_t op) {
    // Only the widening decisions read this evidence: with widescreen off
    // the polygons are not looked at.
    if (op < 0x20 || op > 0x3F || g_cfg.mode == WS_MODE_OFF) return;
    int32_t mn = 0, mx = 0;
    prim_sx_extent(op, &mn, &mx);
    const int32_t W = reported_width();
    if (!(mn < -24 || mx > W + 24) || psx_ws_prim_is_tagged()) return;
    const uint32_t f = now();
    if (f != s_off.frame) {
        s_off.previous = (s_off.frame + 1u == f) ? s_off.count : 0;
        s_off.frame = f;
        s_off.count = 0;
    }
    // Testing for exactly 4 lets this run once per frame. The frame is reported only if the one
    // before it was marked too.
    if (++s_off.count != 4) return;
    if (s_off.marked_frame + 1u == f) gpu_ws_note_ovh_frame(f);
    s_off.marked_frame = f;
}

uint32_t ws_offscreen_prims(void) {
    // Answers with the last finished frame: once the current frame has counted a polygon, its
    // predecessor's total has moved to previous.
    if (s_off.frame == now()) return s_off.previous;
    return s_off.frame + 1u == now() ? s_off.count : 0;
}

void ws_note_draw_command(uint32_t op) {
    ws_offscreen_note_command(op);
    ws_bdx_note_command(op);
}

void ws_bdx_get(WsBdx* out) {
    if (out) *out = s_bdx;
}
void ws_bdx_reset(void) {
    std::memset(&s_bdx, 0, sizeof s_bdx);
    s_off = Offscreen{};
}
void ws_bdx_checkpoint_save(void) { s_bdx_checkpoint = s_bdx; }
void ws_bdx_checkpoint_restore(void) { s_bdx = s_bdx_checkpoint; }

int ws_bdx_veto_active(void) {
    const WsBdxResult& r = s_bdx.res;
    const int32_t age = static_cast<int32_t>(now() - uint32_t(r.last_short));
    // The veto holds only while the latest short frame is the one that confirmed it and is at most
    // 6 frames old. A negative age, after the counter went back, ends it.
    return r.veto && r.veto_frame == r.last_short && age >= 0 && age <= 6 ? 1 : 0;
}

}  // extern "C"
