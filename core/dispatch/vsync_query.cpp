/*
 * Answers one kind of guest call on the host: the call is screened by argument, mode and two guest
 * pointers, then the routine's instructions are replayed one at a time through the interpreter's
 * timing helpers. An optional time skip runs before the replay, so the counter read near its end
 * already reflects the skipped time. The configured addresses, switches, site lists and counters
 * are file-level state shared by the setters, the entry path and the statistics functions.
 */
#include "core/dispatch/vsync_query.h"

#include <cstdio>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/precise_slice.h"
#include "core/cpu/timing.h"
#include "core/irq/interrupts.h"
#include "core/diag/device_rings.h"
#include "core/irq/vblank.h"
#include "media/cdrom/cdrom.h"

extern "C" {
uint32_t g_psx_vsync_query_entry = 0;
}

namespace {

struct Config {
    // Guest addresses, not values: gpustat_ptr and timer_ptr locate the words in which the game
    // keeps its pointers to the two hardware registers.
    uint32_t counter, gpustat_ptr, timer_ptr, previous;
};
Config s_config{};
// s_horizon gates every skip, s_extra_horizon gates only the second site list, and s_horizon_any
// admits callers found in neither list.
int s_enabled = 1, s_horizon = 1, s_extra_horizon = 1, s_horizon_any = 0;

struct Sites {
    uint32_t pc[PSX_VSYNC_HORIZON_SITES];
    uint32_t count;
    bool has(uint32_t ra) const {
        for (uint32_t i = 0; i < count; ++i)
            if (pc[i] == ra) return true;
        return false;
    }
    void add(uint32_t ra) {
        // Zero, duplicates and additions to a full list are dropped without notice.
        if (ra == 0 || has(ra) || count >= PSX_VSYNC_HORIZON_SITES) return;
        pc[count++] = ra;
    }
};
Sites s_sites{}, s_extra_sites{};
PsxVsyncQueryStats s_stats{};

constexpr uint32_t kGpuStat = 0x1F801814u, kTimer1Count = 0x1F801110u;
constexpr uint32_t kHorizonMin = 65, kHorizonMax = 1200000;

inline uint32_t bit(uint32_t r) { return 1u << r; }
// "base; clear <regs>; retire": the base step of an instruction that reads or
// writes the registers of `mask` and loads nothing.
inline void step(CPUState* cpu, uint32_t mask) { interp_cyc_step(cpu, mask, 32); }
inline uint32_t load(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return psx_cyc_load_word(cpu, address, rt, mask);
}
inline void store(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t value) {
    // Set before the write, so that code reached by the write sees the replayed instruction's
    // address.
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

void event_horizon(CPUState* cpu) {
    const uint32_t ra = cpu->gpr[31];
    const bool listed = s_sites.has(ra);
    // A site in both lists counts as listed: the extra switch does not stop it, and its skip goes
    // into the plain totals.
    const bool extra = !listed && s_extra_sites.has(ra);
    if (!s_horizon || !cdrom_load_in_progress()) return;
    if (!(s_horizon_any || listed || (extra && s_extra_horizon))) return;
    uint32_t n = cycles_to_next_event();
    // With the next event 20 cycles away and the CD-ROM interrupt 5000 away, n becomes 5000. With
    // the interrupt 40 away, n stays 20 and the range test below ends the attempt.
    if (n < kHorizonMin) {
        const uint32_t cd = cdrom_cycles_to_irq(i_mask);
        if (cd >= kHorizonMin && cd <= 0xFFFFFFFEu) n = cd;
    }
    // Both limits are inclusive, and the "no event" answer 0xFFFFFFFF also falls out here.
    if (n < kHorizonMin || n > kHorizonMax) return;
    psx_advance_cycles(n);
    if (extra) {
        ++s_stats.extra_horizon_hits;
        s_stats.extra_horizon_cycles += n;
    } else {
        ++s_stats.horizon_hits;
        s_stats.horizon_cycles += n;
    }
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t entry, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer_ptr_addr, uint32_t previous_addr) {
    // The entry is stored before the interpreter is told, so that it finds the new value.
    g_psx_vsync_query_entry = entry;
    psx_interp_edge_hooks_changed();
    s_config = Config{counter_addr, gpustat_ptr_addr, timer_ptr_addr, previous_addr};
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    // The zero test keeps a jump to address 0 from matching when no routine is configured.
    if (g_psx_vsync_query_entry == 0 || pc != g_psx_vsync_query_entry) return 0;
    return psx_vsync_query_hle_enter(cpu, pc, s_config.counter, s_config.gpustat_ptr, s_config.timer_ptr,
                                     s_config.previous);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t o, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer_ptr_addr, uint32_t previous_addr) {
    // Takes the routine and data addresses as arguments, so it works without a configured entry.
    // Each refusal returns 0 before the time skip and the replay, leaving the guest routine to be
    // run normally.
    ++s_stats.calls;
    if (!s_enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
        ++s_stats.fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_stats.fallback_diagnostic;
        return 0;
    }
    // The replay charges its two register reads at fixed hardware addresses, which is right only
    // if the game's pointers hold exactly those.
    if (cpu->read_word(gpustat_ptr_addr) != kGpuStat || cpu->read_word(timer_ptr_addr) != kTimer1Count) {
        ++s_stats.fallback_layout;
        return 0;
    }
    ++s_stats.handled;
    // Must come before the replay: register 31 still identifies the caller here.
    event_horizon(cpu);

    uint32_t* const r = cpu->gpr;
    // The routine's path for a0 = -1, instruction by instruction.
    psx_icache_fetch(cpu, o);
    step(cpu, bit(2));
    r[2] = load(cpu, gpustat_ptr_addr, 2, bit(2));  // o+4
    step(cpu, bit(3));                              // o+8
    r[3] = load(cpu, timer_ptr_addr, 3, bit(3));    // o+12
    // Fetches are made once per 16 bytes, which is four instructions and one instruction-cache
    // line.
    psx_icache_fetch(cpu, o + 16);
    step(cpu, bit(29));
    r[29] -= 32;
    step(cpu, bit(29) | bit(31));  // o+20
    store(cpu, o + 20, r[29] + 24, r[31]);
    step(cpu, bit(17) | bit(29));  // o+24
    store(cpu, o + 24, r[29] + 20, r[17]);
    step(cpu, bit(16) | bit(29));  // o+28
    store(cpu, o + 28, r[29] + 16, r[16]);
    psx_icache_fetch(cpu, o + 32);
    // This read and the next are charged for time only, and 0 stands in for their values. Neither
    // reaches the caller: r16 is reloaded from the stack and r2 is overwritten by the counter.
    psx_cyc_load_word_timing_only(cpu, kGpuStat, 16, bit(2));
    r[16] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1Count, 2, bit(3));  // o+36
    r[2] = 0;
    step(cpu, bit(3));                               // o+40
    r[3] = load(cpu, previous_addr, 3, bit(3));      // o+44
    psx_icache_fetch(cpu, o + 48);
    step(cpu, 0);
    step(cpu, bit(2) | bit(3));  // o+52
    r[2] = r[2] - r[3];
    step(cpu, bit(4));  // o+56
    step(cpu, bit(2) | bit(17));  // o+60
    r[17] = r[2] & 0xFFFFu;
    psx_check_interrupts_at(cpu, o + 64);
    psx_icache_fetch(cpu, o + 64);
    step(cpu, bit(2));
    r[2] = load(cpu, counter_addr, 2, bit(2));  // o+68
    step(cpu, 0);                               // o+72
    step(cpu, 0);                               // o+76
    // The branch at o+72 and its delay slot at o+76 are done, so the check names the branch target
    // as the next instruction.
    psx_check_interrupts_at(cpu, o + 304);
    psx_icache_fetch(cpu, o + 304);
    // Read back from guest memory rather than kept in host variables, so the loads are charged and
    // see what the stack holds now.
    r[31] = load(cpu, r[29] + 24, 31, bit(29));
    r[17] = load(cpu, r[29] + 20, 17, bit(29));
    r[16] = load(cpu, r[29] + 16, 16, bit(29));
    step(cpu, bit(29));  // o+316
    r[29] += 32;
    psx_icache_fetch(cpu, o + 320);
    step(cpu, bit(31));
    step(cpu, 0);  // o+324
    r[0] = 0;
    psx_check_interrupts_at(cpu, r[31]);
    cpu->pc = r[31];
    return 1;
}

void psx_vsync_query_hle_reset(void) {
    // Clearing goes through the configure call so that the interpreter also learns that the entry
    // is gone.
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    s_enabled = s_horizon = s_extra_horizon = 1;
    s_horizon_any = 0;
    s_sites = Sites{};
    s_extra_sites = Sites{};
    s_stats = PsxVsyncQueryStats{};
}

void psx_vsync_query_hle_set_enabled(int flag) { s_enabled = flag ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int flag) { s_horizon = flag ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { s_extra_horizon = flag ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int flag) { s_horizon_any = flag ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_sites.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_extra_sites.add(ra); }

void psx_vsync_query_hle_stats(PsxVsyncQueryStats* out) {
    if (!out) return;
    *out = s_stats;
    // The site counts live in the lists, so they are filled in after the copy.
    out->horizon_sites = s_sites.count;
    out->extra_horizon_sites = s_extra_sites.count;
}

// Writes the members without enclosing braces, which the caller supplies. Returns the length of
// the full text, so a result of at least `size` means it was cut; a null buffer only measures.
int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    return std::snprintf(
        buffer, buffer ? size : 0,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon, s_extra_horizon, s_horizon_any, static_cast<unsigned long long>(s_stats.calls),
        static_cast<unsigned long long>(s_stats.handled), static_cast<unsigned long long>(s_stats.fallback_mode),
        static_cast<unsigned long long>(s_stats.fallback_diagnostic),
        static_cast<unsigned long long>(s_stats.fallback_layout), s_sites.count,
        static_cast<unsigned long long>(s_stats.horizon_hits), static_cast<unsigned long long>(s_stats.horizon_cycles),
        s_extra_sites.count, static_cast<unsigned long long>(s_stats.extra_horizon_hits),
        static_cast<unsigned long long>(s_stats.extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* out_hits, uint64_t* out_cycles) {
    if (out_hits) *out_hits = s_stats.horizon_hits + s_stats.extra_horizon_hits;
    if (out_cycles) *out_cycles = s_stats.horizon_cycles + s_stats.extra_horizon_cycles;
}

}  // extern "C"
