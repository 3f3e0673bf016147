// Function-entry hook and the machine core's diagnostic rings; the game-start
// mark the machine core keys its guards on.
//
// Compiled guest code (and the interpreted backend in its place) calls
// fntrace_record at the entry of every guest function. Besides tracing, the
// hook drives the mod runtime's per-dispatch work and text translation, and
// detects the moment the game itself starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/diag/diag_rings.h"

extern "C" {

// The hook at every guest function entry.
void fntrace_record(CPUState* cpu, uint32_t pc);

// Game start: the entry (physical; 0 = not set) and the started flag.
extern int g_game_started;
// Called once when the game is marked as started; may replace the CPU
// pointer and PC that the rest of the marking uses.
typedef void (*FntraceGameEntryHook)(CPUState** cpu, uint32_t* pc);
extern FntraceGameEntryHook g_fntrace_game_entry_hook;

void fntrace_set_game_range(uint32_t entry);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
int fntrace_is_game_started(void);
// 1 while a game entry is set and not yet reached: arriving somewhere may
// still mark the start.
int fntrace_game_start_pending(void);
void fntrace_mark_game_started(CPUState* cpu);  // once
void fntrace_restore_game_started(int flag);
void fntrace_reset_for_boot(void);

// The game's compiled text. This build carries no game code: all answer 0.
int psx_game_address_in_text(uint32_t pc);
int psx_game_text_native_ok(uint32_t pc);
int psx_game_text_native_ok_full(uint32_t pc);
void psx_game_source_page_crc32(uint32_t* out0, uint32_t* out1, uint32_t* out2);

// Function trace: armed addresses (at most 32) or every function.
enum { FNTRACE_MAX_ARMED = 32, FNTRACE_RING_SIZE = 4194304 };
struct FntraceRecord {
    uint32_t frame;
    uint32_t pc;
    uint32_t ra;
    uint32_t a0, a1, a2, a3;
    uint32_t s3;
    uint32_t sp;
};
// Allocated the first time tracing is armed; null until then.
extern FntraceRecord* g_fntrace_ring;
extern uint64_t g_fntrace_seq;

// 0xFFFFFFFF traces every function; 0 clears the list and that switch;
// another address is added unless present or 32 are armed.
void fntrace_arm(uint32_t address);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);  // 0 beyond the count
int fntrace_arm_all(void);
// Arms from an environment variable: addresses (0x hex, leading-0 octal or
// decimal) and the word "all", separated by blanks, commas or semicolons. Any
// other word is named on stderr and skipped.
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);  // the ring restarts at sequence 0
int fntrace_ring_allocated(void);
int fntrace_get(uint64_t seq, FntraceRecord* out);

// Dispatch trail: every function entry.
enum { PSX_DISP_TAIL_SIZE = 128 };
struct PsxDispTailRecord {
    uint64_t cycle;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
    uint32_t reserved;
};
extern PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
int psx_disp_tail_get(uint64_t seq, PsxDispTailRecord* out);

// Stack-domain changes: an entry whose SP differs from the last remembered
// one above the low 16 bits.
enum { PSX_SPDOM_RING_SIZE = 512 };
struct PsxSpdomRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp;
    uint32_t new_sp;
    uint32_t pc;
    uint32_t ra;
    uint32_t tcb;
    uint32_t frame;
};
extern PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
int psx_spdom_get(uint64_t seq, PsxSpdomRecord* out);

}  // extern "C"

static_assert(sizeof(FntraceRecord) == 36);
static_assert(offsetof(FntraceRecord, pc) == 4);
static_assert(offsetof(FntraceRecord, s3) == 28);
static_assert(offsetof(FntraceRecord, sp) == 32);
static_assert(sizeof(PsxDispTailRecord) == 24);
static_assert(offsetof(PsxDispTailRecord, pc) == 8);
static_assert(sizeof(PsxSpdomRecord) == 40);
static_assert(offsetof(PsxSpdomRecord, prev_sp) == 16);
static_assert(offsetof(PsxSpdomRecord, frame) == 36);
