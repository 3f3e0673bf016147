// The count of frames emulated, advanced first thing in every vertical-blank
// body call (host/vblank_host_work.cpp). Readers that are themselves called
// from the frame body take it from here.
#pragma once

#include <cstdint>

extern "C" {
extern uint64_t s_frame_count;
}
