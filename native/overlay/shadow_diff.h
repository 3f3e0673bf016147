// Shadow diff: proves a native candidate against the interpreter. The call
// is interpreted on the live machine while its loads and stores, cache use
// and cycles are recorded; then the candidate runs on a copy of the starting
// CPU state against a replay of that recording, and the two end states are
// compared field by field. A candidate that diverges never runs natively
// again. Switched on by PSX_OVERLAY_DIFF (read at loader start) or
// overlay_loader_set_diff_mode; PSX_OVERLAY_DIFF_ADDR narrows it to one
// entry (and the candidates overlapping its ranges).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "native/native_services.h"

extern "C" {

enum {
    OVERLAY_DIFF_CLEAN_PASSES = 32,   // clean runs after which a candidate is trusted
    OVERLAY_DIFF_RECORD_CAP = 512,
    OVERLAY_DIFF_RECORDS_PER_ENTRY = 16,
};

// What differed (a divergence record's kind).
enum {
    OVERLAY_DIV_PC = 1,
    OVERLAY_DIV_GPR = 2,
    OVERLAY_DIV_HI = 3,
    OVERLAY_DIV_LO = 4,
    OVERLAY_DIV_COP0 = 5,
    OVERLAY_DIV_GTE_DATA = 6,
    OVERLAY_DIV_GTE_CTRL = 7,
    OVERLAY_DIV_MULDIV_READY = 8,
    OVERLAY_DIV_GTE_READY = 9,
    OVERLAY_DIV_STALL = 10,
    OVERLAY_DIV_STALL_REG = 11,
    OVERLAY_DIV_PREV_LOAD_REG = 12,
    OVERLAY_DIV_LOAD_REG = 13,
    OVERLAY_DIV_LOAD_LATENCY = 14,
    OVERLAY_DIV_CYCLES = 15,
    OVERLAY_DIV_REPLAY = 16,
    OVERLAY_DIV_BAILED = 18,
};

struct OverlayDivergence {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

void overlay_loader_set_diff_mode(int on);
int overlay_loader_diff_mode(void);
int psx_overlay_shadow_diff_active(void);
uint32_t overlay_shadow_diff_addr(void);
// The candidate a shadow run is proving now, or -1.
int overlay_shadow_current(void);
// Dispatch refused a diff-selected call it could not shadow (an exception
// in progress, or an interior entry).
void overlay_shadow_note_interior_gated(void);
int cand_selected_for_diff(int candidate);
// Dispatch asks: 1 when this candidate's call is to be shadowed.
int overlay_shadow_wants(int candidate);
// The shadowed call of candidate `candidate` for target `t`: 1 when the call
// ran (the interpreted result stands); 0 when the dirty-RAM dispatcher
// declined the target, which leaves the call to the caller's interpreter and
// counts neither a pass nor a divergence.
int overlay_shadow_run(CPUState* cpu, int candidate, uint32_t t);

int overlay_loader_shadow_records(OverlayDivergence* out, int capacity);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* captured_addr);
int overlay_loader_dump_shadow(char* buffer, int size);
int overlay_loader_dump_shadow_detail(char* buffer, int size);
// Every candidate (an array), or those whose entry is `address` (physical).
int overlay_loader_dump_candidates(char* buffer, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buffer, int size);
// The fingerprint log of dispatched calls (PSX_OVERLAY_FP_LOG): a ring of
// the newest 65536 calls with their input and output registers. The core
// calls overlay_regs_snap before a dispatch and overlay_fp_log after it.
enum { OVERLAY_FP_RING = 65536 };
struct OverlayFingerprint {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    uint32_t in_regs[34], out_regs[34];  // r0..r31, HI, LO
};
uint32_t overlay_regs_crc(const CPUState* cpu);
uint32_t overlay_loader_write_fp_file(const char* path);

// Reads PSX_OVERLAY_DIFF, PSX_OVERLAY_DIFF_ADDR and PSX_OVERLAY_FP_LOG (the
// loader's start-up).
void overlay_shadow_init_from_env(void);
void overlay_shadow_reset(void);

}  // extern "C"

static_assert(sizeof(OverlayFingerprint) == 304);
