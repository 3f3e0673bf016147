// Guest traps reported by compiled code, native shards and the interpreter:
// BREAK, arithmetic overflow, unaligned access and unknown dispatch.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;
extern uint32_t g_async_rfe_resume_pc;

struct PsxBreakVectorStats {
    uint32_t count;  // BREAKs handed to the guest (stops at 0xFFFFFFFF)
    uint32_t first_pc;
    uint32_t first_code;
};

// Writes the pending delayed load, clears it and forces r0 to 0.
void psx_load_value_commit(CPUState* cpu);
// 1 when the BREAK at `pc` was handed to the guest's exception vector.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
[[noreturn]] void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* cpu);
[[noreturn]] void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
// Resolves the target or stops; the CPU's PC tells the caller where to go on
// (0 = nowhere).
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t physical_target);
void psx_break_guest_vector_stats(PsxBreakVectorStats* out);
// Re-reads PSX_FAIL_FAST_UNKNOWN_DISPATCH at the next unknown dispatch.
void psx_traps_reset_settings(void);
// A new boot: no break seen yet, switches read again.
void psx_traps_reset_for_boot(void);

}  // extern "C"
