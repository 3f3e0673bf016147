// The frame counter as the debugging layer reads it. The counter belongs to
// the host's frame loop and is referenced weakly, so a program without that
// loop (a tool, a test) reads 0.
#pragma once

#include <cstdint>

extern "C" uint64_t s_frame_count __attribute__((weak));

inline uint64_t debug_frames() { return &s_frame_count ? s_frame_count : 0; }
