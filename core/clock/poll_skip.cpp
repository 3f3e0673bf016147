#include "core/clock/poll_skip.h"

#include <algorithm>
#include <cstring>

#include "core/bus/io_ports.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/clock/idle_skip.h"
#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/ls_shadow.h"
#include "core/diag/device_rings.h"
#include "core/dma/dma.h"
#include "core/bus/dirty_ram.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "gpu/source_gpu.h"
#include "input/sio.h"

extern "C" {
int32_t g_psx_poll_skip_enabled = -1;
uint64_t g_psx_poll_skip_count = 0;
uint64_t g_psx_poll_skip_iterations = 0;
int32_t g_psx_store_skip_enabled = -1;
uint64_t g_psx_store_skip_count = 0;
uint64_t g_psx_store_skip_iterations = 0;
uint64_t g_psx_ram_poll_skip_count = 0;
uint64_t g_psx_ram_poll_skip_iterations = 0;
}

namespace {

// Everything an iteration of a pure poll loop could change, taken right
// after its I_STAT read.
struct Obs {
    uint32_t pc, address, width, rt, value;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause;
    uint8_t stall[33];
    uint8_t stall_reg, prev_load_reg, load_reg;
    uint32_t load_latency, delay_reg, delay_value, delay_active;
    uint64_t muldiv_ready, gte_ready;
    uint64_t cycles, devices_cycle, next_service, fast_limit;
    uint64_t mmio, openbus, stores, ticks, delivered, insns;
    uint32_t i_stat, i_mask, tag_gen;
};

// A read whose loop was walked and found not to be a pure poll loop: its
// next reads are let through untouched, and the walk is tried again after
// them (the registers that decide the loop's branches may have moved on).
// Leaving a read alone is always exact; this only keeps the bookkeeping of
// such loops off their every read.
constexpr uint32_t kRejectReads = 64;

constexpr uint32_t kMaxLoopInsns = 32;
constexpr uint64_t kMaxSkipIterations = 1u << 20;

void take(Obs& o, const CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt, uint32_t value) {
    o.pc = pc;
    o.address = address;
    o.width = width;
    o.rt = rt;
    o.value = value;
    std::memcpy(o.gpr, cpu->gpr, sizeof o.gpr);
    o.hi = cpu->hi;
    o.lo = cpu->lo;
    o.sr = cpu->cop0[PSX_COP0_SR];
    o.cause = cpu->cop0[PSX_COP0_CAUSE];
    std::memcpy(o.stall, cpu->stall, sizeof o.stall);
    o.stall_reg = cpu->stall_reg;
    o.prev_load_reg = cpu->prev_load_reg;
    o.load_reg = cpu->load_reg;
    o.load_latency = cpu->load_latency;
    o.delay_reg = cpu->delay_reg;
    o.delay_value = cpu->delay_value;
    o.delay_active = cpu->delay_active;
    o.muldiv_ready = cpu->muldiv_ready;
    o.gte_ready = cpu->gte_ready;
    o.cycles = psx_cycle_count;
    o.devices_cycle = psx_devices_cycle();
    o.next_service = psx_next_service_cycle;
    o.fast_limit = g_psx_cycle_fast_limit;
    o.mmio = g_mmio_access_count;
    o.openbus = g_io_openbus_reads;
    o.stores = g_guest_store_count;
    o.ticks = sio_tick_count();
    o.delivered = g_irq_deliver_count;
    o.insns = g_dirty_ram_insns_run;
    o.i_stat = i_stat;
    o.i_mask = i_mask;
    o.tag_gen = g_psx_icache_tag_gen;
}

// No interrupt can be taken as things stand: interrupts off, or on with
// every pending line masked (I_MASK, or SR for the line and the software
// interrupts) and no exception return waiting at an edge.
bool no_interrupt_now(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & 1u)) return true;
    if ((i_stat & i_mask & 0x7FFu) && (sr & 0x400u)) return false;
    return !(sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && g_rfe_escape_pending == 0;
}

// Under the reference timing every instruction is a boundary of its own,
// which does nothing while no software interrupt is raised, no pending line
// is unmasked, no probe looks, the reference GPU has nothing under way and
// the planned device horizon lies ahead (the skip ends before it): then
// each skipped boundary would have been one of those.
bool reference_boundaries_quiet(const CPUState* cpu) {
    return !(cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & PSX_CAUSE_SW) && !(i_stat & i_mask & 0x7FFu) &&
           !g_psx_boundary_probes_live && psx_cpu_step_boundary_live() && psx_devices_horizon_planned() != 0 &&
           source_gpu_runtime_boundary_idle();
}

// The machine state in which a skipped read is exactly a read: the plain
// interpreter path, no batch or scale on the clock, interrupts off (or, with
// `irq_on`, none that can be taken), no replay, trace, render pass, pending
// request or serial tick countdown.
bool quiet_machine(const CPUState* cpu, int plain, bool irq_on = false) {
    if (g_psx_poll_skip_enabled < 0) psx_poll_skip_env_init();
    if (!plain || !g_psx_poll_skip_enabled) return false;
    if (plain == PSX_POLL_SKIP_REFERENCE_BOUNDARIES && !reference_boundaries_quiet(cpu)) return false;
    if (irq_on ? !no_interrupt_now(cpu) : (cpu->cop0[PSX_COP0_SR] & 1u) != 0) return false;
    if (g_psx_cyc_batch || g_psx_cyc_batch_limit || g_psx_cyc_local_acc || g_psx_cyc_bb_defer > 0) return false;
    if (g_psx_gcs_recip_q16 != 0x10000u || g_event_step_conservative || g_psx_guest_time_frozen ||
        psx_in_device_service || psx_cycle_sample_period || g_psx_render_pass_active)
        return false;
    if (g_ls_mode || g_ls_replay_active || g_ds_recording || g_psx_savestate_pending || g_idle_skip_enabled > 0)
        return false;
    if (g_interp_in_delay_slot || dma_cpu_read_penalty() != 0) return false;
    uint32_t tick_pending = 0, stat = 0, ctrl = 0, card = 0;
    int32_t countdown = 0;
    sio_get_freeze_diag(&tick_pending, &countdown, &stat, &ctrl, &card);
    return tick_pending == 0;
}

// The two observations differ only by what one pure iteration changes:
// with `io` its one read of I_STAT (the bus's count and the serial port's
// tick), else a read of RAM, which neither counts.
bool same_but_counters(const Obs& a, const Obs& b, uint32_t io = 1) {
    return a.pc == b.pc && a.address == b.address && a.width == b.width && a.rt == b.rt && a.value == b.value &&
           a.hi == b.hi && a.lo == b.lo && a.sr == b.sr && a.cause == b.cause &&
           std::memcmp(a.stall, b.stall, sizeof a.stall) == 0 && a.stall_reg == b.stall_reg &&
           a.prev_load_reg == b.prev_load_reg && a.load_reg == b.load_reg && a.load_latency == b.load_latency &&
           a.delay_reg == b.delay_reg && a.delay_value == b.delay_value && a.delay_active == b.delay_active &&
           a.muldiv_ready == b.muldiv_ready && a.gte_ready == b.gte_ready && b.cycles > a.cycles &&
           a.devices_cycle == b.devices_cycle && a.next_service == b.next_service && a.fast_limit == b.fast_limit &&
           b.mmio == a.mmio + io && a.openbus == b.openbus && a.stores == b.stores && b.ticks == a.ticks + io &&
           a.delivered == b.delivered && b.insns >= a.insns && a.i_stat == b.i_stat && a.i_mask == b.i_mask &&
           a.tag_gen == b.tag_gen;
}

// ---- The loop's shape --------------------------------------------------------

struct Loop {
    uint32_t insns;     // instructions per iteration
    uint32_t counters;  // registers that only count (bit per register)
    int32_t step[32];   // a counter's step per iteration (counters only)
};

inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t f_sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t f_imm(uint32_t w) { return w & 0xFFFFu; }
inline uint32_t f_simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFFu))); }

// One step of a walk through an iteration: the next instruction, a branch's
// delay slot, and after the slot the way the branch went.
inline void walk_on(uint32_t* pc, bool* slot_next, uint32_t* slot_target, bool is_branch, bool taken,
                    uint32_t target) {
    if (*slot_next) {
        *slot_next = false;
        *pc = *slot_target;
    } else {
        if (is_branch) {
            *slot_next = true;
            *slot_target = taken ? target : *pc + 8;
        }
        *pc += 4;
    }
}

// An ALU instruction of a walk writing `dest`: an add of a constant to its
// own register counts as a counter's step, any other write goes to
// `written`. The registers it reads as values (a counter's own add left out).
inline uint32_t note_alu(uint32_t w, uint32_t dest, uint32_t reads, uint32_t* self_adds, int32_t* step,
                         uint32_t* written) {
    if ((w >> 26) == 0x09 && f_rs(w) == dest && dest != 0 && f_simm(w) != 0) {
        ++self_adds[dest];
        step[dest] = int32_t(f_simm(w));
        return reads & ~(1u << dest);
    }
    if (dest != 0) *written |= 1u << dest;
    return reads;
}

// The registers that only count: added to by a constant exactly once per
// iteration and neither written nor used otherwise (`other_use`). False when
// a register is added to and used otherwise: not a pure counter.
inline bool pure_counters(const uint32_t* self_adds, const int32_t* step, uint32_t other_use, uint32_t* counters,
                          int32_t* steps) {
    *counters = 0;
    for (uint32_t i = 1; i < 32; ++i) {
        if (self_adds[i] == 1 && !(other_use >> i & 1u)) {
            *counters |= 1u << i;
            steps[i] = step[i];
        } else if (self_adds[i]) {
            return false;
        }
    }
    return true;
}

enum class Kind { Alu, Branch, Jump, Other };

// Register-only work: the result for `r`, or false for anything else.
bool alu(uint32_t w, const uint32_t* r, uint32_t* dest, uint32_t* result, uint32_t* reads) {
    const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
    *reads = 0;
    if (op == 0) {
        const uint32_t fn = w & 63, rd = f_rd(w);
        uint32_t v;
        switch (fn) {
            case 0x00: v = r[rt] << f_sa(w); *reads = 1u << rt; break;
            case 0x02: v = r[rt] >> f_sa(w); *reads = 1u << rt; break;
            case 0x03: v = uint32_t(int32_t(r[rt]) >> f_sa(w)); *reads = 1u << rt; break;
            case 0x21: v = r[rs] + r[rt]; *reads = (1u << rs) | (1u << rt); break;
            case 0x23: v = r[rs] - r[rt]; *reads = (1u << rs) | (1u << rt); break;
            case 0x24: v = r[rs] & r[rt]; *reads = (1u << rs) | (1u << rt); break;
            case 0x25: v = r[rs] | r[rt]; *reads = (1u << rs) | (1u << rt); break;
            case 0x26: v = r[rs] ^ r[rt]; *reads = (1u << rs) | (1u << rt); break;
            case 0x27: v = ~(r[rs] | r[rt]); *reads = (1u << rs) | (1u << rt); break;
            case 0x2A: v = int32_t(r[rs]) < int32_t(r[rt]); *reads = (1u << rs) | (1u << rt); break;
            case 0x2B: v = r[rs] < r[rt]; *reads = (1u << rs) | (1u << rt); break;
            default: return false;
        }
        *dest = rd;
        *result = v;
        return true;
    }
    uint32_t v;
    switch (op) {
        case 0x09: v = r[rs] + f_simm(w); break;
        case 0x0A: v = int32_t(r[rs]) < int32_t(f_simm(w)); break;
        case 0x0B: v = r[rs] < f_simm(w); break;
        case 0x0C: v = r[rs] & f_imm(w); break;
        case 0x0D: v = r[rs] | f_imm(w); break;
        case 0x0E: v = r[rs] ^ f_imm(w); break;
        case 0x0F: v = f_imm(w) << 16; break;
        default: return false;
    }
    *reads = op == 0x0F ? 0u : 1u << rs;
    *dest = rt;
    *result = v;
    return true;
}

// A conditional branch or a plain jump (no link): whether it is one, taken
// or not, and its target.
Kind branch(uint32_t w, uint32_t pc, const uint32_t* r, bool* taken, uint32_t* target, uint32_t* reads) {
    const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
    *target = pc + 4 + (f_simm(w) << 2);
    const int32_t s = int32_t(r[rs]);
    switch (op) {
        case 0x01:
            if (rt != 0 && rt != 1) return Kind::Other;  // the linking forms call
            *taken = rt == 0 ? s < 0 : s >= 0;
            *reads = 1u << rs;
            return Kind::Branch;
        case 0x02:
            *taken = true;
            *target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            *reads = 0;
            return Kind::Jump;
        case 0x04: *taken = r[rs] == r[rt]; *reads = (1u << rs) | (1u << rt); return Kind::Branch;
        case 0x05: *taken = r[rs] != r[rt]; *reads = (1u << rs) | (1u << rt); return Kind::Branch;
        case 0x06: *taken = s <= 0; *reads = 1u << rs; return Kind::Branch;
        case 0x07: *taken = s > 0; *reads = 1u << rs; return Kind::Branch;
        default: return Kind::Other;
    }
}

// The registers a branch compares with zero (a use a counter may have).
uint32_t zero_compares(uint32_t w) {
    const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
    if (op == 0x01 || op == 0x06 || op == 0x07) return 1u << rs;
    if (op == 0x04 || op == 0x05) {
        if (rt == 0) return 1u << rs;
        if (rs == 0) return 1u << rt;
    }
    return 0;
}

inline bool is_load(uint32_t op) { return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25; }
inline uint32_t load_width(uint32_t op) { return op == 0x23 ? 4 : (op == 0x21 || op == 0x25) ? 2 : 1; }

// Walks one iteration from the load at `o.pc` back to it on the current
// register values. True when it is a pure poll loop (in RAM or the boot
// ROM), with its counters: registers written only by one addiu of their own
// each iteration and read only by that addiu and by compares with zero.
bool shape(const Obs& o, Loop* loop) {
    uint32_t r[32];
    std::memcpy(r, o.gpr, sizeof r);
    // The loop's words lie in RAM or in the boot ROM (whose wait loops run
    // uncached: each fetch costs the same every iteration, which the two
    // observations' cycle difference already holds).
    const uint8_t* rom = memory_get_bios_ptr();
    auto in_ram = [rom](uint32_t a) {
        const uint32_t p = a & 0x1FFFFFFFu;
        return (a & 3u) == 0 && (p < 0x00800000u || (rom && p - 0x1FC00000u < 0x00080000u));
    };
    auto fetch_word = [rom](uint32_t a) {
        const uint32_t p = a & 0x1FFFFFFFu;
        if (p < 0x00800000u) return ::fetch_word(a);
        return psx_le::get32(rom + (p - 0x1FC00000u));
    };
    if (!in_ram(o.pc)) return false;
    const uint32_t lw = fetch_word(o.pc);
    const uint32_t lop = lw >> 26;
    if (!is_load(lop) || load_width(lop) != o.width || f_rt(lw) != o.rt || o.rt == 0) return false;
    if (((r[f_rs(lw)] + f_simm(lw)) & 0x1FFFFFFFu) != (o.address & 0x1FFFFFFFu)) return false;

    uint32_t self_adds[32] = {};
    int32_t step[32] = {};
    uint32_t other_write = 1u << o.rt;  // the loaded register never counts
    uint32_t bad_use = 1u << f_rs(lw);  // nor does the load's base
    uint32_t pc = o.pc + 4;
    bool value_pending = true;  // the load's result lands after the next instruction
    bool slot_next = false;
    uint32_t slot_target = 0;
    uint32_t n = 1;
    for (;;) {
        if (pc == o.pc) {
            if (slot_next) return false;  // the load in a delay slot
            break;
        }
        if (++n > kMaxLoopInsns || !in_ram(pc)) return false;
        const uint32_t w = fetch_word(pc);
        uint32_t dest = 0, result = 0, reads = 0, target = 0;
        bool taken = false, is_branch = false;
        if (alu(w, r, &dest, &result, &reads)) {
            bad_use |= note_alu(w, dest, reads, self_adds, step, &other_write);
            if (dest != 0) {
                if (value_pending && dest == o.rt) return false;
                r[dest] = result;
            }
        } else {
            if (slot_next || branch(w, pc, r, &taken, &target, &reads) == Kind::Other) return false;
            bad_use |= reads & ~zero_compares(w);
            is_branch = true;
        }
        if (value_pending) {
            r[o.rt] = o.value;
            value_pending = false;
        }
        walk_on(&pc, &slot_next, &slot_target, is_branch, taken, target);
    }
    loop->insns = n;
    if (!pure_counters(self_adds, step, other_write | bad_use, &loop->counters, loop->step)) return false;
    return true;
}

// Iterations a counter at `v` moving by `d` can make with every value it
// passes keeping the sign of `v`, never 0 and never wrapping.
uint64_t counter_room(uint32_t v, int32_t d) {
    const int64_t x = int32_t(v), s = d;
    if (x == 0) return 0;
    if (s < 0) return uint64_t(x > 0 ? (x - 1) / -s : (x - INT32_MIN) / -s);
    return uint64_t(x < 0 ? (-x - 1) / s : (INT32_MAX - x) / s);
}

// ---- Store loops ----------------------------------------------------------
//
// The boot ROM fills memory with loops such as "sw zero, 0(v0); addiu v0,
// v0, 4; bne v0, v1, loop": one word stored per iteration, the address
// counting up, nothing else. Where such a store goes through the bus's hooks
// (the kernel's 64 KiB, which the bus keeps account of; and every word store
// of the ROM's code, which the interpreter hands to the bus), the loop is moved
// forward by whole iterations the same way as a poll loop: two consecutive
// iterations must leave everything as it was apart from the counters, the
// cycle count and the one store; the skipped iterations' stores are made
// through the same bus path, one by one, so every account the bus keeps
// (store count, last store, dirty pages, kernel marks) is as if they had
// run; and the skip ends an iteration before any device could act. Loops in
// RAM are left alone: code there may hold cycles the clock has not seen yet.

struct StoreLoop {
    uint32_t insns;
    uint32_t counters;
    int32_t step[32];
    uint64_t room;  // iterations every branch keeps its way (the current one included)
};

// Iterations i = 0, 1, ... for which a value at v moving by d per iteration
// differs from x, starting with the current one; 0 when it equals x now.
uint64_t until_equal(uint32_t v, int32_t d, uint32_t x) {
    if (v == x) return 0;
    const uint32_t gap = d > 0 ? x - v : v - x;
    const uint32_t mag = d > 0 ? uint32_t(d) : uint32_t(-int64_t(d));
    if (gap % mag == 0) return gap / mag;
    return uint64_t(0xFFFFFFFFu) / mag;  // never equal before the counter wraps
}

// The boot ROM's words as the store walks read them: word-aligned
// addresses within its 512 KiB, in any segment.
struct RomWords {
    const uint8_t* rom = memory_get_bios_ptr();
    bool has(uint32_t a) const {
        return rom && (a & 3u) == 0 && (a & 0x1FFFFFFFu) - 0x1FC00000u < 0x00080000u;
    }
    uint32_t at(uint32_t a) const { return psx_le::get32(rom + ((a & 0x1FFFFFFFu) - 0x1FC00000u)); }
};

// The word store at `o.pc`, in the boot ROM, whose base register (not r0)
// gives the address the store was seen at, and which is not in a delay slot:
// a loop's walk starts after the store on a straight path.
bool rom_store_at(const Obs& o, const RomWords& rw, uint32_t* sw) {
    if (!rw.has(o.pc)) return false;
    *sw = rw.at(o.pc);
    if ((*sw >> 26) != 0x2B) return false;
    const uint32_t base = f_rs(*sw);
    if (base == 0 || o.gpr[base] + f_simm(*sw) != o.address) return false;
    if (rw.has(o.pc - 4)) {
        const uint32_t w = rw.at(o.pc - 4), op = w >> 26;
        if ((op >= 0x01 && op <= 0x07) || (op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09)) ||
            (op >= 0x10 && op <= 0x13 && f_rs(w) == 8))
            return false;
    }
    return true;
}

// Walks one iteration from the store at `o.pc` back to it. True when it is a
// pure store loop in the boot ROM: the one store (a word, its base a
// counter moving by the address's step, its value a register the loop does
// not write), register-only work, branches that compare a counter with
// zero or with a register the loop does not write.
bool store_shape(const Obs& o, int32_t address_step, StoreLoop* loop) {
    const RomWords rw;
    uint32_t sw = 0;
    if (!rom_store_at(o, rw, &sw)) return false;
    auto in_rom = [&rw](uint32_t a) { return rw.has(a); };
    auto word_at = [&rw](uint32_t a) { return rw.at(a); };
    const uint32_t base = f_rs(sw), src = f_rt(sw);

    uint32_t r[32];
    std::memcpy(r, o.gpr, sizeof r);
    uint32_t self_adds[32] = {};
    int32_t step[32] = {};
    uint32_t written = 0, bad_use = 0;
    // Compares to check once the counters are known: (register, value it
    // had at the compare, what it was compared with, with zero or not).
    struct Cmp {
        uint32_t reg, value, other_reg, other_value;
    };
    Cmp cmps[kMaxLoopInsns];
    uint32_t ncmp = 0;
    uint32_t pc = o.pc + 4, n = 1, slot_target = 0;
    bool slot_next = false;
    for (;;) {
        if (pc == o.pc) {
            if (slot_next) return false;  // the store in a delay slot
            break;
        }
        if (++n > kMaxLoopInsns || !in_rom(pc)) return false;
        const uint32_t w = word_at(pc);
        uint32_t dest = 0, result = 0, reads = 0, target = 0;
        bool taken = false, is_branch = false;
        if (alu(w, r, &dest, &result, &reads)) {
            bad_use |= note_alu(w, dest, reads, self_adds, step, &written);
            if (dest != 0) r[dest] = result;
        } else {
            if (slot_next || branch(w, pc, r, &taken, &target, &reads) == Kind::Other) return false;
            const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
            if (op == 0x04 || op == 0x05) {
                // Equal or not: the two registers (either may be the counter).
                cmps[ncmp++] = {rs, r[rs], rt, r[rt]};
            } else if (op != 0x02) {
                cmps[ncmp++] = {rs, r[rs], 0, 0};  // a sign test of rs
            }
            is_branch = true;
        }
        walk_on(&pc, &slot_next, &slot_target, is_branch, taken, target);
    }
    loop->insns = n;
    if (!pure_counters(self_adds, step, written | bad_use, &loop->counters, loop->step)) return false;
    // The store: its base counts by the address's step, its value stays.
    if (!(loop->counters >> base & 1u) || loop->step[base] != address_step) return false;
    if (src != 0 && ((written | loop->counters) >> src & 1u)) return false;
    // Every compare keeps its way while no counter reaches what it is
    // compared with (zero, or a register the loop leaves alone).
    uint64_t room = kMaxSkipIterations;
    for (uint32_t i = 0; i < ncmp; ++i) {
        Cmp c = cmps[i];
        if (!(loop->counters >> c.reg & 1u)) std::swap(c.reg, c.other_reg), std::swap(c.value, c.other_value);
        const bool reg_counts = loop->counters >> c.reg & 1u, other_counts = loop->counters >> c.other_reg & 1u;
        if (!reg_counts) {
            // Neither side counts: the branch goes the same way every time
            // if neither side is written in the loop.
            if (((written >> c.reg) | (written >> c.other_reg)) & 1u) return false;
            continue;
        }
        if (other_counts || (c.other_reg != 0 && (written >> c.other_reg & 1u))) return false;
        // Equal or not to a fixed value: the way changes only where the
        // counter meets it. A sign test (or a test against zero): only where
        // the counter reaches zero or changes its sign.
        room = std::min(room, until_equal(c.value, loop->step[c.reg], c.other_value));
        if (c.other_reg == 0) room = std::min(room, counter_room(c.value, loop->step[c.reg]) + 1);
    }
    loop->room = room;
    return true;
}

// The boot ROM's C loops keep their index apart from the address they store
// to and test the index against the end with a set-on-less-than, e.g. "move
// v0, v1; addiu v1, v1, 4; sltu a3, a0, v1; sw zero, 0(t0); beqz a3, loop;
// addu t0, a1, v1". Such a loop is a store loop too when every register it
// writes moves by the same amount each iteration (made only by adds,
// subtracts, moves, constant shifts and constants from registers that do so)
// or keeps its value (made from registers that keep theirs, or a
// set-on-less-than whose outcome stays): then each register at the store is
// its value now plus a fixed step per iteration, which two walks of the
// iteration give. Every compare, branch or set-on-less-than, keeps its
// outcome while the values it compares, one moving and one fixed, do not
// cross (or, against zero, change sign), and the moving one does not wrap.
namespace affine {

// One walk of an iteration from the store at `pc` on the registers `r`
// (left as the next iteration's store finds them): the values every compare
// saw, in order, and the instructions walked. False for anything but
// register-only work and plain branches, in the boot ROM, the store alone.
struct Walk {
    uint32_t n = 0;
    uint32_t ncmp = 0;
    uint32_t a[kMaxLoopInsns], b[kMaxLoopInsns];  // the compared values (b: the second register, or the immediate)
    uint32_t pcs[kMaxLoopInsns];
};

template <class InRom, class WordAt>
bool walk(uint32_t store_pc, uint32_t* r, Walk* out, const InRom& in_rom, const WordAt& word_at) {
    uint32_t pc = store_pc + 4, n = 1, slot_target = 0;
    bool slot_next = false;
    for (;;) {
        if (pc == store_pc) {
            if (slot_next) return false;
            break;
        }
        if (++n > kMaxLoopInsns || !in_rom(pc)) return false;
        const uint32_t w = word_at(pc), op = w >> 26;
        uint32_t dest = 0, result = 0, reads = 0, target = 0;
        bool taken = false, is_branch = false;
        const uint32_t before_rs = r[f_rs(w)], before_rt = r[f_rt(w)];
        if (alu(w, r, &dest, &result, &reads)) {
            const bool slt = (op == 0 && ((w & 63) == 0x2A || (w & 63) == 0x2B)) || op == 0x0A || op == 0x0B;
            if (slt) {
                out->pcs[out->ncmp] = pc;
                out->a[out->ncmp] = before_rs;
                out->b[out->ncmp++] = op == 0 ? before_rt : f_simm(w);
            }
            if (dest != 0) r[dest] = result;
        } else {
            if (slot_next || branch(w, pc, r, &taken, &target, &reads) == Kind::Other) return false;
            if (op != 0x02) {
                out->pcs[out->ncmp] = pc;
                out->a[out->ncmp] = before_rs;
                out->b[out->ncmp++] = (op == 0x04 || op == 0x05) ? before_rt : 0u;
            }
            is_branch = true;
        }
        walk_on(&pc, &slot_next, &slot_target, is_branch, taken, target);
    }
    out->n = n;
    return true;
}

// Iterations j = 0, 1, ... for which "x < y" (unsigned, on values biased by
// `bias` for the signed forms) keeps the outcome it has now, one side moving
// by d each iteration and the other fixed, the moving one never wrapping.
uint64_t less_keeps(uint32_t x, int32_t dx, uint32_t y, int32_t dy, uint32_t bias) {
    const bool x_moves = dx != 0;
    const uint32_t v = (x_moves ? x : y) ^ bias, c = (x_moves ? y : x) ^ bias;
    const int64_t d = x_moves ? dx : dy;
    const uint64_t no_wrap = d > 0 ? (0xFFFFFFFFull - v) / uint64_t(d) : uint64_t(v) / uint64_t(-d);
    auto at = [&](uint64_t j) {
        const uint32_t m = uint32_t(int64_t(v) + int64_t(j) * d);
        return x_moves ? m < c : c < m;
    };
    const bool now = at(0);
    uint64_t lo = 0, hi = std::min<uint64_t>(no_wrap, kMaxSkipIterations);
    if (at(hi) == now) return hi + 1;
    // at(lo) keeps it, at(hi) does not: the outcome changes once on the way.
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (at(mid) == now ? lo : hi) = mid;
    }
    return hi;
}

}  // namespace affine

bool store_shape_affine(const Obs& o, int32_t address_step, StoreLoop* loop) {
    using namespace affine;
    const RomWords rw;
    uint32_t sw = 0;
    if (!rom_store_at(o, rw, &sw)) return false;
    auto in_rom = [&rw](uint32_t a) { return rw.has(a); };
    auto word_at = [&rw](uint32_t a) { return rw.at(a); };
    const uint32_t base = f_rs(sw), src = f_rt(sw);

    // What the registers are made of: a fixed point over the walk, every
    // written register taken as fixed at first and as moving once a moving
    // one feeds it.
    uint32_t moving_regs = 0, written = 0;  // (bit per register)
    uint32_t r[32];
    bool settled = false;  // the last pass: nothing changed in the one before
    for (int pass = 0;; ++pass) {
        if (pass > 66) return false;
        bool changed = false;
        uint32_t pc = o.pc + 4, n = 1, slot_target = 0;
        bool slot_next = false;
        std::memcpy(r, o.gpr, sizeof r);
        for (;;) {
            if (pc == o.pc) break;
            if (++n > kMaxLoopInsns || !in_rom(pc)) return false;
            const uint32_t w = word_at(pc), op = w >> 26, fn = w & 63;
            uint32_t dest = 0, result = 0, reads = 0, target = 0;
            bool taken = false, is_branch = false;
            if (alu(w, r, &dest, &result, &reads)) {
                // (A value made of a register the loop writes may move: a
                // register's own add moves it.)
                const bool moving = (reads & (moving_regs | written) & ~1u) != 0;
                // Adds, subtracts, moves and constant shifts of moving values
                // move by a fixed step; a set-on-less-than keeps its outcome
                // (its compare is looked at below); anything else must be
                // made of fixed values.
                const bool linear = (op == 0 && (fn == 0x00 || fn == 0x21 || fn == 0x23 ||
                                                 (fn == 0x25 && (f_rs(w) == 0 || f_rt(w) == 0)))) ||
                                    op == 0x09 || (op == 0x0D && f_imm(w) == 0) || op == 0x0F;
                const bool slt = (op == 0 && (fn == 0x2A || fn == 0x2B)) || op == 0x0A || op == 0x0B;
                if (moving && !linear && !slt && settled) return false;
                if (dest != 0) {
                    if (!(written >> dest & 1u)) changed = true;
                    written |= 1u << dest;
                    if (moving && linear && !(moving_regs >> dest & 1u)) {
                        moving_regs |= 1u << dest;
                        changed = true;
                    }
                    r[dest] = result;
                }
            } else {
                if (slot_next || branch(w, pc, r, &taken, &target, &reads) == Kind::Other) return false;
                is_branch = true;
            }
            walk_on(&pc, &slot_next, &slot_target, is_branch, taken, target);
        }
        if (settled) break;
        if (!changed) settled = true;
    }
    // (A register moves at the store when its last write in the iteration
    // moves; the classes above are those of all its writes together, which
    // only makes more of them moving.)

    // Two walks: the steps, and the values every compare saw in each.
    uint32_t r1[32], r2[32];
    std::memcpy(r1, o.gpr, sizeof r1);
    Walk w1, w2;
    if (!walk(o.pc, r1, &w1, in_rom, word_at)) return false;
    std::memcpy(r2, r1, sizeof r2);
    if (!walk(o.pc, r2, &w2, in_rom, word_at)) return false;
    if (w1.n != w2.n || w1.ncmp != w2.ncmp) return false;
    for (uint32_t i = 0; i < w1.ncmp; ++i)
        if (w1.pcs[i] != w2.pcs[i]) return false;  // the same way both times
    loop->insns = w1.n;
    loop->counters = 0;
    for (uint32_t i = 1; i < 32; ++i) {
        const int32_t d = int32_t(r1[i] - o.gpr[i]);
        if (int32_t(r2[i] - r1[i]) != d) return false;
        if (d != 0 && !(moving_regs >> i & 1u)) return false;
        if (d != 0) {
            loop->counters |= 1u << i;
            loop->step[i] = d;
        }
    }
    if (!(loop->counters >> base & 1u) || loop->step[base] != address_step) return false;
    if (src != 0 && ((written | loop->counters) >> src & 1u)) return false;

    uint64_t room = kMaxSkipIterations;
    for (uint32_t i = 0; i < w1.ncmp; ++i) {
        const uint32_t w = word_at(w1.pcs[i]), op = w >> 26;
        const int32_t da = int32_t(w2.a[i] - w1.a[i]), db = int32_t(w2.b[i] - w1.b[i]);
        if (da == 0 && db == 0) continue;  // the same outcome every time
        if (da != 0 && db != 0) return false;
        const bool slt = (op == 0 && ((w & 63) == 0x2A || (w & 63) == 0x2B)) || op == 0x0A || op == 0x0B;
        if (slt) {
            const bool is_signed = op == 0x0A || (op == 0 && (w & 63) == 0x2A);
            room = std::min(room, less_keeps(w1.a[i], da, w1.b[i], db, is_signed ? 0x80000000u : 0u));
            continue;
        }
        const uint32_t v = da != 0 ? w1.a[i] : w1.b[i], other = da != 0 ? w1.b[i] : w1.a[i];
        const int32_t d = da != 0 ? da : db;
        room = std::min(room, until_equal(v, d, other));
        if (other == 0) room = std::min(room, counter_room(v, d) + 1);
    }
    loop->room = room;
    return true;
}

// The two observations at the loop's store differ only by what one
// iteration changes: the counters, the cycles and the one store.
bool same_store_iteration(const Obs& a, const Obs& b) {
    return a.pc == b.pc && a.width == b.width && a.value == b.value && a.hi == b.hi && a.lo == b.lo &&
           a.sr == b.sr && a.cause == b.cause && std::memcmp(a.stall, b.stall, sizeof a.stall) == 0 &&
           a.stall_reg == b.stall_reg && a.prev_load_reg == b.prev_load_reg && a.load_reg == b.load_reg &&
           a.load_latency == b.load_latency && a.delay_reg == b.delay_reg && a.delay_value == b.delay_value &&
           a.delay_active == b.delay_active && a.muldiv_ready == b.muldiv_ready && a.gte_ready == b.gte_ready &&
           b.cycles > a.cycles && a.devices_cycle == b.devices_cycle && a.next_service == b.next_service &&
           a.fast_limit == b.fast_limit && a.mmio == b.mmio && a.openbus == b.openbus && b.stores == a.stores + 1 &&
           a.ticks == b.ticks && a.delivered == b.delivered && b.insns >= a.insns && a.i_stat == b.i_stat &&
           a.i_mask == b.i_mask && a.tag_gen == b.tag_gen;
}

// A loop of reads being watched: the last two observations, taken in turn
// into one slot and the other (no copies on the read path), and the read a
// walk refused, let through for its next reads.
struct ReadWatch {
    Obs obs[2];
    uint32_t last = 0;
    bool have_prev = false;
    uint32_t reject_pc = 0, reject_left = 0;

    // The read at `pc` is let through untouched (its loop was refused).
    bool refused(uint32_t pc) {
        if (__builtin_expect(reject_left != 0, 0) && pc == reject_pc) {
            --reject_left;
            have_prev = false;
            return true;
        }
        return false;
    }
    // Takes this read; true when it repeats the one before but for the
    // counters (`io`: the read is an I/O access, counted as one).
    bool steady(const CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt, uint32_t value,
                uint32_t io) {
        const Obs& prev = obs[last];
        Obs& cur = obs[last ^ 1u];
        take(cur, cpu, pc, address, width, rt, value);
        const bool same = have_prev && same_but_counters(prev, cur, io);
        last ^= 1u;
        have_prev = true;
        return same;
    }
    // After `steady`: the iterations that may be skipped (0: none).
    uint64_t skippable_now(Loop* loop, uint64_t* per, uint64_t cap = ~0ull);
    // The next iteration is compared with the state a skip left.
    void retake(const CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt, uint32_t value) {
        take(obs[last], cpu, pc, address, width, rt, value);
    }
};

// The I_STAT poll being watched, and the RAM wait loop, kept apart.
ReadWatch s_io_watch, s_ram_watch;

Obs s_st_obs[2];
uint32_t s_st_last = 0;
bool s_st_have_prev = false;
uint32_t s_st_seen_pc = 0;
uint32_t s_st_reject_pc = 0;
uint32_t s_st_reject_left = 0;

// A page the skipped stores may go to: RAM that holds no code that ran and
// no watched code (a store there could stop a native function).
bool plain_store_page(uint32_t phys) {
    const uint32_t page = phys >> 12;
    const uint32_t* watch = overlay_watch_page_bitmap();
    return !((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u) &&
           !(watch && ((watch[page >> 5] >> (page & 31)) & 1u));
}

// Iterations of the pure poll loop seen at `cur` (one iteration after
// `prev`, the two alike but for the counters) that can be skipped: every
// one ends before the devices could act, and its counters keep within their
// room. 0 when none; a read whose loop is no pure poll loop is noted in
// `reject_pc`/`reject_left`, so its next reads go by untouched.
uint64_t skippable(const Obs& prev, const Obs& cur, Loop* loop, uint64_t* per_out, uint32_t* reject_pc,
                   uint32_t* reject_left, uint64_t cap) {
    // Room for a whole iteration before the devices could change I_STAT
    // (and before `cap`).
    const uint64_t per = cur.cycles - prev.cycles;
    const uint64_t until = std::min(psx_devices_quiet_until(), cap);
    if (until <= cur.cycles + per) return 0;

    // The registers that moved are the loop's counters, each by its step;
    // every other register is as it was.
    if (!shape(cur, loop)) {
        *reject_pc = cur.pc;
        *reject_left = kRejectReads;
        return 0;
    }
    uint64_t room = kMaxSkipIterations;
    for (uint32_t i = 0; i < 32; ++i) {
        if (loop->counters >> i & 1u) {
            if (cur.gpr[i] - prev.gpr[i] != uint32_t(loop->step[i])) return 0;
            room = std::min(room, counter_room(cur.gpr[i], loop->step[i]));
        } else if (cur.gpr[i] != prev.gpr[i]) {
            return 0;
        }
    }
    // Iteration j of the skip sees each counter at its value plus j and
    // j + 1 steps: all of them within the room.
    if (room < 2) return 0;
    // The instruction count moved by nothing (the interpreter's run loop
    // counts its instructions at the run's end) or by the whole iteration
    // (native code and its single steps count each one as it goes): either
    // way each skipped iteration adds its instructions.
    const uint64_t counted = cur.insns - prev.insns;
    if (counted != 0 && counted != loop->insns) return 0;
    *per_out = per;
    return std::min(room - 1, (until - 1 - cur.cycles) / per);
}

// A skip's `k` iterations on the loop's registers and instruction count.
void advance_loop(CPUState* cpu, const Loop& loop, uint64_t k) {
    for (uint32_t i = 0; i < 32; ++i)
        if (loop.counters >> i & 1u) cpu->gpr[i] += uint32_t(k) * uint32_t(loop.step[i]);
    g_dirty_ram_insns_run += k * loop.insns;
}

uint64_t ReadWatch::skippable_now(Loop* loop, uint64_t* per, uint64_t cap) {
    return skippable(obs[last ^ 1u], obs[last], loop, per, &reject_pc, &reject_left, cap);
}

}  // namespace

extern "C" {

void psx_poll_skip_reset(void) {
    s_io_watch.have_prev = false;
    s_io_watch.reject_left = 0;
    s_ram_watch.have_prev = false;
    s_ram_watch.reject_left = 0;
    s_st_have_prev = false;
    s_st_reject_left = 0;
    s_st_seen_pc = 0;
}

void psx_poll_skip_env_init(void) { g_psx_poll_skip_enabled = psx_env_starts("PSX_POLL_SKIP", '0') ? 0 : 1; }

void psx_poll_skip_at_load(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,
                           uint32_t value, int plain) {
    if (s_io_watch.refused(pc)) return;
    if (!quiet_machine(cpu, plain)) {
        s_io_watch.have_prev = false;
        return;
    }
    if (!s_io_watch.steady(cpu, pc, address, width, rt, value, 1)) return;
    Loop loop;
    uint64_t per = 0;
    // Reference boundaries stay quiet only before the planned horizon.
    const uint64_t cap = plain == PSX_POLL_SKIP_REFERENCE_BOUNDARIES ? psx_devices_horizon_planned() : ~0ull;
    const uint64_t k = s_io_watch.skippable_now(&loop, &per, cap);
    if (k == 0) return;

    // The skipped reads go to the read trace as they would have, each at
    // its own cycle (the one at which the trace's clock stood for it), in
    // one call. The trace records only while the debug server's rings are
    // on, which always sets the low bit of the store-trace word.
    const uint64_t read_at = g_io_last_read_cycle, resume = psx_cycle_count + k * per;
    if (g_debug_ram_store_trace != 0) {
        psx_cycle_count = read_at + per;
        g_psx_core_hooks.debug_trace_mmio_read_run(address & 0x1FFFFFFFu, value, width, psx_get_cycle_count(), per, k);
    }
    psx_cycle_count = resume;
    advance_loop(cpu, loop, k);
    g_mmio_access_count += k;
    g_shadow_mmio_hits += k * g_shadow_mmio_watch;
    sio_tick_reads(k);
    ++g_psx_poll_skip_count;
    g_psx_poll_skip_iterations += k;
    s_io_watch.retake(cpu, pc, address, width, rt, value);
}

void psx_poll_skip_at_ram_load(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,
                               uint32_t value) {
    if (s_ram_watch.refused(pc)) return;
    // Plain RAM only (a scratchpad or I/O read is no such wait), and no read
    // watch, which notes every read.
    if (address >= 0xC0000000u || (address & 0x1F800000u) || g_ram_read_watch_active || !quiet_machine(cpu, 1, true)) {
        s_ram_watch.have_prev = false;
        return;
    }
    if (!s_ram_watch.steady(cpu, pc, address, width, rt, value, 0)) return;
    Loop loop;
    uint64_t per = 0;
    const uint64_t k = s_ram_watch.skippable_now(&loop, &per);
    if (k == 0) return;
    psx_cycle_count += k * per;
    advance_loop(cpu, loop, k);
    ++g_psx_ram_poll_skip_count;
    g_psx_ram_poll_skip_iterations += k;
    s_ram_watch.retake(cpu, pc, address, width, rt, value);
}


void psx_store_skip_note_unskippable(void) {
    const uint32_t pc = g_debug_last_store_pc;
    if (pc != s_st_seen_pc) {
        s_st_seen_pc = pc;
        s_st_have_prev = false;
        return;
    }
    if (__builtin_expect(s_st_reject_left != 0, 0) && pc == s_st_reject_pc) {
        --s_st_reject_left;
        s_st_have_prev = false;
    }
}

int psx_store_skip_at_store(CPUState* cpu, uint32_t address, uint32_t value) {
    const uint32_t pc = g_debug_last_store_pc;
    // Only a store made again by the same instruction may be a loop's: a
    // run of the ROM's other stores costs one compare each.
    if (pc != s_st_seen_pc) {
        s_st_seen_pc = pc;
        s_st_have_prev = false;
        return 0;
    }
    if (__builtin_expect(s_st_reject_left != 0, 0) && pc == s_st_reject_pc) {
        --s_st_reject_left;
        s_st_have_prev = false;
        return 0;
    }
    if (g_psx_store_skip_enabled < 0) g_psx_store_skip_enabled = psx_env_starts("PSX_STORE_SKIP", '0') ? 0 : 1;
    if (!g_psx_store_skip_enabled || !cpu || g_dma_exec_depth != 0 || g_host_store_depth != 0 ||
        address >= 0xC0000000u)
        return 0;
    const uint32_t* special = psx_interp_special_word();
    const bool* pgxp = psx_interp_pgxp_flag();
    const int plain = (special && *special) || (pgxp && *pgxp) ? 0 : 1;
    if (!quiet_machine(cpu, plain) || g_debug_ram_store_trace != 0) {
        s_st_have_prev = false;
        return 0;
    }
    const Obs& prev = s_st_obs[s_st_last];
    Obs& cur = s_st_obs[s_st_last ^ 1u];
    take(cur, cpu, pc, address, 4, 0, value);
    const bool steady = s_st_have_prev && same_store_iteration(prev, cur);
    s_st_last ^= 1u;
    s_st_have_prev = true;
    if (!steady) return 0;

    const int32_t astep = int32_t(cur.address - prev.address);
    if (astep == 0 || (astep & 3) || astep > 0x1000 || astep < -0x1000) return 0;
    const uint64_t per = cur.cycles - prev.cycles;
    const uint64_t until = psx_devices_quiet_until();
    if (until <= cur.cycles + per) return 0;
    StoreLoop loop;
    if (!store_shape(cur, astep, &loop) && !store_shape_affine(cur, astep, &loop)) {
        s_st_reject_pc = pc;
        s_st_reject_left = kRejectReads;
        return 0;
    }
    for (uint32_t i = 0; i < 32; ++i) {
        if (loop.counters >> i & 1u) {
            if (cur.gpr[i] - prev.gpr[i] != uint32_t(loop.step[i])) return 0;
        } else if (cur.gpr[i] != prev.gpr[i]) {
            return 0;
        }
    }
    const uint64_t counted = cur.insns - prev.insns;
    if (counted != 0 && counted != loop.insns) return 0;
    // Skipped iteration j (1..k) stores at address + j * step: every one in
    // RAM, on pages the skip may store to, and the loop runs on after them.
    if (loop.room < 2) return 0;
    uint64_t k = std::min(loop.room - 1, (until - 1 - cur.cycles) / per);
    const uint32_t p0 = address & 0x1FFFFFFFu;
    if (p0 & 0x1F800000u) return 0;
    const uint32_t pm = p0 & g_psx_ram_mask;
    const uint64_t span = astep > 0 ? (uint64_t(g_psx_ram_size) - 4 - pm) / uint32_t(astep)
                                    : uint64_t(pm) / uint32_t(-astep);
    k = std::min(k, span);
    if (k == 0) return 0;
    // The pages the skipped stores reach.
    const uint32_t reach = uint32_t(k) * uint32_t(astep > 0 ? astep : -astep);
    const uint32_t lo = astep > 0 ? pm + 4 : pm - reach, hi = astep > 0 ? pm + reach : pm - 4;
    // (A loop storing where the skip may not is left alone for a while, as
    // one of another shape is: it is not walked again at every store.)
    for (uint32_t page = lo >> 12; page <= hi >> 12; ++page)
        if (!plain_store_page(page << 12)) {
            s_st_reject_pc = pc;
            s_st_reject_left = kRejectReads;
            return 0;
        }
    // This iteration's store, then the skipped ones, each as the bus makes it.
    psx_write_word_run_raw(address, value, astep, uint32_t(k) + 1);
    psx_cycle_count += k * per;
    for (uint32_t i = 0; i < 32; ++i)
        if (loop.counters >> i & 1u) cpu->gpr[i] += uint32_t(k) * uint32_t(loop.step[i]);
    g_dirty_ram_insns_run += k * loop.insns;
    ++g_psx_store_skip_count;
    g_psx_store_skip_iterations += k;
    s_st_have_prev = false;
    return 1;
}

}  // extern "C"
