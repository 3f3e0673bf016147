// The comparison clocks of the vertical blank: a field clock and a raster
// clock that follow the NTSC video clock of another emulator core
// ("octoshock-2.2.2") so that recorded input routes replay on exactly the
// frames they were recorded on. The video clock runs at 103,896/65,536 GPU
// clocks per guest cycle (53.693182 MHz against 33.8688 MHz); a line is
// 3,412 or 3,413 GPU clocks in two segments (active part and a 200-clock
// retrace), a field 263 or 262 lines.
//
// Selected once at start-up by PSX_INPUT_ROUTE_FIELD_MODEL (with an input
// route file); PSX_GPU_STATUS_MODEL adds GPUSTAT bits 31 and 13 from the
// raster clock. Every inconsistency ends the run with status 4.
#pragma once

#include <cstddef>
#include <cstdint>

namespace psx_cmp_clock {

enum Model : uint32_t { kNone = 0, kFields = 1, kRaster = 2 };

// Raster state; also its 80-byte wire form (little-endian, in this order).
struct Raster {
    uint64_t cycle;          // guest cycle the clock has reached
    uint64_t last_rise;      // guest cycle of the last vertical-blank rise
    uint32_t fraction;       // (cycle x 103,896) mod 65,536
    uint32_t left;           // GPU clocks left in the line segment, 1..3,213
    uint32_t segment;        // 1 during horizontal retrace
    uint32_t toggle;         // line length toggle
    uint32_t line;           // scan line
    uint32_t lines;          // lines in this field, 262 or 263
    uint32_t field;          // interlace field
    uint32_t mode;           // GP1(08h) AND 0xF7
    uint32_t y1, y2;         // vertical display range
    uint32_t in_vblank;      // 0/1
    uint32_t rises;          // vertical-blank rises counted
    uint32_t display_y;      // display area start Y in VRAM
    uint32_t line_counter;   // display line counter, 0..511
    uint32_t vram_line;      // displayed VRAM line, 0..511
    uint32_t ilace_offset;   // interlace line offset, 0/1
};

constexpr uint32_t kRatioNum = 103896;  // GPU clocks per guest cycle, x 65,536
constexpr uint32_t kFirstFieldPeriod = 566122;
constexpr size_t kRasterWireBytes = 80;
constexpr size_t kSourceSnapshotBytes = 92;

// Reads the switches (refusing bad sets) and prints the selection lines.
void select();
extern Model g_model;
extern bool g_status;
inline Model model() { return g_model; }
inline bool status_model() { return g_status; }

// Field clock: the current period; the edge bookkeeping (returns the new
// period); its four saved words.
uint32_t field_period();
uint32_t field_edge(bool interlaced);
uint32_t field_current();
void field_state(uint32_t* remainder, uint32_t* carry, uint32_t* field, uint32_t* period);
void field_restore(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period);

// Raster clock.
void raster_reset(uint64_t now);
void raster_step(uint32_t n);
uint32_t raster_undelivered();
void raster_set_undelivered(uint32_t n);
void raster_take_rise();  // one undelivered rise delivered
uint64_t raster_projected();  // UINT64_MAX: none
void raster_project();
const Raster& raster();
uint32_t raster_cycles_since_rise();
uint32_t raster_to_rise();
uint32_t raster_field_period();  // projected rise - last rise, or UINT32_MAX

void raster_write_wire(uint8_t* out);
bool raster_valid(const Raster& r, char* why, size_t why_size);
bool raster_decode(const uint8_t* in, Raster* out);
void raster_install(const Raster& r);

// For tests: drop the selection and every clock back to its start values.
void reset_for_tests();
void force_model_for_tests(Model m, bool status);

}  // namespace psx_cmp_clock
