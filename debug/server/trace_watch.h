// The traces the debug server arms from the very first guest instruction:
// the start-up switches read by debug_server_init, and the state they arm
// (recorded-frame access capture, RAM read watch, PC probe, cycle watch,
// function filter, function trace targets). The commands that re-arm and
// read them live beside the state in trace_watch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

// The switches read before the listening socket exists
// (PSX_DEBUG_INITIAL_PAD_TYPE, PSX_RECORD_FRAME, PSX_READ_WATCH,
// PSX_KV_INTRO_PROBE / PSX_PC_PROBE, PSX_CYC_WATCH / PSX_CYC_WATCH_N).
void dbg_trace_read_switches_before_listen(void);
// The switches read once the listener is up (PSX_FNTRACE_ARM, PSX_FN_FILTER).
void dbg_trace_read_switches_after_listen(void);
// Everything above back to its start (server start, tests).
void dbg_trace_reset(void);

// The PC-probe list parser of PSX_PC_PROBE: blanks, tabs, line ends and
// commas separate C-syntax numbers; each is taken physical; 0 and repeats
// are skipped; at most 16 PCs in all. False, with nothing taken, when an item
// is not a whole 32-bit number or the list is past 511 bytes.
bool pc_probe_parse_list(const char* text);
// The PC probe's list for tests: the count, and the PC at an index (0 beyond).
int dbg_pc_probe_count(void);
uint32_t dbg_pc_probe_pc(int index);
int dbg_pc_probe_armed(void);

// The cycle watch's recorder: called for each watched dispatch target.
void dbg_cycle_watch_observe(uint32_t target);

extern "C" {
// The dispatch watch the machine core calls while g_debug_dispatch_watch is
// set: the cycle watch records first, then the one-shot dirty break. 1 when
// the break hit.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// The RAM read watch (memory bus, 32-bit loads while armed): a "ramr" entry
// of the recorded frame.
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
}

// Commands.
void dbg_cmd_record_frame(int32_t id, const char* line);
void dbg_cmd_record_frame_dump(int32_t id, const char* line);
void dbg_cmd_record_reads_dump(int32_t id, const char* line);
void dbg_cmd_cyc_watch(int32_t id, const char* line);
void dbg_cmd_cyc_watch_dump(int32_t id, const char* line);
void dbg_cmd_cyc_watch_clear(int32_t id, const char* line);
void dbg_cmd_pc_probe_arm(int32_t id, const char* line);
void dbg_cmd_pc_probe_dump(int32_t id, const char* line);
void dbg_cmd_pc_probe_clear(int32_t id, const char* line);
void dbg_cmd_fn_filter(int32_t id, const char* line);
void dbg_cmd_fn_disable(int32_t id, const char* line);
void dbg_cmd_fn_clear(int32_t id, const char* line);
void dbg_cmd_fn_stats(int32_t id, const char* line);
void dbg_cmd_fn_entry_dump(int32_t id, const char* line);
void dbg_cmd_fn_exit_dump(int32_t id, const char* line);
void dbg_cmd_fn_entry_tail(int32_t id, const char* line);
void dbg_cmd_fntrace_arm(int32_t id, const char* line);
void dbg_cmd_fntrace_arm_clear(int32_t id, const char* line);
void dbg_cmd_fntrace_armed(int32_t id, const char* line);
void dbg_cmd_fntrace_clear(int32_t id, const char* line);
void dbg_cmd_fntrace_dump(int32_t id, const char* line);
