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
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "input/sio.h"

extern "C" {
int32_t g_psx_poll_skip_enabled = -1;
uint64_t g_psx_poll_skip_count = 0;
uint64_t g_psx_poll_skip_iterations = 0;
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

// The last two observations, taken in turn into one slot and the other (no
// copies on the read path).
Obs s_obs[2];
uint32_t s_last = 0;
bool s_have_prev = false;

// A read whose loop was walked and found not to be a pure poll loop: its
// next reads are let through untouched, and the walk is tried again after
// them (the registers that decide the loop's branches may have moved on).
// Leaving a read alone is always exact; this only keeps the bookkeeping of
// such loops off their every read.
constexpr uint32_t kRejectReads = 64;
uint32_t s_reject_pc = 0;
uint32_t s_reject_left = 0;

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

// The machine state in which a skipped read is exactly a read: the plain
// interpreter path, no batch or scale on the clock, interrupts off, no
// replay, trace, render pass, pending request or serial tick countdown.
bool quiet_machine(const CPUState* cpu, int plain) {
    if (g_psx_poll_skip_enabled < 0) psx_poll_skip_env_init();
    if (!plain || !g_psx_poll_skip_enabled || (cpu->cop0[PSX_COP0_SR] & 1u)) return false;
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

// The two observations differ only by what one pure iteration changes.
bool same_but_counters(const Obs& a, const Obs& b) {
    return a.pc == b.pc && a.address == b.address && a.width == b.width && a.rt == b.rt && a.value == b.value &&
           a.hi == b.hi && a.lo == b.lo && a.sr == b.sr && a.cause == b.cause &&
           std::memcmp(a.stall, b.stall, sizeof a.stall) == 0 && a.stall_reg == b.stall_reg &&
           a.prev_load_reg == b.prev_load_reg && a.load_reg == b.load_reg && a.load_latency == b.load_latency &&
           a.delay_reg == b.delay_reg && a.delay_value == b.delay_value && a.delay_active == b.delay_active &&
           a.muldiv_ready == b.muldiv_ready && a.gte_ready == b.gte_ready && b.cycles > a.cycles &&
           a.devices_cycle == b.devices_cycle && a.next_service == b.next_service && a.fast_limit == b.fast_limit &&
           b.mmio == a.mmio + 1 && a.openbus == b.openbus && a.stores == b.stores && b.ticks == a.ticks + 1 &&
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
            const bool self_add = (w >> 26) == 0x09 && f_rs(w) == dest && dest != 0 && f_simm(w) != 0;
            if (self_add) {
                ++self_adds[dest];
                step[dest] = int32_t(f_simm(w));
                reads &= ~(1u << dest);
            } else if (dest != 0) {
                other_write |= 1u << dest;
            }
            bad_use |= reads;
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
        if (slot_next) {
            slot_next = false;
            pc = slot_target;
        } else if (is_branch) {
            slot_next = true;
            slot_target = taken ? target : pc + 8;
            pc += 4;
        } else {
            pc += 4;
        }
    }
    loop->insns = n;
    loop->counters = 0;
    for (uint32_t i = 1; i < 32; ++i) {
        if (self_adds[i] == 1 && !(other_write >> i & 1u) && !(bad_use >> i & 1u)) {
            loop->counters |= 1u << i;
            loop->step[i] = step[i];
        } else if (self_adds[i]) {
            return false;  // a register added to and used otherwise: not a pure counter
        }
    }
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

}  // namespace

extern "C" {

void psx_poll_skip_reset(void) {
    s_have_prev = false;
    s_reject_left = 0;
}

void psx_poll_skip_env_init(void) { g_psx_poll_skip_enabled = psx_env_starts("PSX_POLL_SKIP", '0') ? 0 : 1; }

void psx_poll_skip_at_load(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt,
                           uint32_t value, int plain) {
    if (__builtin_expect(s_reject_left != 0, 0) && pc == s_reject_pc) {
        --s_reject_left;
        s_have_prev = false;
        return;
    }
    if (!quiet_machine(cpu, plain)) {
        s_have_prev = false;
        return;
    }
    const Obs& prev = s_obs[s_last];
    Obs& cur = s_obs[s_last ^ 1u];
    take(cur, cpu, pc, address, width, rt, value);
    const bool steady = s_have_prev && same_but_counters(prev, cur);
    s_last ^= 1u;
    s_have_prev = true;
    if (!steady) return;

    // Room for a whole iteration before the devices could change I_STAT.
    const uint64_t per = cur.cycles - prev.cycles;
    const uint64_t until = psx_devices_quiet_until();
    if (until <= cur.cycles + per) return;

    // The registers that moved are the loop's counters, each by its step;
    // every other register is as it was.
    Loop loop;
    if (!shape(cur, &loop)) {
        s_reject_pc = pc;
        s_reject_left = kRejectReads;
        return;
    }
    uint64_t room = kMaxSkipIterations;
    for (uint32_t i = 0; i < 32; ++i) {
        if (loop.counters >> i & 1u) {
            if (cur.gpr[i] - prev.gpr[i] != uint32_t(loop.step[i])) return;
            room = std::min(room, counter_room(cur.gpr[i], loop.step[i]));
        } else if (cur.gpr[i] != prev.gpr[i]) {
            return;
        }
    }
    // Iteration j of the skip sees each counter at its value plus j and
    // j + 1 steps: all of them within the room.
    if (room < 2) return;
    // The instruction count moved by nothing (the interpreter's run loop
    // counts its instructions at the run's end) or by the whole iteration
    // (native code and its single steps count each one as it goes): either
    // way each skipped iteration adds its instructions.
    const uint64_t counted = cur.insns - prev.insns;
    if (counted != 0 && counted != loop.insns) return;
    const uint64_t k = std::min(room - 1, (until - 1 - cur.cycles) / per);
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
    for (uint32_t i = 0; i < 32; ++i)
        if (loop.counters >> i & 1u) cpu->gpr[i] += uint32_t(k) * uint32_t(loop.step[i]);
    g_mmio_access_count += k;
    g_shadow_mmio_hits += k * g_shadow_mmio_watch;
    sio_tick_reads(k);
    g_dirty_ram_insns_run += k * loop.insns;
    ++g_psx_poll_skip_count;
    g_psx_poll_skip_iterations += k;
    // The next iteration is compared with the state the skip left.
    take(s_obs[s_last], cpu, pc, address, width, rt, value);
}

}  // extern "C"
