// Dynamic resolution: the two controllers that turn measurements into the
// internal scale the OpenGL renderer should draw at (1 to 32). They hold no
// GL state. The frame-time controller (dynres_*) compares each host frame's
// busy time with its budget while the renderer draws on the emulation
// thread; the render-thread controller (dynrt_*) compares the render
// thread's cost per frame with the budget and watches the back-pressure it
// puts on the emulation thread.
//
// Both gather samples into windows of a fixed amount of budget time; a load
// that is too high steps down at once (possibly several levels), spare room
// must persist for seconds before one step up, and every step is checked a
// window later against a prediction. The cost model: a share k of the cost
// grows with the pixel area, so a cost c measured at level f costs
// c * (1 - k + k * t^2 / f^2) at level t.
//
// Times are seconds on the host's performance-counter clock. Emulation
// thread only.
#pragma once

#include <cstdint>

extern "C" {

constexpr int32_t kDynresLevels = 33;  // levels 0..32

struct DynresParams {
    double window, late_factor, gap_factor, gap_hold, busy_load;
    int32_t busy_late_count;
    double two_window_load, down_target, down_spacing;
    int32_t down_spacing_late_count;
    double down_effect_ratio, undo_delay, back_off, back_off_limit, back_off_reset;
    double up_load, up_headroom, wait_after_up, wait_after_down;
    double relapse_window, base_penalty, penalty_limit, penalty_forgiveness;
    double initial_share, share_weight, initial_step_cost;
};

struct DynresSample {
    double budget;  // the frame period the host must keep
    double gap;     // seconds since the previous sample
    double busy;    // seconds of the gap spent working
    int32_t skip;   // this frame must not count
};

struct DynresController {
    DynresParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // The open window.
    double w_budget, w_busy, w_gap;
    int32_t w_samples, w_late;
    // The last closed window.
    double load, vblank_hz;
    int32_t late;
    int32_t closed;
    double prev_load;
    double hold_until;
    double headroom;
    int32_t headroom_confirmed;
    double last_step, last_down;
    int32_t last_up;
    double up_time[kDynresLevels], up_blocked_until[kDynresLevels], penalty[kDynresLevels];
    double down_blocked_until, back_off, last_verdict;
    // The step check.
    int32_t check_pending, check_from, check_to, check_windows, check_down;
    double check_load_before, check_predicted;
    // The undo.
    int32_t undo_target;
    double undo_due;
    double step_cost;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    uint64_t decisions;  // counts every change of last_reason
    const char* last_reason;
    double reason_time;
    // Long gaps in a row, and whether the hold in force came from one.
    int32_t long_gaps, gap_held;
};

struct DynrtParams {
    double window, over_margin;
    int32_t over_windows;
    double hard_load, queue_share, idle_share, slow_guest_factor, guest_bound_ratio;
    double up_load, up_headroom, up_spacing, down_effect_ratio;
    double back_off, back_off_limit, back_off_reset, strike_expiry;
    double relapse_window, base_penalty, penalty_limit, penalty_forgiveness;
    double initial_share, share_weight, gap_factor, gap_hold, thin_share, descent_time, descent_load;
};

struct DynrtSample {
    double budget;
    double gap;
    int32_t frames;      // frames the render thread finished since the previous sample
    double render_cost;  // seconds of render-thread work since then, extra time included
    double backpressure; // seconds the emulation thread waited on the render thread
    int32_t skip;
    double extra;        // seconds of the cost spent on generated frames
};

struct DynrtController {
    DynrtParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    // The open window.
    double w_budget, w_gap, w_cost, w_bp, w_extra;
    int32_t w_samples, w_frames;
    // The last window.
    double load, bp_share, guest_hz, net_load;
    int32_t closed, guest_bound, over;
    int32_t over_count;
    double hold_until, headroom, last_step, last_down;
    double up_time[kDynresLevels], up_blocked_until[kDynresLevels], penalty[kDynresLevels];
    double down_blocked_until, back_off, last_verdict;
    int32_t check_pending, check_from, check_to, check_windows, check_down;
    double check_load_before, check_predicted, check_bp_before;
    int32_t strike, strike_level;
    double strike_time;
    int32_t descent_armed, descent_used;
    double descent_deadline;  // below 0: not started
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    uint64_t decisions;
    const char* last_reason;
    double reason_time;
};

void dynres_default_params(DynresParams* params);
void dynres_init(DynresController* c, const DynresParams* params, int32_t floor, int32_t ceiling, int32_t start);
int32_t dynres_sample(DynresController* c, const DynresSample* s, double now);
void dynres_hold(DynresController* c, double now, double seconds);
int32_t dynres_force(DynresController* c, int32_t level);
void dynres_note_step_cost(DynresController* c, double seconds);
double dynres_predict(const DynresController* c, int32_t from, int32_t to, double cost);
double dynres_up_blocked_s(const DynresController* c, int32_t level, double now);

void dynrt_default_params(DynrtParams* params);
void dynrt_init(DynrtController* c, const DynrtParams* params, int32_t floor, int32_t ceiling, int32_t start);
int32_t dynrt_sample(DynrtController* c, const DynrtSample* s, double now);
void dynrt_hold(DynrtController* c, double now, double seconds);
int32_t dynrt_force(DynrtController* c, int32_t level);
double dynrt_predict(const DynrtController* c, int32_t from, int32_t to, double cost);
double dynrt_up_blocked_s(const DynrtController* c, int32_t level, double now);
void dynrt_arm_descent(DynrtController* c);
int32_t dynrt_descent_target(const DynrtController* c, int32_t level, double load);

}  // extern "C"
