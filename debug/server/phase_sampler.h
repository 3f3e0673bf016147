// The debug server's phase sampler thread and the two commands that read it.
#pragma once

#include <sched.h>

#include <cstdint>

// Starts the detached sampler thread once (debug_server_init).
void phase_sampler_start(void);
// One sample, as the thread takes it each millisecond (benchmarks).
void phase_sampler_sample_once(void);
// The emulation thread says which processor it runs on (once a recorded
// frame): the sampler keeps off that processor while it has another.
void phase_sampler_note_emulation_cpu(void);
// Whether the sampler shares a processor with the emulation thread when it
// could run elsewhere, given its own processor, the emulation thread's (-1:
// not known) and the processors it may run on (tests).
bool phase_sampler_should_move(int own_cpu, int emulation_cpu, const cpu_set_t& allowed);
// Hot table insertion: address 0 is ignored; 16 probes from the address's
// hash, then a drop.
void phase_hot_add(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address);

void dbg_cmd_phase_profile(int32_t id, const char* line);
void dbg_cmd_phase_hot(int32_t id, const char* line);
