// Frame diagnostics that only observe: the periodic frame report
// (PSX_FRAME_REPORT_MS) and the exit timer for unattended runs
// (PSX_EXIT_AFTER_MS). Both are read on the first frame and timed from it.
#pragma once

#include <cstdint>

// Runs before the frame's work; the exit timer may end the process here
// (status 0, exit origin "exit_after_ms").
void host_frame_reports_tick(uint64_t frame_count);
