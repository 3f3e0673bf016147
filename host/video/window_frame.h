// The host's share of every vertical blank in a run: the frame audio pump,
// the exit timer, and in a windowed run the window's events, aspect,
// pacing and present.
#pragma once

#include <cstdint>

#include "host/video/exit_timer.h"

extern "C" {

// Run set-up: a windowed run opens the window and the audio device; a
// headless run neither. Answers 0, -1 when there is no display (the run
// then continues headless) or -2 when the window could not be opened (the
// start is refused: host_window_open_failure says why).
int32_t host_av_start(const char* argv0, bool headless);
// The vertical-blank work: the diagnostics, the guest cadence, then the
// frame's work. The host's frame work (host/vblank_host_work.h) runs the
// two halves itself with its own steps between them.
void host_av_vblank(void);
// The frame's diagnostics: the frame report, the stack profile and the exit
// timer (which may end the process here).
void host_av_frame_diagnostics(void);
// The rest: the frame audio and, in a windowed run, events, input, aspect,
// pacing and the present (the host frame work runs these pieces itself).
// Temporal frame blending of the OpenGL renderer: configured from the run's
// settings at the first frame (once the display's refresh is known), held
// off while fast forward runs.
void host_av_interpolation_frame(bool fast_forward);
void host_av_frame_work(void);
// The frame's audio step; `turbo_sink` throws the SPU's output away while the
// emulation runs ahead (fast forward).
void host_av_frame_audio(bool turbo_sink);
// Waits for the pacer: one frame period, or the period divided by `divisor`
// (fast forward) when that is above 1. Nothing when the driver owns the cadence.
void host_av_pace(double divisor);
// Whether the run has no window (asked for, or none could be opened).
bool host_av_headless(void);
// (The exit timer, host_av_exit_timer: host/video/exit_timer.h.)
// The guest program has ended. A windowed run reports its audio and keeps
// showing the last picture (the sound running on into silence) until the
// player closes the window or the exit timer ends the run; a headless run
// returns at once. `events` serves the window's events, hotkeys and menus
// once per pass (null: the events are only drained): it answers 0 when the
// window was asked to close, 2 when the guest is to run again (a state
// load waits), else 1. Answers 1 when the guest is to run again, else 0.
int host_av_guest_ended(int (*events)(void));
// Teardown (also run at exit): audio first, then the window.
void host_av_stop(void);
uint64_t host_av_frame_count(void);
// A session starts again: the per-session present state is cleared (the
// pacer, the remembered frame, the smoothing state, the GPU's deferred
// present, a pending fade-in).
void present_session_reset(void);

}  // extern "C"

// The input route's frame boundary (its due events and markers; a finished
// marker list ends the run) and the pad word it gives player 1 this frame,
// or -1 when no route owns the port.
int32_t host_input_route_frame_word();
