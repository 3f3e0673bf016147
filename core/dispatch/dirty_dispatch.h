// Dirty-RAM dispatch: runs guest code that was loaded or changed at run time
// on the interpreter, and the call/return contract that keeps compiled
// frames (guest calls that are host calls) in step with the guest stack.
//
// dirty_ram_dispatch offers a dirty target to the native shards and the mod
// runtime, and otherwise interprets it until the code returns to the
// caller's return address, reaches code that has a compiled form, or must
// stop. When guest code returns in a way that breaks the host nesting (a
// different stack pointer or return address), the contract starts a "bail":
// every compiled frame returns at once until the frame whose expected return
// PC and stack pointer match the guest state takes over again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Nesting depth of guest dispatches, kept by compiled code and the backends.
extern uint32_t g_psx_dispatch_depth;
// 1 while the interpreter drivers run.
extern uint32_t g_dirty_interp_active;
// 1 interpreting; 3 inside a call from interpreted or host code into
// compiled code.
extern uint32_t g_exec_phase;

// Bail words, shared with compiled code built outside this program.
extern uint32_t g_psx_call_bail;       // non-zero while a bail unwinds
extern uint32_t g_psx_bail_first;      // bails started
extern uint32_t g_psx_bail_resolved;   // bails ended
extern uint32_t g_psx_bail_flattened;  // kept by compiled code

// Counters.
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_pczero_count;
extern uint64_t g_dirty_async_returns;  // interrupt checks that left the PC at 0
extern uint64_t g_dirty_shard_handoffs;  // targets a native shard ran

int dirty_ram_interp_is_active(void);
uint32_t psx_exec_phase(void);

// ---- Dispatch ----

// 0: declined (nothing ran). 1: handled; the CPU's PC is where execution
// goes on (0: the code returned or stopped without a successor).
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t return_address);

// Dirty code that the interpreter's run loop may run itself, as it runs any
// other code: 1 when nothing outside the interpreter wants its transfers (no
// native shard could run it, no mod hooks or overrides a function (a callee
// run as host code keeps the call/return contract), no debug client asked
// for the dispatch's logs or watch, no span, bail, exception, deferred thread
// switch, online play or precise slice), after noting the entry as the
// dispatch notes its own (the dispatched-PC marks and table, the block log,
// the game start). `from_word` is the transfer that got there (0: none); a
// return (JR r31) into dirty code is no entry of its own and is not noted.
// 0: hand it to dirty_ram_dispatch.
int dirty_ram_run_here(CPUState* cpu, uint32_t target, uint32_t from_word);
// The listener part of dirty_ram_run_here alone (nothing is noted).
int dirty_ram_has_listeners(const CPUState* cpu, uint32_t target);

// The recursion limit of the dispatch: PSX_RECURSION_LIMIT, read once.
uint32_t dirty_ram_recursion_limit(void);
// The limit a PSX_RECURSION_LIMIT value gives (null or empty: 256; any value
// of 32 or less, 0 and non-numbers included: 32).
uint32_t dirty_ram_parse_recursion_limit(const char* text);

// 1 when the physical address is at or above 64 KiB and dirty.
int is_local_dirty_target(uint32_t address);
// 1 when the word is an instruction the interpreter executes.
int dirty_ram_word_looks_decodable(uint32_t word);

// ---- Spans ----

enum {
    DIRTY_SPAN_OK = 0,
    DIRTY_SPAN_PC_ZERO = 1,
    DIRTY_SPAN_LEFT = 2,        // left the span without a recognisable call
    DIRTY_SPAN_BAIL = 3,
    DIRTY_SPAN_BUDGET = 4,
    DIRTY_SPAN_DECLINED = 5,
    DIRTY_SPAN_BAD_ARGS = 6,
    DIRTY_SPAN_NO_RETURN = 7,   // a call out did not come back to its RA
};

struct DirtySpanFailure {
    uint32_t reason;
    uint32_t pc;         // PC at the failure
    uint32_t start;      // the span (physical)
    uint32_t end;
    uint32_t ra;
    uint32_t last_call_out_pc;  // PC after the last call out
    uint64_t insns;      // instructions run in the span
};

// 1 when execution reached `end`; 0 on failure (failure record set).
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* start, uint32_t* end);
void dirty_ram_span_set(uint32_t start, uint32_t end);
void dirty_ram_span_last_failure(DirtySpanFailure* out);
// 1 when the address lies in the active span.
int dirty_ram_in_active_span(uint32_t address);

// ---- The call/return contract ----

// Right after a callee returned: 0 continue normally, 1 return at once (a
// bail is in progress).
int psx_call_contract(CPUState* cpu, uint32_t expected_return_pc, uint32_t expected_sp);
// After an interpreted caller's callee returned: 0 with *next = return PC,
// or 1 when the interrupt check at the return PC redirected execution.
int dirty_ram_finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next);
// A call from interpreted code into compiled code: 0 with *next = return PC
// when the callee returned, or 1 (go on at the CPU's PC).
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next);
// How the last such call went: 11 a bail is in progress, 12 the callee left
// a PC, 13 it returned.
uint32_t dirty_ram_last_nonlocal_outcome(void);

// ---- Bail ledger ----

enum { PSX_BAIL_LEDGER_SIZE = 1024 };
struct PsxBailFirst {
    uint32_t site_ra, wild_pc, site_sp, guest_sp, frame, in_exception;
};
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The most frequent entry (any out may be null; all 0 when empty).
void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* distinct);
// The first bail of the run: 1 when latched.
int psx_bail_first_record(PsxBailFirst* out);
void psx_bail_ledger_reset(void);

// Per-dispatch state that an escape to the scheduler leaves behind.
void dirty_ram_dispatch_reset_after_escape(void);

// ---- The interpreted-PC table ----

enum { DIRTY_PC_TABLE_SIZE = 0x40000, DIRTY_PC_TABLE_PROBE = 128, DIRTY_PC_TABLE_CHUNK = 64 };
struct DirtyPcEntry {
    uint32_t pc;          // physical; 0 = free
    uint32_t crc;         // resident code checksum
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh;       // entries not from the last exit PC
    uint32_t crc_length;
    uint32_t ra;          // RA at the last fresh entry
};
// Copy of the entry of a physical PC: 1 when it has one.
int dirty_ram_pc_table_lookup(uint32_t pc, DirtyPcEntry* out);

struct DirtyPreloadClass {
    uint64_t entries, dispatches, fresh;
};
struct DirtyPreloadSummary {
    uint32_t closed;
    uint32_t frame;
    uint64_t blocks, insns, aborts, guard_yields, shard_handoffs;
    uint64_t shard_miss[16];
    DirtyPreloadClass kernel;   // below 64 KiB
    DirtyPreloadClass text;     // [text image low, overlay floor)
    DirtyPreloadClass other;
};
// The whole table (free entries have pc 0), for the reports that walk it;
// null with count 0 before the first interpreted dispatch.
const DirtyPcEntry* dirty_ram_pc_table_entries(uint32_t* count);
// Which stretches of DIRTY_PC_TABLE_CHUNK entries of that table ever held an
// entry (bit c of word c / 64 for entries [c * CHUNK, (c + 1) * CHUNK)); null
// with the table. A run fills a small part of the table's 10 MiB, scattered:
// a walk that reads only the stretches in use leaves the rest of its pages
// unread, where each first read was a page fault (about 2,600 of them at
// every exit and game entry).
const uint64_t* dirty_ram_pc_table_chunks(void);
// The first index from `i` on, below `count`, in a stretch that `chunks`
// marks (`count` when none is left); with `chunks` null, `i` itself. A walk:
// for (i = dirty_pc_table_next(c, 0, n); i < n; i = dirty_pc_table_next(c, i + 1, n)).
inline uint32_t dirty_pc_table_next(const uint64_t* chunks, uint32_t i, uint32_t count) {
    if (!chunks) return i;
    while (i < count) {
        const uint32_t c = i / DIRTY_PC_TABLE_CHUNK;
        const uint64_t word = chunks[c / 64] >> (c % 64);
        if (word & 1u) return i;
        i = (word ? c + uint32_t(__builtin_ctzll(word)) : (c | 63u) + 1u) * DIRTY_PC_TABLE_CHUNK;
    }
    return count;
}
// Closes the interpreted-PC table into the preload summary (game start, and
// after a machine snapshot load).
void dirty_ram_pc_table_game_load(void);
DirtyPreloadSummary* dirty_ram_pc_table_preload(DirtyPreloadSummary* out);

// The last block that stopped on an instruction the interpreter cannot run,
// or the last guard yield.
struct DirtyUnsupportedBlock {
    uint32_t entry, entry_ra, entry_sp;
    uint32_t pc, word;
    uint32_t reserved;
    uint64_t insns;
    const char* reason;
};
void dirty_ram_last_unsupported(DirtyUnsupportedBlock* out);

// After a state restore: the pump baseline becomes the current instruction
// count and the entry counter starts over.
void dirty_ram_irq_ambient_resync_after_restore(void);

// Clears the dispatch state, the table and the ledger (machine start).
void dirty_ram_dispatch_reset_for_boot(void);

}  // extern "C"

static_assert(sizeof(DirtyPcEntry) == 40);
static_assert(offsetof(DirtyPcEntry, dispatches) == 8);
static_assert(offsetof(DirtyPcEntry, crc_length) == 32);
static_assert(sizeof(DirtySpanFailure) == 32);
static_assert(offsetof(DirtySpanFailure, insns) == 24);
