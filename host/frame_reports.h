// The periodic frame report (PSX_FRAME_REPORT_MS), read on the first frame
// and timed from it. It only observes.
#pragma once

#include <cstdint>

// Runs before the frame's work.
void host_frame_reports_tick(uint64_t frame_count);
