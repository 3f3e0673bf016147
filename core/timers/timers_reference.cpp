// Reference timer 1 and timer 2 models for input-route comparison runs:
// the root counter behaviour of another emulator core ("octoshock-2.2.2").
// Timer 1 is clocked by the raster comparison clock (its line and
// vertical-blank events); timer 2 runs on its own event deadline, which the
// guest clock must land on exactly. Every case the models do not cover ends
// the run with status 4.
#include "core/timers/timers_reference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/env_switch.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "core/timers/timers.h"

namespace psx_timer_ref {
namespace {

// Timer 1 as settled up to `last_cycle`; t1_finish moves both on together. A fresh model is
// stopped (state 0) and inside a blank (`last_vblank` 1) until a mode write or a raster event says
// otherwise.
struct T1 {
    uint32_t mode = 0, counter = 0, target = 0;
    int32_t state = 0;  // -1 waiting for the first vertical blank, 0 stopped, 1 counting
    uint32_t last_vblank = 1;
    uint64_t last_cycle = 0;
};

// `pending` holds cycles handed over but not yet run, and `next` is the deadline counted from the
// same last flush, so between calls `pending` stays below `next`. `phase` is the 0..7 remainder of
// the divide-by-8 source, `irq_done` the one-shot latch, and `armed` is set by the first mode
// write; nothing counts before it.
struct T2 {
    uint32_t counter = 0, mode = 0, target = 0, phase = 0, irq_done = 0, armed = 0, pending = 0, next = 1024;
};

bool s_t1_on = false, s_t2_on = false;
T1 s_t1;
T2 s_t2;

[[noreturn]] void tref_fail(const char* line) { psx_env_refuse(line, 4); }

constexpr uint32_t kReached = 1u << 11, kWrapped = 1u << 12;

// Timer 1: `k` ticks with the target rules.
void t1_add(uint64_t k) {
    T1& t = s_t1;
    if (!k) return;
    uint64_t dist = (uint64_t(t.target) - t.counter) & 0xFFFFu;
    const bool at_target_reset = t.counter == t.target && (t.mode & 8u);
    if (dist == 0) dist = 0x10000u;
    const uint64_t sum = uint64_t(t.counter) + k;
    if (at_target_reset || k >= dist) {
        t.mode |= kReached;
        if (t.mode & 8u) {
            t.counter = t.target ? uint32_t(sum % t.target) : 0u;
            return;
        }
    }
    if (sum > 0xFFFFu) t.mode |= kWrapped;
    t.counter = uint32_t(sum & 0xFFFFu);
}

// t1_add takes a counter standing on its target as a full lap away, so a match made by a register
// write has to be flagged here.
void t1_after_write() {
    T1& t = s_t1;
    if (t.counter == t.target) {
        t.mode |= kReached;
        if (t.mode & 8u) t.counter = 0;
    }
}

void t1_finish(uint64_t cycle) {
    T1& t = s_t1;
    // Raster events must arrive in cycle order; an interval that runs backwards or exceeds 32 bits
    // ends the run.
    if (cycle < t.last_cycle || cycle - t.last_cycle > 0xFFFFFFFFull)
        tref_fail("[timer1-source-clock] invalid ordered clock interval");
    const uint64_t elapsed = cycle - t.last_cycle;
    // Moved on even when nothing is counted, or the time spent stopped would be added once the
    // counter runs again. With source bit 8 set the ticks come from raster_event's line events
    // instead.
    t.last_cycle = cycle;
    if ((t.mode & 0x100u) || t.state <= 0) return;
    t1_add(elapsed);
}

// Timer 2 over `c` cycles on a copy; returns whether it asks for an interrupt.
bool t2_run(T2& t, uint32_t c) {
    if ((t.mode & 0x100u) || !t.armed) return false;
    const uint32_t old_phase = t.phase;
    // The phase moves on even while the sync bit holds the count. Phase 5 and 12 cycles at
    // divide-by-8 give 17 / 8 = 2 ticks and leave phase 1.
    t.phase = (t.phase + c) & 7u;
    if (t.mode & 1u) return false;
    const uint64_t ticks = (t.mode & 0x200u) ? (uint64_t(c) + old_phase) / 8 : c;
    const bool repeat = (t.mode & 0x40u) != 0;
    if (repeat && ticks > 0 && !((t.mode & 8u) && t.counter == t.target)) t.irq_done = 0;
    bool irq = false;
    auto overflow_rule = [&] {
        if (t.mode & 0x20u) {
            if (!t.irq_done || repeat) irq = true;
            t.irq_done = 1;
        }
    };
    int64_t dist = int64_t(t.target) - int64_t(t.counter);
    // A counter at or above its target has to wrap first: counter 10, target 4 is 65530 ticks
    // away.
    if (dist <= 0) dist += 0x10000;
    bool reached = false;
    if (ticks >= uint64_t(dist)) {
        bool overflow = false;
        if (t.mode & 8u) {
            const bool was_equal = t.counter == t.target;
            t.counter = t.target ? uint32_t((t.counter + ticks) % t.target) : 0u;
            if (was_equal) return false;
        } else {
            const uint64_t sum = t.counter + ticks;
            t.counter = uint32_t(sum & 0xFFFFu);
            overflow = sum > 0xFFFFu;
        }
        t.mode |= kReached | (overflow ? kWrapped : 0u);
        reached = true;
        // Reaching the target and wrapping in one run gives at most one request: with bit 4 set
        // the target decides and bit 5 is not looked at.
        if (overflow && !(t.mode & 0x10u)) {
            overflow_rule();
        } else if (t.mode & 0x10u) {
            if (!t.irq_done || repeat) irq = true;
            t.irq_done = 1;
        }
    } else if ((t.mode & 8u) && t.counter == t.target) {
        t.counter = t.target ? uint32_t((t.counter + ticks) % t.target) : 0u;
        return false;
    } else {
        const uint64_t sum = t.counter + ticks;
        t.counter = uint32_t(sum & 0xFFFFu);
        if (sum >= 0x10000u) {
            t.mode |= kWrapped;
            overflow_rule();
        }
    }
    // Repeat mode ignores the latch within a run, but a later target write that meets the counter
    // tests it, so it is released here.
    if (repeat && (!(t.mode & 0x20u) || reached)) t.irq_done = 0;
    return irq;
}

// Sets the cycles from now to the next point where t2_run could ask for an interrupt, so it needs
// settled state with nothing pending.
void t2_plan(T2& t) {
    // Reset at target with only the wrap interrupt on: the step off the target takes t2_run's
    // early return, so it gets a deadline of its own and the plan is made again from the new
    // count.
    if ((t.mode & 0x38u) == 0x28u && t.counter == t.target) {
        t.next = 1;
        return;
    }
    if (t.armed && !(t.mode & 1u) && (t.mode & 0x30u)) {
        const bool to_target = t.counter < t.target && ((t.mode & 0x10u) || (t.mode & 0x28u) == 0x28u);
        const uint64_t ticks = to_target ? t.target - t.counter : 0x10000u - t.counter;
        // Cycles already in the phase shorten the wait: 2 ticks at phase 3 take 16 - 3 = 13
        // cycles. The result is held to 1..1024, so a distant event is approached through several
        // flushes.
        const uint64_t cyc = (t.mode & 0x200u) ? ticks * 8 - t.phase : ticks;
        t.next = uint32_t(std::min<uint64_t>(1024, std::max<uint64_t>(1, cyc)));
        return;
    }
    t.next = 1024;
}

// Goes round timer_fire_irq, so the mode's toggle and request bits stay as they are, while the
// count and the ring entry (24 + 2) match that function's for timer 2.
void t2_raise() {
    ++g_timer_irq_fired[2];
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    event_ring_record_aux(10, 26, s_t2.counter);
}

// Brings timer 2 up to the present. `pending` is cleared together with the new plan because `next`
// counts from this moment.
void t2_flush() {
    if (s_t2.pending && t2_run(s_t2, s_t2.pending)) t2_raise();
    s_t2.pending = 0;
    t2_plan(s_t2);
}

// timers_write returns early when a model takes the write, so its own reset of the clock's
// deadline is not reached.
void deadlines_afresh() {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
}

uint32_t mode_read(uint32_t& mode, uint32_t counter, uint32_t target) {
    const uint32_t v = mode;
    mode &= ~(kReached | kWrapped);
    // Reading clears both flags, but bit 11 survives while the counter still stands on its target.
    if (counter == target) mode |= v & kReached;
    return v;
}

}  // namespace

void select() {
    s_t1_on = s_t2_on = false;
    if (psx_env_set("PSX_TIMER1_MODEL")) {
        if (!psx_env_is("PSX_TIMER1_MODEL", "octoshock-2.2.2") ||
            !psx_env_is("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster") ||
            !psx_env_set("PSX_INPUT_ROUTE_FILE"))
            tref_fail("[timer1-source-clock] requires named model, file route and NTSC raster clock");
        s_t1_on = true;
    }
    if (psx_env_set("PSX_TIMER2_MODEL")) {
        // Timer 2's model runs only along with timer 1's; force_for_tests keeps the same rule.
        if (!s_t1_on || !psx_env_is("PSX_TIMER2_MODEL", "octoshock-2.2.2"))
            tref_fail("[timer2-source-clock] requires named model and source timer1 profile");
        s_t2_on = true;
    }
    reset();
    if (s_t1_on)
        std::fprintf(stderr,
                     "[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore "
                     "unsupported; timer2 has a separate option\n");
    if (s_t2_on)
        std::fprintf(stderr,
                     "[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore "
                     "unsupported\n");
}

void reset() {
    s_t1 = T1{};
    // Starts the interval at the present cycle, so the first raster event does not count all the
    // time before the reset.
    s_t1.last_cycle = psx_get_cycle_count();
    s_t2 = T2{};
}

void force_for_tests(bool t1, bool t2) {
    s_t1_on = t1;
    s_t2_on = t1 && t2;
    reset();
}

bool t1_on() { return s_t1_on; }
bool t2_on() { return s_t2_on; }

bool read(uint32_t idx, uint32_t field, uint32_t* out) {
    if (idx == 1 && s_t1_on) {
        // Timer 1 is not advanced here: the value is the one settled by the last raster_event or
        // raster_finish.
        T1& t = s_t1;
        *out = field == 0 ? t.counter : field == 4 ? mode_read(t.mode, t.counter, t.target) : field == 8 ? t.target : 0;
        return true;
    }
    // Reached by timer 0 reads as well; the flush can raise timer 2's interrupt.
    if (s_t2_on) t2_flush();
    if (idx == 2 && s_t2_on) {
        T2& t = s_t2;
        *out = field == 0 ? t.counter : field == 4 ? mode_read(t.mode, t.counter, t.target) : field == 8 ? t.target : 0;
        return true;
    }
    return false;
}

bool write(uint32_t idx, uint32_t field, uint32_t value) {
    if (idx == 1 && s_t1_on) {
        T1& t = s_t1;
        char line[96];
        // The timer 1 model has no interrupt path, and timers_cycles_to_irq skips it, so bits 4
        // and 5 are refused.
        if ((field == 4 && (value & 0x30u)) || (field != 0 && field != 4 && field != 8)) {
            std::snprintf(line, sizeof line, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported", value & 0xFFFFu);
            tref_fail(line);
        }
        if (field == 0) t.counter = value & 0xFFFFu;
        if (field == 8) t.target = value & 0xFFFFu;
        if (field == 4) {
            // Bits 11 and 12 outlive a mode write; only a mode read clears them.
            t.mode = (value & 0x3CFu) | (t.mode & (kReached | kWrapped));
            t.counter = 0;
            if (value & 1u) {
                switch ((value >> 1) & 3u) {
                // The current blank level picks the starting state: mode 0 runs outside the blank,
                // mode 2 inside it, mode 3 waits.
                case 0: t.state = t.last_vblank ? 0 : 1; break;
                case 1: t.state = 1; break;
                case 2: t.state = int32_t(t.last_vblank); break;
                default: t.state = -1; break;
                }
            } else {
                t.state = 1;
            }
        }
        t1_after_write();
        deadlines_afresh();
        return true;
    }
    if (!s_t2_on) return false;
    // Cycles already pending must run under the old registers before the write changes them. A
    // timer 0 write settles them too, then returns false so that timers_write stores it.
    t2_flush();
    deadlines_afresh();
    if (idx == 0 && field == 4 && (value & 0x30u))
        tref_fail("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile");
    if (idx != 2) return false;
    T2& t = s_t2;
    bool check = false;
    switch (field) {
    case 0:
        t.counter = value & 0xFFFFu;
        t.irq_done = 0;
        check = true;
        break;
    case 4:
        t.counter = 0;
        t.mode = (value & 0x3FFu) | (t.mode & (kReached | kWrapped));
        t.irq_done = 0;
        t.armed = 1;
        check = t.target == 0;
        break;
    case 8:
        t.target = value & 0xFFFFu;
        check = true;
        break;
    default: break;
    }
    // A write that lands on the target counts as reaching it at once: a mode write with bit 4 set
    // and target 0 raises immediately. The latch stops a later target write from raising again in
    // one-shot mode.
    if (check && t.counter == t.target) {
        t.mode |= kReached;
        if (t.mode & 8u) t.counter = 0;
        if ((t.mode & 0x10u) && !t.irq_done) {
            t.irq_done = 1;
            t2_raise();
        }
    }
    t2_plan(t);
    return true;
}

void t2_advance(uint32_t n) {
    T2& t = s_t2;
    // With `next` 1024 and 1000 pending, 24 more cycles flush exactly on the deadline and 25 end
    // the run. timers_cycles_to_irq therefore reports this deadline whatever the interrupt mask.
    if (uint64_t(t.pending) + n > t.next) tref_fail("[timer2-source-clock] scheduler crossed timer deadline");
    t.pending += n;
    if (t.pending == t.next) t2_flush();
}

uint32_t t2_cycles_to_event() { return s_t2.next > s_t2.pending ? s_t2.next - s_t2.pending : 0; }

void raster_event(uint64_t cycle, uint32_t type, uint32_t vblank) {
    if (!s_t1_on) return;
    // Cycles up to the event belong to the old state, so they are counted before the event changes
    // it.
    t1_finish(cycle);
    T1& t = s_t1;
    if (type == 1) {
        if ((t.mode & 0x100u) && t.state > 0) t1_add(1);
        return;
    }
    if (type != 2) return;
    const uint32_t v = vblank ? 1u : 0u, w = t.last_vblank;
    if (t.mode & 1u) {
        const uint32_t sm = (t.mode >> 1) & 3u;
        if (sm == 1 || sm == 2) {
            // Modes 1 and 2 reset on the fall of the blank level (1 to 0), unlike
            // timers_vblank_edge, which resets at the blank's start.
            if (w == 1 && v == 0) {
                t.counter = 0;
                if (t.target == 0) t.mode |= kReached;
            }
            t.state = sm == 2 ? int32_t(v) : 1;
        } else if (sm == 0) {
            t.state = v ? 0 : 1;
        } else {
            // Mode 3 needs two events: a blank moves the state from -1 to 0, and the end of that
            // blank moves it to 1.
            if (t.state == -1 && v == 1) t.state = 0;
            else if (t.state == 0 && w == 1 && v == 0) t.state = 1;
        }
    }
    t.last_vblank = v;
}

void raster_finish(uint64_t cycle) {
    if (s_t1_on) t1_finish(cycle);
}

void report(uint32_t idx, uint16_t* counter, uint32_t* mode, uint16_t* target, uint32_t* toggle, uint32_t* acc) {
    if (idx == 1 && s_t1_on) {
        *counter = uint16_t(s_t1.counter);
        *mode = s_t1.mode;
        *target = uint16_t(s_t1.target);
        *toggle = 0;
        *acc = 0;
    } else if (idx == 2 && s_t2_on) {
        // Runs the pending cycles on a copy, so taking a snapshot neither raises an interrupt nor
        // moves the deadline.
        T2 copy = s_t2;
        if (copy.pending) t2_run(copy, copy.pending);
        *counter = uint16_t(copy.counter);
        *mode = copy.mode;
        *target = uint16_t(copy.target);
        *toggle = 0;
        *acc = copy.phase;
    }
}

bool hblank_counter_read(uint32_t addr) { return s_t1_on && addr == 0x1F801110u && (s_t1.mode & 0x100u) && s_t1.state > 0; }

// Timer 1 fills bytes 0..27 and timer 2's eight words bytes 28..59. Pending cycles are stored
// unsettled, so a restore goes on towards the same deadline.
void wire_write(uint8_t* b) {
    psx_le::put32(b + 0, s_t1.mode);
    psx_le::put32(b + 4, s_t1.counter);
    psx_le::put32(b + 8, s_t1.target);
    psx_le::put32(b + 12, uint32_t(s_t1.state));
    psx_le::put32(b + 16, s_t1.last_vblank);
    psx_le::put64(b + 20, s_t1.last_cycle);
    const uint32_t t2[8] = {s_t2.counter, s_t2.mode, s_t2.target, s_t2.phase,
                            s_t2.irq_done, s_t2.armed, s_t2.pending, s_t2.next};
    for (int i = 0; i < 8; ++i) psx_le::put32(b + 28 + 4 * i, t2[i]);
}

// Everything is decoded into locals and checked before the models are assigned, so a refused
// section changes nothing. Which models are switched on is not part of it.
bool wire_read(const uint8_t* b, size_t size, bool apply) {
    if (!b || size != kWireBytes) return psx_snapshot_bad_field("length %zu", size) != 0;
    T1 a;
    a.mode = psx_le::get32(b + 0);
    a.counter = psx_le::get32(b + 4);
    a.target = psx_le::get32(b + 8);
    a.state = int32_t(psx_le::get32(b + 12));
    a.last_vblank = psx_le::get32(b + 16);
    a.last_cycle = psx_le::get64(b + 20);
    T2 c;
    uint32_t* t2[8] = {&c.counter, &c.mode, &c.target, &c.phase, &c.irq_done, &c.armed, &c.pending, &c.next};
    for (int i = 0; i < 8; ++i) *t2[i] = psx_le::get32(b + 28 + 4 * i);
    // The masks are the bits write() can store plus flags 11 and 12; timer 1's leaves out bits 4
    // and 5.
    if (a.mode & ~0x1BCFu) return psx_snapshot_bad_field("timer1 model mode") != 0;
    if (a.counter > 0xFFFFu || a.target > 0xFFFFu) return psx_snapshot_bad_field("timer1 model counter") != 0;
    if (a.state < -1 || a.state > 1 || a.last_vblank > 1) return psx_snapshot_bad_field("timer1 model state") != 0;
    if (c.counter > 0xFFFFu || c.target > 0xFFFFu || (c.mode & ~0x1BFFu))
        return psx_snapshot_bad_field("timer2 model counter") != 0;
    if (c.phase > 7 || c.irq_done > 1 || c.armed > 1) return psx_snapshot_bad_field("timer2 model flags") != 0;
    // Equality is refused too, since t2_advance flushes as soon as `pending` meets `next`.
    if (c.next < 1 || c.next > 1024 || c.pending >= c.next) return psx_snapshot_bad_field("timer2 model event") != 0;
    if (apply) {
        s_t1 = a;
        s_t2 = c;
        deadlines_afresh();
    }
    return true;
}

bool perturb(const char* name) {
    if (!name || std::strcmp(name, "timer2_counter") != 0) return false;
    s_t2.counter ^= 1u;
    return true;
}

}  // namespace psx_timer_ref
