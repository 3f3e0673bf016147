// NCLIP: twice the signed area of the screen triangle, optionally corrected
// from precise positions, with the record of the last two NCLIPs that
// widened cull sites consult, the precision generation that ages those
// records, and the per-function and per-site statistics.
#include <atomic>

#include "geometry/gte/gte_links.h"
#include "geometry/gte/gte_math.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Fennrel::GTE {

bool gte_render_pose_projective();

namespace {

// value is refreshed by each NCLIP, even without precise positions; valid tells whether sign and
// generation belong to it. sign comes from the precise area and can differ from the sign of value.
struct CurrentRecord {
    bool valid = false;
    int8_t sign = 0;
    bool native_wide = false;
    bool zero_area = false;
    int32_t value = 0;
    uint32_t generation = 0;
};
// Carries no zero-area mark: that answer is given for the latest NCLIP only.
struct PreviousRecord {
    bool valid = false;
    int8_t sign = 0;
    bool native_wide = false;
    int32_t value = 0;
    uint32_t generation = 0;
};

CurrentRecord g_cur;
PreviousRecord g_prev;
bool g_exact = true;
uint64_t g_hits = 0, g_misses = 0, g_mismatches = 0;

// Tied to the hash, which yields 8 bits, and to the probe, whose wrap mask needs a power of two.
constexpr int kStatSlots = 256;
struct StatTable {
    GTENclipStat rec[kStatSlots] = {};  // all initialised: the tables need no start-up code
    uint32_t full = 0;
};
StatTable g_func_stats;
StatTable g_site_stats;

// Linear probing, with key 0 marking a free slot. Key 1 hashes to slot 9Eh; if another key sits
// there, 9Fh is tried next, and FFh wraps to 0. An unknown key claims the first free slot. With
// all slots taken, full counts the failure and the caller gets null, so callers must test the
// result.
GTENclipStat* stat_find(StatTable& t, uint32_t key) {
    uint32_t slot = (key * 0x9E3779B1u) >> 24;
    for (int probe = 0; probe < kStatSlots; ++probe) {
        GTENclipStat& r = t.rec[slot];
        if (r.key == key) return &r;
        if (r.key == 0) {
            r = GTENclipStat{};
            r.key = key;
            return &r;
        }
        slot = (slot + 1) & (kStatSlots - 1);
    }
    t.full += 1;
    return nullptr;
}

int stat_copy(const StatTable& t, GTENclipStat* out, int n) {
    if (n < 1 || !out) return 0;
    int copied = 0;
    for (int i = 0; i < kStatSlots && copied < n; ++i) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint32_t key = t.rec[i].key;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (key != 0) out[copied++] = t.rec[i];
    }
    return copied;
}

inline int8_t sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
inline int32_t sx_of(uint32_t sxy) { return static_cast<int16_t>(sxy & 0xFFFFu); }
inline int32_t sy_of(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }

// Holds back statistics and the native-wide and zero-area answers; gte_nclip_exact_sign still
// answers in such a section.
bool quiet() { return gte_side_effects_suppressed() || gte_speculative_open(); }

}  // namespace

void gte_nclip_clear_zero_area() { g_cur.zero_area = false; }

// value can stay as it is, because the functions that answer from a record test valid as well.
void gte_nclip_invalidate_records() {
    g_cur.valid = false;
    g_cur.zero_area = false;
    g_prev.valid = false;
}

void gte_nclip(GTEState* s, uint32_t) {
    s->FLAG = 0;
    const int64_t sx0 = sx_of(s->SXY0), sy0 = sy_of(s->SXY0);
    const int64_t sx1 = sx_of(s->SXY1), sy1 = sy_of(s->SXY1);
    const int64_t sx2 = sx_of(s->SXY2), sy2 = sy_of(s->SXY2);
    // Points (0,0), (100,0), (0,100) give 10000, the opposite winding -10000. Computed in 64 bits
    // because 16-bit coordinates can push the result past 32 bits; the flag then records it and
    // the low word is kept.
    const int64_t area = sx0 * sy1 + sx1 * sy2 + sx2 * sy0 - sx0 * sy2 - sx1 * sy0 - sx2 * sy1;
    if (area > 0x7FFFFFFFLL) s->FLAG |= FLAG_MAC0_POS;
    else if (area < -0x80000000LL) s->FLAG |= FLAG_MAC0_NEG;
    int32_t m = low32(area);

    const bool suppressed = gte_side_effects_suppressed();
    const bool speculative = gte_speculative_open();

    // Culling correction from the precise area.
    if (gte_geometry_correction_enabled() && !suppressed && !speculative && !link_shadow_diff_active()) {
        int64_t precise = 0;
        if (pgxp_gte_nclip_precise(s->SXY0, s->SXY1, s->SXY2, &precise) == 1) {
            const int8_t ps = sign_of(precise);
            // A precise area of exactly zero changes nothing; only a clear, opposite or non-zero
            // sign overrides the integer result.
            if (ps != 0 && ps != sign_of(m)) {
                const bool culling = pgxp_culling() != 0;
                if (culling) {
                    const uint64_t mag = precise < 0 ? 0ull - static_cast<uint64_t>(precise)
                                                     : static_cast<uint64_t>(precise);
                    int64_t mm = 1;
                    // Below 2^31 the rounded division by 2^32 would give 0 and lose the sign, so
                    // the magnitude stays 1. 2^31 rounds to 1, and 5 * 2^32 gives 5.
                    if (mag >= (1ull << 31)) {
                        const uint64_t r = (mag + 0x80000000ull) >> 32;
                        mm = r > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int64_t>(r);
                    }
                    m = static_cast<int32_t>(ps * mm);
                }
                pgxp_note_nclip(1, culling ? 1 : 0);
            }
        }
    }

    // Age the records.
    g_prev.value = g_cur.value;
    // The old record has to move on before g_cur is reset below. In a suppressed or speculative
    // section it moves on as invalid.
    g_prev.sign = g_cur.sign;
    g_prev.native_wide = g_cur.native_wide;
    g_prev.generation = g_cur.generation;
    g_prev.valid = g_cur.valid && !suppressed && !speculative;
    g_cur.valid = g_cur.native_wide = g_cur.zero_area = false;
    g_cur.value = m;

    // Precise record.
    const bool want_precise = gpu_ws_precise_nclip_enabled() && !suppressed && !speculative;
    int32_t px[3], py[3];
    bool have = false;
    if (want_precise) {
        // One point without a matching precise position makes the whole triangle a miss, and g_cur
        // stays invalid.
        const uint32_t sxy[3] = {s->SXY0, s->SXY1, s->SXY2};
        have = true;
        for (int i = 0; i < 3 && have; ++i)
            have = pgxp_get_gte_sxy_checked(i, sxy[i], 1, &px[i], &py[i]) != 0;
        if (have) g_hits += 1;
        else g_misses += 1;
    }
    if (have) {
        // Products of 16.16 differences carry 32 fraction bits; only the sign of the result is
        // used.
        const int64_t a = (static_cast<int64_t>(px[1]) - px[0]) * (static_cast<int64_t>(py[2]) - py[0]) -
                          (static_cast<int64_t>(px[2]) - px[0]) * (static_cast<int64_t>(py[1]) - py[0]);
        g_cur.valid = true;
        g_cur.sign = sign_of(a);
        g_cur.generation = gte_precision_generation();

        const uint32_t eff_h = gte_effective_h(s->H);
        const int32_t SX[3] = {static_cast<int32_t>(sx0), static_cast<int32_t>(sx1), static_cast<int32_t>(sx2)};
        const int32_t SY[3] = {static_cast<int32_t>(sy0), static_cast<int32_t>(sy1), static_cast<int32_t>(sy2)};
        const uint32_t SZ[3] = {s->SZ1, s->SZ2, s->SZ3};
        // consistent: every precise point agrees with its integer point. in_range: every point
        // lies inside the screen limits and deep enough. edge: at least one X was cut off at a
        // limit.
        bool consistent = true, in_range = true, edge = false;
        for (int i = 0; i < 3; ++i) {
            const int32_t PX = static_cast<int16_t>(static_cast<uint32_t>(px[i] >> 16) & 0xFFFFu);
            const int32_t PY = static_cast<int16_t>(static_cast<uint32_t>(py[i] >> 16) & 0xFFFFu);
            // The test for zero depth matters when eff_h is 0 or 1: its half is 0, which a depth
            // of 0 would pass.
            const bool agrees = SZ[i] >= eff_h / 2 && SZ[i] != 0 && PY == SY[i] && PX >= -4095 && PX <= 4095;
            if (SX[i] >= -1023 && SX[i] <= 1022) {
                consistent = consistent && agrees && PX == SX[i];
                // Stricter on depth than agrees: with eff_h 200, a depth of 100 agrees but is out
                // of range, while 101 passes both.
                in_range = in_range && SY[i] >= -1023 && SY[i] <= 1022 && eff_h < 2 * SZ[i];
            } else {
                in_range = false;
                // Screen X saturates at -1024 and 1023, so a precise X beyond the limit is
                // expected to differ from it. A point exactly on the limit stays consistent but is
                // not in range.
                if ((SX[i] == 1023 && PX >= 1024) || (SX[i] == -1024 && PX <= -1025)) {
                    edge = true;
                    consistent = consistent && agrees;
                } else {
                    consistent = consistent && agrees && PX == SX[i];
                }
            }
        }
        g_cur.native_wide = consistent && edge;
        g_cur.zero_area = consistent && in_range && !edge && m == 0;

        // Statistics.
        const bool mismatch = (m <= 0 && a > 0) || (m >= 0 && a < 0);
        if (mismatch) g_mismatches += 1;
        uint32_t key = link_last_store_pc();
        // Key 0 would mark the slot as free.
        if (key < 2) key = 1;
        if (GTENclipStat* r = stat_find(g_func_stats, key)) {
            r->count += 1;
            if (mismatch) r->second += 1;
            bool on_edge = false;
            for (int i = 0; i < 3; ++i)
                if (SX[i] == -0x400 || SX[i] == 0x3FF || SY[i] == -0x400 || SY[i] == 0x3FF) on_edge = true;
            if (on_edge) r->third += 1;
            r->frame = link_frame();
        }
    }

    // Projective correction.
    if (gte_render_pose_projective() && link_projective_rendering()) {
        const uint32_t sxy[3] = {s->SXY0, s->SXY1, s->SXY2};
        float p[3][4];
        bool all = true;
        for (int i = 0; i < 3 && all; ++i) all = pgxp_get_gte_projection(i, sxy[i], p[i]) != 0;
        if (all) {
            // Only the first three components of each point enter, and only the sign counts: where
            // it is non-zero and differs, the result becomes 1 or -1.
            const double det = static_cast<double>(p[0][0]) * (static_cast<double>(p[1][1]) * p[2][2] - static_cast<double>(p[1][2]) * p[2][1]) -
                               static_cast<double>(p[0][1]) * (static_cast<double>(p[1][0]) * p[2][2] - static_cast<double>(p[1][2]) * p[2][0]) +
                               static_cast<double>(p[0][2]) * (static_cast<double>(p[1][0]) * p[2][1] - static_cast<double>(p[1][1]) * p[2][0]);
            const int ds = det > 0 ? 1 : (det < 0 ? -1 : 0);
            if (ds != 0 && ds != sign_of(m)) m = ds;
        }
    }

    // FLAG still describes the plain integer area, even when MAC0 receives a corrected value.
    s->MAC0 = m;
    gte_set_summary(s);
}

}  // namespace Fennrel::GTE

using namespace Fennrel::GTE;

extern "C" {

// The record is matched by value, so a number other than the last NCLIP's result gets its plain
// sign. A value of 0 with a recorded sign of 1 returns 1 and counts as changed.
int32_t gte_nclip_exact_sign(int32_t value, uint32_t site) {
    const int32_t plain = sign_of(value);
    int32_t result = plain;
    bool matched = false;
    if (g_exact && g_cur.valid && value == g_cur.value) {
        result = g_cur.sign;
        matched = true;
    }
    if (!quiet()) {
        if (GTENclipStat* r = stat_find(g_site_stats, site)) {
            r->count += 1;
            if (!matched) r->third += 1;
            else if (result != plain) r->second += 1;
            r->frame = link_frame();
        }
    }
    return result;
}

static int native_wide_answer(bool valid, bool nw, int32_t rec_value, uint32_t gen, int8_t rec_sign,
                              int32_t value, int32_t* sign) {
    // Answers only for that NCLIP's own result and within the current precision generation. On a 0
    // return, *sign is left untouched.
    if (!valid || !nw || value != rec_value || gen != gte_precision_generation() || quiet()) return 0;
    if (sign) *sign = rec_sign;
    return 1;
}

int gte_nclip_native_wide_sign(int32_t value, int32_t* sign) {
    return native_wide_answer(g_cur.valid, g_cur.native_wide, g_cur.value, g_cur.generation, g_cur.sign,
                              value, sign);
}

// For a site that tests a result after one more NCLIP has already run.
int gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign) {
    return native_wide_answer(g_prev.valid, g_prev.native_wide, g_prev.value, g_prev.generation,
                              g_prev.sign, value, sign);
}

int gte_nclip_zero_positive(int32_t value, uint32_t site) {
    if (quiet()) return 0;
    // zero_area is cleared before each GTE command, so this applies only while no other command
    // has followed the NCLIP.
    const bool applies = value == 0 && g_cur.value == 0 && g_exact && gpu_ws_precise_nclip_enabled() &&
                         g_cur.valid && g_cur.zero_area && g_cur.generation == gte_precision_generation() &&
                         !link_shadow_diff_active();
    const bool positive = applies && g_cur.sign > 0;
    if (GTENclipStat* r = stat_find(g_site_stats, site)) {
        r->count += 1;
        if (!applies) r->third += 1;
        else if (positive) r->second += 1;
        r->frame = link_frame();
    }
    return positive ? 1 : 0;
}

// Gates the exact sign and the zero-area answer; the native-wide answers do not look at it.
void gte_nclip_exact_set_enabled(int on) { g_exact = on != 0; }
int gte_nclip_exact_enabled(void) { return g_exact ? 1 : 0; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* misses, uint64_t* mismatches) {
    if (hits) *hits = g_hits;
    if (misses) *misses = g_misses;
    if (mismatches) *mismatches = g_mismatches;
}

int gte_nclip_func_stats(GTENclipStat* records, int n) { return stat_copy(g_func_stats, records, n); }
int gte_nclip_site_stats(GTENclipStat* records, int n) { return stat_copy(g_site_stats, records, n); }

// Empties both tables with their full counters; the hit, miss and mismatch totals keep running.
void gte_nclip_stats_reset(void) {
    g_func_stats = StatTable{};
    g_site_stats = StatTable{};
}

}  // extern "C"
