/*
 * Works out how many in-between frames fit a real-frame interval, when they are due, and when to
 * hold back. It keeps no state and reads no clock: callers pass in the time and the structs. The
 * breaker pauses generation after trips, the cost model supplies a per-frame estimate, and the
 * ceiling limits the count; an estimate of 0 makes fg_plan try a single frame.
 */
#include "present/framegen/fg_pacing.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSlotFill = 0.985;  // a slot counts once the frame fills 98.5 % of it
constexpr int kMaxSlots = 64;
}  // namespace

// The 1.5 % slack absorbs small rate mismatches: 1/59.94 s at 60 Hz spans 1.001 refreshes and
// still counts as 1 slot, not 2.
int fg_slots(double interval, double refresh_hz) {
    if (!(interval > 0) || !(refresh_hz > 0)) return 0;
    const double spans = interval * refresh_hz;
    for (int i = 1; i < kMaxSlots; ++i)
        if (double(i) / spans >= kSlotFill) return i;
    return kMaxSlots;
}

double fg_plan_hz(double interval, double refresh_hz) {
    if (!(interval > 0) || !(refresh_hz > 0)) return refresh_hz;
    return double(fg_slots(interval, refresh_hz)) / interval;
}

double fg_step_s(int n, double interval, double refresh_hz) {
    if (refresh_hz > 0) return 1.0 / refresh_hz;
    if (interval > 0 && n > 0) return interval / (n + 1);
    return std::max(interval, 0.0);
}

// One slot belongs to the real frame. At 1/30 s and 120 Hz there are 4 slots, so 3 are wanted;
// with fraction 0.9 and 6 ms reserved, 24 ms remain, and 10 ms per frame allows 2.
int fg_plan(int max_n, double interval, double plan_hz, double reserved, double per_frame, double fraction) {
    if (!(interval > 0) || !(plan_hz > 0) || max_n <= 0) return 0;
    const double hd = std::floor(interval * plan_hz + 0.5);
    if (!(hd >= 2)) return 0;
    uint64_t h = uint64_t(hd) - 1;
    if (h > uint64_t(max_n)) h = uint64_t(max_n);
    const double avail = interval * fraction - std::max(reserved, 0.0);
    if (!(avail > 0)) return 0;
    if (!(per_frame > 0)) return avail >= interval * fraction / 3 ? 1 : 0;  // one probe frame
    const double fit = std::max(std::floor(avail / per_frame), 0.0);
    return fit >= double(h) ? int(h) : int(fit);
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step) {
    // Less than half a step late keeps the cadence; otherwise it restarts from now, so missed
    // ticks don't fire in a burst. With step 8 and due 100, 103 gives 108 but 104 gives 112.
    if (due > 0 && due <= now && now - due < step / 2) return due + step;
    return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t interval) {
    if (interval == 0) return 0;
    // Aims one step ahead; 0 means no in-between position is left before the next real frame.
    const double x = (double(elapsed) + double(step)) / double(interval);
    return x < kSlotFill ? x : 0;
}

int fg_pace_note(FgPaceNote* note, double now, double period, double tolerance) {
    if (!note || !(period > 0)) return 0;
    if (!note->started) {
        note->started = 1;
        note->due = now + period;
        return 0;
    }
    if (now > note->due + tolerance) {
        note->due = now + period;
        return 1;
    }
    if (note->due - period > now)
        note->due = now + period;  // the boundary came more than a period early
    else
        note->due += period;
    return 0;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
    *b = FgBreaker{};
    b->base = base;
    b->max = max;
    b->window = window;
    b->open_until = b->last_end = -1e30;
}

void fg_breaker_for_method(FgBreaker* b, int method) {
    if (method == 1)
        fg_breaker_init(b, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(b, 0.5, 8.0, 2.0);
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
    ++b->trips;
    b->last_reason = reason;
    if (b->open_until > now) return;  // still backing off: only counted
    // A trip within the window after the last pause ended doubles the pause. With 0.5 s base and 2
    // s window, trips at 10 and 12 pause until 10.5 and 13; one at 20 starts again at 0.5 s.
    if (b->backoff > 0 && now - b->last_end <= b->window)
        b->backoff = std::min(2 * b->backoff, b->max);
    else
        b->backoff = b->base;
    b->open_until = b->last_end = now + b->backoff;
}

// Returns 1 when generation may run, not while it is paused.
int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_until ? 1 : 0; }

void fg_cost_init(FgCostModel* m, double interval, double max) {
    *m = FgCostModel{};
    m->over_since = -1;
    m->interval = m->interval_base = interval;
    m->interval_max = max;
}

void fg_cost_cold(FgCostModel* m, uint32_t n) {
    // Takes the larger count, so overlapping requests don't add up.
    if (m->cold_left < n) m->cold_left = n;
}

void fg_cost_add(FgCostModel* m, double sample, double budget) {
    if (!(sample > 0)) return;
    if (m->cold_left > 0) {
        --m->cold_left;
        ++m->cold;
        return;
    }
    ++m->samples;
    // A probe's sample replaces the old estimate outright, and each probe still over budget
    // doubles the wait before the next, up to the maximum.
    if (m->probing) {
        m->estimate = sample;
        m->probing = 0;
        if (budget > 0 && sample > budget) {
            m->interval = std::min(2 * m->interval, m->interval_max);
            // the over-budget time set when the probe started stays
        } else {
            m->interval = m->interval_base;
            m->over_since = -1;
        }
        return;
    }
    if (!(m->estimate > 0)) {
        m->estimate = sample;
    } else {
        // Limits one spike: at an estimate of 5 ms, a 100 ms sample counts as 20 and gives 8 ms.
        if (m->clamp) sample = std::min(sample, 4 * m->estimate);
        m->estimate = 0.8 * m->estimate + 0.2 * sample;
    }
    if (!(budget > 0 && m->estimate > budget)) m->over_since = -1;
}

double fg_cost_estimate(FgCostModel* m, double now, double budget) {
    if (!(m->estimate > 0)) return 0;
    if (m->probing) {
        if (now - m->probe_start < m->interval) return m->estimate;
        m->probing = 0;  // the probe frame never reported: start over
        m->over_since = now;
    }
    if (budget > 0 && m->estimate > budget) {
        if (m->over_since < 0) {
            m->over_since = now;
            return m->estimate;
        }
        // Without new frames the estimate could never fall, so after a full interval over budget
        // one probe is let through. This call changes state: the next one returns the old estimate
        // again.
        if (now - m->over_since >= m->interval) {
            m->probing = 1;
            m->over_since = m->probe_start = now;
            ++m->probes;
            return 0;  // lets the planner try one frame
        }
        return m->estimate;
    }
    m->over_since = -1;
    return m->estimate;
}

void fg_ceiling_init(FgCeiling* c, int32_t max, double interval) {
    c->current = c->max = max;
    c->last = -1e30;
    c->recovery = interval;
}

void fg_ceiling_trip(FgCeiling* c, int32_t n, double now) {
    if (n < 1) return;
    // Treating 1 as 2 keeps a trip from lowering the ceiling below 1.
    const int32_t m = std::max(n, 2);
    if (m <= c->current) c->current = m - 1;
    c->last = now;
}

int32_t fg_ceiling_get(FgCeiling* c, double now) {
    while (c->current < c->max && now - c->last >= c->recovery) {
        ++c->current;
        // Adding the recovery time to -1e30 would be lost in rounding, and the loop would climb to
        // the maximum in one call.
        if (c->last < -1e29)
            c->last = now;
        else
            c->last += c->recovery;
    }
    return c->current;
}
