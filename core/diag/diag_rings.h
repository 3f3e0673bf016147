// Diagnostic state of the machine core that the debug server and the crash
// report read: segment misses, PC publications, the interpreted/compiled
// crossing probe, the fixed-site dispatch counters, the instruction log, the
// RA tripwire and the guest word reader of the parity trace.
//
// Rings are fixed-size arrays indexed by a 64-bit sequence number modulo
// their size. They never block and never grow: a new record overwrites the
// oldest, and a reader asking for an overwritten sequence gets nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Frame number (low 32 bits of the emulated frame count) and guest cycle.
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
// Guest word reader for the parity trace; 0 where nothing is readable.
uint32_t parity_rw_cb(const CPUState* cpu, uint32_t address);

// ---- Segment misses: a dispatch found no compiled code at an address whose
// alias in another segment has it.
enum { PSX_SEGMENT_MISS_RING_SIZE = 4096, PSX_SEGMENT_MISS_UNIQUE_SIZE = 1024 };
struct PsxSegmentMissRecord {
    uint64_t seq;
    uint32_t address;
    uint32_t home;
    uint32_t caller[3];  // the caller's values (return address, SP, frame)
    uint32_t kind;       // 1 BIOS, otherwise game
};
struct PsxSegmentMissUnique {
    uint32_t address;  // 0 = free
    uint32_t home;
    uint32_t kind;
    uint32_t reserved;
    uint64_t count;
};
// Whether compiled code exists at a guest address.
typedef int (*PsxCodeTestFn)(uint32_t address);

uint32_t psx_segment_miss_home(uint32_t address, PsxCodeTestFn has_code);
uint32_t psx_segment_miss_note(uint32_t address, PsxCodeTestFn has_code, uint32_t v0, uint32_t v1, uint32_t v2);
void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t v0, uint32_t v1, uint32_t v2);
void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t v0, uint32_t v1, uint32_t v2,
                                  uint32_t kind);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
int psx_segment_miss_get(uint64_t seq, PsxSegmentMissRecord* out);
const char* psx_segment_miss_kind_name(uint32_t kind);
// The n most frequent distinct addresses (count descending, then address
// ascending); any output array may be null. Returns how many were filled.
uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t n);
void psx_segment_miss_reset(void);

// ---- PC publication: who last named a resume PC, and why.
enum {
    PSX_PUBLISH_RING_SIZE = 1024,
    PSX_PUBLISH_EPC_REAL = 1,
    PSX_PUBLISH_EPC_SENTINEL = 2,
    PSX_PUBLISH_EPC_DELAY_SLOT = 3,
    PSX_PUBLISH_COP0_SWI = 4,
    PSX_PUBLISH_SCHED_RESUME_AT = 5,
    PSX_PUBLISH_SCHED_TCB = 6,
    PSX_PUBLISH_RFE = 7,
    PSX_PUBLISH_DEFERRED_SWITCH = 8,
    PSX_PUBLISH_PRECISE_EXIT = 9,
    PSX_PUBLISH_INTERP_EXIT = 10,
};
struct PsxPublishRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t site;
    uint32_t pc;
    uint32_t detail;
    uint32_t dispatchable;
    uint32_t reserved;
};
extern PsxPublishRecord g_publish_ring[PSX_PUBLISH_RING_SIZE];
extern uint64_t g_publish_seq;

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t detail);
uint64_t psx_publish_seq(void);
int psx_publish_get(uint64_t seq, PsxPublishRecord* out);
// The newest record among the last 1,024 whose PC names the same location
// (segment bits ignored).
int psx_publish_last_for(uint32_t pc, PsxPublishRecord* out);
const char* psx_publish_site_name(uint32_t site);

// ---- Crossing probe: calls between interpreted and compiled code.
enum { PSX_XPROBE_MAX_WATCH = 32, PSX_XPROBE_SUMMARY_SIZE = 512, PSX_XPROBE_DETAIL_SIZE = 16384 };
enum { PSX_XPROBE_OP_JAL = 0, PSX_XPROBE_OP_JALR = 1, PSX_XPROBE_OP_JR = 2 };
struct PsxXprobeSummary {
    uint32_t frame;
    uint32_t crossings;
    uint32_t max_depth;
    uint32_t reserved;
    uint64_t cycles;  // guest cycles from the frame's first crossing to its last
};
struct PsxXprobeDetail {
    uint64_t cycle;
    uint32_t frame;
    uint32_t site;    // the call instruction (return address - 8)
    uint32_t target;
    uint32_t arg;     // a0 for a call, v0 for a return
    uint32_t sp;
    uint32_t ra;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t depth;
    uint32_t op;      // PSX_XPROBE_OP_*
};
struct PsxXprobeState {
    uint32_t tripped;
    uint32_t trip_frame;
    uint32_t mixed_depth_now;
    uint32_t max_depth;
    uint32_t first_depth_frame;
    uint32_t frame_trip;
    uint32_t stk_kb_trip;
    uint32_t warmup;
    uint64_t first_depth_cycle;
    uint64_t summary_seq;
    uint64_t detail_seq;
};
void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stack_kb, uint32_t warmup);
// Replaces the watch list with the addresses of `text` (words between blanks,
// commas and semicolons): 1. Nothing changes when a word is not a 32-bit
// address (0) or comes after the list is full (-1); `bad` then gets that word.
int dirty_ram_xprobe_watch_set(const char* text, char* bad, size_t bad_size);
int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out);
uint32_t dirty_ram_xprobe_watch_count(void);
// Phase 0 before the call, 1 after it.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t phase);
void dirty_ram_xprobe_state(PsxXprobeState* out);
int dirty_ram_xprobe_summary_get(uint64_t seq, PsxXprobeSummary* out);
int dirty_ram_xprobe_detail_get(uint64_t seq, PsxXprobeDetail* out);
size_t dirty_ram_xprobe_json(char* buffer, size_t size);

// ---- Fixed-site dispatch counters (per-frame dispatch counts of two guest
// functions of one title, and interpreted re-entries of the first). The
// dirty-RAM dispatch reports every dispatch and re-entry here; a site whose
// address is 0 counts nothing.
enum { PSX_SITE_COUNTERS = 3, PSX_SITE_HISTORY = 32 };
struct PsxSiteHistory {
    uint32_t frame;
    uint32_t count;
    uint64_t cycle;
};
struct PsxSiteCounter {
    uint32_t max_per_frame;
    uint32_t cur_frame;
    uint32_t cur_count;
    uint32_t history_count;  // entries filled, at most PSX_SITE_HISTORY
    uint32_t history_next;   // next slot written
    uint32_t reserved;
    PsxSiteHistory history[PSX_SITE_HISTORY];
};
void dirty_ram_site_note_dispatch(uint32_t target);
void dirty_ram_site_note_reentry(uint32_t target);
void dirty_ram_site_counter_get(uint32_t index, PsxSiteCounter* out);
size_t dirty_ram_re954_json(char* buffer, size_t size);

// ---- Instruction log (one record: the latest) and its freeze latch.
struct PsxInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1;
    uint32_t a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
    uint8_t reserved[3];
};
extern PsxInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern uint32_t g_insn_log_frozen;
// A marker in the instruction log: the marker value sits in the instruction
// word, the PC and target as given.
void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t value);

// ---- Dirty-RAM block and flow logs (one record each: the latest). The
// dirty-RAM interpreter writes a block record as it starts interpreting at
// a target (the entry and every control transfer it follows), and a flow
// record for every control transfer it makes, with the registers at that
// moment.
struct PsxDirtyBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
    uint32_t reserved;
};
struct PsxDirtyFlowLogRecord {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
    uint32_t reserved;
};
extern PsxDirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern PsxDirtyFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
// Non-zero once a debug client asked for the block or flow log: from then on
// dirty code takes the dispatch's own loop, which writes a record at every
// block and transfer (run in the interpreter's run loop it logs entries only).
extern uint32_t g_dirty_ram_logs_wanted;
void dirty_ram_log_block(const CPUState* cpu, uint32_t target);
void dirty_ram_log_flow(const CPUState* cpu, uint32_t pc, uint32_t target);

// ---- RA tripwire: the first time RA becomes 1 at a site.
struct PsxRaTripwire {
    uint32_t latched;
    uint32_t site;
    uint32_t pc;
    uint32_t prev_ra;
    uint32_t frame;
    uint32_t in_handler;
    uint32_t sp;
};
void psx_ra_tripwire(CPUState* cpu, uint32_t previous_ra, uint32_t pc, uint32_t site);
int psx_ra_tripwire_get(PsxRaTripwire* out);
void psx_ra_tripwire_reset(void);

// ---- Interpreter stepping and breakpoints: not provided in this build.
void interp_init(void);
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, uint32_t max_steps);
int interp_hit_breakpoint(void);
uint32_t interp_break_add(uint32_t address);
int interp_break_remove(uint32_t id);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
uint32_t interp_trace_count(void);
int interp_trace_get(uint32_t index, uint32_t* out_pc);

}  // extern "C"

static_assert(sizeof(PsxSegmentMissRecord) == 32);
static_assert(offsetof(PsxSegmentMissRecord, address) == 8);
static_assert(offsetof(PsxSegmentMissRecord, kind) == 28);
static_assert(sizeof(PsxSegmentMissUnique) == 24);
static_assert(offsetof(PsxSegmentMissUnique, count) == 16);
static_assert(sizeof(PsxPublishRecord) == 40);
static_assert(offsetof(PsxPublishRecord, frame) == 16);
static_assert(offsetof(PsxPublishRecord, dispatchable) == 32);
static_assert(sizeof(PsxXprobeSummary) == 24);
static_assert(sizeof(PsxXprobeDetail) == 48);
static_assert(offsetof(PsxXprobeDetail, op) == 44);
static_assert(sizeof(PsxSiteHistory) == 16);
static_assert(sizeof(PsxInsnLogRecord) == 112);
static_assert(sizeof(PsxDirtyBlockLogRecord) == 56 && offsetof(PsxDirtyBlockLogRecord, target) == 8);
static_assert(sizeof(PsxDirtyFlowLogRecord) == 48 && offsetof(PsxDirtyFlowLogRecord, pc) == 8);
static_assert(offsetof(PsxInsnLogRecord, pc) == 8);
static_assert(offsetof(PsxInsnLogRecord, frame) == 104);
static_assert(offsetof(PsxInsnLogRecord, transferred) == 108);
static_assert(sizeof(PsxRaTripwire) == 28);
