// The interpreter report: what guest code ran on the interpreter, split into
// the work before the game's own code was entered (boot ROM, shell) and the
// work after it, per place (kernel, game text, overlays), with the hottest
// addresses and the native loader's misses. The last-run report writes it
// under "interp_detail".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dispatch/dirty_dispatch.h"

extern "C" {

enum { INTERP_COUNTERS = 5, INTERP_MISS_REASONS = 11, INTERP_MISS_COUNTERS = 22, INTERP_HOTTEST_MAX = 32 };

// The pre-game record: closed once, at game entry.
struct PcTablePreload {
    uint32_t game_started;
    uint32_t reserved;
    uint64_t frame;
    uint32_t addresses[3];  // kernel, text, overlay
    uint32_t reserved2;
    uint64_t hits[3];
    uint64_t entries[3];
    uint64_t interpreter[INTERP_COUNTERS];   // blocks_run, insns_run, aborts, guard_yields, native_handoffs
    uint64_t loader_miss[INTERP_MISS_COUNTERS];  // above_kernel's eleven reasons, then kernel's
};

struct InterpReportSnapshot {
    uint32_t text_guard_armed;
    uint32_t text_lo, text_hi;
    uint32_t foreign_pages;
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint32_t reserved;
    uint64_t exact_mismatches;
    uint32_t last_mismatch[5];  // range, length, address, live byte, image byte
    uint32_t kernel_end;
    uint32_t range_text_lo;
    uint32_t range_text_hi;
    uint64_t interpreter[INTERP_COUNTERS];
    const DirtyPcEntry* table;
    uint32_t table_entries;
    uint32_t reserved2;
    const uint64_t* table_chunks;  // the stretches of `table` in use (dirty_ram_pc_table_chunks); null: all
    uint64_t loader_miss[INTERP_MISS_COUNTERS];
    PcTablePreload preload;
};

// "miss_cached" ... "modified_text_load_bound" for 0 to 10, else "unknown".
const char* psx_interp_miss_reason_name(uint32_t reason);
// current - at_entry once the game started and current is not below it, else 0.
uint64_t psx_interp_after_entry(uint64_t current, uint64_t at_entry, int game_started);
// Copies the counters given (either may be null) into an open record.
void psx_interp_preload_counters(PcTablePreload* record, const uint64_t* interpreter, const uint64_t* loader_miss);
// The bounded append the report is written with: nothing once *position is
// negative; a text that does not fit sets it to -1.
void put(char* buffer, int size, int* position, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Writes the report; its length, or -1 (null buffer or snapshot, size <= 0,
// or a report that does not fit: the buffer is then the empty text).
int psx_interp_report_json(char* buffer, int size, const InterpReportSnapshot* snapshot);

// The run's own use: the counters at game entry (the game-entry hook), and
// a snapshot of the machine now (the last-run report).
void interp_report_note_game_entry(uint64_t frame);
void interp_report_take_snapshot(InterpReportSnapshot* out);
// The run's report into `buffer` (psx_interp_report_json of a fresh snapshot).
int interp_report_write(char* buffer, int size);

}  // extern "C"

static_assert(sizeof(PcTablePreload) == 296);
