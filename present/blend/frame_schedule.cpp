/*
 * Turns the interval between two guest frames into evenly spaced present slots, each with a due
 * time and blend weight, and derives a similar phase from vertical blanks. A begin call sets up
 * the interval. Its slots are then taken either with the next call, which advances by itself, or
 * with the due call followed by consume. Both ways move the same `next` field, so a slot taken by
 * one is gone for the other.
 */
#include "present/blend/frame_schedule.h"

#include <algorithm>
#include <cmath>

namespace {

uint64_t due_ticks(double t) { return t <= 0.0 ? 0 : uint64_t(t + 0.5); }

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int32_t frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, double now, double freq, double guest_hz,
                                           double present_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, freq, guest_hz, present_hz, 0.0, 1.0);
}

int32_t frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, double now, double freq,
                                                 double guest_hz, double present_hz, double w0, double w1) {
    if (!s) return 0;
    // Infinite or NaN rates and a present rate below the guest rate drop the whole schedule, so
    // the later calls return 0.
    const bool rates_ok = freq != 0.0 && std::isfinite(freq) && std::isfinite(guest_hz) && guest_hz >= 1.0 &&
                          guest_hz <= 1000.0 && std::isfinite(present_hz) && present_hz >= guest_hz &&
                          present_hz <= 1000.0;
    if (!rates_ok) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double G = freq / guest_hz, P = freq / present_hz;
    if (!(G >= 1.0) || !(P >= 1.0)) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    // Continuing from the old end keeps intervals gapless although `now` jitters. Only a call more
    // than one interval early or four late starts afresh at `now`; `next` is otherwise kept, so
    // slot spacing carries across intervals.
    if (s->mark > 0.0 && now + G >= s->mark && s->mark + 4.0 * G >= now) {
        s->start = s->mark;
        s->end = s->mark + G;
    } else {
        s->start = now;
        s->end = now + G;
        s->next = now + P;
    }
    s->mark = s->end;
    s->period = P;
    s->w0 = clamp01(w0);
    s->w1 = std::max(clamp01(w1), s->w0);
    // Skips whole missed slots: with next 100, P 10 and now 125 it moves to 120, less than one
    // period behind.
    if (now >= s->next + P) s->next += std::floor((now - s->next) / P) * P;
    return 1;
}

int32_t frame_interpolation_schedule_next(FrameInterpolationSchedule* s, double now, uint64_t* due, float* weight) {
    // Half a tick of slack keeps a slot on the interval's end from being lost to rounding.
    if (!s || s->period <= 0.0 || s->next > s->end + 0.5) return 0;
    const double c = s->next;
    s->next += s->period;
    double t = std::min(std::max(c, now), s->end);
    const double f = s->end > s->start ? (t - s->start) / (s->end - s->start) : 1.0;
    if (due) *due = due_ticks(t);
    if (weight) *weight = float(s->w0 + (s->w1 - s->w0) * std::clamp(f, 0.0, 1.0));
    return 1;
}

int32_t frame_interpolation_schedule_due(FrameInterpolationSchedule* s, double now, uint64_t* due, double limit) {
    if (!s || s->period <= 0.0 || s->next <= 0.0) return 0;
    double d = s->next + s->period;
    // Drops slots whose successor has been reached too, by both `now` and `limit`. The slot found
    // stays pending until consumed.
    if (d <= now && d <= limit) {
        while (d + s->period <= now && d + s->period <= limit) d += s->period;
        s->next = d;
    }
    if (now < s->next || limit < s->next) return 0;
    if (due) *due = due_ticks(s->next);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s && s->period > 0.0) s->next += s->period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->end <= 0.0) return 0;
    return due_ticks(s->end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int32_t frame_flip_is_new_frame(int32_t changed, int32_t empty, int32_t dirty, int32_t x, int32_t y, int32_t last_x,
                                int32_t last_y) {
    return (x != last_x || y != last_y || changed || empty || dirty) ? 1 : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int32_t new_frame, double* phase_start, double* phase_end) {
    if (!t) {
        if (phase_start) *phase_start = 0.0;
        if (phase_end) *phase_end = 1.0;
        return 0;
    }
    if (t->period == 0) t->period = 1;
    if (new_frame) {
        // The first frame has no predecessor to measure from. Later, a new frame on every second
        // blank finds `since` at 2, giving phases 0 to 0.5 and 0.5 to 1.
        if (t->frames != 0) t->period = std::clamp<uint32_t>(t->since, 1, 4);
        if (t->frames != 0xFFFFFFFFu) ++t->frames;
        t->since = 0;
    }
    const uint32_t since = t->since;
    if (phase_start) *phase_start = std::clamp(double(since) / double(t->period), 0.0, 1.0);
    if (phase_end) *phase_end = std::clamp(double(since + 1) / double(t->period), 0.0, 1.0);
    if (t->since <= 0xFFFE) ++t->since;
    return since;
}

}  // extern "C"
