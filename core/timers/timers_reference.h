// Reference timer 1 and timer 2 models (input-route comparison runs); the
// root counters hand them the accesses and cycles of the counters they own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psx_timer_ref {

constexpr size_t kWireBytes = 60;

// Reads PSX_TIMER1_MODEL and PSX_TIMER2_MODEL (refusing bad sets, status 4)
// and prints the selection lines.
void select();
void reset();
void force_for_tests(bool t1, bool t2);
bool t1_on();
bool t2_on();

// Register accesses; false when the access is the native counters' own.
bool read(uint32_t idx, uint32_t field, uint32_t* out);
bool write(uint32_t idx, uint32_t field, uint32_t value);

void t2_advance(uint32_t n);
uint32_t t2_cycles_to_event();

// From the raster clock: type 1 a line's retrace begins, type 2 a
// vertical-blank edge with the new state; finish brings timer 1 to `cycle`.
void raster_event(uint64_t cycle, uint32_t type, uint32_t vblank);
void raster_finish(uint64_t cycle);

// The snapshot view of counter 1 or 2 under its model.
void report(uint32_t idx, uint16_t* counter, uint32_t* mode, uint16_t* target, uint32_t* toggle, uint32_t* acc);
bool hblank_counter_read(uint32_t addr);

void wire_write(uint8_t* out);
// Checks (naming the first bad field) and, with `apply`, takes the bytes.
bool wire_read(const uint8_t* in, size_t size, bool apply);
bool perturb(const char* name);

}  // namespace psx_timer_ref
