// The in-between present schedule of temporal blending and the guest flip
// tracker: plain records their caller owns; no allocation, no locks. Times
// are performance-counter ticks held as doubles; due times come back as
// integers (0.5 added, the fraction dropped).
#pragma once

#include <cstdint>

struct FrameInterpolationSchedule {
    double mark;    // end of the last begun interval
    double next;    // time of the next present slot
    double start;   // start of the current interval
    double end;     // end of the current interval
    double period;  // ticks per present slot; 0 = no schedule
    double w0;      // blend weight at start
    double w1;      // blend weight at end
};
static_assert(sizeof(FrameInterpolationSchedule) == 56);

struct FrameFlipTracker {
    uint32_t since;   // vertical blanks since the last new guest frame (at most 0xFFFF)
    uint32_t period;  // vertical blanks per guest frame, 1..4
    uint32_t frames;  // new guest frames seen
};

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int32_t frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, double now, double freq, double guest_hz,
                                           double present_hz);
int32_t frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, double now, double freq,
                                                 double guest_hz, double present_hz, double w0, double w1);
int32_t frame_interpolation_schedule_next(FrameInterpolationSchedule* s, double now, uint64_t* due, float* weight);
int32_t frame_interpolation_schedule_due(FrameInterpolationSchedule* s, double now, uint64_t* due, double limit);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int32_t frame_flip_is_new_frame(int32_t changed, int32_t empty, int32_t dirty, int32_t x, int32_t y, int32_t last_x,
                                int32_t last_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int32_t new_frame, double* phase_start, double* phase_end);

}  // extern "C"
