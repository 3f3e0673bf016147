/*
 * Picks a resolution level between a floor and a ceiling from measured load, with one controller
 * fed frame times and another fed render-thread cost and backpressure. Samples add up in a window;
 * when it is full, the close function turns the sums into a load, judges the last step, then
 * decides on the next. Both share the templates at the top for cost prediction, blocking and
 * relapse penalties, so the two records must keep the same names for those fields. Init has to run
 * before any other call on a controller. Holds, skipped samples and forcing throw the open window
 * away, so no load mixes time from before and after an interruption.
 */
#include "present/dynres/dynres_controller.h"

#include <algorithm>
#include <cstring>

namespace {

// A time far enough back that spacing tests pass and the relapse test fails until a real time is
// stored.
constexpr double kDrNever = -1e9;

// Only the share k of the cost grows with the area, the square of the level; the rest is fixed.
// With k 0.6, going from 4 to 2 gives r 0.25 and a cost factor of 0.4 + 0.15 = 0.55.
double dr_predict(double k, int32_t from, int32_t to, double cost) {
    if (from <= 0 || to <= 0) return cost;
    const double r = double(to) * double(to) / (double(from) * double(from));
    return cost * (1.0 - k + k * r);
}

// A new estimate of the scaled share from a step's outcome, blended in.
void dr_learn_share(double& k, double weight, int32_t from, int32_t to, double before, double after) {
    // Equal levels would make r - 1 zero below, and a tiny load before the step would turn noise
    // into a huge ratio.
    if (!(before > 0.05) || from == to || from <= 0 || to <= 0) return;
    const double r = double(to) * double(to) / (double(from) * double(from));
    // The inverse of dr_predict: a load going from 1.0 to 0.55 on a step from 4 to 2 gives -0.45 /
    // -0.75 = 0.6. The clamp keeps one odd window from pushing the share to an extreme.
    double est = (after / before - 1.0) / (r - 1.0);
    est = std::clamp(est, 0.1, 0.95);
    k += weight * (est - k);
}

// Keeps the pointer, not a copy, so the text must outlive the controller; the callers here pass
// literals.
template <typename C>
void dr_set_reason(C* c, const char* reason, double now) {
    c->last_reason = reason;
    c->reason_time = now;
    ++c->decisions;
}

// Reads the parameters in `c->p`, so they must be filled in first. The ceiling wins over the
// floor: floor 10, ceiling 6 and start 8 all end at 6. The arrays are indexed by the level itself,
// so kDynresLevels must be greater than 32.
template <typename C>
void dr_clamp_limits(C* c, int32_t floor, int32_t ceiling, int32_t start) {
    c->ceiling = std::clamp(ceiling, 1, 32);
    c->floor = std::clamp(floor, 1, c->ceiling);
    c->level = std::clamp(start, c->floor, c->ceiling);
    for (int i = 0; i < kDynresLevels; ++i) {
        c->up_time[i] = kDrNever;
        c->up_blocked_until[i] = 0.0;
        c->penalty[i] = c->p.base_penalty;
    }
    c->last_step = c->last_down = c->last_verdict = kDrNever;
    c->down_blocked_until = 0.0;
    c->back_off = c->p.back_off;
    c->scaled_share = c->p.initial_share;
    c->last_reason = "start";
}

// Blocks down steps after a verdict that a step did not help: the first
// block, doubling up to the limit, starting over after a quiet spell.
template <typename C>
void dr_block_downs(C* c, double now) {
    // The reset comes before the block is set, so a late verdict starts small again. With a first
    // block of 30 and a limit of 480, close verdicts block for 30, 60, 120, 240, 480 and then 480
    // each time.
    if (now - c->last_verdict > c->p.back_off_reset) c->back_off = c->p.back_off;
    c->down_blocked_until = now + c->back_off;
    c->back_off = std::min(c->back_off * 2.0, c->p.back_off_limit);
    c->last_verdict = now;
}

// Stepping down from a level soon after stepping up into it is a relapse:
// that level is blocked for its penalty, which doubles.
template <typename C>
void dr_relapse_rule(C* c, int32_t from, double now) {
    if (from < 0 || from >= kDynresLevels) return;
    if (now - c->up_time[from] < c->p.relapse_window) {
        c->up_blocked_until[from] = now + c->penalty[from];
        c->penalty[from] = std::min(c->penalty[from] * 2.0, c->p.penalty_limit);
        ++c->relapses;
    }
    // Forgets the up step, so one climb is punished at most once.
    c->up_time[from] = kDrNever;
}

template <typename C>
void dr_forgive(C* c, double now) {
    const int32_t l = c->level;
    // A level held long enough since its up step gets its base penalty back. A level with no
    // recorded up step passes as well, because kDrNever lies so far back.
    if (now - c->up_time[l] >= c->p.penalty_forgiveness) {
        c->penalty[l] = c->p.base_penalty;
        c->up_time[l] = kDrNever;
    }
}

// Time left until the level may be entered again; 0 for a null controller or a level outside the
// arrays.
template <typename C>
double dr_up_blocked(const C* c, int32_t level, double now) {
    if (!c || level < 0 || level >= kDynresLevels) return 0.0;
    return std::max(c->up_blocked_until[level] - now, 0.0);
}

// ---- Frame-time controller --------------------------------------------------

void dr_ft_discard(DynresController* c) {
    // Only a window that had samples counts as held, so repeated discards during one hold do not
    // inflate the number.
    if (c->w_samples > 0) ++c->held_windows;
    c->w_budget = c->w_busy = c->w_gap = 0.0;
    c->w_samples = c->w_late = 0;
    c->headroom = 0.0;
    c->headroom_confirmed = 0;
    // A check compares load before and after a step; across an interruption that says nothing, so
    // it is dropped without a verdict. A pending undo stays.
    c->check_pending = 0;
    // Negative means no previous window, so the two-window busy test cannot pair loads from both
    // sides of a hold or step.
    c->prev_load = -1.0;
}

// Stores the load before the step and the predicted one, which dr_ft_close compares with the
// second window after it.
void dr_ft_start_check(DynresController* c, int32_t from, int32_t to, bool down, double load) {
    c->check_pending = 1;
    c->check_from = from;
    c->check_to = to;
    c->check_windows = 0;
    c->check_down = down ? 1 : 0;
    c->check_load_before = load;
    c->check_predicted = dr_predict(c->scaled_share, from, to, load);
}

void dr_ft_step_up(DynresController* c, int32_t t, double now) {
    // Must run before the level changes, since it takes the old level from the controller.
    dr_ft_start_check(c, c->level, t, false, c->load);
    c->level = t;
    c->up_time[t] = now;
    c->last_step = now;
    c->last_up = 1;
    c->headroom = 0.0;
    c->headroom_confirmed = 0;
    c->prev_load = -1.0;
    ++c->ups;
    dr_set_reason(c, "headroom", now);
}

void dr_ft_step_down(DynresController* c, double now, double load, const char* reason) {
    const int32_t f = c->level;
    int32_t t = c->floor;
    // Finds the highest lower level whose predicted load fits the target, or the floor if none
    // does. With share 0.6, level 4, load 1.2 and target 0.8, level 3 predicts 0.885 and level 2
    // predicts 0.66, so it goes to 2.
    for (int32_t i = f - 1; i > c->floor; --i)
        if (dr_predict(c->scaled_share, f, i, load) <= c->p.down_target) {
            t = i;
            break;
        }
    dr_relapse_rule(c, f, now);
    dr_ft_start_check(c, f, t, true, load);
    c->level = t;
    c->last_step = c->last_down = now;
    c->last_up = 0;
    c->headroom = 0.0;
    c->headroom_confirmed = 0;
    c->prev_load = -1.0;
    ++c->downs;
    dr_set_reason(c, reason, now);
}

int32_t dr_ft_close(DynresController* c, double now) {
    const double load = c->w_budget > 0 ? c->w_busy / c->w_budget : 0.0;
    // Saved before the sums are cleared, as the headroom below grows by it.
    const double window_budget = c->w_budget;
    c->load = load;
    c->late = c->w_late;
    c->vblank_hz = c->w_gap > 0 ? double(c->w_samples) / c->w_gap : 0.0;
    c->closed = 1;
    ++c->windows;
    c->w_budget = c->w_busy = c->w_gap = 0.0;
    c->w_samples = c->w_late = 0;

    // The check of the last step: the first window after it only counts.
    if (c->check_pending) {
        ++c->check_windows;
        // Returning here also keeps that first window, which may still contain the cost of the
        // step itself, from causing another one.
        if (c->check_windows < 2) return c->level;
        c->check_pending = 0;
        const double predicted_drop = c->check_load_before - c->check_predicted;
        // Example with a ratio of 0.3: a load of 1.2 predicted to fall to 0.66 must drop by at
        // least 0.162. A drop of 0.1 means the resolution was not the limit, so down steps are
        // blocked and the old level is due back after a delay.
        if (c->check_down && predicted_drop > 0 &&
            c->check_load_before - load < predicted_drop * c->p.down_effect_ratio) {
            dr_block_downs(c, now);
            c->undo_target = c->check_from;
            c->undo_due = now + c->p.undo_delay;
            dr_set_reason(c, "down step did not lower the load (not resolution-bound)", now);
        } else {
            dr_learn_share(c->scaled_share, c->p.share_weight, c->check_from, c->check_to, c->check_load_before, load);
        }
    }
    // Levels start at 1, so 0 means no undo is waiting. Until it is due, each window ends here and
    // no other step can happen.
    if (c->undo_target > 0) {
        if (now < c->undo_due) return c->level;
        const int32_t t = std::clamp(c->undo_target, c->floor, c->ceiling);
        c->undo_target = 0;
        // An undo records no up time and starts no check, so leaving this level again is not a
        // relapse. If the level is already right, the window is handled as usual.
        if (t != c->level) {
            c->level = t;
            ++c->undos;
            c->last_step = now;
            c->last_up = 1;
            c->prev_load = -1.0;
            c->headroom = 0.0;
            c->headroom_confirmed = 0;
            dr_set_reason(c, "undo", now);
            return c->level;
        }
    }
    dr_forgive(c, now);
    const double prev = c->prev_load;
    c->prev_load = load;
    // One window is enough when late frames confirm the high load; without them two windows in a
    // row must be over the limit.
    const bool busy = (load >= c->p.busy_load && c->late >= c->p.busy_late_count) ||
                      (load > c->p.two_window_load && prev > c->p.two_window_load);
    if (busy) {
        c->headroom = 0.0;
        c->headroom_confirmed = 0;
        // Enough late frames waive the spacing between down steps, but not a block set by a failed
        // one.
        if (c->level > c->floor && now >= c->down_blocked_until &&
            (now - c->last_down >= c->p.down_spacing || c->late >= c->p.down_spacing_late_count))
            dr_ft_step_down(c, now, load,
                         c->late < c->p.busy_late_count ? "busy for two windows" : "busy with late frames");
        return c->level;
    }
    // Besides stopping the climb, this keeps `level + 1` below within the ceiling.
    if (c->level >= c->ceiling) {
        c->headroom = 0.0;
        c->headroom_confirmed = 0;
        return c->level;
    }
    // Headroom is an unbroken run of budget time: one late frame or one window whose predicted
    // load at the next level is too high starts it over.
    if (c->late > 0) {
        c->headroom = 0.0;
    } else if (dr_predict(c->scaled_share, c->level, c->level + 1, load) <= c->p.up_load) {
        c->headroom += window_budget;
    } else {
        c->headroom = 0.0;
    }
    const double wait = c->last_up ? c->p.wait_after_up : c->p.wait_after_down;
    // Only marks the step as allowed. dynres_sample takes it on a frame with enough spare time.
    // The small tolerance absorbs rounding in the summed budgets.
    c->headroom_confirmed = c->headroom >= c->p.up_headroom - 1e-9 && now - c->last_step >= wait &&
                            now >= c->up_blocked_until[c->level + 1];
    return c->level;
}

// ---- Render-thread controller ----------------------------------------------

void dr_rt_discard(DynrtController* c) {
    if (c->w_samples > 0) ++c->held_windows;
    c->w_budget = c->w_gap = c->w_cost = c->w_bp = c->w_extra = 0.0;
    c->w_samples = c->w_frames = 0;
    c->headroom = 0.0;
    c->check_pending = 0;
}

// Does both directions: a down step runs the relapse rule, an up step records the time that rule
// later tests. Clearing the counters makes the new level earn its next step from fresh windows.
void dr_rt_step(DynrtController* c, int32_t t, bool down, double now, double load, double bp, const char* reason) {
    const int32_t from = c->level;
    c->check_pending = 1;
    c->check_from = from;
    c->check_to = t;
    c->check_windows = 0;
    c->check_down = down ? 1 : 0;
    c->check_load_before = load;
    c->check_predicted = dr_predict(c->scaled_share, from, t, load);
    // Lets dr_rt_close accept a step that emptied the queue even if the cost hardly fell.
    c->check_bp_before = bp;
    if (down) {
        dr_relapse_rule(c, from, now);
        c->last_down = now;
        ++c->downs;
    } else {
        c->up_time[t] = now;
        ++c->ups;
    }
    c->level = t;
    c->last_step = now;
    c->over_count = 0;
    c->headroom = 0.0;
    dr_set_reason(c, reason, now);
}

int32_t dr_rt_close(DynrtController* c, double now) {
    ++c->windows;
    const double budget = c->w_budget, gap = c->w_gap, cost = c->w_cost, bp = c->w_bp, extra = c->w_extra;
    const int32_t samples = c->w_samples, frames = c->w_frames;
    c->w_budget = c->w_gap = c->w_cost = c->w_bp = c->w_extra = 0.0;
    c->w_samples = c->w_frames = 0;
    // With a share of 0.5, a window of 60 samples needs 30 frames to count. The zero test also
    // protects the divisions by `frames` below. A thin window leaves the reported load as it was.
    if (frames <= 0 || double(frames) < double(samples) * c->p.thin_share) {
        ++c->thin_windows;
        c->over_count = 0;
        c->headroom = 0.0;
        c->check_pending = 0;
        return c->level;
    }
    const double mean_budget = budget / samples;
    // Cost per rendered frame over budget per sample, so samples without a frame do not dilute it.
    // 60 samples with 1.0 s of budget and 30 frames costing 0.45 s give 0.015 / 0.0167 = 0.9.
    const double load = mean_budget > 0 ? (cost / frames) / mean_budget : 0.0;
    c->load = load;
    c->net_load = mean_budget > 0 ? ((cost - extra) / frames) / mean_budget : 0.0;
    c->bp_share = gap > 0 ? bp / gap : 0.0;
    c->guest_hz = gap > 0 ? samples / gap : 0.0;
    c->closed = 1;
    // The deadline starts with the first window that is not thin, so time spent before frames
    // arrive does not use it up.
    if (c->descent_armed) {
        if (c->descent_deadline < 0) c->descent_deadline = now + c->p.descent_time;
        else if (now > c->descent_deadline) c->descent_armed = 0;
    }
    c->guest_bound = 0;
    const double mean_gap = gap / samples;
    // Frames come slowly, nothing queues and the cost is well under the gap, so a lower level
    // would not speed them up. With factor 1.05 and ratio 0.8, a 16 ms budget, 33 ms gaps and 20
    // ms cost qualify, and the load of 1.25 then causes no down step.
    if (c->bp_share < c->p.idle_share && mean_gap > mean_budget * c->p.slow_guest_factor &&
        cost / frames < mean_gap * c->p.guest_bound_ratio) {
        c->guest_bound = 1;
        ++c->guest_bound_windows;
    }
    if (c->strike && now - c->strike_time > c->p.strike_expiry) c->strike = 0;
    if (c->check_pending) {
        ++c->check_windows;
        if (c->check_windows < 2) return c->level;
        c->check_pending = 0;
        const double predicted_drop = c->check_load_before - c->check_predicted;
        const bool queue_emptied = c->check_bp_before >= c->p.queue_share && c->bp_share < c->p.idle_share;
        // The first weak result is only noted, since one window may mislead, and the code goes on
        // to the normal decision. A second one before the strike expires undoes both steps.
        if (c->check_down && predicted_drop > 0 &&
            c->check_load_before - load < predicted_drop * c->p.down_effect_ratio && !queue_emptied) {
            // A fast descent relies on cost following area, which this step has just contradicted.
            c->descent_armed = 0;
            if (!c->strike) {
                c->strike = 1;
                c->strike_level = c->check_from;
                c->strike_time = now;
                dr_set_reason(c, "down step removed less than predicted (one strike)", now);
            } else {
                dr_block_downs(c, now);
                c->strike = 0;
                // Returns to the higher of the two starting levels: a strike on 8 to 7 followed by
                // a failed 7 to 6 goes back to 8.
                const int32_t t = std::clamp(std::max(c->strike_level, c->check_from), c->floor, c->ceiling);
                if (t != c->level) {
                    c->level = t;
                    ++c->undos;
                    c->last_step = now;
                }
                c->over_count = 0;
                c->headroom = 0.0;
                dr_set_reason(c, "two down steps did not lower the cost: undone, down steps blocked", now);
                return c->level;
            }
        } else {
            // A down step that worked clears the strike; an up step leaves it. Both teach the
            // share.
            if (c->check_down) c->strike = 0;
            dr_learn_share(c->scaled_share, c->p.share_weight, c->check_from, c->check_to, c->check_load_before, load);
        }
    }
    dr_forgive(c, now);
    const bool queued = c->bp_share >= c->p.queue_share;
    c->over = !c->guest_bound && (queued || load >= 1.0 - c->p.over_margin);
    if (c->over) {
        c->headroom = 0.0;
        ++c->over_count;
        if (c->level <= c->floor) {
            dr_set_reason(c, "over budget at the floor", now);
            return c->level;
        }
        if (now < c->down_blocked_until) return c->level;
        // A full queue or a very high load acts on the first window; a milder excess must last
        // `over_windows` windows in a row.
        const bool at_once = queued || load >= c->p.hard_load;
        if (!at_once && c->over_count < c->p.over_windows) return c->level;
        const char* reason = queued ? "queue full (render thread behind)"
                             : at_once ? "render cost over the interval"
                                       : "render cost over budget";
        int32_t t = c->level - 1;
        if (c->descent_armed) {
            // A full queue alone, with a moderate load in its first window, still moves one level,
            // because the area prediction needs a load that is really too high.
            if (load >= c->p.hard_load || c->over_count >= c->p.over_windows) {
                const int32_t d = dynrt_descent_target(c, c->level, load);
                t = d;
                if (c->level - d > 1) {
                    reason = "fast descent (predicted from area)";
                    ++c->fast_downs;
                }
            }
            c->descent_used = 1;
        }
        dr_rt_step(c, t, true, now, load, c->bp_share, reason);
        return c->level;
    }
    c->over_count = 0;
    // The first window within budget after a descent step ends the descent, and later steps go one
    // level at a time.
    if (c->descent_used) c->descent_armed = 0;
    if (c->guest_bound) dr_set_reason(c, "guest-bound (no step)", now);
    // Backpressure between the idle and the queue share neither adds to the headroom nor clears
    // it.
    if (c->level < c->ceiling && c->bp_share < c->p.idle_share) {
        if (dr_predict(c->scaled_share, c->level, c->level + 1, load) <= c->p.up_load) c->headroom += budget;
        else c->headroom = 0.0;
        if (c->headroom >= c->p.up_headroom - 1e-9 && now - c->last_step >= c->p.up_spacing &&
            now >= c->up_blocked_until[c->level + 1]) {
            // Climbing means the fast search downwards is over.
            c->descent_armed = 0;
            dr_rt_step(c, c->level + 1, false, now, load, c->bp_share, "headroom");
        }
    }
    return c->level;
}

}  // namespace

extern "C" {

// The values are assigned by position, so reordering the fields of DynresParams would silently
// shift them.
void dynres_default_params(DynresParams* p) {
    if (!p) return;
    *p = DynresParams{0.5,  1.1,   4.0,  1.0,  0.9,  2,    0.92, 0.8,  2.0,  6,    0.3,  1.0,  30.0, 480.0,
                      300.0, 0.75, 3.0,  3.0,  5.0,  10.0, 10.0, 160.0, 60.0, 0.6, 0.3,  0.004};
}

void dynres_init(DynresController* c, const DynresParams* params, int32_t floor, int32_t ceiling, int32_t start) {
    if (!c) return;
    // Clears the counters, the hold and the forced level, so it must come before the parameters
    // are copied in.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    if (params) c->p = *params;
    else dynres_default_params(&c->p);
    dr_clamp_limits(c, floor, ceiling, start);
    c->step_cost = c->p.initial_step_cost;
    c->prev_load = -1.0;
}

int32_t dynres_sample(DynresController* c, const DynresSample* s, double now) {
    if (!c) return 0;
    // A forced level ignores samples, and the negated test refuses a NaN budget as well as zero or
    // less.
    if (c->forced || !s || !(s->budget > 0)) return c->level;
    // A long gap is a hitch and holds the controller. Three or more in a
    // row are not hitches but a renderer far too slow for its level (every
    // frame takes several budgets): those frames count, and their window
    // closes after its length in time, or the controller would hold at a
    // level the machine cannot draw at for as long as it cannot.
    const bool long_gap = s->gap > s->budget * c->p.gap_factor;
    // Counted before the hold test, so long gaps that arrive during a hold still add up to three.
    c->long_gaps = long_gap ? c->long_gaps + 1 : 0;
    const bool sustained = long_gap && c->long_gaps >= 3;
    // Only a hold begun by a gap may be cut short by sustained slow frames; one requested through
    // dynres_hold runs its full time.
    if (s->skip || (now < c->hold_until && !(sustained && c->gap_held))) {
        dr_ft_discard(c);
        return c->level;
    }
    if (long_gap && !sustained) {
        dynres_hold(c, now, c->p.gap_hold);
        // Must follow dynres_hold, which clears this flag.
        c->gap_held = 1;
        dr_set_reason(c, "gap", now);
        return c->level;
    }
    if (sustained && c->gap_held) {
        c->hold_until = now;
        c->gap_held = 0;
    }
    const double busy = std::max(s->busy, 0.0);
    // Takes the confirmed step on a frame whose spare time covers its cost: 12 ms busy of a 16 ms
    // budget leaves 4 ms, enough for a step cost of 3 ms. That frame is left out of the window.
    if (c->headroom_confirmed && c->step_cost <= s->budget - busy && c->level < c->ceiling) {
        dr_ft_step_up(c, c->level + 1, now);
        return c->level;
    }
    c->w_budget += s->budget;
    c->w_busy += busy;
    c->w_gap += std::max(s->gap, 0.0);
    ++c->w_samples;
    if (s->gap > s->budget * c->p.late_factor) ++c->w_late;
    // With a 0.5 s window, 16 ms budgets and 160 ms gaps, the budget alone would need 32 frames,
    // over 5 s; counting the gaps closes it after 4.
    if (c->w_budget >= c->p.window - 1e-9 || (sustained && c->w_gap >= c->p.window - 1e-9))
        return dr_ft_close(c, now);
    return c->level;
}

void dynres_hold(DynresController* c, double now, double seconds) {
    if (!c) return;
    // A hold can only be extended: a shorter or negative request never ends one early.
    c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
    c->gap_held = 0;
    dr_ft_discard(c);
}

// A level of 1 or more is clamped and pinned; anything lower releases control and keeps the
// present level until samples move it. With no clock passed in, the reason keeps its previous
// time.
int32_t dynres_force(DynresController* c, int32_t level) {
    if (!c) return 0;
    if (level >= 1) {
        c->level = std::clamp(level, c->floor, c->ceiling);
        c->forced = c->level;
        // Otherwise an undo left from before could move the level after the release.
        c->undo_target = 0;
        dr_set_reason(c, "forced", c->reason_time);
    } else {
        c->forced = 0;
        dr_set_reason(c, "force released", c->reason_time);
    }
    dr_ft_discard(c);
    return c->level;
}

void dynres_note_step_cost(DynresController* c, double seconds) {
    // Moving average: from 4 ms, one measured step of 10 ms gives 5.8 ms.
    if (c && seconds > 0) c->step_cost += 0.3 * (seconds - c->step_cost);
}

double dynres_predict(const DynresController* c, int32_t from, int32_t to, double cost) {
    return c ? dr_predict(c->scaled_share, from, to, cost) : cost;
}

double dynres_up_blocked_s(const DynresController* c, int32_t level, double now) { return dr_up_blocked(c, level, now); }

void dynrt_default_params(DynrtParams* p) {
    if (!p) return;
    *p = DynrtParams{0.25, 0.15, 2,    1.0,   0.05,  0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                     300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3,  4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtController* c, const DynrtParams* params, int32_t floor, int32_t ceiling, int32_t start) {
    if (!c) return;
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    if (params) c->p = *params;
    else dynrt_default_params(&c->p);
    dr_clamp_limits(c, floor, ceiling, start);
    c->descent_deadline = -1.0;
    // A descent time of zero or less turns the fast descent off, here and in dynrt_arm_descent.
    c->descent_armed = c->p.descent_time > 0 ? 1 : 0;
}

int32_t dynrt_sample(DynrtController* c, const DynrtSample* s, double now) {
    if (!c) return 0;
    if (c->forced || !s || !(s->budget > 0)) return c->level;
    if (s->skip || now < c->hold_until) {
        dr_rt_discard(c);
        return c->level;
    }
    // Time spent in backpressure is load, not a hitch, so it is taken off first. With a 16 ms
    // budget and factor 4, a 100 ms gap with 50 ms of backpressure stays under the 64 ms bound and
    // is counted.
    if (s->gap - std::max(s->backpressure, 0.0) > s->budget * c->p.gap_factor) {
        c->hold_until = std::max(c->hold_until, now + c->p.gap_hold);
        dr_rt_discard(c);
        dr_set_reason(c, "gap", now);
        return c->level;
    }
    c->w_budget += s->budget;
    c->w_gap += std::max(s->gap, 0.0);
    ++c->w_samples;
    // A sample without frames still adds to `w_samples`, which is how dr_rt_close recognises a
    // thin window.
    if (s->frames > 0 && s->render_cost >= 0) {
        c->w_frames += s->frames;
        c->w_cost += s->render_cost;
        // Capped at the cost, so the net load cannot go below zero.
        c->w_extra += std::min(s->render_cost, std::max(s->extra, 0.0));
    }
    if (s->backpressure > 0) c->w_bp += s->backpressure;
    if (c->w_budget >= c->p.window - 1e-9) return dr_rt_close(c, now);
    return c->level;
}

void dynrt_hold(DynrtController* c, double now, double seconds) {
    if (!c) return;
    c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
    dr_rt_discard(c);
}

int32_t dynrt_force(DynrtController* c, int32_t level) {
    if (!c) return 0;
    if (level >= 1) {
        c->level = std::clamp(level, c->floor, c->ceiling);
        c->forced = c->level;
        dr_set_reason(c, "forced", c->reason_time);
    } else {
        c->forced = 0;
        dr_set_reason(c, "force released", c->reason_time);
    }
    dr_rt_discard(c);
    return c->level;
}

double dynrt_predict(const DynrtController* c, int32_t from, int32_t to, double cost) {
    return c ? dr_predict(c->scaled_share, from, to, cost) : cost;
}

double dynrt_up_blocked_s(const DynrtController* c, int32_t level, double now) { return dr_up_blocked(c, level, now); }

// Allows jumps of several levels again; the time limit starts anew with the next window that is
// not thin.
void dynrt_arm_descent(DynrtController* c) {
    if (!c || !(c->p.descent_time > 0)) return;
    c->descent_armed = 1;
    c->descent_used = 0;
    c->descent_deadline = -1.0;
}

// Scales the whole load by area, with no fixed share, and returns the highest lower level that
// fits. From level 10 with load 1.5 and a descent load of 0.78, level 8 gives 0.96 and level 7
// gives 0.735, so it returns 7. The floor is the fallback even if it does not fit, and the result
// never exceeds `level`.
int32_t dynrt_descent_target(const DynrtController* c, int32_t level, double load) {
    if (!c) return level;
    for (int32_t i = level - 1; i > c->floor; --i)
        if (c->p.descent_load >= load * double(i) * double(i) / (double(level) * double(level))) return i;
    return std::min(c->floor, level);
}

}  // extern "C"
