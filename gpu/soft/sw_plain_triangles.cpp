// Software flat and Gouraud triangles: their span writers on the shared
// triangle walker.
#include <algorithm>

#include "gpu/soft/sw_internal.h"
#include "gpu/soft/sw_lanes.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/soft/sw_span_walk.h"
#include "gpu/soft/sw_triangle_setup.h"

namespace sw {
namespace tri {
namespace {

template <int Semi>
struct FlatSpans {
    using Setup = NoSetup;
    static void run(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t, int32_t, const Attr&,
                    const Attr&, const Prim& pr, const Setup&) {
        const SpanCtx c = span_ctx(t, y);
        const uint16_t colour = pr.colour & 0x7FFF;
        if (Semi < 0 && !c.check) {
            std::fill(c.row + xb, c.row + xe + 1, static_cast<uint16_t>(colour | c.set));
            mark_row(t, y);
            return;
        }
        bool wrote = false;
        const S8 col = splat8(static_cast<int16_t>(colour));
        for (int32_t x = xb; x <= xe; x += 8) wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), col);
        if (wrote) mark_row(t, y);
    }

    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t left, int32_t right, const Attr& L, const Attr& R,
                         const Prim& pr, const Setup& su) {
        if (ab <= ae) run(a, y, ab, ae, left, right, L, R, pr, su);
        if (bb <= be) run(b, y, bb + dx, be + dx, left + dx, right + dx, L, R, pr, su);
    }
};

template <int Semi>
struct GouraudSpans {
    static void wide_spans(const SpanCtx& c, const Target& t, int32_t y, int32_t xb, int32_t xe,
                           const ColourPlane& pl) {
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) {
            S8 col = splat8(0);
            const int32_t n = std::min(8, xe - x + 1);
            for (int32_t i = 0; i < n; ++i)
                col[i] = static_cast<int16_t>(wide_plane_channel(pl, 0, x + i, y) |
                                              wide_plane_channel(pl, 1, x + i, y) << 5 |
                                              wide_plane_channel(pl, 2, x + i, y) << 10);
            wrote |= put_plain8<Semi>(c, c.row + x, n, col);
        }
        if (wrote) mark_row(t, y);
    }

    // The plane's colours along one row from column x, eight pixels at a
    // time: each channel's quotient and remainder are stepped across the
    // row by the whole and fractional parts of nx / area, so the floor of
    // every pixel's quotient comes out exactly without a division.
    // Left unset until start(): a writer that steps its row by the lanes
    // never starts one.
    struct RowColours {
        int64_t q[3], r[3], qx[3], rx[3];
        int64_t area;
        void start(const ColourPlane& pl, int32_t y, int32_t x) {
            area = pl.area;
            const double inv = 1.0 / static_cast<double>(pl.area);
            for (int i = 0; i < 3; ++i) {
                const int64_t n = pl.base[i] + pl.ny[i] * (int64_t{y} - pl.y0) + pl.nx[i] * (int64_t{x} - pl.x0);
                floor_div(n, area, inv, &q[i], &r[i]);
                floor_div(pl.nx[i], area, inv, &qx[i], &rx[i]);
            }
        }
        static int64_t clamp31(int64_t v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }
        // The colours of the next eight pixels.
        S8 eight() {
            S8 out = splat8(0);
            for (int lane = 0; lane < 8; ++lane) {
                out[lane] = static_cast<int16_t>(clamp31(q[0]) | clamp31(q[1]) << 5 | clamp31(q[2]) << 10);
                for (int i = 0; i < 3; ++i) {
                    r[i] += rx[i];
                    const bool carry = r[i] >= area;
                    r[i] -= carry ? area : 0;
                    q[i] += qx[i] + carry;
                }
            }
            return out;
        }
    };

    // RowColours in 32-bit lanes, eight pixels a step: lane k holds pixel
    // k of the eight, its quotient and remainder stepped by those of 8 nx / area.
    // Left unset until start() answers true (a triangle's set-up and each
    // row would otherwise clear it first).
    struct LaneColours {
        I4 q[3][2], r[3][2], sq[3], sr[3];
        I4 area, area_less;  // area, area - 1
        // Whether the plane's lanes serve columns x .. x + len - 1 of row y
        // (every quotient on the way stays far inside the 32-bit range);
        // if so, starts at column x.
        bool start(const ColourPlane& pl, int32_t y, int32_t x, int32_t len) {
            if (!pl.lanes) return false;
            const double inv = 1.0 / static_cast<double>(pl.area);
            int64_t q0[3], r0[3];
            for (int i = 0; i < 3; ++i) {
                const int64_t n = pl.base[i] + pl.ny[i] * (int64_t{y} - pl.y0) + pl.nx[i] * (int64_t{x} - pl.x0);
                floor_div(n, pl.area, inv, &q0[i], &r0[i]);
                const int64_t reach = (q0[i] < 0 ? -q0[i] : q0[i]) + (int64_t{len} + 16) * pl.lane_qmax;
                if (reach >= (int64_t{1} << 30)) return false;
            }
            area = splat(static_cast<int32_t>(pl.area));
            area_less = area - 1;
            for (int i = 0; i < 3; ++i) {
                sq[i] = splat(pl.step_q[i]), sr[i] = splat(pl.step_r[i]);
                for (int h = 0; h < 2; ++h) {
                    I4 lq, lr;
                    __builtin_memcpy(&lq, pl.lane_q[i] + 4 * h, 16);
                    __builtin_memcpy(&lr, pl.lane_r[i] + 4 * h, 16);
                    I4 rr = splat(static_cast<int32_t>(r0[i])) + lr;
                    const I4 carry = rr > area_less;  // all ones where the remainder reached the area
                    r[i][h] = rr - (carry & area);
                    q[i][h] = splat(static_cast<int32_t>(q0[i])) + lq - carry;
                }
            }
            return true;
        }
        // The colours of the next eight pixels.
        S8 eight() {
            const S8 out = pack_clamp31(q[0][0], q[0][1]) | pack_clamp31(q[1][0], q[1][1]) << 5 |
                           pack_clamp31(q[2][0], q[2][1]) << 10;
            for (int i = 0; i < 3; ++i)
                for (int h = 0; h < 2; ++h) {
                    const I4 rr = r[i][h] + sr[i];
                    const I4 carry = rr > area_less;
                    r[i][h] = rr - (carry & area);
                    q[i][h] = q[i][h] + sq[i] - carry;
                }
            return out;
        }
        // Moves lanes that start a row to the row below, d columns along:
        // (qd, rd) are the whole and fractional parts of (ny + d nx) / area.
        void step(const int32_t qd[3], const int32_t rd[3]) {
            for (int i = 0; i < 3; ++i) {
                const I4 sqd = splat(qd[i]), srd = splat(rd[i]);
                for (int h = 0; h < 2; ++h) {
                    const I4 rr = r[i][h] + srd;
                    const I4 carry = rr > area_less;
                    r[i][h] = rr - (carry & area);
                    q[i][h] = q[i][h] + sqd - carry;
                }
            }
        }
    };

    // What the rows of one triangle share: the lanes that started the last
    // row drawn and the steps from them to the next row's start a few
    // columns either side, so a row that follows one drawn starts without
    // a division.
    static constexpr int32_t kReach = 2;
    struct Setup {
        mutable LaneColours last;
        mutable int32_t last_y = 0, last_x = 0;
        mutable bool have = false;
        bool steps = false;
        int32_t qd[2 * kReach + 1][3], rd[2 * kReach + 1][3];
        explicit Setup(const Prim& pr) {
            const ColourPlane& pl = *pr.plane;
            if (!pl.lanes) return;
            const double inv = 1.0 / static_cast<double>(pl.area);
            for (int32_t d = -kReach; d <= kReach; ++d)
                for (int i = 0; i < 3; ++i) {
                    int64_t q, r;
                    floor_div(pl.ny[i] + d * pl.nx[i], pl.area, inv, &q, &r);
                    if (q < -(int64_t{1} << 24) || q > (int64_t{1} << 24)) return;
                    qd[d + kReach][i] = static_cast<int32_t>(q), rd[d + kReach][i] = static_cast<int32_t>(r);
                }
            steps = true;
        }
        // LaneColours::start for columns x .. x + len - 1 of row y into
        // *lc, stepped from the last row's start when row y follows it
        // closely; lc then walks on a copy.
        bool start(LaneColours* lc, const ColourPlane& pl, int32_t y, int32_t x, int32_t len) const {
            const int32_t d = x - last_x;
            if (have && y == last_y + 1 && d >= -kReach && d <= kReach) {
                last.step(qd[d + kReach], rd[d + kReach]);
                last_y = y, last_x = x;
                const int64_t room = (int64_t{1} << 30) - (int64_t{len} + 16) * pl.lane_qmax;
                bool near = true;
                for (int i = 0; i < 3; ++i) {
                    const int64_t q0 = last.q[i][0][0];
                    near &= (q0 < 0 ? -q0 : q0) < room;
                }
                if (near) {
                    *lc = last;
                    return true;
                }
            }
            have = false;
            if (!lc->start(pl, y, x, len)) return false;
            if (steps) last = *lc, last_y = y, last_x = x, have = true;
            return true;
        }
    };

    static void run(const Target& t, int32_t y, int32_t xb, int32_t xe, int32_t, int32_t, const Attr&,
                    const Attr&, const Prim& pr, const Setup& su) {
        const SpanCtx c = span_ctx(t, y);
        const ColourPlane& pl = *pr.plane;
        if (pl.wide) {
            wide_spans(c, t, y, xb, xe, pl);
            return;
        }
        LaneColours lc;
        if (su.start(&lc, pl, y, xb, xe - xb + 1)) {
            bool wrote = false;
            for (int32_t x = xb; x <= xe; x += 8)
                wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), lc.eight());
            if (wrote) mark_row(t, y);
            return;
        }
        RowColours rc;
        rc.start(pl, y, xb);
        bool wrote = false;
        for (int32_t x = xb; x <= xe; x += 8) wrote |= put_plain8<Semi>(c, c.row + x, std::min(8, xe - x + 1), rc.eight());
        if (wrote) mark_row(t, y);
    }

    static void run_pair(const Target& a, const Target& b, int32_t dx, int32_t y, int32_t ab, int32_t ae,
                         int32_t bb, int32_t be, int32_t, int32_t, const Attr&, const Attr&, const Prim& pr,
                         const Setup& su) {
        const ColourPlane& pl = *pr.plane;
        if (pl.wide) {  // only saturated positions: no need to share the work
            if (ab <= ae) wide_spans(span_ctx(a, y), a, y, ab, ae, pl);
            if (bb <= be) {
                ColourPlane moved = pl;
                moved.x0 += dx;
                wide_spans(span_ctx(b, y), b, y, bb + dx, be + dx, moved);
            }
            return;
        }
        // The pieces run on from one to the next, so one stepper walks them all.
        const int32_t ub = ab > ae ? bb : (bb > be ? ab : std::min(ab, bb));
        const int32_t ue = ab > ae ? be : (bb > be ? ae : std::max(ae, be));
        LaneColours lc;
        const bool lanes = su.start(&lc, pl, y, ub, ue - ub + 1);
        const SpanCtx ca = span_ctx(a, y), cb = span_ctx(b, y);
        bool wrote_a = false, wrote_b = false;
        if (lanes && ab == bb && ae == be) {
            // Both clips take the whole span: each group of eight goes
            // straight into both rows.
            for (int32_t x = ab; x <= ae; x += 8) {
                const S8 col = lc.eight();
                const int32_t n = std::min(8, ae - x + 1);
                wrote_a |= put_plain8<Semi>(ca, ca.row + x, n, col);
                wrote_b |= put_plain8<Semi>(cb, cb.row + x + dx, n, col);
            }
            if (wrote_a) mark_row(a, y);
            if (wrote_b) mark_row(b, y);
            return;
        }
        alignas(16) int16_t colours[kChunk + 8];
        // `row` is the stepper (LaneColours or RowColours) the pieces take their colours from.
        auto pieces = [&](auto& row) {
            for_pieces(ab, ae, bb, be, [&](int32_t cs, int32_t ce) {
                int32_t gx = cs;
                for (; gx <= ce; gx += 8) {
                    const S8 col = row.eight();
                    __builtin_memcpy(colours + (gx - cs), &col, 16);
                }
                clear_tail(colours, gx - cs);
                auto put = [&](const SpanCtx& c, int32_t xb, int32_t xe, int32_t shift) {
                    bool wrote = false;
                    for (int32_t x = xb; x <= xe; x += 8) {
                        S8 col;
                        __builtin_memcpy(&col, colours + (x - cs), 16);
                        wrote |= put_plain8<Semi>(c, c.row + x + shift, std::min(8, xe - x + 1), col);
                    }
                    return wrote;
                };
                wrote_a |= put(ca, std::max(cs, ab), std::min(ce, ae), 0);
                wrote_b |= put(cb, std::max(cs, bb), std::min(ce, be), dx);
            });
        };
        if (lanes) {
            pieces(lc);
        } else {
            RowColours rc;
            rc.start(pl, y, ub);
            pieces(rc);
        }
        if (wrote_a) mark_row(a, y);
        if (wrote_b) mark_row(b, y);
    }
};

}  // namespace
}  // namespace tri
}  // namespace sw

extern "C" {

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint16_t colour) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    sw::Prim pr{};
    pr.colour = colour;
    sw::tri::draw(v, pr, sw::tri::by_semi<sw::Kind::Flat, sw::tri::FlatSpans>(sw::tri::semi_mode()));
}

void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                              uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
    sw::Vtx v[3] = {};
    sw::set_positions(v, x0, y0, x1, y1, x2, y2);
    sw::split555(c0, &v[0]);
    sw::split555(c1, &v[1]);
    sw::split555(c2, &v[2]);
    const sw::Prim pr{};
    sw::tri::draw(v, pr, sw::tri::by_semi<sw::Kind::Gouraud, sw::tri::GouraudSpans>(sw::tri::semi_mode()));
}

}  // extern "C"
