// Where precision enters and leaves PGXP: the GTE pushes its unrounded
// screen positions into the SXY shadows, MVMVA keeps precise results in CPU
// mode, and the GPU asks, for each vertex word it draws, for the precise
// position recorded for the guest word that vertex came from.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "geometry/gte.h"
#include "geometry/pgxp/pgxp_state.h"

namespace pgxp {
namespace {

// Vertex and SXY lookups want kX and kY together, because a position with one precise half is
// refused. element_precise needs just the bit of its own half.
constexpr uint16_t kX = PGXP_X_VALID, kY = PGXP_Y_VALID, kZ = PGXP_Z_VALID, kP = PGXP_PROJ_VALID,
                   kXL = PGXP_X_LOOSE, kYL = PGXP_Y_LOOSE, kUn = PGXP_UNCLAMPED;

// The left shift drops bits 11 and up, and the arithmetic right shift then spreads bit 10: 0805h
// gives 5 and 07FBh gives -5.
inline int32_t sext11(uint32_t half) { return static_cast<int32_t>(half << 21) >> 21; }

// A 16-bit half whose bits 11-12 repeat the sign of its 11-bit value.
bool relaxed_half(int32_t s, uint32_t half) {
    const uint32_t bits = (half >> 11) & 3u;
    return s >= -1023 && s <= 1022 && bits == (s < 0 ? 3u : 0u);
}

// With projection preserved, a half of 100 takes positions from just above 96 to just below 105.
// Otherwise the floor of p must be 100 exactly, so 100.99 passes and 101.0 does not.
bool ppp_component(int32_t p, uint32_t half) {
    const int32_t s = static_cast<int16_t>(half);
    if (g_set.preserve_projection && relaxed_half(s, half)) {
        // The difference is taken in 64 bits because two distant 16.16 values can differ by more
        // than an int32_t holds.
        const int64_t d = int64_t(p) - int64_t(s) * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (p >> 16) == s;
}

// Compares a 16.16 position with the integer coordinate c that was drawn; half is the raw halfword
// behind c. For a loose shadow and c = 100, anything above 99 and below 102 passes.
bool accept_component(int32_t p, int32_t c, uint32_t half, bool loose) {
    const int64_t d = int64_t(p) - int64_t(c) * 65536;
    if (loose) return d >= -0xFFFF && d <= 0x1FFFF;
    // c can be the 11-bit reading of half, so the bits of half are tested too: 0805h drawn as 5
    // has bits 11-12 equal to 1, not 0, and falls through to the strict comparison.
    if (c >= -1023 && c <= 1022 && g_set.preserve_projection && ((half >> 11) & 3u) == (c < 0 ? 3u : 0u))
        return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == c;
}

// How far the precise position lies outside the pixel its integer stands
// for. The GTE floors its screen coordinates (SX2 = SX >> 16), so integer n
// stands for [n, n + 1): a correctly projected 100.7 is stored as 100 and
// has no error. A plain |p - n| would refuse the upper half of every pixel
// of every projected vertex at a tolerance of 0.5, so the distance outside
// the pixel is measured for every shadow, as it is for loose ones; what the
// tolerance refuses is a shadow beyond the pixel (100.7 for an integer of
// 99, which only the loose and projection-preserving integer tests let
// through).
double component_error(int32_t p, int32_t c) {
    const double e = (int64_t(p) - int64_t(c) * 65536) / 65536.0;
    // Against an integer of 100, a position of 100.7 gives 0, 99.5 gives 0.5 and 102.25 gives
    // 1.25. Exactly 101.0 still gives 0.
    return e < 0 ? -e : (e > 1 ? e - 1 : 0);
}

// 0 accept, 1 integer mismatch, 2 beyond tolerance.
int accept(int32_t px, int32_t py, int32_t x, int32_t y, uint32_t word, uint16_t flags) {
    // An unclamped position may lie far from the clamped word it was stored with, so the integer
    // tests are skipped for it. The tolerance below still applies: 1500.0 against a stored 1023
    // has an error of 476.
    if (!((flags & kUn) && g_set.preserve_projection)) {
        if (!accept_component(px, x, word & 0xFFFFu, flags & kXL)) return 1;
        if (!accept_component(py, y, word >> 16, flags & kYL)) return 1;
    }
    const float tol = g_set.tolerance;
    // A negative or NaN tolerance switches the distance test off. A tolerance of 0 still accepts
    // positions inside the pixel, since their error is 0.
    if (tol < 0 || std::isnan(tol)) return 0;
    if (component_error(px, x) > tol) return 2;
    if (component_error(py, y) > tol) return 2;
    return 0;
}

// Tries the shadow at the guest address first, then the fallback table, repairs the coordinates,
// and lets accept decide. With count false no statistic changes and the fallback goes through its
// probe variant. The output pointers may be null.
int vertex_lookup(uint32_t address, uint32_t word, int x, int y, int32_t* ox, int32_t* oy, uint16_t* oz,
                  bool count) {
    auto note = [count](int i) {
        if (count) stat(i);
    };
    // A miss still fills the outputs, with the integer position in 16.16, so the caller can draw
    // from them either way. The shift is done unsigned so that negative coordinates are well
    // defined: -3 becomes FFFD0000h.
    auto miss = [&](uint16_t z) {
        if (ox) *ox = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
        if (oy) *oy = static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
        if (oz) *oz = z;
        return 0;
    };
    note(PGXP_STAT_LOOKUPS);
    int32_t px = 0, py = 0;
    uint16_t z = 0, flags = 0;
    int result = 0;
    if (address != 0xFFFFFFFFu && g_set.enabled) {
        const PGXPValue* e = ptr_r(address);
        // A shadow that is out of date or has neither x nor y is passed over without counting as
        // stale.
        if (e && current(*e) && (e->flags & (kX | kY))) {
            if ((e->flags & (kX | kY)) == (kX | kY) && e->value == word) {
                px = e->x;
                py = e->y;
                z = (e->flags & kZ) ? e->z : 0;
                flags = e->flags;
                result = 2;
            } else {
                // The shadow is current but only half valid, or it describes another word. With
                // the fallback off the lookup ends here; with it on, the table below gets its
                // turn.
                note(PGXP_STAT_STALE_OR_PARTIAL);
                if (!g_set.position_fallback) {
                    note(PGXP_STAT_MISSES);
                    return miss(0);
                }
            }
        }
    }
    if (result == 0) {
        // The table is searched by the packed coordinates alone, not by address, so a hit carries
        // no depth and no loose or unclamped flags.
        const int found = g_set.position_fallback
                              ? (count ? gte_geometry_correction_lookup(word, &px, &py)
                                       : gte_geometry_correction_lookup_probe(word, &px, &py))
                              : 0;
        if (!found) {
            note(PGXP_STAT_MISSES);
            return miss(0);
        }
        z = 0;
        flags = 0;
        result = 1;
    }
    // Coordinate repair: garbage above the 11 coordinate bits that the GPU
    // ignores moves the shadow by what it dropped.
    const uint32_t lo = word & 0xFFFFu, hi = word >> 16;
    // Runs only when the drawn x is the 11-bit reading of the halfword and differs from its 16-bit
    // reading. For 0805h, x is 5 while the halfword reads 2053, so a shadow of 2053.25 moves by
    // -2048 to 5.25. Without this the integer test would refuse it.
    if (x == sext11(lo) && x != static_cast<int16_t>(lo)) {
        const uint32_t top = (lo >> 11) & 31u;
        // Upper bits that merely repeat bit 15 are no garbage, and the shadow stays put. The
        // halfword enters the sum unsigned, yet negative ones work because the sum wraps at 65536
        // pixels: F405h, stored as -3067, moves to -1019.
        if (top != ((lo & 0x8000u) ? 31u : 0u))
            px = static_cast<int32_t>(static_cast<uint32_t>(px) + (static_cast<uint32_t>(x - int32_t(lo)) << 16));
    }
    if (y == sext11(hi) && y != static_cast<int16_t>(hi)) {
        const uint32_t top = (hi >> 11) & 31u;
        if (top != ((hi & 0x8000u) ? 31u : 0u))
            py = static_cast<int32_t>(static_cast<uint32_t>(py) + (static_cast<uint32_t>(y - int32_t(hi)) << 16));
    }
    switch (accept(px, py, x, y, word, flags)) {
    case 0:
        note(result == 2 ? PGXP_STAT_SHADOW_HITS : PGXP_STAT_FALLBACK_HITS);
        if (z) note(PGXP_STAT_HITS_DEPTH);
        if (ox) *ox = px;
        if (oy) *oy = py;
        if (oz) *oz = z;
        return result;
    case 1:
        note(PGXP_STAT_REJECT_INTEGER);
        note(PGXP_STAT_MISSES);
        return miss(0);
    default:
        note(PGXP_STAT_REJECT_TOLERANCE);
        note(PGXP_STAT_MISSES);
        if (z) note(PGXP_STAT_REJECT_TOLERANCE_DEPTH);
        // Unlike the other misses, a tolerance reject hands back the shadow's depth beside the
        // integer position, so the result can be 0 with a non-zero depth.
        return miss(z);
    }
}

bool sxy_ok(int index, uint32_t value, bool check) {
    // Index 3 is register 15, the copy of register 14 that the push keeps. The range is tested
    // before the shadow is touched.
    if (index < 0 || index > 3) return false;
    const PGXPValue& s = g_data[12 + index];
    return current(s) && (s.flags & (kX | kY)) == (kX | kY) && (!check || s.value == value);
}

// Precise operand rule: a 16-bit element held in one half of a shadow.
bool element_precise(const PGXPValue& s, int half, int32_t element, double& out) {
    const uint16_t valid = half ? kY : kX, loose = half ? kYL : kXL;
    if (!current(s) || !(s.flags & valid)) return false;
    const uint32_t h = half ? (s.value >> 16) : (s.value & 0xFFFFu);
    if (static_cast<int16_t>(h) != element) return false;
    const int32_t c = half ? s.y : s.x;
    const double p = c / 65536.0;
    // For an element of 3, a loose shadow may hold 4.5; a strict one must lie in [3, 4).
    if (s.flags & loose) {
        if (!(p > element - 1 && p < element + 2)) return false;
    } else if ((c >> 16) != element) {
        return false;
    }
    out = p;
    return true;
}

}  // namespace
}  // namespace pgxp

using namespace pgxp;

extern "C" {

void pgxp_gte_push_sxy(int32_t px, int32_t py, uint32_t sz3, uint32_t sxy2) {
    if (!g_set.active) return;
    stat(PGXP_STAT_SXY_PUSHES);
    // The shadows shift oldest first, as the SXY registers do; in the other order one entry would
    // be copied over two.
    g_data[12] = g_data[13];
    g_data[13] = g_data[14];
    PGXPValue& s = g_data[14];
    s.x = px;
    s.y = py;
    s.z = static_cast<uint16_t>(sz3);
    // Assigning the flags, not or-ing them, clears the projection and unclamped bits of the
    // previous vertex, whose projection floats remain in the entry. pgxp_gte_mark_unclamped and
    // pgxp_gte_set_projection add their bits to register 14, so they must follow the push of their
    // vertex.
    s.flags = s.z ? (kX | kY | kZ) : (kX | kY);
    s.value = sxy2;
    s.generation = g_gen;
    g_data[15] = s;
}

void pgxp_gte_mark_unclamped(int64_t z) {
    if (!g_set.active) return;
    g_data[14].flags |= kUn;
    // pgxp_gte_set_projection writes this same element, so when both run for one vertex the later
    // call decides the depth kept. Register 15 is copied again to stay equal to 14.
    g_data[14].projection[2] = static_cast<float>(z);
    g_data[15] = g_data[14];
}

void pgxp_gte_set_projection(float x, float y, float z, float w) {
    if (!g_set.active || !g_set.projection_tracking) return;
    PGXPValue& s = g_data[14];
    s.projection[0] = x;
    s.projection[1] = y;
    s.projection[2] = z;
    s.projection[3] = w;
    s.flags |= kP;
    g_data[15] = s;
}

// Repeats the perspective division on the full MAC values, after checking that they agree with the
// IR and SZ3 values the GTE left. The outputs are written only when the result is not 0.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den,
                         int32_t* out_xy, int32_t* out_z) {
    if (shift != 12 || den < 1) return 0;
    const int64_t z = mac3 >> 12;
    if (z < 1) return 0;
    // Saturated means the depth exceeds 16 bits or an IR register differs from its MAC value
    // shifted by 12.
    const bool sat = z > 0xFFFF || (mac1 >> 12) != ir1 || (mac2 >> 12) != ir2;
    if (sat) {
        constexpr int64_t kLim = int64_t(1) << 43;
        auto in44 = [](int64_t v) { return v >= -kLim && v <= kLim - 1; };
        auto clamp16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); };
        if (!in44(mac1) || !in44(mac2) || !in44(mac3) || !g_set.preserve_projection) return 0;
        // The registers must hold exactly the clamped MAC values, or they belong to another
        // result: a shifted MAC1 of 40000 needs an IR1 of 32767.
        if (clamp16(mac1 >> 12) != ir1 || clamp16(mac2 >> 12) != ir2) return 0;
        if ((z > 0xFFFF ? 0xFFFF : z) != int64_t(sz3)) return 0;
    } else if (z != int64_t(sz3)) {
        return 0;
    }
    // The GTE's own division overflows from here on, so no precise position is offered: with h =
    // 1000, z = 500 is refused and 501 passes.
    if (int64_t(h) >= 2 * z) return 0;
    // mac3 and mac1 both carry 12 fraction bits, which cancel, and 65536 makes the quotient 16.16.
    // With h = 256, a depth of 1024.0 and an x of 100.5 the offset is 25.125, or 1646592. The
    // ratio num / den scales x alone.
    const double t = double(h) * 65536.0 / double(mac3);
    double x = t * double(mac1) * double(num) / double(den) + ofx;
    double y = t * double(mac2) + ofy;
    // Limits the position to -4096 up to just under 4096 pixels, so that the casts to int32_t
    // below cannot overflow. Flooring rounds negative values down, as an arithmetic shift would.
    auto clampd = [](double v) { return v < -268435456.0 ? -268435456.0 : (v > 268435455.0 ? 268435455.0 : v); };
    x = std::floor(clampd(x));
    y = std::floor(clampd(y));
    if (out_xy) {
        out_xy[0] = static_cast<int32_t>(x);
        out_xy[1] = static_cast<int32_t>(y);
    }
    if (out_z) *out_z = static_cast<int32_t>(z > 0xFFFF ? 0xFFFF : z);
    return sat ? 2 : 1;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word) {
    const bool ok = ppp_component(x, word & 0xFFFFu) && ppp_component(y, word >> 16);
    stat(ok ? PGXP_STAT_PROJ_ACCEPTED : PGXP_STAT_PROJ_REJECTED);
    return ok ? 1 : 0;
}

// One unusable shadow among the three refuses the whole area and leaves the output unwritten, so
// precise and integer corners are never mixed.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area) {
    if (!g_set.active) return 0;
    const uint32_t w[3] = {sxy0, sxy1, sxy2};
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& s = g_data[12 + i];
        if (!current(s) || (s.flags & (kX | kY)) != (kX | kY) || s.value != w[i]) return 0;
        // This is the test vertex_lookup applies, tolerance included.
        if (accept(s.x, s.y, static_cast<int16_t>(w[i] & 0xFFFFu), static_cast<int16_t>(w[i] >> 16), w[i], s.flags) != 0)
            return 0;
        x[i] = s.x;
        y[i] = s.y;
    }
    // Products of 16.16 differences are 32.32. Corners (0, 0), (10.5, 0) and (0, 2) give 21
    // shifted left by 32. Positions within the limits of pgxp_project_precise keep each product
    // below 2 to the 58th.
    if (area) *area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    stat(PGXP_STAT_PRECISE_NCLIP);
    return 1;
}

// Tests that the shadow is current and complete, but not that it matches a given word; neither
// integer nor tolerance tests are made here or in the checked form below.
int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y) {
    if (!sxy_ok(index, 0, false)) return 0;
    if (x) *x = g_data[12 + index].x;
    if (y) *y = g_data[12 + index].y;
    return 1;
}

int pgxp_get_gte_sxy_checked(int index, uint32_t value, int check, int32_t* x, int32_t* y) {
    if (!sxy_ok(index, value, check != 0)) return 0;
    if (x) *x = g_data[12 + index].x;
    if (y) *y = g_data[12 + index].y;
    return 1;
}

int pgxp_get_gte_projection(int index, uint32_t value, float* out) {
    if (!g_set.enabled || !g_set.projection_tracking || index < 0 || index > 3) return 0;
    const PGXPValue& s = g_data[12 + index];
    if (!current(s) || s.value != value || (s.flags & (kX | kY | kP)) != (kX | kY | kP)) return 0;
    if (out) std::memcpy(out, s.projection, sizeof s.projection);
    return 1;
}

void pgxp_gte_op_end(uint32_t code) {
    scalar_drop(g_data_sc[24]);
    // These four codes keep the scalars of registers 8-11 and 25-27; any other code drops them,
    // including ones set just before this call.
    if (code == 0x06 || code == 0x12 || code == 0x2D || code == 0x2E) return;
    for (int r : {8, 9, 10, 11, 25, 26, 27}) scalar_drop(g_data_sc[r]);
}

void pgxp_gte_mvmva(const PgxpMvmvaCall* c) {
    if (!g_set.active || !c) return;
    // The results as the GTE left them: values known, no precision yet.
    // (With the IR vector as operand this comes after the operands were
    // read: IR1-IR3 are both.)
    auto results_bare = [c] {
        for (int i = 0; i < 3; ++i) {
            bare(g_data[25 + i], static_cast<uint32_t>(c->mac[i]));
            bare(g_data[9 + i], static_cast<uint32_t>(c->ir[i]));
            scalar_drop(g_data_sc[25 + i]);
            scalar_drop(g_data_sc[9 + i]);
        }
    };
    // Matrix 3 has no matrix registers: the index below would run into control registers 24 to 28,
    // which hold other things.
    if (!g_set.cpu_mode || c->matrix == 3 || c->translation == 2) {
        results_bare();
        return;
    }
    bool any = false;
    double m[9];
    for (int k = 0; k < 9; ++k) {
        m[k] = c->m[k];
        // Two elements share a control register, the even one in the low half: element 5 of matrix
        // 1 is the high half of register 10. Where no shadow fits, m[k] keeps the integer set
        // above.
        if (element_precise(g_ctrl[8 * c->matrix + k / 2], k & 1, c->m[k], m[k])) any = true;
    }
    double v[3] = {double(c->v[0]), double(c->v[1]), double(c->v[2])};
    if (c->vector < 3) {
        // Each vector takes two registers: x and y are the halves of the first, z the low half of
        // the second.
        const int b = 2 * c->vector;
        if (element_precise(g_data[b], 0, c->v[0], v[0])) any = true;
        if (element_precise(g_data[b], 1, c->v[1], v[1])) any = true;
        if (element_precise(g_data[b + 1], 0, c->v[2], v[2])) any = true;
    } else {
        // IR1-IR3: the precise value a command or MTC2 left in the scalar,
        // else the register's shadow when it holds the sign-extended value.
        for (int i = 0; i < 3; ++i) {
            const uint32_t value = static_cast<uint32_t>(int32_t(c->v[i]));
            const PgxpScalar& sc = g_data_sc[9 + i];
            const PGXPValue& s = g_data[9 + i];
            if (scalar_current(sc) && sc.integer == int32_t(c->v[i])) {
                v[i] = sc.value;
                any = true;
            } else if (current(s) && s.value == value && (s.flags & (kX | kY)) == (kX | kY) &&
                       uint32_t(s.y) == (value & 0xFFFF0000u)) {
                v[i] = s.x / 65536.0;
                any = true;
            }
        }
    }
    double t[3] = {double(c->t[0]), double(c->t[1]), double(c->t[2])};
    if (c->translation == 0 || c->translation == 1) {
        // Any other translation value skips this block and keeps the integers handed over in t.
        const int base = c->translation == 0 ? 5 : 13;
        for (int i = 0; i < 3; ++i) {
            const int64_t T = c->t[i] / 4096;
            const PgxpScalar& sc = g_ctrl_sc[base + i];
            const PGXPValue& s = g_ctrl[base + i];
            if (scalar_current(sc) && int64_t(sc.integer) == T) {
                t[i] = sc.value * 4096.0;
                any = true;
            } else if (current(s) && int64_t(int32_t(s.value)) == T && (s.flags & (kX | kY)) == (kX | kY) &&
                       T >= -0x8000 && T <= 0xFFFF && (s.y >> 16) == static_cast<int16_t>(uint32_t(T) >> 16)) {
                double p = s.x / 65536.0;
                if (T < 0x10000 && (T & 0x8000)) p += 65536.0;
                t[i] = p * 4096.0;
                any = true;
            }
        }
    }
    results_bare();
    // Without a precise operand the sums would only repeat the integers, so the results stay bare.
    if (!any) return;
    static const uint32_t kOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static const uint32_t kSat[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int i = 0; i < 3; ++i) {
        // Each row has two overflow bits; if either is set, its MAC no longer follows from the
        // operands.
        if (c->flag & kOverflow[i]) continue;
        // Recomputes the row in integers and records a scalar only if the MAC comes out the same.
        // With a translation of 10, an element of 4096 and a component of 7, shift 12 gives 17; a
        // precise 7.5 then records 17.5 for the integer 17.
        const int64_t check = (c->t[i] + int64_t(c->m[3 * i]) * c->v[0] + int64_t(c->m[3 * i + 1]) * c->v[1] +
                               int64_t(c->m[3 * i + 2]) * c->v[2]) >> c->shift;
        if (check != c->mac[i]) continue;
        const double value =
            (t[i] + m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2]) / (c->shift == 12 ? 4096.0 : 1.0);
        scalar_set(g_data_sc[25 + i], value, static_cast<uint32_t>(c->mac[i]));
        // A clamped IR register gets no scalar: for a MAC of 40000 and an IR of 32767 only the MAC
        // keeps one.
        if (!(c->flag & kSat[i]) && c->ir[i] == c->mac[i])
            scalar_set(g_data_sc[9 + i], value, static_cast<uint32_t>(c->ir[i]));
    }
}

// Returns 1 only for a matching shadow with both coordinates and a non-zero depth. The tests run
// from the most basic to the least, so each miss is noted under the first reason that applies; for
// reason 1 the shadow pointer passed on may be null.
int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z) {
    if (!g_set.enabled) return 0;
    stat(PGXP_STAT_WORD_LOOKUPS);
    const PGXPValue* e = ptr_r(address);
    if (!e || !current(*e)) {
        stat(PGXP_STAT_WORD_MISSES);
        word_miss_note(address, value, e, 1);
        return 0;
    }
    if (e->value != value) {
        stat(PGXP_STAT_WORD_VALUE_MISMATCH);
        word_miss_note(address, value, e, 2);
        return 0;
    }
    if ((e->flags & (kX | kY)) != (kX | kY)) {
        stat(PGXP_STAT_WORD_NO_XY);
        word_miss_note(address, value, e, 3);
        return 0;
    }
    // x and y are written before the depth is known, so they can be filled in although the result
    // is 0.
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (z && (e->flags & kZ)) *z = e->z;
    if ((e->flags & kZ) && e->z != 0) {
        stat(PGXP_STAT_WORD_HITS);
        return 1;
    }
    stat(PGXP_STAT_WORD_NO_DEPTH);
    word_miss_note(address, value, e, 4);
    return 0;
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* ox, int32_t* oy,
                            uint16_t* oz) {
    return vertex_lookup(address, word, x, y, ox, oy, oz, true);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y) {
    // Gives the answer a counted lookup would base on the same shadow, but writes no position and
    // leaves the PGXP counters alone.
    return vertex_lookup(address, word, x, y, nullptr, nullptr, nullptr, false);
}

int pgxp_load_projection(uint32_t address, uint32_t value, float* out) {
    if (!g_set.enabled || !g_set.projection_tracking) return 0;
    const PGXPValue* e = ptr_r(address);
    // The value must match as well, since the word may have been rewritten while its shadow is
    // still current.
    if (!e || !current(*e) || e->value != value || (e->flags & (kX | kY | kP)) != (kX | kY | kP)) return 0;
    if (out) std::memcpy(out, e->projection, sizeof e->projection);
    return 1;
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t value) {
    if (!g_set.active || !g_set.preserve_projection) return 0.0f;
    const PGXPValue* e = ptr_r(address);
    // 0.0 stands for no depth. Both flags are required because element 2 counts as an unclamped
    // depth only after pgxp_gte_mark_unclamped has set its bit.
    if (!e || !current(*e) || e->value != value || (e->flags & (kZ | kUn)) != (kZ | kUn)) return 0.0f;
    return e->projection[2];
}

}  // extern "C"
