// Online-play timing (PSX_NETPLAY_TIMING): how long the emulation thread
// works between two admissions, how long it waits in the admission barrier,
// and the gaps between presents during a match. The "[FPS]" line of the
// frame-rate telemetry reads and clears them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// After every present: during a match with the timing on, the milliseconds
// since the previous present join the gap list (at most 128 until read).
void netplay_note_present(void);
}

// PSX_NETPLAY_TIMING, read once: on when set, non-empty and not beginning
// with "0".
bool netplay_timing_on();
// Tests: 1 on, 0 off, -1 read the switch again.
void netplay_timing_set_for_tests(int on);

// The barrier's entry and its admission (performance-counter ticks). An
// entry after an earlier admission adds the time since that admission to
// the work total and counts one frame; an admission adds the time since
// its entry to the wait total and stamps the time.
void netplay_timing_barrier_enter(uint64_t now);
void netplay_timing_barrier_admitted(uint64_t entered, uint64_t now);
// A gap between two presents, in ms.
void netplay_timing_note_gap(uint32_t ms);

struct NetplayTimingTotals {
    uint64_t frames = 0;         // barrier entries counted
    uint64_t between_ticks = 0;  // from an admission to the next entry
    uint64_t wait_ticks = 0;     // waiting in the barrier
    uint32_t gaps[128] = {};
    uint32_t gap_count = 0;
};
const NetplayTimingTotals& netplay_timing_totals();
void netplay_timing_clear();

// The 95th percentile (index floor(95 (n - 1) / 100) of the sorted gaps) and
// the largest gap; 0 and 0 for none.
void netplay_gap_percentile(const uint32_t* gaps, uint32_t count, uint32_t* p95, uint32_t* max);

// The online part of the "[FPS]" line (" | guest=... (n=...)") from the
// totals, `frequency` ticks per second and the replayed ticks since the last
// line; the counters are then cleared. Empty (and nothing cleared) when no
// online frame was counted.
size_t netplay_timing_take_fps_suffix(char* out, size_t size, uint64_t frequency, uint64_t replay_ticks);
