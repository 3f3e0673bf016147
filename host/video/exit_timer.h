// The exit timer (PSX_EXIT_AFTER_MS), kept by the window frame
// (host/video/window_frame.h): loops that hold the guest call it too.
#pragma once

extern "C" {
// May end the process here.
void host_av_exit_timer(void);
}  // extern "C"
