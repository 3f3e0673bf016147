#include "core/bios/bios_hle.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/bios/fibers.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/diag/fntrace.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "gpu/gpu_device.h"
#include "core/hooks.h"

extern "C" {
PsxBiosHleHook g_psx_bios_hle_hook = nullptr;
}

namespace {

// Guest kernel words of the event tables.
constexpr uint32_t kEvcbBaseWord = 0xA0000120u;
constexpr uint32_t kEvcbSizeWord = 0xA0000124u;
constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kEvcbMaxBlocks = 4096;
// Block fields.
constexpr uint32_t kEvClass = 0, kEvStatus = 4, kEvKind = 8, kEvMode = 12, kEvHandler = 16;
// Block status and mode words.
constexpr uint32_t kEvFree = 0, kEvDisabled = 0x1000, kEvEnabled = 0x2000, kEvOccurred = 0x4000;
constexpr uint32_t kEvModeCall = 0x1000, kEvModeMark = 0x2000;
// TCB status words.
constexpr uint32_t kTcbOpen = 0x4000, kTcbClosed = 0x1000;

constexpr uint32_t kSrBev = 1u << 22;
constexpr unsigned long kMaxFiberStackKb = 1024ul * 1024ul;  // 1 GiB

int s_events_on = 0;
int s_boot_skip_on = 0;
int s_boot_skip_done = 0;

// Settings read once from the environment (-1: not read yet).
int s_guest_syscalls = -1;
int s_critical_exception = -1;
long s_fiber_stack_kb = -1;

PsxHleRecord s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq = 0;

inline uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
inline void wr(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_word(a, v); }

// A register as the next instruction would see it: a load still in flight
// from the call's delay slot counts.
inline uint32_t reg(const CPUState* cpu, uint32_t r) {
    return cpu->delay_reg == r ? cpu->delay_value : cpu->gpr[r];
}

inline void commit_delayed_load(CPUState* cpu) {
    if (cpu->delay_reg != 0) cpu->gpr[cpu->delay_reg] = cpu->delay_value;
    cpu->delay_reg = 0;
    cpu->delay_active = 0;
    cpu->gpr[0] = 0;
}

int guest_syscalls() {
    if (s_guest_syscalls < 0) {
        s_guest_syscalls = psx_env_is("PSX_SYSCALL_MODEL", "guest-exception") ? 1 : 0;
    }
    return s_guest_syscalls;
}

int critical_section_exception() {
    if (s_critical_exception < 0) {
        s_critical_exception = psx_env_is("PSX_CRITICAL_SECTION_MODEL", "exception") ? 1 : 0;
    }
    return s_critical_exception;
}

// SR with its interrupt-enable/mode stack pushed, as on exception entry.
inline uint32_t sr_pushed(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }

// The current TCB for the call ring: 0 when the process control block
// pointer does not point into RAM.
uint32_t ring_tcb(CPUState* cpu) {
    const uint32_t pcb = rd(cpu, 0x108);
    const uint32_t seg = pcb >> 29;
    if (pcb == 0 || (seg != 0 && seg != 4 && seg != 5) || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return rd(cpu, pcb);
}

// The call as it arrived at the vector.
struct CallArgs {
    uint32_t fn, a0, a1, a2, a3, ra;
};

CallArgs call_args(const CPUState* cpu) {
    return CallArgs{reg(cpu, 9), reg(cpu, 4), reg(cpu, 5), reg(cpu, 6), reg(cpu, 7), reg(cpu, 31)};
}

void record(CPUState* cpu, uint32_t vec, const CallArgs& c, uint8_t route, uint32_t v0) {
    PsxHleRecord r{};
    r.vec = vec;
    r.fn = c.fn;
    r.a0 = c.a0;
    r.a1 = c.a1;
    r.a2 = c.a2;
    r.a3 = c.a3;
    r.ra = c.ra;
    r.v0 = v0;
    r.tcb = ring_tcb(cpu);
    r.route = route;
    r.exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t fold = PSX_HLE_RING_FOLD;
    const uint64_t look = s_ring_seq < fold ? s_ring_seq : fold;
    for (uint64_t i = 1; i <= look; ++i) {
        PsxHleRecord& o = s_ring[(s_ring_seq - i) % PSX_HLE_RING_SIZE];
        if (o.vec == r.vec && o.fn == r.fn && o.route == r.route && o.a0 == r.a0 && o.a1 == r.a1 &&
            o.a2 == r.a2 && o.a3 == r.a3 && o.ra == r.ra && o.v0 == r.v0 && o.tcb == r.tcb && o.exc == r.exc) {
            if (o.repeat != 0xFFFFFFFFu) ++o.repeat;
            o.cycle_last = now;
            return;
        }
    }
    r.seq = s_ring_seq;
    r.cycle = now;
    r.cycle_last = now;
    r.repeat = 1;
    s_ring[s_ring_seq % PSX_HLE_RING_SIZE] = r;
    ++s_ring_seq;
}

// ---- The six event calls ----

struct EvTable {
    uint32_t base;
    uint32_t blocks;
};

bool event_table(CPUState* cpu, EvTable* t) {
    const uint32_t base = rd(cpu, kEvcbBaseWord);
    const uint32_t size = rd(cpu, kEvcbSizeWord);
    if (base == 0 || size < kEvcbBytes || size >= kEvcbMaxBlocks * kEvcbBytes + kEvcbBytes) return false;
    t->base = base;
    t->blocks = size / kEvcbBytes;
    return true;
}

inline uint32_t block(const EvTable& t, uint32_t index) { return t.base + index * kEvcbBytes; }

uint32_t deliver_event(CPUState* cpu, const EvTable& t, uint32_t ev_class, uint32_t kind) {
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    for (uint32_t i = 0; i < t.blocks; ++i) {
        const uint32_t b = block(t, i);
        if (rd(cpu, b + kEvStatus) != kEvEnabled || rd(cpu, b + kEvClass) != ev_class ||
            rd(cpu, b + kEvKind) != kind)
            continue;
        const uint32_t mode = rd(cpu, b + kEvMode);
        const uint32_t handler = rd(cpu, b + kEvHandler);
        if (mode == kEvModeCall && handler != 0) {
            const uint32_t saved_ra = cpu->gpr[31];
            const uint32_t saved_phase = g_exec_phase;
            cpu->gpr[31] = ret;
            g_exec_phase = 3;
            cpu->pc = 0;
            psx_dispatch_call(cpu, handler, ret);
            cpu->gpr[31] = saved_ra;
            g_exec_phase = saved_phase;
        } else if (mode == kEvModeMark) {
            wr(cpu, b + kEvStatus, kEvOccurred);
        }
    }
    psx_cyc_charge(12 * t.blocks + 36);
    return 0;
}

uint32_t open_event(CPUState* cpu, const EvTable& t, uint32_t ev_class, uint32_t kind, uint32_t mode,
                    uint32_t handler) {
    for (uint32_t i = 0; i < t.blocks; ++i) {
        const uint32_t b = block(t, i);
        if (rd(cpu, b + kEvStatus) != kEvFree) continue;
        wr(cpu, b + kEvClass, ev_class);
        wr(cpu, b + kEvKind, kind);
        wr(cpu, b + kEvMode, mode);
        wr(cpu, b + kEvHandler, handler);
        wr(cpu, b + kEvStatus, kEvDisabled);
        psx_cyc_charge(6 * (i + 1) + 40);
        return 0xF1000000u | i;
    }
    psx_cyc_charge(6 * t.blocks + 40);
    return 0xFFFFFFFFu;
}

// Performs B0h function `fn` when it is one of the six; false leaves it to
// the BIOS.
bool event_call(CPUState* cpu, const CallArgs& c, const EvTable& t, uint32_t* v0) {
    const uint32_t a0 = c.a0, a1 = c.a1, a2 = c.a2, a3 = c.a3;
    const uint32_t ev = block(t, a0 & 0xFFFFu);
    switch (c.fn) {
    case 0x07:
        commit_delayed_load(cpu);
        *v0 = deliver_event(cpu, t, a0, a1);
        return true;
    case 0x08:
        *v0 = open_event(cpu, t, a0, a1, a2, a3);
        return true;
    case 0x09:
        wr(cpu, ev + kEvStatus, kEvFree);
        psx_cyc_charge(36);
        *v0 = 1;
        return true;
    case 0x0B:
        if (rd(cpu, ev + kEvStatus) == kEvOccurred) {
            wr(cpu, ev + kEvStatus, kEvEnabled);
            *v0 = 1;
        } else {
            *v0 = 0;
        }
        psx_cyc_charge(40);
        return true;
    case 0x0C:
    case 0x0D:
        if (rd(cpu, ev + kEvStatus) != kEvFree) wr(cpu, ev + kEvStatus, c.fn == 0x0C ? kEvEnabled : kEvDisabled);
        psx_cyc_charge(40);
        *v0 = 1;
        return true;
    default:
        return false;
    }
}

// ---- System calls ----

[[noreturn]] void halt(const char* text) { trap_crash(text); }

void count(uint32_t& c) {
    if (c != 0xFFFFFFFFu) ++c;
}

// The handler-switch counters.
enum { kStatSwitches = 0, kStatSameThread = 1, kStatFallback = 2, kStatFirstEpc = 3, kStatFirstTcb = 4,
       kStatFirstFrame = 5 };

// Every guest thread switch: a data-shard recording in progress cannot be
// replayed, and a shadow run's native half unwinds (1).
int shadow_bail() {
    g_psx_core_hooks.ds_note_thread_switch(0, 0);
    return g_psx_core_hooks.overlay_shadow_thread_switch_bail();
}

// Loads the CPU from the current TCB and goes on there; inside an interrupt
// handler this leaves the handler. Without a TCB (no process control block
// or no current thread): inside a handler, return from the exception to
// EPC; outside one nothing was entered, so execution goes on after the
// SYSCALL.
int reload(CPUState* cpu, bool in_handler, uint32_t entry_sr) {
    const uint32_t pcb = rd(cpu, 0x108);
    const uint32_t tcb = pcb ? rd(cpu, pcb) : 0;
    if (pcb != 0 && tcb != 0) {
        for (uint32_t r = 1; r < 32; ++r) cpu->gpr[r] = rd(cpu, tcb + PSX_TCB_GPR + 4 * r);
        cpu->pc = rd(cpu, tcb + PSX_TCB_PC);
        cpu->hi = rd(cpu, tcb + PSX_TCB_HI);
        cpu->lo = rd(cpu, tcb + PSX_TCB_LO);
        const uint32_t sr = rd(cpu, tcb + PSX_TCB_SR);
        cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
        if (in_handler) {
            g_exc_escape_reason = PSX_EXC_REASON_RESTORE;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    if (!in_handler) {
        cpu->cop0[PSX_COP0_SR] = entry_sr;
        cpu->pc = 0;
        return 0;
    }
    const uint32_t sr = entry_sr;
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    return 1;
}

inline uint32_t tcb_status(CPUState* cpu, uint32_t tcb) { return rd(cpu, tcb + PSX_TCB_STATUS); }

int change_thread_in_handler(CPUState* cpu, uint32_t entry_sr) {
    const uint32_t new_tcb = cpu->gpr[5];
    const uint32_t cur = psx_sched_current_tcb(cpu);
    uint32_t* const stats = g_changethread_in_handler_stats;
    if (new_tcb == cur) {
        count(stats[kStatSameThread]);
        return reload(cpu, true, entry_sr);
    }
    if (cur != 0 && psx_sched_tcb_valid(cpu, cur) && psx_sched_tcb_valid(cpu, new_tcb) &&
        psx_hle_scheduler_enabled() && psx_exception_nest_depth() == 1) {
        if (shadow_bail()) return 1;
        if (stats[kStatSwitches] == 0) {
            stats[kStatFirstEpc] = cpu->cop0[PSX_COP0_EPC];
            stats[kStatFirstTcb] = new_tcb;
            stats[kStatFirstFrame] = 0;
        }
        count(stats[kStatSwitches]);
        psx_save_context_to_tcb(cpu, cur, cpu->pc + 4);
        wr(cpu, cur + PSX_TCB_CAUSE, (rd(cpu, cur + PSX_TCB_CAUSE) & ~0x7Cu) | 0x20u);
        wr(cpu, cur + PSX_TCB_GPR + 4 * 2, 1);
        psx_sched_set_current_tcb(cpu, new_tcb);
        psx_note_changethread_in_handler_switch();
        return reload(cpu, true, entry_sr);
    }
    count(stats[kStatFallback]);
    return reload(cpu, true, entry_sr);
}

int change_thread_scheduler(CPUState* cpu, uint32_t cur, uint32_t new_tcb, bool both_valid,
                            uint32_t entry_sr) {
    if (both_valid && cur == new_tcb) {
        cpu->pc = 0;
        return 0;
    }
    // The switch is an escape to the scheduler loop, which must be running.
    if (both_valid && tcb_status(cpu, new_tcb) == kTcbOpen && psx_scheduler_running()) {
        if (shadow_bail()) return 1;
        const uint32_t st = tcb_status(cpu, cur);
        if (st == kTcbOpen || st == kTcbClosed) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        psx_sched_set_current_tcb(cpu, new_tcb);
        psx_sched_set_previous_thread(cur);
        g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
        g_sched_escape.target_tcb = new_tcb;
        g_sched_escape.resume_pc = 0;
        psx_sched_log_escape(cpu, 1, cur, new_tcb, cpu->pc);
        longjmp(g_scheduler_jmpbuf, 1);
    }
    return reload(cpu, false, entry_sr);
}

int change_thread_fiber(CPUState* cpu, uint32_t cur, uint32_t new_tcb, bool both_valid, uint32_t entry_sr) {
    if (both_valid && cur == new_tcb) {
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    if (!both_valid) return reload(cpu, false, entry_sr);
    if (shadow_bail()) return 1;
    PsxFiber* const main_fiber = psx_fiber_convert_thread();
    if (!main_fiber) halt("psx_fiber_convert_thread failed");
    PsxFiber* const running = psx_fiber_current();

    PsxHostThread* me = psx_find_host_thread(cur);
    if (!me) me = psx_alloc_host_thread();
    me->tcb = cur;
    me->fiber = running;
    me->cpu = cpu;
    me->in_use = 1;
    me->owns_fiber = running != main_fiber ? 1 : 0;
    me->finished = 0;
    me->saved = 0;
    const uint32_t st = tcb_status(cpu, cur);
    if (st == kTcbOpen || st == kTcbClosed) {
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        if (st == kTcbClosed) me->finished = 1;
        me->saved = 1;
        me->saved_pc = cpu->gpr[31];
        me->saved_sp = cpu->gpr[29];
    }
    if (tcb_status(cpu, new_tcb) != kTcbOpen) return reload(cpu, false, entry_sr);

    PsxHostThread* t = psx_find_host_thread(new_tcb);
    // A thread's own fiber resumes where it switched away only while its TCB
    // still holds what it saved there. A TCB closed and opened again since
    // (a new thread on the same slot, a program loaded over the old one)
    // starts from the TCB, as the scheduler model does.
    if (t && t->fiber && !t->finished && t->owns_fiber && t->saved &&
        (rd(cpu, new_tcb + PSX_TCB_PC) != t->saved_pc || rd(cpu, new_tcb + PSX_TCB_GPR + 4 * 29) != t->saved_sp))
        t->finished = 1;
    if (!t || !t->fiber || t->finished) {
        if (t && t->fiber && t->owns_fiber && t->fiber != running) psx_fiber_destroy(t->fiber);
        if (!t) t = psx_alloc_host_thread();
        t->tcb = new_tcb;
        t->cpu = cpu;
        t->in_use = 1;
        t->owns_fiber = 1;
        t->finished = 0;
        t->saved = 0;
        t->fiber = psx_fiber_create(psx_bios_hle_fiber_stack_bytes(), psx_thread_fiber_entry, t);
        if (!t->fiber) halt("psx_fiber_create failed for BIOS thread");
    }
    t->return_fiber = running;
    t->return_tcb = cur;
    psx_sched_set_current_tcb(cpu, new_tcb);
    psx_restore_context_from_tcb(cpu, new_tcb);
    // The dispatch frames counted are those of this fiber's stack: the other
    // fiber counts its own, and this one's come back with it (a count left
    // over from a suspended fiber took main's outermost dispatch for a
    // nested one, and LoadExec there bailed for ever).
    const uint32_t dispatch_depth = g_psx_dispatch_depth, unit_depth = g_call_unit_depth;
    psx_fiber_switch(t->fiber);
    g_psx_dispatch_depth = dispatch_depth;
    g_call_unit_depth = unit_depth;

    // This thread runs again.
    if (st == kTcbOpen) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    psx_exception_take_pending_longjmp();
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

int change_thread(CPUState* cpu, uint32_t entry_sr) {
    if (psx_get_in_exception()) return change_thread_in_handler(cpu, entry_sr);
    const uint32_t new_tcb = cpu->gpr[5];
    const uint32_t cur = psx_sched_current_tcb(cpu);
    const bool both_valid = cur != 0 && psx_sched_tcb_valid(cpu, cur) && psx_sched_tcb_valid(cpu, new_tcb);
    // The parity trace sees the yield before the guest leaves for the other thread.
    if (parity_trace_is_armed())
        g_psx_core_hooks.parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], new_tcb, parity_rw_cb, cpu);
    if (psx_hle_scheduler_enabled()) return change_thread_scheduler(cpu, cur, new_tcb, both_valid, entry_sr);
    return change_thread_fiber(cpu, cur, new_tcb, both_valid, entry_sr);
}

}  // namespace

extern "C" {

void psx_bios_hle_plan(const PsxBiosHleRequest* request, PsxBiosHlePlan* out) {
    if (!out) return;
    *out = PsxBiosHlePlan{};
    if (!request) return;
    const PsxBiosHleRequest& r = *request;
    if (r.events_requested) {
        out->events_on = r.event_anchor ? 1 : 0;
        out->events_unavailable = r.event_anchor ? 0 : 1;
        if (r.keep_intro && !r.fast_boot) return;
    } else if (!r.fast_boot) {
        return;
    }
    if (!r.game_entry) return;
    out->boot_skip_on = r.shell_anchor ? 1 : 0;
    out->boot_skip_unavailable = r.shell_anchor ? 0 : 1;
}

void psx_bios_hle_new_boot(void) {
    // Only the records written since the last boot are cleared: the ring
    // starts zeroed, and touching all of it costs a start-up its pages.
    const uint64_t used = s_ring_seq < PSX_HLE_RING_SIZE ? s_ring_seq : uint64_t(PSX_HLE_RING_SIZE);
    if (used) std::memset(s_ring, 0, size_t(used) * sizeof s_ring[0]);
    s_ring_seq = 0;
    psx_bios_hle_configure(0, 0);
}

void psx_bios_hle_configure(int events, int boot_skip) {
    s_events_on = (events && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
    s_boot_skip_on = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
    s_boot_skip_done = 0;
    g_psx_bios_hle_hook = (s_events_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int bios_hle_dispatch(CPUState* cpu, uint32_t vector) {
    const CallArgs c = call_args(cpu);
    if (vector == 0xA0u || vector == 0xC0u) {
        record(cpu, vector, c, PSX_HLE_ROUTE_BIOS, 0);
        return 0;
    }
    if (vector == 0xB0u) {
        EvTable t;
        uint32_t v0 = 0;
        if (s_events_on && event_table(cpu, &t) && event_call(cpu, c, t, &v0)) {
            commit_delayed_load(cpu);
            cpu->gpr[2] = v0;
            record(cpu, vector, c, PSX_HLE_ROUTE_HOST, v0);
            return 1;
        }
        record(cpu, vector, c, PSX_HLE_ROUTE_BIOS, 0);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell != 0 && (vector & 0x1FFFFFFFu) == shell && s_boot_skip_on && !s_boot_skip_done &&
        !fntrace_is_game_started()) {
        s_boot_skip_done = 1;
        // The boot's scratch words in low RAM go, as the skipped shell's
        // hand-over to the game would leave them.
        memory_clear_low_boot_scratch();
        commit_delayed_load(cpu);
        cpu->gpr[2] = 0;
        record(cpu, vector, CallArgs{0, c.a0, c.a1, c.a2, c.a3, c.ra}, PSX_HLE_ROUTE_BOOT_SKIP, 0);
        return 1;
    }
    return 0;
}

int psx_bios_hle_enabled(void) { return s_events_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }
const char* psx_bios_hle_backend_name(void) {
    return s_events_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

const PsxHleRecord* psx_hle_ring_entry(uint64_t seq) {
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring[seq % PSX_HLE_RING_SIZE];
}

int psx_guest_syscalls_active(void) { return guest_syscalls(); }

uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb) {
    if (!cpu || !psx_sched_tcb_valid(cpu, tcb)) return 0;
    return tcb_status(cpu, tcb);
}

void psx_bios_hle_reset_settings(void) {
    s_guest_syscalls = -1;
    s_critical_exception = -1;
    s_fiber_stack_kb = -1;
}

size_t psx_bios_hle_fiber_stack_bytes(void) {
    if (s_fiber_stack_kb < 0) {
        const char* v = std::getenv("PSX_FIBER_STACK_KB");
        unsigned long kb = 1024;
        if (v && *v) kb = (*v == '-') ? 0 : std::strtoul(v, nullptr, 10);
        if (kb < 257) kb = 256;
        if (kb > kMaxFiberStackKb) kb = kMaxFiberStackKb;
        s_fiber_stack_kb = static_cast<long>(kb);
    }
    return static_cast<size_t>(s_fiber_stack_kb) * 1024u;
}

int psx_syscall(CPUState* cpu, uint32_t code) {
    (void)code;
    commit_delayed_load(cpu);
    const uint32_t a0 = cpu->gpr[4];
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];

    // The console's own way: a system-call exception at the guest's vector.
    if (guest_syscalls() || (critical_section_exception() && (a0 == 1 || a0 == 2))) {
        if (psx_get_in_exception()) {
            std::fprintf(stderr, "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X\n",
                         cpu->pc);
            std::exit(1);
        }
        cpu->cop0[PSX_COP0_EPC] = cpu->pc;
        sr = sr_pushed(sr);
        cause = (cause & (source_gpu_runtime_active() ? 0xFF00u : 0x7FFFFF83u)) | 0x20u;
        cpu->pc = (sr & kSrBev) ? 0xBFC00180u : 0x80000080u;
        return 1;
    }

    switch (a0) {
    case 1:  // EnterCriticalSection
        cpu->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        sr |= 0x401u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 3:  // ChangeThread(a1 = new TCB)
        return change_thread(cpu, sr);
    default:
        break;
    }

    // Any other service belongs to the guest's exception handler. It runs
    // from the vector like any exception, so that the caller can still mark
    // a SYSCALL in a branch delay slot and no host frame is kept per call.
    if (rd(cpu, 0x80000080u) == 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, cpu->pc);
        halt(msg);
    }
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    // BD from an earlier exception taken in a delay slot goes; the caller
    // sets it again when this SYSCALL is in one.
    cause = (cause & ~(0x7Cu | 0x80000000u)) | 0x20u;
    sr = sr_pushed(sr);
    cpu->pc = (sr & kSrBev) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

}  // extern "C"
