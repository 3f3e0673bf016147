/*
 * Works out when the vertical blank falls, in integer arithmetic, with two independent clocks. The
 * field clock gives one field period at a time and carries the leftover fractions into the next.
 * The raster clock walks line segments: raster_step moves the live state through segment_end and
 * leaves rises in s_undelivered until they are taken, while raster_project runs the same function
 * on a copy to find the next rise. select picks the model and seeds both clocks. Replacing the
 * raster state calls for a new projection, because the distance and period queries rely on the
 * projected cycle.
 */
#include "core/irq/comparison_clock.h"

#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "core/le_bytes.h"
#include "core/timers/timers.h"

namespace psx_cmp_clock {

// Read through the header's inline accessors: the device walk asks for the
// model several times a walk, from other files.
Model g_model = kNone;
// True only together with kRaster; both select and force_model_for_tests keep to this.
bool g_status = false;

namespace {

// Field clock.
uint32_t s_field = 0, s_period = kFirstFieldPeriod, s_remainder = 103280, s_carry = 1;

// Raster clock.
Raster s_r{};
// Rises the raster has passed and nobody has taken yet. It is kept outside Raster, so the 80-byte
// wire form does not carry it.
uint32_t s_undelivered = 0;
// Guest cycle of the next rise, or UINT64_MAX when none was found.
uint64_t s_projected = UINT64_MAX;

constexpr uint32_t kRetraceClocks = 200;
constexpr uint32_t kLongActive = 3213;
// Two segments a line make this 528 lines, just over two fields of 263, so a reachable rise is
// found from any starting line.
constexpr uint32_t kProjectSegments = 1056;

[[noreturn]] void cmp_fail(const char* line) { psx_env_refuse(line, 4); }

Raster initial_raster(uint64_t now) {
    Raster r{};
    r.cycle = now;
    r.last_rise = now;
    r.fraction = uint32_t((now * kRatioNum) & 0xFFFFu);
    r.left = kLongActive - 1;
    r.lines = 263;
    r.y1 = 16;
    r.y2 = 256;
    r.in_vblank = 1;
    return r;
}

// Guest cycles after `cycle` (whose fraction is `fraction`) at which
// `clocks` GPU clocks have gone by.
uint64_t cycles_for_clocks(uint64_t clocks, uint32_t fraction) {
    // Rounds up to the first whole cycle that reaches the clock count: 200 clocks from fraction 0
    // need 13,107,200 / 103,896 = 126.2, so 127 cycles. As the fraction is below 65,536, the early
    // return is for zero clocks.
    const uint64_t need = clocks * 65536u;
    if (need <= fraction) return 0;
    return (need - fraction + kRatioNum - 1) / kRatioNum;
}

void vram_line_for_new_line(Raster& r) {
    const bool interlaced = (r.mode & 0x24u) == 0x24u;
    r.vram_line = (interlaced ? r.display_y + 2 * r.line_counter + r.ilace_offset : r.display_y + r.line_counter) & 511u;
    r.line_counter = (r.line_counter + 1) & 511u;
}

// One segment end at guest cycle `at`. `live` passes the line and
// vertical-blank events on to the reference timer 1; a projection runs on a
// copy and tells nobody. Returns 1 when a vertical blank rose.
uint32_t segment_end(Raster& r, uint64_t at, bool live) {
    const bool timer1 = live && timers_source_raster_enabled();
    // The end of the active part stays on the same line; the scan line moves on when the retrace
    // ends.
    if (r.segment == 0) {
        r.segment = 1;
        r.left = kRetraceClocks;
        if (timer1) timers_source_raster_event(0, at, 1, r.in_vblank);
        return 0;
    }
    r.segment = 0;
    r.toggle ^= 1u;
    r.left = kLongActive - r.toggle;
    const uint32_t old = r.line;
    r.line = old + 1;
    // The field flips on entering the last line, so the wrap below already uses the new field's
    // length: 263 lines for field 0, 262 for field 1. Without mode bit 0x20 the field stays 0.
    if (old + 2 == r.lines) r.field = (r.mode & 0x20u) ? r.field ^ 1u : 0u;
    if (r.line >= r.lines) {
        r.line = 0;
        r.lines = 263 - r.field;
    }
    uint32_t rose = 0;
    bool edge = false;
    if (r.line == r.y2 && !r.in_vblank) {
        r.line_counter = 0;
        r.ilace_offset = (r.mode & 0x24u) == 0x24u ? (r.field ^ 1u) : 0u;
        edge = true;
        if (timer1) timers_source_raster_event(0, at, 2, 1);
        // Equal limits make an empty blank: timer 1 sees it start and end at the same cycle, and
        // no rise is counted.
        if (r.y1 == r.y2) {
            if (timer1) timers_source_raster_event(0, at, 2, 0);
        } else {
            r.in_vblank = 1;
            ++r.rises;
            r.last_rise = at;
            rose = 1;
        }
    }
    if (r.line == r.y1 && r.in_vblank) {
        r.in_vblank = 0;
        edge = true;
        if (timer1) timers_source_raster_event(0, at, 2, 0);
    }
    if (edge) r.vram_line = r.display_y & 511u;
    if (!r.in_vblank && !edge) vram_line_for_new_line(r);
    return rose;
}

}  // namespace

// An empty field model counts as unset. The status model is read second because it is accepted
// only on top of the raster model.
void select() {
    g_model = kNone;
    g_status = false;
    const char* field = psx_getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    if (field && *field) {
        const bool raster = std::strcmp(field, "octoshock-2.2.2-ntsc-raster") == 0;
        const bool fields = std::strcmp(field, "octoshock-2.2.2-ntsc-fields") == 0;
        if ((!raster && !fields) || !psx_env_set("PSX_INPUT_ROUTE_FILE"))
            cmp_fail("[input-field-clock] invalid model or missing input route");
        g_model = raster ? kRaster : kFields;
    }
    if (psx_env_set("PSX_GPU_STATUS_MODEL")) {
        if (g_model != kRaster || !psx_env_is("PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"))
            cmp_fail("[input-raster-status] invalid model or missing NTSC raster clock");
        g_status = true;
    }
    s_field = 0;
    s_period = kFirstFieldPeriod;
    s_remainder = 103280;
    s_carry = 1;
    s_undelivered = 0;
    s_r = initial_raster(psx_get_cycle_count());
    s_projected = UINT64_MAX;
    if (g_model == kFields) {
        std::fprintf(stderr, "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, ratio=103896/65536\n",
                     kFirstFieldPeriod);
    } else if (g_model == kRaster) {
        raster_project();
        std::fprintf(stderr,
                     "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; native IRQ "
                     "deferral/GPUSTAT/timers retained\n",
                     static_cast<unsigned long long>(s_projected));
    }
    if (g_status)
        std::fprintf(stderr, "[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n");
}


uint32_t field_period() { return s_period; }
uint32_t field_current() { return s_field; }

// The half clock per line is carried in s_carry and the overshoot of the rounded-up period in
// s_remainder, so neither drifts. From the start values, not interlaced: 263 lines give 897,356 +
// 132 = 897,488 clocks; less the remainder of 103,280 that takes 566,121 cycles, and leaves
// remainder 37,128 and carry 0.
uint32_t field_edge(bool interlaced) {
    s_field = interlaced ? (s_field ^ 1u) : 0u;
    const uint32_t lines = s_field == 0 ? 263u : 262u;
    const uint64_t clocks = uint64_t(lines) * 3412u + (s_carry + lines) / 2;
    s_carry = (s_carry + lines) & 1u;
    const uint64_t need = clocks * 65536u - s_remainder;
    const uint64_t period = (need + kRatioNum - 1) / kRatioNum;
    s_remainder = uint32_t(period * kRatioNum - need);
    s_period = uint32_t(period);
    return s_period;
}

void field_state(uint32_t* remainder, uint32_t* carry, uint32_t* field, uint32_t* period) {
    if (remainder) *remainder = s_remainder;
    if (carry) *carry = s_carry;
    if (field) *field = s_field;
    if (period) *period = s_period;
}

void field_restore(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period) {
    s_remainder = remainder;
    s_carry = carry;
    s_field = field;
    s_period = period;
}

void raster_reset(uint64_t now) {
    s_r = initial_raster(now);
    s_undelivered = 0;
    raster_project();
}

void raster_step(uint32_t n) {
    const uint64_t total = uint64_t(n) * kRatioNum + s_r.fraction;
    uint64_t clocks = total >> 16;
    const uint32_t start_fraction = s_r.fraction;
    const uint64_t start_cycle = s_r.cycle;
    uint64_t elapsed = 0;
    uint32_t rises = 0;
    // Taking the segment end at equality keeps `left` at 1 or more after the loop, as raster_valid
    // demands. Each end is timed from the start of the step, so rounding does not add up over
    // segments.
    while (clocks >= s_r.left) {
        clocks -= s_r.left;
        elapsed += s_r.left;
        rises += segment_end(s_r, start_cycle + cycles_for_clocks(elapsed, start_fraction), true);
    }
    s_r.left -= uint32_t(clocks);
    s_r.cycle = start_cycle + n;
    s_r.fraction = uint32_t(total & 0xFFFFu);
    if (timers_source_raster_enabled()) timers_source_raster_finish(s_r.cycle);
    if (rises) {
        s_undelivered += rises;
        if (s_undelivered > 1) cmp_fail("[input-raster-clock] more than one undelivered VBlank; comparison unsupported");
    }
    // The raster runs on deterministically: a projected rise still ahead
    // stays right until it is reached or GP1 changes the display range.
    if (rises || s_projected == UINT64_MAX || s_projected <= s_r.cycle) raster_project();
}

void raster_project() {
    Raster r = s_r;
    uint64_t elapsed = 0;
    s_projected = UINT64_MAX;
    for (uint32_t i = 0; i < kProjectSegments; ++i) {
        elapsed += r.left;
        // The copy is thrown away, so the cycle of 0 it receives as its last rise does no harm;
        // the real cycle is derived from the clocks summed here.
        if (segment_end(r, 0, false)) {
            const uint64_t add = cycles_for_clocks(elapsed, s_r.fraction);
            if (add <= UINT64_MAX - s_r.cycle) s_projected = s_r.cycle + add;
            return;
        }
    }
}

uint32_t raster_undelivered() { return s_undelivered; }
void raster_set_undelivered(uint32_t n) { s_undelivered = n; }
void raster_take_rise() {
    if (s_undelivered) --s_undelivered;
}
uint64_t raster_projected() { return s_projected; }
const Raster& raster() { return s_r; }

uint32_t raster_cycles_since_rise() { return uint32_t(s_r.cycle - s_r.last_rise); }

uint32_t raster_to_rise() {
    if (s_undelivered) return 0;
    if (s_projected == UINT64_MAX) return 0xFFFFFFFFu;
    if (s_projected <= s_r.cycle) return 0;
    const uint64_t d = s_projected - s_r.cycle;
    // Capped one below 0xFFFFFFFF, which is reserved for "no rise projected".
    return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(d);
}

uint32_t raster_field_period() {
    if (s_projected == UINT64_MAX || s_projected < s_r.last_rise) return 0xFFFFFFFFu;
    const uint64_t d = s_projected - s_r.last_rise;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(d);
}

// Writes 16 bytes of cycles and 16 words, 80 bytes in all, so `out` must have that room. The word
// order must stay the same as in raster_decode.
void raster_write_wire(uint8_t* out) {
    const Raster& r = s_r;
    psx_le::put64(out + 0, r.cycle);
    psx_le::put64(out + 8, r.last_rise);
    const uint32_t words[16] = {r.fraction, r.left, r.segment, r.toggle, r.line, r.lines, r.field, r.mode,
                                r.y1, r.y2, r.in_vblank, r.rises, r.display_y, r.line_counter, r.vram_line,
                                r.ilace_offset};
    for (int i = 0; i < 16; ++i) psx_le::put32(out + 16 + 4 * i, words[i]);
}

// Unpacks without judging the values; the range checks are in raster_valid.
bool raster_decode(const uint8_t* in, Raster* out) {
    Raster r{};
    r.cycle = psx_le::get64(in + 0);
    r.last_rise = psx_le::get64(in + 8);
    uint32_t* words[16] = {&r.fraction, &r.left, &r.segment, &r.toggle, &r.line, &r.lines, &r.field, &r.mode,
                           &r.y1, &r.y2, &r.in_vblank, &r.rises, &r.display_y, &r.line_counter, &r.vram_line,
                           &r.ilace_offset};
    for (int i = 0; i < 16; ++i) *words[i] = psx_le::get32(in + 16 + 4 * i);
    *out = r;
    return true;
}

bool raster_valid(const Raster& r, char* why, size_t why_size) {
    auto bad = [&](const char* field) {
        if (why && why_size) std::snprintf(why, why_size, "[raster-wire] refusing raster state: %s out of range", field);
        return false;
    };
    // 103,896 is 65,536 + 38,360, so the fraction follows from the cycle alone: cycle 1 gives
    // 38,360. As 38,360 is a multiple of 8, the low three bits are zero.
    const uint32_t want = uint32_t((r.cycle * 38360u) & 0xFFF8u);
    if (r.fraction != want) {
        if (why && why_size)
            std::snprintf(why, why_size, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)",
                          r.fraction, static_cast<unsigned long long>(r.cycle), want);
        return false;
    }
    if (r.left < 1 || r.left > kLongActive || (r.segment == 1 && r.left > kRetraceClocks)) return bad("clocks left");
    if (r.segment > 1 || r.toggle > 1 || r.field > 1 || r.in_vblank > 1 || r.ilace_offset > 1) return bad("flag");
    if (r.mode & ~0xF7u) return bad("display mode");
    if (r.lines != 262 && r.lines != 263) return bad("lines");
    if (r.line >= r.lines) return bad("scan line");
    if (r.y1 >= 1024 || r.y2 >= 1024) return bad("display range");
    if (r.display_y >= 512 || r.line_counter >= 512 || r.vram_line >= 512) return bad("display line");
    if (r.cycle < r.last_rise) return bad("last rise");
    return true;
}

// Leaves the undelivered count alone; raster_set_undelivered sets that separately.
void raster_install(const Raster& r) {
    s_r = r;
    raster_project();
}

void reset_for_tests() {
    g_model = kNone;
    g_status = false;
    s_field = 0;
    s_period = kFirstFieldPeriod;
    s_remainder = 103280;
    s_carry = 1;
    s_undelivered = 0;
    s_r = initial_raster(0);
    s_projected = UINT64_MAX;
}

void force_model_for_tests(Model m, bool status) {
    reset_for_tests();
    g_model = m;
    g_status = status && m == kRaster;
    // The reset seeded the raster at cycle 0; it is seeded again at the current cycle before
    // projecting.
    s_r = initial_raster(psx_get_cycle_count());
    if (m == kRaster) raster_project();
}

}  // namespace psx_cmp_clock
