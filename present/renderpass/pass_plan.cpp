/*
 * Chooses when in-between pictures are drawn, how many the time budget allows, and which of them a
 * present shows. The planner steps through the presents due inside a window, turns them into
 * fractions and thins them to what the budget pays for at the current cost estimate. That estimate
 * comes from a caller-owned record: three samples give a median, later ones are averaged in, and
 * the plan counter can start the warm-up again. The pickers then map a position to one picture or
 * a weighted pair, and choose slots by sequence number. Null and non-finite input is mostly
 * answered with 0, -1 or no change.
 */
#include "present/renderpass/pass_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds the scan in render_pass_plan_phases: a window holding more presents than this reports at
// most 64 as wanted.
constexpr uint32_t kMaxCandidates = 64;
constexpr uint32_t kMaxPhases = 16;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Rounds to the nearest unit and clamps, so a phase cannot become 0 (the real frame) or 65536 (the
// next one): 0.25 gives 16384.
uint32_t to_q16(double f) {
    const double q = std::floor(f * 65536.0 + 0.5);
    return uint32_t(std::clamp(q, 1.0, 65535.0));
}

// Middle of three without sorting: for 5, 9, 6 it is max(5, min(9, 6)) = 6, so one outlier cannot
// set the estimate.
double median3(const double* s) {
    return std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), s[2]));
}

uint32_t interval_of(const RenderPassCostModel* m) { return m->interval ? m->interval : 30; }

// The walk behind the three pickers.
int select(const uint32_t* phases, uint32_t count, int nearest, uint32_t* lo_out, uint32_t* hi_out,
           float* weight_out, double x) {
    if (!phases || count == 0 || std::isnan(x)) return 0;
    const double X = x * 65536.0;
    uint32_t lo = count - 1, hi = count - 1;
    double weight = 0.0;
    if (X <= double(phases[0])) {
        lo = hi = 0;
    } else {
        // Finds the first phase above X; if there is none, lo and hi stay on the last picture.
        // With phases 0 and 32768, x = 0.25 gives X = 16384 and a weight of 0.5.
        for (uint32_t i = 0; i + 1 < count; ++i) {
            if (!(X < double(phases[i + 1]))) continue;
            // Equal or descending neighbours would make the unsigned difference below zero or
            // wrap, so entry i is shown alone.
            if (phases[i + 1] <= phases[i]) {
                lo = hi = i;
                break;
            }
            const double f = (X - double(phases[i])) / double(phases[i + 1] - phases[i]);
            // Within 1/256 of either neighbour the blend is dropped and that single picture is
            // used.
            if (f <= 1.0 / 256.0) {
                lo = hi = i;
            } else if (f >= 255.0 / 256.0) {
                lo = hi = i + 1;
            } else {
                lo = i, hi = i + 1, weight = f;
            }
            break;
        }
    }
    if (nearest) hi = lo;
    if (lo == hi) weight = 0.0;
    if (lo_out) *lo_out = lo;
    if (hi_out) *hi_out = hi;
    if (weight_out) *weight_out = float(weight);
    return 1;
}

}  // namespace

extern "C" {

uint32_t render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases, uint32_t* wanted) {
    if (wanted) *wanted = 0;
    if (!in || !phases || in->max_count == 0) return 0;
    if (!positive_finite(in->window_length) || !positive_finite(in->present_period)) return 0;
    if (!std::isfinite(in->next_present) || !std::isfinite(in->window_start)) return 0;
    const double start = in->window_start, length = in->window_length, period = in->present_period;
    double t = in->next_present;
    // Steps to the first present strictly after the window start: start 100, period 10 and next
    // present 75 give 75 + 10 * 3 = 105.
    if (t <= start) t += period * (std::floor((start - t) / period) + 1.0);
    if (!(t < start + length)) return 0;

    double candidates[kMaxCandidates];
    uint32_t found = 0;
    for (; t < start + length && found < kMaxCandidates; t += period) {
        const double f = (t - start) / length;
        // A present this close to the window start gets no picture of its own and is not counted
        // as wanted.
        if (f < 1.0 / 64.0) continue;
        if (f >= 1.0) break;
        candidates[found++] = f;
    }
    if (wanted) *wanted = found;
    if (found == 0) return 0;

    uint32_t n = std::min({found, in->max_count, kMaxPhases});
    // A budget that is not a number allows nothing (rather than everything).
    const double budget = std::isnan(in->budget) ? 0.0 : in->budget;
    // A negative budget skips this limit altogether. Otherwise budget 10 at cost 4 allows 2
    // passes, and an unmeasured cost allows one if there is any budget.
    if (budget >= 0.0) {
        const double cost = in->cost_estimate;
        double k = 0.0;
        if (positive_finite(cost))
            k = std::floor(budget / cost);
        else if (budget > 0.0)
            k = 1.0;
        // The minimum is taken as double, because a huge quotient could not be converted to
        // uint32_t.
        n = uint32_t(std::min(double(n), k));
    }
    if (n == 0) return 0;

    if (n == found) {
        for (uint32_t i = 0; i < n; ++i) phases[i] = to_q16(candidates[i]);
        return n;
    }
    uint32_t written = 0;
    uint32_t previous = UINT32_MAX;
    for (uint32_t j = 0; j < n; ++j) {
        // Takes the middle of n equal shares, spreading the picks over the window: 2 out of 5
        // candidates gives indexes 1 and 3.
        const uint32_t index =
            std::min(uint32_t(std::floor((double(j) + 0.5) * double(found) / double(n))), found - 1);
        if (index == previous) continue;
        previous = index;
        phases[written++] = to_q16(candidates[index]);
    }
    return written;
}

uint32_t render_pass_picture_cap(int32_t w, int32_t h) {
    // Negative sizes count as zero. For 1920 x 1080 this is 24883200 bytes, so the cap is 10.
    const uint64_t bytes = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) * 12;
    if (bytes == 0) return 17;
    return uint32_t(std::min<uint64_t>((uint64_t(1) << 28) / bytes, 17));
}

double render_pass_budget(double spare, double prior, double window, double fraction) {
    // The negated comparisons also catch NaN. Spare 4, prior 2, fraction 0.5 and window 16 give a
    // budget of 3.
    if (!(window > 0.0) || !(fraction > 0.0)) return 0.0;
    const double available = std::max(spare, 0.0) + std::max(prior, 0.0);
    return std::min(window, available * std::min(fraction, 1.0));
}

void render_pass_cost_add(RenderPassCostModel* m, int skip, double sample) {
    if (!m || !std::isfinite(sample) || sample < 0.0) return;
    // At most eight samples in a row are skipped; the ninth is used even with `skip` set, so the
    // estimate cannot starve.
    if (skip && m->skipped < 8) {
        ++m->skipped;
        return;
    }
    m->skipped = 0;
    // Each accepted sample restarts the count, so render_pass_cost_note_plan starts a re-warm-up
    // after a run of plans without one.
    m->plans = 0;
    if (m->seen < 3) {
        m->samples[m->seen++] = sample;
        if (m->seen == 3) {
            m->estimate = median3(m->samples);
            if (m->baseline > 0.0) {
                // A new median above three quarters of the old estimate means re-measuring gained
                // little, so the interval doubles, up to 960. With baseline 10, a median of 8
                // turns 30 into 60, while 7 returns to the default.
                if (m->estimate > 0.75 * m->baseline) {
                    const uint32_t iv = interval_of(m);
                    m->interval = iv >= 480 ? 960 : iv * 2;
                } else {
                    m->interval = 0;
                }
                m->baseline = 0.0;
            }
        }
        return;
    }
    m->estimate = m->estimate > 0.0 ? 0.75 * m->estimate + 0.25 * sample : sample;
}

double render_pass_cost_estimate(const RenderPassCostModel* m) { return m && m->seen >= 3 ? m->estimate : 0.0; }

int render_pass_cost_note_plan(RenderPassCostModel* m) {
    if (!m || m->seen < 3) return 0;
    if (++m->plans < interval_of(m)) return 0;
    m->baseline = m->estimate;
    // Until three new samples arrive the estimate reads as 0, which render_pass_plan_phases treats
    // as unmeasured.
    m->seen = 0;
    m->skipped = 0;
    m->plans = 0;
    return 1;
}

double render_pass_ema(double old, double sample) {
    if (!std::isfinite(sample)) return old;
    return old > 0.0 ? 0.75 * old + 0.25 * sample : sample;
}

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, int nearest, uint32_t* lo, uint32_t* hi,
                                float* weight, double x) {
    // Written as a negation so that NaN is refused too.
    if (!(x <= 4.0)) return 0;
    return select(phases, count, nearest, lo, hi, weight, x);
}

int render_pass_gen_select(const uint32_t* phases, uint32_t count, uint32_t* lo, uint32_t* hi, float* weight,
                           double x) {
    return render_pass_gen_select_mode(phases, count, 0, lo, hi, weight, x);
}

int render_pass_select(const uint32_t* phases, uint32_t count, uint32_t* lo, uint32_t* hi, float* weight, double x) {
    return select(phases, count, 0, lo, hi, weight, x);
}

int render_pass_generation_write(int current, uint32_t busy, const uint64_t* sequence, uint32_t count) {
    if (count == 0) return -1;
    // Slots are bits of a 32-bit mask, so higher ones are ignored.
    const uint32_t n = std::min<uint32_t>(count, 32);
    for (uint32_t i = 0; i < n; ++i)
        if (int(i) != current && !(busy & (1u << i))) return int(i);
    if (!sequence) return -1;
    int best = -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (int(i) == current) continue;
        if (best < 0 || sequence[i] < sequence[best]) best = int(i);
    }
    return best;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* sequence, uint32_t count) {
    if (!sequence) return -1;
    const uint32_t n = std::min<uint32_t>(count, 32);
    int best = -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(mask & (1u << i))) continue;
        if (best < 0 || sequence[i] < sequence[best]) best = int(i);
    }
    return best;
}

int render_pass_gen_flip_matches(int expect_new, int64_t a1, int64_t a2, int64_t k1, int64_t k2, int64_t k3,
                                 int64_t b1, int64_t b2, int64_t m1, int64_t m2, int64_t m3) {
    if (k1 != m1 || k2 != m2 || k3 != m3) return 0;
    // Without `expect_new` both flip values must agree; with it the key alone decides.
    const bool same = a1 == b1 && a2 == b2;
    return same || (expect_new && !same) ? 1 : 0;
}

}  // extern "C"
