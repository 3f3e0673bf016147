/*
 * Charges the clock for what an instruction costs beyond its fetch: load latency, overlap after
 * loads, and waits for the multiplier and the GTE. A load is charged in full when issued, and its
 * latency then becomes credit in cpu->stall that later instructions use up in place of their own
 * cycle, until one of them names the loaded register. load_reg, load_latency, prev_load_reg and
 * stall_reg carry this from one instruction to the next, with 32 standing for no register, so
 * psx_cyc_step or a load must run for each instruction in program order. Loads take
 * source_bus_load under the source GPU runtime and psx_cyc_readmem or the RAM shortcut otherwise.
 * The multiplier and the GTE keep absolute ready times instead.
 */
#include "core/cpu/timing.h"

#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/clock/irq_status_sync.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/cpu/ls_shadow.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "gpu/gpu_device.h"

namespace {

// In these four caches -1 means not read yet; psx_timing_settings_reset puts it back so that the
// environment is read again.
int s_load_delay = -1;   // PSX_LOAD_DELAY: on unless it starts with "0"
int s_mmio_wait = -1;    // PSX_MMIO_WAIT: on unless it starts with "0"
int s_mmio_wait_num = -1;  // the same read as a number (reference bus)
long s_poll_proof = -1;  // PSX_POLL_PROOF: extra cycles per timed RAM load

bool load_delay_on() {
    if (s_load_delay < 0) s_load_delay = psx_env_starts("PSX_LOAD_DELAY", '0') ? 0 : 1;
    return s_load_delay != 0;
}
bool mmio_wait_on() {
    if (s_mmio_wait < 0) s_mmio_wait = psx_env_starts("PSX_MMIO_WAIT", '0') ? 0 : 1;
    return s_mmio_wait != 0;
}
// Differs from mmio_wait_on for some values: "01" counts as on here but as off there, because it
// starts with '0', while a word that isn't a number is off here and on there. Unset or empty is on
// in both.
bool mmio_wait_numeric_on() {
    if (s_mmio_wait_num < 0) {
        const char* v = std::getenv("PSX_MMIO_WAIT");
        s_mmio_wait_num = (v && *v) ? (std::strtol(v, nullptr, 0) != 0) : 1;
    }
    return s_mmio_wait_num != 0;
}
// Zero, negative and non-numeric values all mean no extra cycles.
uint32_t poll_proof() {
    if (s_poll_proof < 0) {
        const char* v = std::getenv("PSX_POLL_PROOF");
        const long n = v ? std::strtol(v, nullptr, 0) : 0;
        s_poll_proof = n > 0 ? n : 0;
    }
    return uint32_t(s_poll_proof);
}

inline bool source_mode() { return source_gpu_runtime_active() != 0; }
inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Instruction charges shrink with the clock scale (the fraction carries over
// between charges); at scale 1 a charge is its own size.
inline uint32_t scaled(uint32_t n) { return psx_gcs_scale_carry(n); }

inline void charge_now(uint32_t n) {
    if (n) psx_cyc_take_and_commit(n);
}

// The overlap counter of register slot `r` (32 = no register). A number
// above 32 folds back into the 33 counters; the usual in-range number skips
// the division.
inline uint8_t& counter(CPUState* cpu, uint32_t r) {
    return cpu->stall[__builtin_expect(r <= 32, 1) ? r : r % 33];
}

// An instruction that names a register ends the overlap credit of that register's load: mask 0x30
// clears stall[4] and stall[5]. Bit 0 is dropped because r0 makes no dependency and slot 0 has its
// own use in hand_over. The last step removes the lowest set bit.
inline void clear_masked(CPUState* cpu, uint32_t mask) {
    mask &= ~1u;
    while (mask) {
        const int r = __builtin_ctz(mask);
        cpu->stall[r] = 0;
        mask &= mask - 1;
    }
}

// The load issued by the previous instruction hands its latency to its
// register's overlap counter.
inline void hand_over(CPUState* cpu, uint32_t rt) {
    // If the new load overwrites the register the previous one was loading, the credit goes to
    // slot 0, since no later instruction can wait for the lost value. prev_load_reg keeps bit 0x20
    // only when the previous instruction was no load, and the load code reads that bit to add two
    // cycles.
    const uint8_t e = cpu->load_reg;
    if (e == rt) {
        cpu->stall[0] = uint8_t(cpu->load_latency);
        cpu->prev_load_reg = 0;
    } else {
        counter(cpu, e) = uint8_t(cpu->load_latency);
        cpu->prev_load_reg = e;
        cpu->stall_reg |= uint8_t(e & 31);
    }
    cpu->load_reg = 32;
}

// Reading g_psx_ram directly bypasses the bus, so it is allowed only while no trace, recording or
// read watch needs to see the access and no DMA is executing.
inline bool ram_direct_ok() {
    return g_ls_mode == 0 && !g_ds_recording && !g_ram_read_watch_active && g_dma_exec_depth == 0;
}

inline uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
    return v;
}

void charge_poll_proof(bool scaled_path) {
    const uint32_t extra = poll_proof();
    if (!extra) return;
    // A reciprocal of 0x10000 is scale 1, where the plain paths below give the same charge.
    if (scaled_path && g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cpu_charge(extra);  // scaled, committed at once
        return;
    }
    // Within the fast limit the count can simply be advanced. A limit of 0 means there is no such
    // room, and the charge is committed in the usual way.
    if (!g_event_step_conservative && g_psx_cycle_fast_limit &&
        psx_cycle_count + extra <= g_psx_cycle_fast_limit) {
        psx_cycle_count += extra;
        return;
    }
    charge_now(extra);
}

uint32_t read_width(uint32_t address, uint32_t size) {
    if (size == 4) return psx_read_word(address);
    if (size == 2) return psx_read_half(address);
    return psx_read_byte(address);
}

// Loads on the reference bus timing (source mode).
uint32_t source_bus_load(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask, uint32_t size,
                         bool timing_only, bool lwc2) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    // LWC2 skips the base cycle, the register mask and the hand-over, as it loads no CPU register.
    // It also goes on to the bus timing when load delays are switched off, where other loads
    // return here uncharged.
    if (!lwc2) {
        if (!load_delay_on()) return timing_only ? 0 : read_width(address, size);
        psx_cyc_base(cpu);
        clear_masked(cpu, mask);
        hand_over(cpu, rt);
    }
    // A new load ends the credit still left from the one before, so two loads can't both hide the
    // same cycles.
    counter(cpu, cpu->stall_reg) = 0;
    cpu->stall_reg = 0;

    const bool scratch = in(phys, 0x1F800000u, 0x1F8003FFu);
    const bool ram = !(phys & 0x1F800000u);
    const bool port = in(phys, 0x1F801000u, 0x1F802FFFu);
    // The scratchpad has no bus wait. load_reg is still set, so that the next instruction hands
    // over a latency of 0.
    if (scratch) {
        cpu->load_latency = 0;
        cpu->load_reg = uint8_t(rt);
        return timing_only ? 0 : read_width(address, size);
    }
    // Bus cycles by address. The CD-ROM range grows with the width, since it is read a byte at a
    // time: 6 * 1 + 4 = 10 for a byte, 28 for a word. With the port wait switched off, each port
    // costs 4.
    uint32_t h = 4;
    if (ram) h = 7;
    else if (port && !mmio_wait_numeric_on()) h = 4;
    else if (in(phys, 0x1F801800u, 0x1F80180Fu)) h = 6 * size + 4;
    else if (in(phys, 0x1F801C00u, 0x1F801FFFu)) h = size == 4 ? 40 : 20;
    else if (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F801810u, 0x1F801817u) ||
             in(phys, 0x1F801040u, 0x1F80105Fu) || in(phys, 0x1F801820u, 0x1F801827u))
        h = 5;
    else if (in(phys, 0x1F801000u, 0x1F801023u) || in(phys, 0x1F801080u, 0x1F80113Fu)) h = 5;
    // h is at least 4, so even for LWC2 l is at least 3 and l - 2 doesn't wrap.
    const uint32_t l = h + dma_cpu_read_penalty() - (lwc2 ? 1 : 0);
    cpu->load_latency = l - 2;
    uint32_t after = port ? (lwc2 ? 1 : 2) : 0;

    bool sync = false, istat = false;
    if (address < 0xC0000000u) {
        const bool cd = in(phys, 0x1F801800u, 0x1F80180Fu);
        if (lwc2 || !source_mode())
            sync = cd && source_mode();
        else
            sync = !timing_only && (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F801080u, 0x1F8010FFu) ||
                                    (size == 4 && in(phys, 0x1F801810u, 0x1F801817u)) || cd);
        istat = sync && in(phys, 0x1F801070u, 0x1F801073u);
    }
    // With a device sync, most of the cost moves behind the read. For a CD-ROM byte after an
    // instruction that was no load, l is 10 and `after` is 8: 2 cycles pass, the devices catch up,
    // the register is read, and 8 more follow.
    if (sync) after = ram ? 3 : port ? h - (lwc2 ? 1 : 0) - 2 : 0;
    // A load straight after another load is two cycles cheaper.
    const uint32_t base = (cpu->prev_load_reg & 0x20) ? l : l - 2;
    charge_now(base > after ? base - after : 0);
    // A poll of the interrupt status (a wait for the vertical blank reads it
    // hundreds of thousands of times a second) walks the devices only when
    // one of them has an event due by now: nothing else changes the register.
    if (sync) {
        if (istat)
            psx_devices_irq_status_sync();
        else
            psx_devices_service_to_now();
    }
    cpu->load_reg = uint8_t(rt);
    if (ram && !g_ls_replay_active) charge_poll_proof(false);
    // Must come after the first charge and the sync, so that the register is read at the right
    // cycle.
    const uint32_t v = timing_only ? 0 : read_width(address, size);
    charge_now(after);
    return v;
}

// The order matters: the base cycle uses old credit, then the address register's credit is
// cleared, then the previous load's latency is handed over, and only then does psx_cyc_readmem
// replace load_reg and load_latency.
uint32_t timed_load(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask, uint32_t size) {
    if (source_mode()) return source_bus_load(cpu, address, rt, mask, size, false, false);
    if (!load_delay_on()) return read_width(address, size);
    psx_cyc_base(cpu);
    clear_masked(cpu, mask);
    hand_over(cpu, rt);
    const uint32_t after = psx_cyc_readmem(cpu, address & 0x1FFFFFFFu, size, 2, rt, 1);
    uint32_t v;
    if (size == 1 && address < 0xC0000000u && !((address & 0x1FFFFFFFu) & 0x1F800000u) && ram_direct_ok())
        v = g_psx_ram[address & 0x1FFFFFFFu & g_psx_ram_mask];
    else
        v = read_width(address, size);
    // psx_cyc_readmem leaves a remainder only for port reads; it is charged after the read so that
    // the device is seen at the earlier time.
    charge_now(scaled(after));
    return v;
}

// Cycles the GTE stays busy after a command's COP2 instruction: each
// command's cycle count less the instruction's own cycle (RTPS 15, AVSZ3 5,
// AVSZ4 6, NCCT 39).
constexpr uint8_t kGteLatency[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 5, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

}  // namespace

extern "C" {

void psx_timing_settings_reset(void) {
    s_load_delay = s_mmio_wait = s_mmio_wait_num = -1;
    s_poll_proof = -1;
}

int psx_load_delay_enabled(void) { return load_delay_on() ? 1 : 0; }

uint32_t psx_timing_poll_proof_cycles(void) { return poll_proof(); }

// One cycle for the instruction, unless credit from a load is left in the slot named by stall_reg;
// then that is reduced by one and the clock stands still.
void psx_cyc_base(CPUState* cpu) {
    uint8_t& s = counter(cpu, cpu->stall_reg);
    if (s) {
        --s;
        return;
    }
    psx_cyc_charge(1);  // scaled by the charge itself
}

// The step of an instruction that is no load. After LW r4 from RAM with latency 5, the next
// instruction pays its cycle and moves the 5 to stall[4]; up to five more then run free until one
// names r4. Clearing comes before the hand-over, so the instruction right behind the load doesn't
// cancel the credit, even if it names r4.
void psx_cyc_step(CPUState* cpu, uint32_t mask) {
    psx_cyc_base(cpu);
    clear_masked(cpu, mask);
    const uint8_t lr = cpu->load_reg;
    counter(cpu, lr) = uint8_t(cpu->load_latency);
    cpu->prev_load_reg = lr;
    cpu->stall_reg |= uint8_t(lr & 31);
    cpu->load_reg = 32;
}

// One bit per register the instruction reads or writes: ADDU r3,r1,r2 gives 0xE and JAL gives bit
// 31. Loads report only their address register, because their target is passed separately as rt.
// Bit 0 may be set, as for NOP; clear_masked ignores it.
uint32_t psx_cyc_dep_res_mask(uint32_t ins) {
    enum : uint32_t { RS = 1, RT = 2, RD = 4, LINK = 8 };
    const uint32_t op = ins >> 26, funct = ins & 0x3F, rt_field = (ins >> 16) & 31;
    uint32_t f = 0;
    switch (op) {
        case 0x00:
            switch (funct) {
                case 0x00: case 0x02: case 0x03: f = RT | RD; break;
                case 0x04: case 0x06: case 0x07:
                case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
                case 0x2A: case 0x2B: f = RS | RT | RD; break;
                case 0x08: case 0x09: f = RS | RD; break;
                case 0x10: case 0x12: f = RD; break;
                case 0x11: case 0x13: f = RS; break;
                case 0x18: case 0x19: case 0x1A: case 0x1B: f = RS | RT; break;
                default: f = 0; break;
            }
            break;
        case 0x01: f = (rt_field == 16 || rt_field == 17) ? (RS | LINK) : RS; break;
        case 0x02: f = 0; break;
        case 0x03: f = LINK; break;
        case 0x04: case 0x05: f = RS | RT; break;
        case 0x06: case 0x07: f = RS; break;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: f = RS | RT; break;
        case 0x0F: f = RT; break;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: f = RS; break;
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: f = RS | RT; break;
        default: f = 0; break;
    }
    uint32_t m = 0;
    if (f & RS) m |= 1u << ((ins >> 21) & 31);
    if (f & RT) m |= 1u << rt_field;
    if (f & RD) m |= 1u << ((ins >> 11) & 31);
    if (f & LINK) m |= 1u << 31;
    return m;
}

// Charges a load and returns the cycles to charge after the read, which are nonzero only when a
// port is really read. For a GPU word with extra 2, no DMA penalty and no load before it, the
// latency is 1 + 2 = 3: 3 - 2 + 2 = 3 cycles go now and 2 are returned.
uint32_t psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t extra, uint32_t rt,
                         int performs_read) {
    counter(cpu, cpu->stall_reg) = 0;
    cpu->stall_reg = 0;
    if (in(phys, 0x1F800000u, 0x1F8003FFu)) {
        cpu->load_latency = 0;
        cpu->load_reg = uint8_t(rt);
        return 0;
    }
    const bool ram = phys < 0x00800000u;
    uint32_t w = 0;
    if (ram) {
        w = 3;
    } else if (mmio_wait_on()) {
        if (in(phys, 0x1F801C00u, 0x1F801FFFu))
            w = size == 4 ? 36 : 16;
        else if (in(phys, 0x1F801800u, 0x1F80180Fu))
            w = 6 * size;
        else if (in(phys, 0x1F801810u, 0x1F801817u) || in(phys, 0x1F801820u, 0x1F801827u) ||
                 in(phys, 0x1F801040u, 0x1F80105Fu) || in(phys, 0x1F801070u, 0x1F801077u) ||
                 in(phys, 0x1F801080u, 0x1F8010FFu) || in(phys, 0x1F801000u, 0x1F801023u) ||
                 in(phys, 0x1F801100u, 0x1F80113Fu))
            w = 1;
    }
    const uint32_t latency = w + extra + dma_cpu_read_penalty();
    cpu->load_latency = latency;
    const uint32_t after = (performs_read && in(phys, 0x1F801000u, 0x1F802FFFu)) ? extra : 0;
    const uint32_t now = latency - after + ((cpu->prev_load_reg & 0x20) ? 2 : 0);
    charge_now(scaled(now));
    cpu->load_reg = uint8_t(rt);
    if (!ram) return after;
    if (!g_ls_replay_active) charge_poll_proof(true);
    return 0;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return timed_load(cpu, address, rt, mask, 4);
}
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return timed_load(cpu, address, rt, mask, 2);
}
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return timed_load(cpu, address, rt, mask, 2);
}
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return timed_load(cpu, address, rt, mask, 1);
}

uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    // The shortcut is for RAM that nothing else observes or delays. Other cases go through
    // timed_load.
    if (address >= 0xC0000000u || (address & 0x1F800000u) || dma_cpu_read_penalty() || g_ls_mode ||
        g_ds_recording || source_mode())
        return psx_cyc_load_word_slow(cpu, address, rt, mask);
    if (load_delay_on()) {
        psx_cyc_base(cpu);
        clear_masked(cpu, mask);
        hand_over(cpu, rt);
        counter(cpu, cpu->stall_reg) = 0;
        cpu->stall_reg = 0;
        cpu->load_latency = 5;
        // The figures psx_cyc_readmem has for RAM: 3 + 2 = 5, and two more if the previous
        // instruction was no load.
        psx_cyc_charge((cpu->prev_load_reg & 0x20) ? 7 : 5);
        cpu->load_reg = uint8_t(rt);
    }
    const uint32_t off = address & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint32_t v = ram_word(off);
    if (g_ram_read_watch_active) g_psx_core_hooks.debug_trace_ram_read_watch(off, v);
    return v;
}

uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    if (source_mode()) return source_bus_load(cpu, address, rt, mask, 4, true, false);
    if (!load_delay_on()) return 0;
    psx_cyc_base(cpu);
    clear_masked(cpu, mask);
    hand_over(cpu, rt);
    // With performs_read 0 no part is held back for after a read, so the whole latency is charged
    // inside the call.
    const uint32_t after = psx_cyc_readmem(cpu, address & 0x1FFFFFFFu, 4, 2, rt, 0);
    charge_now(after);
    return 0;
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address) {
    if (source_mode()) return source_bus_load(cpu, address, 32, 0, 4, false, true);
    const uint32_t phys = address & 0x1FFFFFFFu;
    const uint32_t after = psx_cyc_readmem(cpu, phys, 4, 1, 32, 1);
    uint32_t v;
    const uint32_t off = phys & g_psx_ram_mask;
    // The last condition keeps all four bytes inside the RAM array, since the address is not
    // aligned here.
    if (!(phys & 0x1F800000u) && address < 0xC0000000u && ram_direct_ok() && !g_ls_replay_active &&
        off <= g_psx_ram_mask - 3)
        std::memcpy(&v, g_psx_ram + off, 4);
    else
        v = psx_read_word(address);
    charge_now(scaled(after));
    return v;
}

// Negative operands are timed by their complement, so small values of either sign are quick: -2048
// becomes 0x7FF and takes 7 cycles, while +2048 takes 10.
uint32_t psx_mult_latency_s(uint32_t value) {
    const int32_t x = int32_t(value);
    const uint32_t m = uint32_t(x ^ (x >> 31));
    return psx_mult_latency_u(m);
}

uint32_t psx_mult_latency_u(uint32_t m) {
    if (m < 0x800u) return 7;
    if (m < 0x100000u) return 10;
    return 14;
}

// The ready time is an absolute cycle, so the open batch must be counted first or the result would
// be ready too early.
void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    cpu->muldiv_ready = psx_cycle_count + scaled(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count;
    if (now >= cpu->muldiv_ready) return;
    const uint64_t d = cpu->muldiv_ready - now;
    // A single remaining cycle is waived: the ready time moves back to now and nothing is charged.
    if (d == 1) {
        cpu->muldiv_ready -= 1;
        return;
    }
    uint8_t& s = counter(cpu, cpu->stall_reg);
    // The wait also uses up load credit, since both pass at the same time: with a wait of 7, a
    // credit of 9 falls to 2 and a credit of 5 to 0.
    s = d >= s ? 0 : uint8_t(s - d);
    charge_now(uint32_t(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d));
}

uint32_t psx_gte_cmd_latency(uint32_t command) { return kGteLatency[command & 0x3F]; }

// A command issued while another runs first waits for it. At cycle 100 with gte_ready 110 and
// latency 14, 10 cycles are charged and, at clock scale 1, the new ready time is 124.
void psx_gte_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < cpu->gte_ready) charge_now(uint32_t(cpu->gte_ready - psx_cycle_count));
    cpu->gte_ready = psx_cycle_count + scaled(latency);
}

void psx_gte_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < cpu->gte_ready) charge_now(uint32_t(cpu->gte_ready - psx_cycle_count));
}

// The wait is charged and also stored as the latency of rt, so a GTE read earns overlap credit as
// a memory load does. The next step or load hands it over.
void psx_gte_read(CPUState* cpu, uint32_t rt) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < cpu->gte_ready) {
        const uint32_t remaining = uint32_t(cpu->gte_ready - psx_cycle_count);
        cpu->load_latency = remaining;
        charge_now(remaining);
    } else {
        cpu->load_latency = 0;
    }
    cpu->load_reg = uint8_t(rt);
}

}  // extern "C"
