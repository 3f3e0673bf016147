// Planning of plain render passes: how many in-between pictures to draw for
// the coming interval and at which fractions of it, from the present
// schedule, the time the emulator has to spare and the measured cost of one
// pass. Also the small pickers the renderer uses for its generations (the
// sets of pictures of one interval): which slot to write, which slot is the
// oldest, which two pictures to blend for a present, and whether a
// generation belongs to the flip being shown.
//
// Plain functions over caller-owned records: no state, no allocation.
// Times are performance ticks; phases are fractions in units of 1/65536
// (1 to 65535).
#pragma once

#include <cstdint>

extern "C" {

struct RenderPassPlanInput {
    double next_present;    // time of the next present
    double present_period;  // ticks between presents (positive, finite)
    double window_start;    // start of the window the pictures are planned for
    double window_length;   // its length (positive, finite)
    double cost_estimate;   // ticks of one pass, 0 when not measured yet
    double budget;          // ticks available for passes
    uint32_t max_count;     // at most this many phases
};

struct RenderPassCostModel {
    double estimate;    // valid once three samples were seen
    double samples[3];  // the samples of the current warm-up
    uint32_t seen;      // samples of the current warm-up, 0..3
    uint32_t skipped;   // samples skipped in a row
    uint32_t plans;     // plans since the last warm-up ended
    uint32_t interval;  // plans between re-warm-ups; 0 means 30
    double baseline;    // the estimate when the last re-warm-up began, 0 when none
};

// The planner's diagnostics (milliseconds unless named otherwise).
struct RenderPassPlanDiag {
    uint64_t plans;
    uint64_t frame;
    uint64_t zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted;
    uint32_t planned;
};

// The renderer's diagnostics of in-between pictures.
struct RenderPassGlPassDiag {
    uint64_t promotions;        // generations made presentable
    uint64_t pass_presents;     // presents that showed a generation
    uint64_t blended_presents;  // of them, blends of two pictures
    uint64_t expired;           // generations shown past four intervals
    uint64_t unmatched_flips;   // new flips no generation was drawn for
    uint64_t early_presents;    // presents made between intervals
    uint64_t cost_us;           // the cost estimate of one pass
    uint64_t frame_images;      // pictures of the generation on show
    uint64_t late_presents;     // presents past the generation's interval
    uint64_t cost_rewarms;      // re-measurements of the cost
};

// Pictures a generation of w x h pictures may hold: three generations of
// 4 bytes a pixel fit in 256 MiB, at most 17 (17 without a size).
uint32_t render_pass_picture_cap(int32_t w, int32_t h);

// Phases written to `phases` (at most input->max_count, at most 16); `wanted`
// receives the number of candidate phases.
uint32_t render_pass_plan_phases(const RenderPassPlanInput* input, uint32_t* phases, uint32_t* wanted);
// Ticks available for passes: (spare + what earlier passes took) scaled by
// `fraction`, capped by the window.
double render_pass_budget(double spare, double prior, double window, double fraction);

void render_pass_cost_add(RenderPassCostModel* model, int skip, double sample);
double render_pass_cost_estimate(const RenderPassCostModel* model);
// Counts a plan; true when a re-warm-up starts.
int render_pass_cost_note_plan(RenderPassCostModel* model);
double render_pass_ema(double old, double sample);

// The two pictures around position x (0 = the real frame, 1 = the next) of a
// generation's ascending phases (entry 0 is the real frame): false when x >
// 4 or there are none. `nearest` shows one picture without blending.
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, int nearest, uint32_t* lo, uint32_t* hi,
                                float* weight, double x);
int render_pass_gen_select(const uint32_t* phases, uint32_t count, uint32_t* lo, uint32_t* hi, float* weight,
                           double x);
int render_pass_select(const uint32_t* phases, uint32_t count, uint32_t* lo, uint32_t* hi, float* weight, double x);

// The slot a new generation goes into: the first that is neither current nor
// busy, else the oldest other than the current; -1 when none.
int render_pass_generation_write(int current, uint32_t busy, const uint64_t* sequence, uint32_t count);
// The slot of `mask` with the smallest sequence number; -1 when none.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* sequence, uint32_t count);
// Whether a generation drawn for flip (a1, a2) with key (k1, k2, k3) belongs
// to the flip (b1, b2) with key (m1, m2, m3): the keys must match; then the
// flips must match, or, with `expect_new`, differ.
int render_pass_gen_flip_matches(int expect_new, int64_t a1, int64_t a2, int64_t k1, int64_t k2, int64_t k3,
                                 int64_t b1, int64_t b2, int64_t m1, int64_t m2, int64_t m3);

}  // extern "C"
