// Root counters 0..2 at 0x1F801100..0x1F80112F.
//
// Each counter is kept in closed form: the device service hands it a number of
// elapsed guest cycles, the counter turns them into ticks of its clock source
// and jumps from one event (target, 0xFFFF) to the next.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Interrupts raised per counter since start-up.
extern uint64_t g_timer_irq_fired[3];

// Clears the three counters; selects the reference timer models.
void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
// Guest cycles until the next interrupt of a counter whose line `imask`
// enables; 0xFFFFFFFF when none is coming.
uint32_t timers_cycles_to_irq(uint32_t imask);
void timer_fire_irq(uint32_t index);
// The vertical-blank edge: timer 1 in sync mode 1 or 2 starts again from 0,
// in mode 3 it runs free from now on.
void timers_vblank_edge(void);
// Per-frame stepping path kept for callers outside this program.
void timers_tick(uint32_t cycles);

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t accumulators[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t accumulators[3]);
// Whether stored counter values are ones the counters can hold: modes within
// bits 0-12 (bit 13 too in sync mode 3 of timers 0 and 1: the counter still
// waits for its first blank), toggle states 0 or 1, and leftover cycles below the divider of
// the counter's source. Names the first field out of range (snapshot
// refusal) and returns 0.
int timers_snapshot_values_ok(const uint32_t modes[3], const uint32_t toggles[3], const uint32_t accumulators[3]);
void timers_get_debug(uint32_t index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* irq_count);

// Reference timer models (PSX_TIMER1_MODEL, PSX_TIMER2_MODEL) for
// input-route comparison runs; timer 1's is clocked by the raster clock.
int timers_source_active(void);
int timers_source_raster_enabled(void);
int timers_source_hblank_counter_read(uint32_t addr);
void timers_source_raster_event(uint32_t tag, uint64_t cycle, uint32_t type, uint32_t vblank);
void timers_source_raster_finish(uint64_t cycle);
// The models' 60-byte section.
uint32_t timers_source_wire_bytes(void);
void timers_source_wire_write(uint8_t* buf);
int timers_source_wire_validate(const uint8_t* buf, size_t size);
int timers_source_wire_read(const uint8_t* buf, size_t size);
// Negative control: "timer2_counter" flips bit 0 of the timer 2 model.
int timers_source_perturb(const char* name);

}  // extern "C"
