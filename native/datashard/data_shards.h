// Data shards: guest functions memoised by their memory effects. Compiled
// code calls psx_datashard_enter when it enters a function chosen for
// memoisation and psx_datashard_ret when that function returns. The first
// call with a given function, arguments and stack is recorded (the bytes it
// read before writing them, the bytes it wrote, the caller-visible registers
// and its cycles); a later matching call whose input bytes still hold the
// same values is replayed instead of run. Anything that cannot be replayed
// (I/O, DMA, a thread switch, recursion, too much memory) poisons the
// recording. Each shard is also written as a ".dss" file. Off by default.
//
// The memo key holds a0 to a3 and also sp and gp: the recorded output bytes
// are absolute and include the function's stack frame, so a replay at
// another stack depth would write into a live frame of someone else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/native_services.h"

struct CPUState;

extern "C" {

enum : uint32_t {
    DS_SHARD_SPAN = 0x800400u,  // RAM offsets 0..0x7FFFFF, then the scratchpad
    DS_BYTE_BUDGET = 0x400000u,
    DS_HEADER_BYTES = 124,
};

void ds_init(const char* cache_root, const char* game_serial);
void ds_set_enabled(int on);
int psx_datashard_enter(CPUState* cpu, uint32_t function);
void psx_datashard_ret(CPUState* cpu);
// The function `function` left without returning to its caller (compiled
// code handed the rest of it to the interpreter, or an interrupt took it):
// a recording of it on this context can no longer see its return, so it is
// poisoned as stale and ended here.
void psx_datashard_leave(CPUState* cpu, uint32_t function);
void ds_note_mmio(uint32_t a, uint32_t b);
int ds_stats_json(char* buffer, size_t size);
// The directory shard files go to ("" when unset).
const char* ds_directory(void);
// Back to the state before the first use (tests): shards dropped, counters cleared.
void ds_reset(void);

}  // extern "C"
