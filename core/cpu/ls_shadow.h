// Load-store shadow: records the guest loads and stores of a native run so
// that the same code can be re-run on the interpreter with the recorded
// values fed back, and the two runs compared. The bus consults it on every
// hooked access (record: note the access; replay: serve reads from the trace
// and compare writes, which never reach memory).
//
// Three users: the native-shard loader's shadow checks (the shadow-run
// protocol), and the debug server's block and function lockstep, which
// compare compiled blocks and functions with their interpreted replay and
// keep the first divergence of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

extern uint32_t g_ls_mode;            // 0 off, 1 record, 2 replay
extern uint32_t g_ls_replay_active;   // 1 during a replay: the clock charges nothing
extern int32_t g_ls_suppress_record;  // > 0: the bus records nothing
extern uint32_t g_ls_dirty_observe;   // 1: block lockstep records nothing at leaders
extern uint32_t g_ls_replay_pc;       // the PC being replayed (for mismatch reports)

enum { PSX_LS_TRACE_MAX = 65536, PSX_LS_DIVERGE_TRACE = 48 };

struct LsTraceEntry {
    uint8_t kind;   // 0 read, 1 write
    uint8_t width;  // bytes
    uint32_t address;
    uint32_t value;
};

// First replay mismatch kinds.
enum : uint32_t { LS_MISMATCH_NONE = 0, LS_MISMATCH_READ = 1, LS_MISMATCH_WRITE_ADDR = 2, LS_MISMATCH_WRITE_VAL = 3 };

// ---- Bus hooks ----
// Record mode: notes the access and returns `value`. Replay mode: returns the
// recorded value (0 on a mismatch or past the end of the trace).
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
int ls_shadow_recording_unreplayable(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);
// The interrupt logic entered an exception while a trace was being taken.
void ls_note_exception_entry(void);

// ---- Shadow-run protocol (native-shard loader) ----
// 1 when recording started (nothing else may be active).
int ls_shadow_record_begin(void);
// Leaves recording; 1 when the trace is complete and replayable.
int ls_shadow_record_end(uint32_t* out_ops, uint32_t* out_exception_seen);
// Replays the trace just recorded; 1 when replay started.
int ls_shadow_replay_begin(void);
// Leaves replay; 1 when every recorded operation was replayed with no
// mismatch and no exhaustion.
int ls_shadow_replay_end(uint32_t* out_ops, uint32_t* out_kind, uint32_t* out_pc, uint32_t* out_address,
                         uint32_t* out_expected, uint32_t* out_actual);
void ls_shadow_abort(void);
int ls_shadow_run_state(void);  // 0 idle, 1 recording, 2 replaying

// ---- Trace access ----
uint32_t ls_trace_ops(void);
const LsTraceEntry* ls_trace_entry(uint32_t index);  // null past the end
uint32_t ls_replay_ops(void);
int ls_trace_overflowed(void);

// ---- Block lockstep (debug server) ----
void ls_set_window(uint32_t start_frame, uint32_t end_frame);
void ls_set_record_only(int flag);
// Compiled code at each block leader; `copy` is the CPU state there.
void ls_at_leader(uint32_t pc, const CPUState* copy);
uint64_t ls_blocks_checked(void);

// ---- Function lockstep (debug server) ----
void ls_func_set_window(uint32_t start_frame, uint32_t end_frame);
void ls_func_set_record_only(int flag);
void ls_func_enter(uint32_t entry, int armed);
void ls_func_exit(uint32_t entry, CPUState* state, int armed);
void lsf_replay_and_compare(CPUState* after, uint32_t frame, uint32_t start_pc);

// ---- Reports ----
int ls_get_diverge_json(char* buffer, size_t size);
int ls_get_func_json(char* buffer, size_t size);

// Forgets every trace, window and divergence (machine start, tests).
void ls_shadow_reset(void);

}  // extern "C"

static_assert(sizeof(LsTraceEntry) == 12);
