// The exit timer (PSX_EXIT_AFTER_MS), kept by the window frame
// (host/video/window_frame.h): loops that hold the guest call it too.
#pragma once

#include <cstdint>

extern "C" {
// May end the process here.
void host_av_exit_timer(void);
// PSX_EXIT_AFTER_MS in milliseconds, 0 when off (read once).
int64_t host_exit_after_ms(void);
// The same timer while the launcher is open, counted from the launcher's
// first frame: 1 once it has run out (the launcher then closes and the
// run ends with the timer's exit).
int host_launcher_exit_timer_due(void);
// Whether a timer of `limit_ms` started at `start_ms` has run out at
// `now_ms`: a clock read that is not past the start counts as no time gone.
int host_exit_timer_ran_out(uint64_t start_ms, uint64_t now_ms, int64_t limit_ms);
}  // extern "C"
