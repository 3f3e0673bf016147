// Root counters. Mode bits: 0 sync enable, 1-2 sync mode, 3 reset at target,
// 4 IRQ at target, 5 IRQ at 0xFFFF, 6 repeat, 7 toggle, 8-9 clock source,
// 10 interrupt request (active low), 11 target reached, 12 0xFFFF reached;
// bit 13 is kept inside only (never read back): a counter in sync mode 3
// still waiting for its first blank.
// Timer 2's sync modes 0 and 3 stop it where it stands (1 and 2 let it run,
// as without sync). Timers 0 and 1 follow the horizontal and the vertical
// blank: sync mode 0 pauses the counter during the blank, 1 resets it at the
// blank's start, 2 resets it there and pauses it outside the blank, 3 holds
// it until the first blank starts and lets it run free from then on.
#include "core/timers/timers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/diag/device_rings.h"
#include "core/irq/vblank.h"
#include "core/snapshot_refusal.h"
#include "core/timers/timers_reference.h"
#include "gpu/gpu_device.h"

namespace {

struct Counter {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;  // toggle-mode output state, 0/1
    uint32_t acc;     // guest cycles not yet turned into ticks
};

Counter s_t[3];
constexpr uint32_t kLine[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

constexpr uint32_t kResetAtTarget = 1u << 3, kIrqTarget = 1u << 4, kIrqWrap = 1u << 5,
                   kRepeat = 1u << 6, kToggle = 1u << 7, kIrqLow = 1u << 10, kReachedTarget = 1u << 11,
                   kReachedWrap = 1u << 12, kAwaitBlank = 1u << 13;

// Timer 2 with sync on in mode 0 or 3 holds its count until the mode is
// written again.
bool stopped(uint32_t i) {
    const uint32_t m = s_t[i].mode;
    if (i != 2 || !(m & 1u)) return false;
    const uint32_t sync = (m >> 1) & 3u;
    return sync == 0 || sync == 3;
}

// Timer 1's vertical-blank sync mode when one is on and modelled (0 or 2),
// else -1.
int t1_blank_sync() {
    const uint32_t m = s_t[1].mode;
    if (!(m & 1u)) return -1;
    const int sync = int((m >> 1) & 3u);
    return sync == 0 || sync == 2 ? sync : -1;
}

// Of the next `n` cycles, those timer 1 counts: outside the vertical blank
// in sync mode 0, inside it in mode 2, none while mode 3 waits for the blank.
// The blank is the first part of the frame after the vertical-blank edge; a
// device step never crosses the edge.
uint32_t t1_counted(uint32_t n) {
    if (s_t[1].mode & kAwaitBlank) return 0;
    const int sync = t1_blank_sync();
    if (sync < 0) return n;
    const uint64_t start = interrupts_get_cycles_since_vblank(), end = start + n;
    const uint64_t blank = gpu_vblank_blank_cycles();
    const uint32_t in_blank = start < blank ? uint32_t(std::min(end, blank) - start) : 0;
    return sync == 0 ? n - in_blank : in_blank;
}

// Timer 1's cycles to its interrupt, `free_run` when it counts on, under its
// sync mode: later by a pause still ahead in mode 0; in modes 1 and 2 never
// past the vertical-blank edge, which starts it again from 0 (the clock plans
// afresh there), and in mode 2 not before that edge once the blank is over.
uint64_t t1_cycles_to_irq(uint64_t free_run) {
    const uint32_t m = s_t[1].mode;
    if (!(m & 1u)) return free_run;
    const uint32_t sync = (m >> 1) & 3u;
    if (sync == 3) return m & kAwaitBlank ? free_run + interrupts_cycles_to_vblank() : free_run;
    const uint64_t since = interrupts_get_cycles_since_vblank(), blank = gpu_vblank_blank_cycles();
    if (sync == 0) return free_run + (since < blank ? blank - since : 0);
    const uint64_t edge = interrupts_cycles_to_vblank();
    return sync == 2 && since >= blank ? edge : std::min(free_run, edge);
}

// Guest cycles per tick of the counter's current source.
uint32_t divider(uint32_t i) {
    const uint32_t m = s_t[i].mode;
    if (i == 0 && (m & 0x100u)) return 5;
    if (i == 1 && (m & 0x100u)) return std::max<uint32_t>(1, g_psx_hblank_cycles);
    if (i == 2 && (m & 0x200u)) return 8;
    return 1;
}

// A counter reset at its target counts up to the target and shows it for a
// tick before it starts again from 0: target + 1 ticks a lap. Target 0 is
// kept as a full lap of 10000h ticks (it reaches the target when it wraps
// round to 0), not as a counter stuck at 0 that hits its target every tick.
bool restarts_next(const Counter& c) {
    return (c.mode & kResetAtTarget) && c.target && c.counter == c.target;
}

// Ticks to the target; a counter already at its target is a full wrap away,
// or target + 1 ticks when it starts again from 0 at its next tick.
uint32_t distance_to_target(const Counter& c) {
    if (restarts_next(c)) return uint32_t(c.target) + 1u;
    const uint32_t d = (uint32_t(c.target) - c.counter) & 0xFFFFu;
    return d ? d : 0x10000u;
}

// Ticks until the counter reads FFFFh, where bit 12 and the interrupt of
// bit 5 come (it wraps to 0 at the tick after); a counter at FFFFh is a full
// lap away.
uint32_t distance_to_max(const Counter& c) { return c.counter == 0xFFFFu ? 0x10000u : 0xFFFFu - c.counter; }

// Adds `ticks` in closed form: one iteration per target or wrap event.
void count(uint32_t i, uint64_t ticks) {
    Counter& c = s_t[i];
    while (ticks) {
        if (restarts_next(c)) {
            c.counter = 0;
            --ticks;
            if (!ticks || (c.mode & (kIrqTarget | kIrqWrap))) continue;
            // Nothing can fire any more: whole laps only repeat the flags.
            const uint32_t lap = uint32_t(c.target) + 1u;
            if (ticks >= lap) {
                c.mode |= kReachedTarget | (c.target == 0xFFFFu ? kReachedWrap : 0u);
                ticks %= lap;
            }
            continue;
        }
        const uint32_t to_target = distance_to_target(c), to_max = distance_to_max(c);
        const uint32_t step = uint32_t(std::min<uint64_t>(ticks, std::min(to_target, to_max)));
        c.counter = uint16_t(c.counter + step);
        // A target of FFFFh meets both at the same tick: one interrupt.
        bool fire = false;
        if (step == to_target) {
            c.mode |= kReachedTarget;
            fire = (c.mode & kIrqTarget) != 0;
        }
        if (step == to_max) {
            c.mode |= kReachedWrap;
            fire = fire || (c.mode & kIrqWrap);
        }
        if (fire) timer_fire_irq(i);
        ticks -= step;
        if (!ticks || (c.mode & (kIrqTarget | kIrqWrap))) continue;
        // Nothing can fire any more: whole laps only repeat flags already set
        // (a counter reset at a target other than 0 is cut at its next tick).
        if ((!(c.mode & kResetAtTarget) || !c.target) && ticks >= 0x10000u) {
            c.mode |= kReachedTarget | kReachedWrap;
            ticks %= 0x10000u;
        }
    }
}

void advance_one(uint32_t i, uint32_t n) {
    if (stopped(i)) return;
    const uint32_t div = divider(i);
    if (div == 1) {
        count(i, n);
        return;
    }
    const uint64_t total = uint64_t(n) + s_t[i].acc;
    s_t[i].acc = uint32_t(total % div);
    count(i, total / div);
}

// Lines start at the vertical-blank edge; the horizontal blank closes each
// one: the part of the 3,413-clock line outside the standard display range
// 260h..C60h, 853 clocks (536 guest cycles of an NTSC line).
struct Line {
    uint32_t cycles = std::max<uint32_t>(2, g_psx_hblank_cycles);
    uint32_t active = cycles - std::clamp<uint32_t>(uint32_t(uint64_t(cycles) * 853 / 3413), 1, cycles - 1);
    // Whether `pos` cycles after the edge stand in a blank; into `to_edge`
    // the cycles from there to the blank's next start or end.
    bool in_blank(uint64_t pos, uint32_t* to_edge) const {
        const uint32_t phase = uint32_t(pos % cycles);
        const bool blank = phase >= active;
        *to_edge = (blank ? cycles : active) - phase;
        return blank;
    }
};

// Timer 0's horizontal-blank sync mode, -1 without sync.
int t0_line_sync() {
    const uint32_t m = s_t[0].mode;
    return m & 1u ? int((m >> 1) & 3u) : -1;
}

// Whether timer 0 counts in the part of the line it stands in.
bool t0_counts(int sync, bool in_blank) {
    switch (sync) {
        case 0: return !in_blank;
        case 2: return in_blank;
        case 3: return !(s_t[0].mode & kAwaitBlank);
        default: return true;
    }
}

// Timer 0 under its horizontal-blank sync: the step cut at every start and
// end of a blank it crosses; a blank's start resets the counter in modes 1
// and 2 and ends mode 3's wait.
void t0_advance_synced(int sync, uint32_t n) {
    const Line line;
    uint64_t pos = interrupts_get_cycles_since_vblank();
    while (n) {
        uint32_t to_edge = 0;
        const bool in_blank = line.in_blank(pos, &to_edge);
        const uint32_t step = std::min(n, to_edge);
        if (t0_counts(sync, in_blank)) advance_one(0, step);
        n -= step;
        pos += step;
        if (step == to_edge && !in_blank) {
            if (sync == 1 || sync == 2) s_t[0].counter = 0;
            s_t[0].mode &= ~kAwaitBlank;
        }
    }
}

// Timer 0's cycles to its interrupt, `free_run` when it counts on: under
// its sync never past the next start or end of a blank (the clock plans
// afresh there), and not before it where the counter stands still.
uint64_t t0_cycles_to_irq(uint64_t free_run) {
    const int sync = t0_line_sync();
    if (sync < 0) return free_run;
    uint32_t to_edge = 0;
    const bool in_blank = Line().in_blank(interrupts_get_cycles_since_vblank(), &to_edge);
    return t0_counts(sync, in_blank) ? std::min<uint64_t>(free_run, to_edge) : to_edge;
}

bool decode(uint32_t addr, uint32_t& idx, uint32_t& field) {
    if (addr < 0x1F801100u || addr > 0x1F80112Fu) return false;
    idx = (addr - 0x1F801100u) / 16;
    field = addr & 0xFu;
    return true;
}

}  // namespace

extern "C" {

uint64_t g_timer_irq_fired[3] = {0, 0, 0};

void timers_init(void) {
    psx_timer_ref::select();
    for (auto& c : s_t) c = Counter{};
    for (auto& n : g_timer_irq_fired) n = 0;
}

uint32_t timers_read(uint32_t addr) {
    uint32_t idx, field;
    if (!decode(addr, idx, field)) return 0;
    uint32_t model_value = 0;
    if (psx_timer_ref::read(idx, field, &model_value)) return model_value;
    Counter& c = s_t[idx];
    switch (field) {
        case 0: return c.counter;
        case 4: {
            const uint32_t m = c.mode & ~kAwaitBlank;
            c.mode &= ~(kReachedTarget | kReachedWrap);
            return m;
        }
        case 8: return c.target;
        default: return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value) {
    uint32_t idx, field;
    if (!decode(addr, idx, field)) return;
    if (psx_timer_ref::write(idx, field, value)) return;
    Counter& c = s_t[idx];
    switch (field) {
        case 0: c.counter = uint16_t(value); break;
        case 4:
            c.mode = (value & 0x3FFu) | kIrqLow;
            if (idx < 2 && (value & 7u) == 7u) c.mode |= kAwaitBlank;
            c.counter = 0;
            c.toggle = 0;
            c.acc = 0;
            event_ring_record_aux(9, 0x18 + idx, c.target);
            break;
        case 8: c.target = uint16_t(value); break;
        default: return;
    }
    // The next interrupt may now be nearer than the clock's deadline.
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}

void timer_fire_irq(uint32_t i) {
    if (i > 2) return;
    Counter& c = s_t[i];
    ++g_timer_irq_fired[i];
    if (c.mode & kToggle) {
        const uint32_t was = c.toggle;
        c.toggle ^= 1u;
        if (was) {
            c.mode |= kIrqLow;
        } else {
            c.mode &= ~kIrqLow;
            psx_irq_raise(kLine[i], i);
        }
    } else {
        c.mode &= ~(kIrqLow | kToggle);
        psx_irq_raise(kLine[i], i);
        c.mode |= kIrqLow;
    }
    if (!(c.mode & kRepeat)) c.mode &= ~(kIrqTarget | kIrqWrap | kRepeat);
    event_ring_record_aux(10, 24 + i, c.counter);
}

void timers_vblank_edge(void) {
    if (psx_timer_ref::t1_on()) return;
    const uint32_t m = s_t[1].mode;
    const uint32_t sync = (m >> 1) & 3u;
    if ((m & 1u) && (sync == 1 || sync == 2)) s_t[1].counter = 0;
    s_t[1].mode &= ~kAwaitBlank;
}

void timers_advance(uint32_t cycles) {
    if (!cycles) return;
    const int t0_sync = t0_line_sync();
    if (t0_sync < 0)
        advance_one(0, cycles);
    else
        t0_advance_synced(t0_sync, cycles);
    if (!psx_timer_ref::t1_on()) advance_one(1, t1_counted(cycles));
    if (psx_timer_ref::t2_on())
        psx_timer_ref::t2_advance(cycles);
    else
        advance_one(2, cycles);
}

uint32_t timers_cycles_to_irq(uint32_t imask) {
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 3; ++i) {
        const Counter& c = s_t[i];
        if (i == 1 && psx_timer_ref::t1_on()) continue;
        if (i == 2 && psx_timer_ref::t2_on()) {
            best = std::min<uint64_t>(best, psx_timer_ref::t2_cycles_to_event());
            continue;
        }
        if (!(imask & (1u << kLine[i])) || !(c.mode & (kIrqTarget | kIrqWrap)) || stopped(i)) continue;
        uint32_t ticks = 0x10000u;
        if (c.mode & kIrqTarget) ticks = distance_to_target(c);
        if (c.mode & kIrqWrap) ticks = std::min<uint32_t>(ticks, distance_to_max(c));
        const uint64_t cyc = uint64_t(ticks) * divider(i);
        const uint64_t free_run = cyc > c.acc ? cyc - c.acc : 0;
        best = std::min<uint64_t>(best, i == 1   ? t1_cycles_to_irq(free_run)
                                        : i == 0 ? t0_cycles_to_irq(free_run)
                                                 : free_run);
    }
    return uint32_t(best);
}

void timers_tick(uint32_t cycles) {
    // Counting in closed form gives the same result as tick-by-tick steps.
    if (s_t[1].mode & 0x100u) count(1, g_psx_lines_per_frame);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t m = s_t[i].mode;
        if (stopped(i)) continue;
        if (i == 2 && (m & 0x200u))
            count(2, cycles / 8);
        else if (!(m & 0x100u) || i == 2)
            count(i, cycles);
    }
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t accumulators[3]) {
    for (int i = 0; i < 3; ++i) {
        counters[i] = s_t[i].counter;
        modes[i] = s_t[i].mode;
        targets[i] = s_t[i].target;
        toggles[i] = s_t[i].toggle;
        accumulators[i] = s_t[i].acc;
        psx_timer_ref::report(uint32_t(i), &counters[i], &modes[i], &targets[i], &toggles[i], &accumulators[i]);
    }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t accumulators[3]) {
    for (int i = 0; i < 3; ++i) {
        s_t[i].counter = counters[i];
        s_t[i].mode = modes[i];
        s_t[i].target = targets[i];
        s_t[i].toggle = toggles[i];
        s_t[i].acc = accumulators[i];
    }
}

int timers_snapshot_values_ok(const uint32_t modes[3], const uint32_t toggles[3], const uint32_t accumulators[3]) {
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t m = modes[i];
        // Bit 13 (waiting for the first blank) only in sync mode 3 of timers 0 and 1.
        if (m & ~0x3FFFu || ((m & kAwaitBlank) && (i == 2 || (m & 7u) != 7u)))
            return psx_snapshot_bad_field("timer %u mode", i);
        if (toggles[i] > 1) return psx_snapshot_bad_field("timer %u toggle", i);
        // The divider of timer 1 counting lines follows the video mode, which
        // the GPU section restores: the longer line is allowed.
        uint32_t div = 1;
        if (i == 0 && (m & 0x100u)) div = 5;
        if (i == 1 && (m & 0x100u)) div = PSX_HBLANK_CYCLES_PAL;
        if (i == 2 && (m & 0x200u)) div = 8;
        if (accumulators[i] >= div) return psx_snapshot_bad_field("timer %u leftover cycles", i);
    }
    return 1;
}

void timers_get_debug(uint32_t index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_count) {
    if (index > 2) return;
    if (counter) *counter = s_t[index].counter;
    if (target) *target = s_t[index].target;
    if (mode) *mode = s_t[index].mode;
    if (irq_count) *irq_count = g_timer_irq_fired[index];
}

int timers_source_active(void) { return psx_timer_ref::t1_on() || psx_timer_ref::t2_on() ? 1 : 0; }
int timers_source_raster_enabled(void) { return psx_timer_ref::t1_on() ? 1 : 0; }
int timers_source_hblank_counter_read(uint32_t addr) { return psx_timer_ref::hblank_counter_read(addr) ? 1 : 0; }
void timers_source_raster_event(uint32_t, uint64_t cycle, uint32_t type, uint32_t vblank) {
    psx_timer_ref::raster_event(cycle, type, vblank);
}
void timers_source_raster_finish(uint64_t cycle) { psx_timer_ref::raster_finish(cycle); }
uint32_t timers_source_wire_bytes(void) { return uint32_t(psx_timer_ref::kWireBytes); }
void timers_source_wire_write(uint8_t* buf) {
    if (buf) psx_timer_ref::wire_write(buf);
}
int timers_source_wire_validate(const uint8_t* buf, size_t size) { return psx_timer_ref::wire_read(buf, size, false) ? 1 : 0; }
int timers_source_wire_read(const uint8_t* buf, size_t size) { return psx_timer_ref::wire_read(buf, size, true) ? 1 : 0; }
int timers_source_perturb(const char* name) { return psx_timer_ref::perturb(name) ? 1 : 0; }

}  // extern "C"
