// The interrupt check: the one point at which guest interrupts are
// delivered, and the safe point where queued host work (save states, rewind,
// self-check, debug requests) runs. A delivery performs the R3000A exception
// entry on the CPU record, runs the guest's handler to its end inside a
// handler frame, and then decides how the interrupted code goes on: return
// to it with its registers as they were, resume at another PC through the
// scheduler, or switch guest threads (now, or at a later check).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"

extern "C" {

enum : uint32_t {
    PSX_EXC_VECTOR = 0x80000080u,
    PSX_EXC_BOOT_VECTOR = 0xBFC00180u,
    PSX_EXC_RETURN_SENTINEL = 0x80000048u,
    PSX_SR_IEC = 0x1u,
    PSX_SR_IM2 = 0x400u,
    PSX_SR_BEV = 1u << 22,
    PSX_CAUSE_SW = 0x300u,
    PSX_CAUSE_BD = 0x80000000u,
    PSX_CAUSE_BT = 0x40000000u,
    PSX_COP0_JUMPDEST = 6,
    PSX_IRQ_COOLDOWN_STUCK = 8192,  // the handler left I_STAT as it was
    PSX_IRQ_COOLDOWN_ACKED = 128,
    PSX_IRQ_POLL_PERIOD = 16384,    // checks between polls on the quiet paths
};

// Why the last check did not deliver (0 when nothing was pending).
enum : uint16_t {
    PSX_IRQ_LATCH_DELIVERED = 0x100,
    PSX_IRQ_LATCH_NESTED = 0x201,
    PSX_IRQ_LATCH_COOLDOWN = 0x202,
    PSX_IRQ_LATCH_IEC_CLEAR = 0x203,
    PSX_IRQ_LATCH_NO_SOURCE = 0x204,
};

// How the handler was left.
enum : uint32_t {
    PSX_EXC_REASON_NONE = 0,
    PSX_EXC_REASON_RFE = 1,
    PSX_EXC_REASON_RESTORE = 2,
    PSX_EXC_REASON_SENTINEL = 3,  // no usable return PC: EPC was the sentinel
};

extern uint32_t g_psx_in_exception;       // 1 while a handler started here runs
extern uint32_t g_dirty_safe_resume_pc;   // published resume PC; wins over the hint
extern uint32_t g_cosim_dirty_pump_site;  // kind (1..6) of the site that published it
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern void* g_exception_owner_fiber;
extern uint32_t g_pending_exception_longjmp;
extern uint64_t g_exc_setjmp_epoch;
extern jmp_buf exception_jmpbuf;
extern uint32_t g_psx_irq_delivering;

extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t g_nestgate_depth;
extern uint64_t g_nestgate_escreason;
extern uint64_t g_nestgate_iec;
extern uint64_t g_nestgate_rfepend;
extern uint64_t g_exc_src_deliveries[11];  // by line; deliveries with no enabled line are not here
extern uint64_t g_exc_src_cycles[11];      // guest cycles spent in the handler, by line
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_cycles_total;

// One entry per delivery.
struct PsxIrqCtxEntry {
    uint64_t seq;
    uint64_t cycle;
    int32_t frame;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t sr;
    uint32_t diag_word;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_exec_depth;
    uint32_t resume_candidate;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t escape_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved;
    uint32_t v1_exit, v1_saved;
    uint32_t ra_exit, ra_saved;
    uint32_t restore_escapes;
    uint32_t sp;
    uint32_t site;
    uint32_t spare;
    uint64_t exit_cycle;
};
enum { PSX_IRQCTX_RING_SIZE = 4096 };
extern PsxIrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;
// The entry of sequence `seq`, or 0 when it was never written or is overwritten.
int psx_irqctx_get(uint64_t seq, PsxIrqCtxEntry* out);

// Quick test before a check: an enabled line or software interrupt is
// pending and SR.IEc is set (cooldown and nesting are the check's business).
// Nothing pending at all, the usual answer, is one test; SR is looked at
// only after it.
inline int psx_irq_may_deliver(const CPUState* ctx) {
    const uint32_t lines = i_stat & i_mask & 0x7FFu;
    const uint32_t soft = ctx->cop0[13] & 0x300u;
    if (__builtin_expect((lines | soft) == 0, 1)) return 0;
    const uint32_t sr = ctx->cop0[12];
    return (sr & 1u) && ((lines && (sr & 0x400u)) || (sr & soft));
}

// ---- The check ----
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// The check at an instruction boundary of interpreted or sliced code: `pc`
// is the CPU's PC and the published safe resume PC while it runs. 1 when an
// interrupt was delivered (the CPU's PC is then the handler's resume point,
// or 0 when it left none).
int psx_check_interrupts_boundary(CPUState* ctx, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// Check before a branch delay slot runs. A delivery resumes at the branch
// (which runs again); returns 1 when one happened.
int psx_check_interrupts_delay_slot(CPUState* ctx, uint32_t slot_pc, uint32_t branch_target, int taken,
                                    uint32_t slot_insn);
int psx_irq_opcode_eligible(uint32_t pc);
// Compiled code under precise slices: delivers an interrupt that became
// deliverable before `pc`, also at a delay slot (the handler resumes at the
// branch). Counted in the g_sd_handoff_* words.
void compiled_irq_handoff(CPUState* ctx, uint32_t pc);
extern uint64_t g_sd_handoff_slot_skipped;
extern uint64_t g_sd_handoff_slot_taken;
extern uint64_t g_sd_handoff_taken;
extern uint32_t g_sd_handoff_first_pc;
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);

// ---- Escapes ----
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
// Code that a fiber switch returns to calls this: when an escape taken on
// another fiber is owed to this one (its owner), the long jump happens here.
void psx_exception_take_pending_longjmp(void);
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* ctx);
// BIOS call emulation: a handler switched threads through ChangeThread.
void psx_note_changethread_in_handler_switch(void);

// ---- Host calls into guest code; snapshots never resume inside one ----
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);

// ---- Snapshot support ----
void interrupts_resync_after_restore(void);
// The interrupt timing section, little-endian on the wire.
struct PsxIrqTimingWire {
    uint32_t field_remainder;     // comparison field clock (0 in this runtime)
    uint32_t field_carry;
    uint32_t field_current;
    uint32_t field_period;
    uint32_t raster_undelivered;  // comparison raster clock (0 in this runtime)
    uint32_t serial_seq;          // last serial-port sequence number seen
    uint64_t serial_activity_cycle;
    uint64_t cooldown_cycle;      // 0: none
    uint32_t ds_pc;               // pending delay-slot interrupt
    uint32_t ds_target;
    uint32_t ds_cause;
    uint32_t defer_from;          // deferred thread switch
    uint32_t defer_to;
    uint32_t defer_pending;       // 0 or 1
};
enum { PSX_IRQ_TIMING_WIRE_BYTES = 64 };
uint32_t interrupts_timing_wire_bytes(void);
int interrupts_timing_wire_write(uint8_t* buf, size_t size);
int interrupts_timing_wire_read(const uint8_t* buf, size_t size);
// Whether a stored section can be applied to a machine whose cycle count
// becomes `cycle_count`: the serial activity stamp not after it, a cooldown
// of at most the longest one ahead of it, a pending delay-slot interrupt with
// aligned addresses and only the cause bits it carries, a deferred switch
// flag of 0 or 1. Names the first field out of range (snapshot refusal).
int interrupts_timing_wire_validate(const uint8_t* buf, size_t size, uint64_t cycle_count);
int interrupts_timing_perturb(const char* name);

// ---- Getters ----
int psx_get_in_exception(void);
uint32_t psx_exception_nest_depth(void);
uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_last_irq_check_pc(void);
uint64_t psx_last_irq_check_cycle(void);  // UINT64_MAX: none
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
int psx_defer_switch_pending(void);
int psx_interrupt_cooldown_active(void);
int interrupts_source_irq_slot_live(void);
uint16_t psx_interrupt_reason_latch(void);
uint64_t psx_interrupt_cooldown_cycle(void);  // 0: none

// ---- Diagnostics ----
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* checks_since_vblank, uint32_t* in_exception,
                         uint64_t* cooldown_left, uint64_t* deliveries, uint64_t* nested_count);
void psx_interrupt_delivery_diag(uint64_t* forced, uint64_t* delivered, uint64_t* nothing_pending,
                                 uint64_t* sr_disabled, uint64_t* cooldown, uint64_t* nested);
void psx_interrupt_check_path_diag(uint64_t* checks, uint64_t* masked_pending, uint64_t* idle, uint64_t* total,
                                   uint64_t* delivery_attempts, uint64_t* deliveries);
void interrupts_log_last_vblank_irqctx(const char* tag);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* since_vblank, uint32_t* in_exception);

// ---- Used by the field clock ----
void interrupts_check_reset(void);        // machine start: the whole check state
void interrupts_note_vblank_edge(void);   // clears the checks-since-edge count

}  // extern "C"

static_assert(sizeof(PsxIrqTimingWire) == PSX_IRQ_TIMING_WIRE_BYTES);
static_assert(offsetof(PsxIrqTimingWire, field_period) == 12);
static_assert(offsetof(PsxIrqTimingWire, raster_undelivered) == 16);
static_assert(offsetof(PsxIrqTimingWire, serial_seq) == 20);
static_assert(offsetof(PsxIrqTimingWire, serial_activity_cycle) == 24);
static_assert(offsetof(PsxIrqTimingWire, cooldown_cycle) == 32);
static_assert(offsetof(PsxIrqTimingWire, ds_pc) == 40);
static_assert(offsetof(PsxIrqTimingWire, ds_target) == 44);
static_assert(offsetof(PsxIrqTimingWire, ds_cause) == 48);
static_assert(offsetof(PsxIrqTimingWire, defer_from) == 52);
static_assert(offsetof(PsxIrqTimingWire, defer_to) == 56);
static_assert(offsetof(PsxIrqTimingWire, defer_pending) == 60);
static_assert(sizeof(PsxIrqCtxEntry) == 120);
static_assert(offsetof(PsxIrqCtxEntry, frame) == 16);
static_assert(offsetof(PsxIrqCtxEntry, resume_candidate) == 48);
static_assert(offsetof(PsxIrqCtxEntry, exit_cycle) == 112);
