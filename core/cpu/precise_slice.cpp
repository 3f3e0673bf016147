/*
 * Estimates how many cycles a compiled block may take, compares that with the distance to the next
 * event, and hands the block to the interpreter when the event could fall inside it or an
 * interrupt can be taken now. psx_slice_block_impl makes the choice; psx_run_precise then steps
 * exec_one from cpu->pc, offering interrupts between instructions until control reaches a PC the
 * dispatcher can take. s_checkpoint names the instruction whose boundary hook is running, so a
 * state saved inside the hook knows where to go on. dirty_ram_checkpoint_read loads such a
 * checkpoint and sets s_resume_pending, which the next resume or slice consumes once.
 */
#include "core/cpu/precise_slice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/timing.h"
#include "core/cpu/traps.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"
#include "core/le_bytes.h"
#include "gpu/gpu_device.h"

using psx_le::get32;
using psx_le::put32;

extern "C" {

uint32_t g_psx_precise_slice = 0;
uint32_t g_precise_mode = 0;
uint32_t g_psx_slice_irq_handoff = 0;
uint32_t g_psx_slice_slot_take = 0;

uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
// The four probe values are rewritten by each gate that gets as far as comparing bound and
// deadline, whether or not a slice follows, so they can describe a block that ran compiled.
uint32_t g_slice_probe_pc = 0;
uint32_t g_slice_probe_deadline = 0;
uint32_t g_slice_probe_bound = 0;
uint64_t g_slice_probe_cycle = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_first_pc = 0;
uint32_t g_slice_first_word = 0;
uint32_t g_slice_commit_pc = 0;
uint32_t g_slice_commit_istat = 0;
uint32_t g_slice_commit_imask = 0;
uint32_t g_slice_commit_sr = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_want = 0;
uint32_t g_slice_entry_deliverable = 0;
// Each of these counters is paired with a PC that is stored only when the counter leaves zero, so
// the PC names the first such event and later ones change the count alone.
uint64_t g_sd_nd_cooldown = 0;
uint32_t g_sd_nd_cooldown_first_pc = 0;
uint64_t g_sd_nd_in_exception = 0;
uint32_t g_sd_nd_in_exception_first_pc = 0;
uint64_t g_sd_nd_declined_by_check = 0;
uint32_t g_sd_nd_declined_first_pc = 0;

}  // extern "C"

namespace {

// Settings read on first use.
int s_settings_read = 0;
bool s_always = false;
uint32_t s_margin = 0;
int s_source_settings_read = 0;
bool s_deadline_phase = false;  // the GPU's slice deadline, else its next event
int s_bound_mode = 0;           // 0 default, 1 "nosteal", 2 "icache", 3 "none"

uint64_t s_interp_insns = 0;  // instructions run inside slices

// Interpreter checkpoint and the legacy delayed-load slot.
struct Checkpoint {
    // With in_slot set, pc is the delay slot's own address, not the branch's; target and taken
    // then say where the branch was going. With active clear, the other fields are zero.
    uint32_t active, pc, in_slot, target, taken;
};
Checkpoint s_checkpoint{};
// Set from a loaded checkpoint's active flag and cleared by whichever consumer comes first,
// psx_run_precise or dirty_ram_checkpoint_resume_edge, so the saved instruction is not run twice.
int s_resume_pending = 0;
PsxLdDelaySlot s_legacy{};

// Decoding sees only the instruction word, not the operands, so the estimate charges every
// multiply and divide this one figure. It lies above 14, the longest multiply time
// psx_mult_latency_u gives.
constexpr uint32_t kMultDivLatency = 37;

// Runs once until psx_precise_slice_reset_settings clears the flag; a later change of the
// environment has no effect before that. The margin is decimal and clamped to 32 bits unsigned, so
// "-5" gives 0 and not a huge margin.
void read_settings() {
    if (s_settings_read) return;
    s_settings_read = 1;
    s_always = psx_env_starts("PSX_PRECISE_ALWAYS", '1');
    const char* m = std::getenv("PSX_PRECISE_MARGIN");
    if (m && *m) {
        const long v = std::strtol(m, nullptr, 10);
        s_margin = v < 0 ? 0u : (v > 0xFFFFFFFFL ? 0xFFFFFFFFu : uint32_t(v));
    }
}

void read_source_settings() {
    if (s_source_settings_read) return;
    s_source_settings_read = 1;
    s_deadline_phase = psx_env_is("PSX_SLICE_GPU_DEADLINE", "phase");
    if (psx_env_is("PSX_SLICE_BOUND", "icache"))
        s_bound_mode = 2;
    else if (psx_env_is("PSX_SLICE_BOUND", "nosteal"))
        s_bound_mode = 1;
    else if (psx_env_is("PSX_SLICE_BOUND", "none"))
        s_bound_mode = 3;
    else
        s_bound_mode = 0;
    // When the variable is absent the hand-off follows the deadline choice: on for "phase", off
    // otherwise. When it is present, only a leading '1' turns it on, so an empty value switches it
    // off even with "phase".
    const char* h = std::getenv("PSX_SLICE_IRQ_HANDOFF");
    if (h)
        g_psx_slice_irq_handoff = h[0] == '1' ? 1u : 0u;
    else
        g_psx_slice_irq_handoff = s_deadline_phase ? 1u : 0u;
    g_psx_slice_slot_take = psx_env_starts("PSX_SLICE_SLOT_TAKE", '1') ? 1u : 0u;
}

// Clamps instead of wrapping: 0xFFFFFFFF + 1 stays 0xFFFFFFFF. A wrapped sum would make a very
// long block look short, and the gate would let it run past the deadline.
inline uint32_t sat_add(uint64_t a, uint64_t b) {
    const uint64_t s = a + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// Dropping the top three address bits makes the cached and uncached views equal: 0xBFC00000 and
// 0x9FC00000 both become 0x1FC00000, the first byte of the 512 KB ROM range.
inline bool in_bios_rom(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1FC00000u && phys < 0x1FC80000u;
}

// What a block holds that the bound must know about.
struct BlockFacts {
    uint32_t loads;
    uint64_t extra;         // GTE command latencies and multiply/divide latencies
    bool mfc2;              // an MFC2/CFC2 with rt != 0
    bool out_of_range;      // the block does not lie in RAM
};

// Decodes the block once and sums what can make it slow. A block outside RAM is not decoded: its
// loads and extra stay 0 and out_of_range tells the caller that these zeros are no measurement.
BlockFacts block_facts(uint32_t pc, uint32_t count) {
    BlockFacts f{0, 0, false, false};
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // The sum is made in 64 bits so that a huge count can't wrap round and pass as a block inside
    // RAM. The size test also rejects addresses in the 8 MB window that lie above the RAM actually
    // present.
    if (phys >= 0x00800000u || uint64_t(phys) + 4ull * count > g_psx_ram_size) {
        f.out_of_range = true;
        return f;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = fetch_word(pc + 4 * i);
        const uint32_t op = w >> 26;
        // Opcodes 0x20 to 0x26 are the CPU loads, the unaligned pair included, and 0x32 is LWC2,
        // which reads memory too.
        if ((op >= 0x20 && op <= 0x26) || op == 0x32) ++f.loads;
        if (op == 0 && (w & 63) >= 0x18 && (w & 63) <= 0x1B) f.extra += kMultDivLatency;
        if (op == 0x12) {
            // Bit 25 separates a GTE command from a register move. Among the moves, only MFC2 (rs
            // 0) and CFC2 (rs 2) write a CPU register, and with rt 0 the result is dropped, so
            // that case doesn't count.
            if (w & (1u << 25)) {
                f.extra += psx_gte_cmd_latency(w & 0x1FFFFFFu);
            } else {
                const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
                if ((rs == 0 || rs == 2) && rt != 0) f.mfc2 = true;
            }
        }
    }
    return f;
}

// Lines of the block whose cache tag does not hold them.
uint32_t untagged_lines(uint32_t pc, uint32_t count) {
    // Tests one word in each 16-byte line: the first that belongs to the block. For pc 0x80010008
    // and 4 instructions the end is 0x80010018, so it tests 0x80010008 and 0x80010010 and returns
    // at most 2. The caller sends counts above 1024 and uncached addresses elsewhere, which also
    // keeps `end` from wrapping.
    uint32_t lines = 0;
    const uint32_t end = pc + 4 * count;
    for (uint32_t line = pc & ~15u; line < end; line += 16) {
        const uint32_t first = line < pc ? pc : line;
        if (g_psx_icache_tv[(first >> 2) & (PSX_ICACHE_WORDS - 1)] != first) ++lines;
    }
    return lines;
}

// The reference DMA model is the only one that halts the CPU; it is not in
// this build, so the CPU is never held.
inline bool dma_cpu_halted() { return false; }

// Offers an interrupt at the boundary before `pc` inside a slice; true when
// one was delivered (the CPU's PC is then the handler's resume point).
bool offer_interrupt(CPUState* cpu, uint32_t pc) {
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = 7;
    // Copied before the check, because entering the exception can change these registers and the
    // copies are meant to show what the check saw.
    g_slice_commit_istat = i_stat;
    g_slice_commit_imask = i_mask;
    g_slice_commit_sr = cpu->cop0[PSX_COP0_SR];
    const bool delivered = psx_check_interrupts_boundary(cpu, pc) != 0;
    g_cosim_dirty_pump_site = saved_site;
    // A PC of 0 after the check means that no place to go on was given, so execution stays at this
    // boundary. Without this the slice would go on at address 0.
    if (cpu->pc == 0) {
        cpu->pc = pc;
        ++g_dirty_async_returns;
    }
    if (!delivered) return false;
    ++g_slice_irq_taken;
    g_slice_commit_pc = pc;
    return true;
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) {
    // Only ever switches the feature on: an absent variable leaves a value set by other code as it
    // was.
    if (psx_env_starts("PSX_PRECISE_SLICE", '1')) g_psx_precise_slice = 1;
}

// The two hand-off switches keep their values here, but read_source_settings assigns both again on
// its next run.
void psx_precise_slice_reset_settings(void) {
    s_settings_read = 0;
    s_always = false;
    s_margin = 0;
    s_source_settings_read = 0;
    s_deadline_phase = false;
    s_bound_mode = 0;
}

// Tells whether an interrupt would be taken now, without taking it. Software bits count only if
// the same bits are enabled in SR; the eleven device lines also need IM2. Both need IEc. With a
// device line pending and IM2 clear, for example, the answer is 0 unless a software bit is up.
int precise_irq_deliverable(CPUState* cpu) {
    // The open batch is committed first so that the interrupt registers are read at the current
    // cycle and not at the start of the batch.
    psx_cyc_batch_flush();
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t sw = sr & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW;
    const uint32_t lines = i_stat & i_mask & 0x7FFu;
    if (!sw && !lines) return 0;
    const bool in_handler = psx_get_in_exception() != 0;
    if (in_handler || psx_interrupt_cooldown_active()) {
        // Counts a refusal only if the handler or the cooldown was the sole obstacle. Slices are
        // left out, since they ask at every instruction and would swamp the counters.
        if (!g_precise_mode && (sr & PSX_SR_IEC) && (sw || (sr & PSX_SR_IM2))) {
            if (in_handler) {
                if (g_sd_nd_in_exception++ == 0) g_sd_nd_in_exception_first_pc = cpu->pc;
            } else {
                if (g_sd_nd_cooldown++ == 0) g_sd_nd_cooldown_first_pc = cpu->pc;
            }
        }
        return 0;
    }
    return (sr & PSX_SR_IEC) && (sw || (sr & PSX_SR_IM2)) ? 1 : 0;
}

// Adds two conditions on the place: the instruction at pc must be one an interrupt may precede,
// and inside the BIOS ROM the PC must be dispatchable, so that the handler's return finds code to
// enter.
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc) {
    if (!precise_irq_deliverable(cpu)) return 0;
    if (!psx_irq_opcode_eligible(pc)) return 0;
    return !in_bios_rom(pc) || psx_is_dispatchable(pc);
}

// The gate before a compiled block. It declines at once inside a slice, since psx_run_precise sets
// g_precise_mode, and inside an exception handler. Without the source GPU runtime the bound is
// simply one cycle per instruction; with it, the bound is built from the block's contents.
int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t count, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    read_settings();

    uint32_t deadline, bound;
    bool halted = false, gte_rule = false;
    if (source_gpu_runtime_active()) {
        // Cycles are committed and the devices brought up to date before the distances are read,
        // or the deadline would be measured from an older time.
        psx_cyc_batch_flush();
        psx_devices_service_to_now();
        read_source_settings();
        const uint32_t gpu = s_deadline_phase ? source_gpu_runtime_cycles_to_slice_deadline()
                                              : source_gpu_runtime_cycles_to_event();
        const uint32_t next = cycles_to_next_event();
        deadline = gpu < next ? gpu : next;
        halted = dma_cpu_halted();
        bound = count;
        const uint64_t now = psx_get_cycle_count();
        // Time still owed to a running GTE command or multiply/divide, which the block may have to
        // wait out. The comparisons keep the unsigned subtraction from wrapping when the unit is
        // already free.
        const uint64_t busy = (cpu->gte_ready > now ? cpu->gte_ready - now : 0) +
                              (cpu->muldiv_ready > now ? cpu->muldiv_ready - now : 0);
        const bool high = (pc & 0x1FFFFFFFu) >= 0x00200000u;
        // Forced blocks and code above the first 2 MB keep the bound at one cycle per instruction.
        if (!force && !high) {
            // Cycles allowed per load. The default mode uses the high figure throughout; the other
            // modes use it only while DMA is busy or holds the CPU and a load may have to wait for
            // the bus.
            const uint32_t cost = (s_bound_mode == 0 || halted || dma_channels_busy_mask() != 0) ? 240u : 40u;
            if (s_bound_mode == 3) {
                bound = 0;
            } else if (s_bound_mode == 2) {
                const BlockFacts f = block_facts(pc, count);
                const bool whole = count > 1024 || pc >= 0xA0000000u || g_psx_icache_active <= 0;
                const uint64_t fetch = 7ull * (whole ? count : untagged_lines(pc, count));
                bound = sat_add(busy + count + uint64_t(f.loads) * cost + f.extra, fetch);
            } else {
                // A ceiling that needs no decoding: 10 instructions at cost 240 give 3280 cycles
                // plus `busy`. It can't be lower than the decoded figure below, which adds per
                // instruction 8 and either one load or a latency of at most 43. If even this ends
                // before the deadline, the block's words need not be read.
                const uint64_t quick = busy + uint64_t(count) * (cost + 88);
                if (quick < deadline) {
                    bound = uint32_t(quick);
                } else if (count <= 0x80000u) {
                    const BlockFacts f = block_facts(pc, count);
                    bound = sat_add(busy + 8ull * count + uint64_t(f.loads) * cost, f.extra);
                } else {
                    // Too long to decode. The largest value reaches every possible deadline, so
                    // the gate fires.
                    bound = 0xFFFFFFFFu;
                }
            }
        }
        // SR bit 30 makes coprocessor 2 usable. A block that moves GTE results to CPU registers
        // then runs precisely whatever its length, and so does one outside RAM, whose contents are
        // unknown.
        if (cpu->cop0[PSX_COP0_SR] & (1u << 30)) {
            const BlockFacts f = block_facts(pc, count);
            gte_rule = f.mfc2 || f.out_of_range;
        }
    } else {
        deadline = cycles_to_next_event();
        bound = count;
    }

    const uint32_t bound_m = sat_add(bound, s_margin);
    g_slice_probe_pc = pc;
    g_slice_probe_deadline = deadline;
    g_slice_probe_bound = bound_m;
    g_slice_probe_cycle = psx_get_cycle_count();

    const int deliverable = precise_irq_deliverable(cpu);
    // Equality fires as well: with a bound of 12 and an event 12 cycles away the block is
    // interpreted, because the event may fall on its last cycle.
    if (!(force || s_always || halted || deliverable || bound_m >= deadline || gte_rule)) return 0;
    ++g_slice_fired;
    g_slice_entry_deliverable = deliverable ? 1u : 0u;
    g_slice_last_block = pc;
    // psx_run_precise takes its start address from cpu->pc, so this must be set before the call.
    cpu->pc = pc;
    psx_run_precise(cpu);
    return 1;
}

int psx_run_precise(CPUState* cpu) {
    // Saved and put back at the end instead of cleared, so that a caller already on the
    // interpreter keeps its own mode.
    const uint32_t saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    psx_interp_enter();
    uint32_t pc = cpu->pc;
    g_slice_first_pc = pc;
    g_slice_first_word = fetch_word(pc);
    g_slice_exit_pc = 0;
    g_slice_exit_reason = 0;
    g_slice_exit_iter = 0;
    g_slice_exit_want = 0;

    bool delivered = false;
    if (s_resume_pending) {
        // A snapshot taken inside a delay slot: the slot runs first.
        const Checkpoint ck = s_checkpoint;
        // Copied and cleared before the slot runs: executing the slot may pass through the
        // boundary code, which overwrites s_checkpoint.
        s_resume_pending = 0;
        s_checkpoint = Checkpoint{};
        if (ck.active && ck.in_slot) {
            if (exec_delay_slot(cpu, ck.pc, ck.target, int(ck.taken))) {
                delivered = true;
                pc = cpu->pc;
            } else {
                // ck.pc is the slot, so the fall-through is one word on: for a slot at 0x80010004,
                // an untaken branch goes on at 0x80010008.
                pc = ck.taken ? ck.target : ck.pc + 4;
            }
        } else if (ck.active) {
            pc = ck.pc;
        }
    }

    // Reason 4 stands unless a break replaces it, so it means that the loop used up its
    // iterations.
    uint32_t reason = 4, iter = 0;
    for (; iter < PSX_PRECISE_MAX_ITERATIONS; ++iter) {
        // `delivered` limits a slice to one delivery. After it, the slice runs on inside the
        // handler only until it finds a dispatchable PC.
        if (!delivered && precise_irq_deliverable(cpu)) {
            if (offer_interrupt(cpu, pc)) {
                delivered = true;
                pc = cpu->pc;
                // While cpu->delay_reg is nonzero the slice can't end here; it steps on until the
                // register is zero at a dispatchable PC.
                if (cpu->delay_reg == 0 && psx_is_dispatchable(pc)) {
                    reason = 1;
                    break;
                }
                continue;
            }
        }
        uint32_t next = pc + 4;
        const int r = exec_one(cpu, pc, &next);
        ++s_interp_insns;
        ++g_dirty_ram_insns_run;
        // Tested before the result of exec_one is used, since an abort supplies its own PC.
        if (g_interp_abort) {
            pc = g_interp_abort_pc;
            reason = 2;
            break;
        }
        const bool transferred = r != 0;
        // A nonzero result means that cpu->pc holds the new address; otherwise the address is in
        // `next`, preset to the following word.
        pc = transferred ? cpu->pc : next;
        if (!delivered && precise_irq_deliverable(cpu) && offer_interrupt(cpu, pc)) {
            delivered = true;
            pc = cpu->pc;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        // Merely falling through into a dispatchable PC doesn't end the slice; a control transfer
        // or an earlier delivery is needed. Otherwise straight-line code could leave the slice
        // after one instruction, short of the event it was started for.
        if (cpu->delay_reg == 0 && psx_is_dispatchable(pc) && (transferred || delivered)) {
            reason = 1;
            break;
        }
    }

    cpu->pc = pc;
    psx_publish_note(9, pc, g_slice_first_pc);
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_dispatchable = psx_is_dispatchable(pc) ? 1u : 0u;
    const int dirty = is_local_dirty_target(pc) ? 1 : 0;
    g_slice_exit_dirty = uint32_t(dirty);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return dirty;
}

// ---- The interpreter under the reference timing model ----

int interp_source_offer(CPUState* cpu, uint32_t pc) {
    if (!precise_irq_deliverable(cpu) || !psx_irq_opcode_eligible(pc) || (in_bios_rom(pc) && !psx_is_dispatchable(pc)))
        return 0;
    if (psx_check_interrupts_boundary(cpu, pc)) {
        if (cpu->pc == 0) cpu->pc = pc;
        return 1;
    }
    // Reached when the line was deliverable by the test above but the interrupt logic still
    // refused; counted apart from the handler and cooldown refusals.
    if (g_sd_nd_declined_by_check++ == 0) g_sd_nd_declined_first_pc = pc;
    return 0;
}

}  // extern "C"

namespace {
// Nothing at this boundary would act: the devices have no event due by now,
// no frame return or branch outcome waits, no capture probe looks, and no
// interrupt is pending (so none can be delivered, and the hand-offs before
// and after the hook find nothing).
inline bool boundary_quiet(const CPUState* cpu, uint64_t now) {
    const uint32_t sw = cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW;
    return !sw && !(i_stat & i_mask & 0x7FFu) && !g_psx_boundary_probes_live && psx_devices_horizon_holds(now) &&
           source_gpu_runtime_boundary_idle();
}

// The boundary hook, then an interrupt taken before this instruction (in a
// delay slot: before the slot, with its branch to run again).
__attribute__((noinline)) int source_boundary_hooked(CPUState* cpu, uint32_t pc, uint32_t word, int in_slot,
                                                      uint32_t target, int taken) {
    // The checkpoint is active just while the hook runs, so a snapshot taken from inside the hook
    // records this instruction and, in a slot, the branch's outcome.
    dirty_ram_checkpoint_enter(pc, in_slot, target, taken);
    psx_cpu_step_boundary_fn(cpu, pc);
    dirty_ram_checkpoint_leave();
    // No interrupt is taken directly before a COP2 instruction; it waits for a later boundary.
    if ((word >> 26) == 0x12u || !precise_irq_deliverable(cpu)) return 0;
    // An interrupt in a slot returns to the branch, so the ROM test applies to the branch's
    // address, 4 below the slot.
    const uint32_t interrupted = in_slot ? pc - 4 : pc;
    if (in_bios_rom(interrupted) && !psx_is_dispatchable(interrupted)) return 0;
    int delivered;
    if (in_slot) {
        delivered = psx_check_interrupts_delay_slot(cpu, pc, target, taken, word);
    } else {
        delivered = psx_check_interrupts_boundary(cpu, pc);
        if (cpu->pc == 0) cpu->pc = pc;
    }
    if (!delivered) return 0;
    ++g_slice_irq_taken;
    return 1;
}
}  // namespace

extern "C" {

int interp_source_boundary(CPUState* cpu, uint32_t pc, uint32_t word, int in_slot, uint32_t target, int taken) {
    // Most boundaries between two device events do nothing: with the open
    // cycle batch counted, the walk's horizon, the model's latches and the
    // interrupt lines tell so without the hook. What the hook would still
    // do is done here: the batch committed (short of the deadline, so no
    // walk), the read wait published, the checkpoint left clear.
    if (psx_cpu_step_boundary_live() && !g_psx_cyc_local_acc) {
        // The current time is worked out without committing the batch, so if the boundary isn't
        // quiet the hooked path still finds the batch as it was.
        const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
        if (boundary_quiet(cpu, now)) {
            psx_cycle_count = now;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            dma_cpu_read_wait_boundary();
            if (s_checkpoint.active) dirty_ram_checkpoint_leave();
            return 0;
        }
    }
    return source_boundary_hooked(cpu, pc, word, in_slot, target, taken);
}

// ---- Interpreter checkpoint ----

void dirty_ram_checkpoint_enter(uint32_t pc, int in_slot, uint32_t target, int taken) {
    // Flags are reduced to 0 or 1 because dirty_ram_checkpoint_validate rejects other values when
    // the state is loaded.
    s_checkpoint = Checkpoint{1, pc, in_slot ? 1u : 0u, target, taken ? 1u : 0u};
}

void dirty_ram_checkpoint_leave(void) { s_checkpoint = Checkpoint{}; }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_checkpoint.active ? s_checkpoint.pc : pc; }
int dirty_ram_checkpoint_active(void) { return s_checkpoint.active ? 1 : 0; }

// Writes nine words, 36 bytes: the five checkpoint fields, then the legacy slot. Under the source
// GPU runtime the last four are written as 0, which validation requires in that mode.
void dirty_ram_checkpoint_write(uint8_t* out) {
    const bool src = source_gpu_runtime_active() != 0;
    const uint32_t words[9] = {s_checkpoint.active, s_checkpoint.pc,   s_checkpoint.in_slot,
                               s_checkpoint.target, s_checkpoint.taken, src ? 0u : s_legacy.reg,
                               src ? 0u : s_legacy.value, src ? 0u : s_legacy.aux, src ? 0u : s_legacy.active};
    for (int i = 0; i < 9; ++i) put32(out + 4 * i, words[i]);
}

// Accepts only states that dirty_ram_checkpoint_read can install as they are: exact size, flags of
// 0 or 1, word-aligned addresses, and an inactive checkpoint with all its fields zero. In the
// legacy slot, aux may be 1 only if active is 1.
int dirty_ram_checkpoint_validate(const uint8_t* in, size_t size) {
    if (!in || size != PSX_CHECKPOINT_SECTION_BYTES) return 0;
    uint32_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = get32(in + 4 * i);
    const uint32_t active = w[0], pc = w[1], in_slot = w[2], target = w[3], taken = w[4];
    if (active > 1 || in_slot > 1 || taken > 1) return 0;
    if (source_gpu_runtime_active()) {
        if (w[5] || w[6] || w[7] || w[8]) return 0;
    } else {
        if (w[5] > 31 || w[7] > 1 || w[8] > 1 || (w[7] == 1 && w[8] != 1)) return 0;
    }
    if ((pc & 3u) || (target & 3u)) return 0;
    if (!active && (pc || in_slot || target || taken)) return 0;
    return 1;
}

// Validates before it stores anything, so a rejected section leaves the current state untouched.
// An accepted inactive checkpoint also cancels a resume that was still waiting.
int dirty_ram_checkpoint_read(const uint8_t* in, size_t size) {
    if (!dirty_ram_checkpoint_validate(in, size)) return 0;
    if (!source_gpu_runtime_active())
        s_legacy = PsxLdDelaySlot{get32(in + 20), get32(in + 24), get32(in + 28), get32(in + 32)};
    s_checkpoint = Checkpoint{get32(in), get32(in + 4), get32(in + 8), get32(in + 12), get32(in + 16)};
    s_resume_pending = int(s_checkpoint.active);
    return 1;
}

int dirty_ram_checkpoint_resume_pending(void) { return s_resume_pending; }

void dirty_ram_checkpoint_resume(CPUState* cpu) {
    if (!s_resume_pending) return;
    psx_run_precise(cpu);
}

// The other way to consume a loaded checkpoint: it runs at most the one delay slot and returns the
// next PC, where dirty_ram_checkpoint_resume runs a whole slice.
uint32_t dirty_ram_checkpoint_resume_edge(CPUState* cpu) {
    if (!s_resume_pending) return cpu->pc;
    const Checkpoint ck = s_checkpoint;
    s_resume_pending = 0;
    s_checkpoint = Checkpoint{};
    // Entering or leaving a checkpoint doesn't touch s_resume_pending, so the flag can outlive the
    // checkpoint; there is then nothing to redo.
    if (!ck.active) return cpu->pc;
    // The boundary before the saved instruction has run already (the state
    // was taken inside it): the slot runs as the run loop would go on.
    if (ck.in_slot)
        cpu->pc = exec_delay_slot(cpu, ck.pc, ck.target, int(ck.taken)) ? cpu->pc : (ck.taken ? ck.target : ck.pc + 4);
    else cpu->pc = ck.pc;
    return cpu->pc;
}

// ---- Legacy delayed-load slot ----

void dirty_ram_ld_delay_flush(CPUState* cpu) {
    // The CPU's own pending load is committed first, so if both name the same register the legacy
    // value is the one that stays.
    psx_load_value_commit(cpu);
    if (s_legacy.active) {
        if (s_legacy.reg != 0) cpu->gpr[s_legacy.reg & 31] = s_legacy.value;
        cpu->gpr[0] = 0;
        s_legacy = PsxLdDelaySlot{};
    }
}

void dirty_ram_ld_delay_discard(void) { s_legacy = PsxLdDelaySlot{}; }

void dirty_ram_ld_delay_save(PsxLdDelaySlot* out) {
    if (out) *out = s_legacy;
}

void dirty_ram_ld_delay_restore(const PsxLdDelaySlot* in) {
    if (in) s_legacy = *in;
}

// ---- Diagnostics ----

int psx_slice_diag_write(const char* dir) {
    // The length limit keeps the path whole: 4095 characters, 16 for the file name with its slash
    // and the terminator make 4112, within the 4200 bytes.
    if (!dir || std::strlen(dir) > 4095) return 0;
    char path[4200];
    std::snprintf(path, sizeof path, "%s/slice-diag.json", dir);
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::fprintf(f,
                 "{\"schema\":\"psx-slice-diag-v2\",\"scope\":\"composed counters; legacy phase/deadline histograms "
                 "not collected\",\"precise_slice_enabled\":%u,\"slices_fired\":%llu,\"slice_irqs\":%llu,"
                 "\"interpreted_instructions\":%llu,\"last_gate\":{\"pc\":%u,\"deadline\":%u,\"bound\":%u,"
                 "\"cycle\":%llu},\"last_exit\":{\"pc\":%u,\"reason\":%u,\"iterations\":%u},"
                 "\"block_facts_cache\":{\"hits\":0,\"fills\":0,\"uncached\":%llu}}\n",
                 g_psx_precise_slice, static_cast<unsigned long long>(g_slice_fired),
                 static_cast<unsigned long long>(g_slice_irq_taken), static_cast<unsigned long long>(s_interp_insns),
                 g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
                 static_cast<unsigned long long>(g_slice_probe_cycle), g_slice_exit_pc, g_slice_exit_reason,
                 g_slice_exit_iter, static_cast<unsigned long long>(g_slice_fired));
    // Buffered output may reach the disk only on closing, so a full disk can show up here and not
    // in fprintf.
    const bool ok = std::fclose(f) == 0;
    return ok ? 1 : 0;
}

}  // extern "C"
