/*
 * Keeps one bit per frame in a shifted word and counts the set bits to open; once open, only the
 * hold countdown closes it.
 */
#include "host/turbo_loads_gate.h"

namespace {
constexpr uint64_t kTurboWindowMask = (uint64_t(1) << 60) - 1;
constexpr int kTurboOpenReads = 40;
}  // namespace

extern "C" {

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
    if (gate) *gate = TurboLoadsGate{0, 0, 0};
}

bool turbo_loads_gate_allowed(int enabled, int netplay, int selfcheck, int route) {
    return enabled && !netplay && !selfcheck && !route;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) {
    return gate ? __builtin_popcountll(gate->history & kTurboWindowMask) : 0;
}

bool turbo_loads_gate_step(TurboLoadsGate* gate, int read_now, int loading_now, int hold_frames) {
    if (!gate) return false;
    gate->history = ((gate->history << 1) | (read_now ? 1u : 0u)) & kTurboWindowMask;
    if (!gate->active) {
        if (turbo_loads_gate_window_reads(gate) < kTurboOpenReads) return false;
        gate->active = 1;
    }
    if (read_now || loading_now) {
        gate->hold = hold_frames;
        return true;
    }
    // With hold_frames 6, six idle frames still return true as hold drops to 0, and the seventh
    // closes the gate.
    if (gate->hold <= 0) {
        // Clearing the history too matters: 40 bits still set would reopen the gate next frame.
        turbo_loads_gate_reset(gate);
        return false;
    }
    --gate->hold;
    return true;
}

}  // extern "C"
