// The memory write, read and I/O-register traces: the address-range tables
// the commands fill, and the rings the I/O decoder's hooks record into while
// the server runs. A ring takes its memory at its first record (or when its
// trace is armed), never at server start, and keeps it to the end of the
// process.
//
// What records where:
//  - I/O-register ring: every I/O-register read and write;
//  - read ring: I/O-register reads inside a read-trace range;
//  - ranged write ring: I/O-register writes inside a write-trace range;
//  - GP1 trace: read from the I/O-register ring (the GP1 port's writes);
//  - boot write ring: guest RAM stores inside the boot ranges (the kernel's
//    RAM and the PSX_WTRACE_BOOT_RANGES ranges), from server start until it
//    is full (it keeps its first records);
//  - transitions ring: the stores of the boot ranges that change the value;
//  - all-writes ring: every guest RAM store, only while armed
//    (PSX_WTRACE_ALL at server start, or wtrace_all_reset with "arm").
// The RAM rings come from the bus through the core's store hook
// (core/hooks.h); a range above the kernel's RAM, or the armed all-writes
// ring, sends every guest store the bus's way while it lasts.
// The fixed-word ring of d44_ring is the core's own (core/diag/device_rings.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Server start: the range tables to their built-in ranges, the boot-range
// switch (PSX_WTRACE_BOOT_RANGES) read, recording on.
void dbg_trace_rings_start(void);
// Recording off, every ring emptied and the tables back to their start
// (tests).
void dbg_trace_rings_reset(void);

// Takes the reads the I/O decoder joined to the open register-read run
// (core/hooks.h) into the rings and closes the run: before a command reads
// or changes the rings, and at each recorded frame (a run never spans two).
void dbg_trace_read_run_close(void);

// The boot-range switch's outcome: ranges accepted, and the refusal text
// (empty when accepted or unset).
int dbg_wtrace_env_ranges(void);
const char* dbg_wtrace_env_error(void);
int dbg_wtrace_boot_range_count(void);
int dbg_wtrace_trans_range_count(void);

extern "C" {
// A range list: pairs "lo,hi" separated by semicolons, blanks allowed
// around every number and separator, each number in C syntax, taken
// physical, lo below hi. The count, -1 on a syntax error or bad argument,
// -2 when the pairs do not fit in `capacity`.
int psx_debug_parse_trace_ranges(const char* text, uint32_t* ranges, int capacity);
// One number in C syntax after optional blanks: 1 and the cursor moved past
// it, else 0 (end of text, a minus sign, nothing parsed, above 32 bits).
int parse_u32(const char** cursor, uint32_t* out);
}

// Commands.
void dbg_cmd_wtrace_add(int32_t id, const char* line);
void dbg_cmd_wtrace_del(int32_t id, const char* line);
void dbg_cmd_wtrace_disarm_all(int32_t id, const char* line);
void dbg_cmd_wtrace_range(int32_t id, const char* line);
void dbg_cmd_wtrace_ranges(int32_t id, const char* line);
void dbg_cmd_wtrace_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_reset(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_summary(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_boot_reset(int32_t id, const char* line);
void dbg_cmd_wtrace_all_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_all_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_all_reset(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_dump(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_stats(int32_t id, const char* line);
void dbg_cmd_wtrace_trans_reset(int32_t id, const char* line);
void dbg_cmd_rtrace_arm(int32_t id, const char* line);
void dbg_cmd_rtrace_ranges(int32_t id, const char* line);
void dbg_cmd_rtrace_stats(int32_t id, const char* line);
void dbg_cmd_rtrace_dump(int32_t id, const char* line);
void dbg_cmd_rtrace_clear(int32_t id, const char* line);
void dbg_cmd_mmio_dump(int32_t id, const char* line);
void dbg_cmd_mmio_clear(int32_t id, const char* line);
void dbg_cmd_gp1_dump(int32_t id, const char* line);
void dbg_cmd_d44_ring(int32_t id, const char* line);
