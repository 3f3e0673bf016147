// Diagnostics of the Start button along the input path: the start consumer
// (PSX_START_CONSUMER=1) records player 1's buttons per offline frame, and
// start bisection (PSX_START_BISECT=1) prints one sample per stage. Neither
// changes input.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
int psx_start_consumer_enabled(void);
// The current offline frame: the number of frames noted so far.
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t frame, uint16_t buttons);
int psx_start_bisect_enabled(void);
// PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT=1: an online match's admission
// wait leaves the gamepads' state alone (announced when first asked).
int psx_start_bisect_no_gc_update_in_admit(void);
void psx_start_bisect_log(const char* stage, uint32_t frame, int host_start, int frame_start, int frame_start2,
                          int port_start, int a, int b, int c);
// The run set-up's traces: arms the device-event trace when PSX_DEVTRACE
// or PSX_PARITY_TRACE is on and says so on `out`; 1 when armed.
int host_arm_start_traces(FILE* out);
}
