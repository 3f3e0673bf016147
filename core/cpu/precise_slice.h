// Precise slices: before a compiled block runs, the slice gate estimates
// whether the block could overrun the next device event or has an interrupt
// waiting; if so the block runs on the interpreter instead, with interrupts
// offered at every instruction boundary. Also here: the interpreter
// checkpoint that lets a snapshot taken at an instruction boundary resume
// inside a delay slot, and the legacy delayed-load slot kept for snapshots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

extern uint32_t g_psx_precise_slice;      // PSX_PRECISE_SLICE
extern uint32_t g_precise_mode;           // 1 while psx_run_precise runs
extern uint32_t g_psx_slice_irq_handoff;  // compiled-code hand-off switch
extern uint32_t g_psx_slice_slot_take;    // the hand-off also takes delay slots

extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
// The last gate.
extern uint32_t g_slice_probe_pc;
extern uint32_t g_slice_probe_deadline;
extern uint32_t g_slice_probe_bound;
extern uint64_t g_slice_probe_cycle;
// The last slice: its first PC and word, the last committed delivery.
extern uint32_t g_slice_last_block;
extern uint32_t g_slice_first_pc;
extern uint32_t g_slice_first_word;
extern uint32_t g_slice_commit_pc;
extern uint32_t g_slice_commit_istat;
extern uint32_t g_slice_commit_imask;
extern uint32_t g_slice_commit_sr;
// The last exit.
extern uint32_t g_slice_exit_pc;
extern uint32_t g_slice_exit_reason;  // 1 boundary, 2 abort, 3 bail, 4 iteration cap
extern uint32_t g_slice_exit_iter;
extern uint32_t g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty;
extern uint32_t g_slice_exit_want;
extern uint32_t g_slice_entry_deliverable;
// Declined deliveries outside a slice.
extern uint64_t g_sd_nd_cooldown;
extern uint32_t g_sd_nd_cooldown_first_pc;
extern uint64_t g_sd_nd_in_exception;
extern uint32_t g_sd_nd_in_exception_first_pc;
extern uint64_t g_sd_nd_declined_by_check;
extern uint32_t g_sd_nd_declined_first_pc;

enum { PSX_PRECISE_MAX_ITERATIONS = 200000, PSX_CHECKPOINT_SECTION_BYTES = 36 };

void psx_precise_slice_init_from_env(void);
// Forgets the settings read on first use (tests).
void psx_precise_slice_reset_settings(void);
// 0: run the compiled block; 1: it ran as a precise slice and the CPU's PC
// is where to go on.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t count, int force);
// Runs a precise slice from the CPU's PC; returns whether the exit PC is dirty.
int psx_run_precise(CPUState* cpu);
int precise_irq_deliverable(CPUState* cpu);
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc);

// ---- The interpreter under the reference timing model ----
// Before exec_one outside a slice: an interrupt deliverable at this boundary
// is delivered (1: the CPU's PC is the handler's resume point).
int interp_source_offer(CPUState* cpu, uint32_t pc);
// The boundary work of one instruction: the checkpoint around the boundary
// hook, then an interrupt offered at this boundary (1 when delivered).
int interp_source_boundary(CPUState* cpu, uint32_t pc, uint32_t word, int in_slot, uint32_t target, int taken);

// ---- Interpreter checkpoint ----
void dirty_ram_checkpoint_enter(uint32_t pc, int in_slot, uint32_t target, int taken);
void dirty_ram_checkpoint_leave(void);
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
// 1 while an interpreter checkpoint names the instruction to resume at.
int dirty_ram_checkpoint_active(void);
void dirty_ram_checkpoint_write(uint8_t* out);  // PSX_CHECKPOINT_SECTION_BYTES
int dirty_ram_checkpoint_validate(const uint8_t* in, size_t size);
int dirty_ram_checkpoint_read(const uint8_t* in, size_t size);
int dirty_ram_checkpoint_resume_pending(void);
void dirty_ram_checkpoint_resume(CPUState* cpu);
// A loaded state's checkpoint taken where the run loop goes on: a delay slot
// runs, then control goes where its branch was going; otherwise the
// checkpoint's own instruction is next. The PC to go on at (cpu->pc when no
// checkpoint waits).
uint32_t dirty_ram_checkpoint_resume_edge(CPUState* cpu);

// ---- Legacy delayed-load slot ----
struct PsxLdDelaySlot {
    uint32_t reg, value, aux, active;
};
void dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(PsxLdDelaySlot* out);
void dirty_ram_ld_delay_restore(const PsxLdDelaySlot* in);

// Writes "<dir>/slice-diag.json"; 1 when written.
int psx_slice_diag_write(const char* dir);

}  // extern "C"

static_assert(sizeof(PsxLdDelaySlot) == 16);
