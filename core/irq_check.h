// The interrupt check: the one point at which guest interrupts are delivered.
// This resident form performs the R3000A exception entry and leaves the CPU's
// PC at the exception vector, which is where interpreted code goes on; the
// handler-frame machinery, the queued host work and the resume rules of the
// full check hang off these same entry points.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// A resume PC published by interpreted drivers; non-zero wins over the hint.
extern uint32_t g_dirty_safe_resume_pc;
// Deliveries made so far.
extern uint64_t g_irq_deliver_count;
extern uint32_t g_rfe_escape_pending;

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// True when a check would deliver now (pending and enabled source, IEc set).
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_rfe_mark_escape(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
uint32_t psx_compiled_irq_resume_pc(void);
void psx_snapshot_host_call_reset(void);

}  // extern "C"
