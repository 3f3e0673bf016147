// The session generation: a number that names the current run set-up. The
// run set-up advances it; the guards and receipts that record which run
// they belong to read it.
#pragma once

#include <cstdint>

// Advanced at every run set-up, never 0 once a run has been set up.
uint64_t host_session_generation();
// A new run set-up: the next generation (skips 0 when it wraps).
void host_session_generation_advance();
