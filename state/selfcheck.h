// The rollback self-check: switched on by PSX_RB_SELFCHECK (the other
// switches: _INTERVAL, _SPAN, _FAULT, _PRIME, _MASH, _MASH_RATE, _MASH_SEED).
// What the host calls (start-up, the frame, the queries, the poll) is in
// state/snapshot_polls.h; this header adds what tests read. Off unless
// PSX_RB_SELFCHECK is set, not empty and not starting with "0".
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "state/snapshot_polls.h"

extern "C" {
// The switches as read, after their bounds (interval 120..1,000,000, span
// 4..120, prime 0..4, rate 1..100, seed 1..2^32-1).
void psx_selfcheck_read_settings(uint32_t* interval, uint32_t* span, uint32_t* prime, uint32_t* rate, uint32_t* seed,
                                 int* fault, int* mash);
// 0 off, 1 idle, 2 arming, 3 recording, 4 load pending, 5 replaying.
uint32_t psx_selfcheck_state(void);
int psx_selfcheck_defer_present(void);
}
