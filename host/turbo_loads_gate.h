// The turbo-loads gate: a detector the frame work uses to fast-forward disc
// loading. It opens once 40 of the last 60 frames read data from the disc,
// stays open while data is read or loading goes on (and for a few frames
// after), and closes, forgetting its history, when the loading is over.
#pragma once

#include <cstdint>

extern "C" {

struct TurboLoadsGate {
    uint64_t history;  // frames that read data, newest in bit 0 (60 kept)
    int32_t active;
    int32_t hold;      // frames the gate stays open without a loading fact
};
static_assert(sizeof(TurboLoadsGate) == 16, "turbo-loads gate layout");

void turbo_loads_gate_reset(TurboLoadsGate* gate);
// Turbo loads enabled and neither a match, nor the self-check's
// re-simulation, nor an armed input route running.
bool turbo_loads_gate_allowed(int enabled, int netplay, int selfcheck, int route);
// One frame: whether it read data and whether loading (without XA audio)
// goes on; true while the gate is open.
bool turbo_loads_gate_step(TurboLoadsGate* gate, int read_now, int loading_now, int hold_frames);
// Frames of the last 60 that read data.
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);

}  // extern "C"
