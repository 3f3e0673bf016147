// The NTSC raster of the reference-timing model: which line the beam is on,
// vertical blank and the displayed VRAM line, for any guest cycle; and its
// 80-byte wire form.
#include <cstdio>
#include <cstring>

#include "gpu/source_gpu.h"

namespace {

// GPU cycles per guest cycle, as a 16.16 fraction: 103896 / 65536.
constexpr uint64_t kGpuPerGuest = 103896;

// Sets readout_y from the current y_offset, then steps y_offset, so the field holds the offset of
// the next line. With both 0x24 mode bits set, lines advance by two and readout_field picks odd or
// even. Sums wrap at 512.
void displayed_line(SourceGpuRaster* r) {
    const bool interlaced480 = (r->mode & 0x24u) == 0x24u;
    r->readout_y = interlaced480 ? (r->y_start + 2 * r->y_offset + r->readout_field) & 0x1FFu
                                 : (r->y_start + r->y_offset) & 0x1FFu;
    r->y_offset = (r->y_offset + 1) & 0x1FFu;
}

// Least significant byte first on any host: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}
uint64_t get64(const uint8_t* p) { return uint64_t{get32(p)} | uint64_t{get32(p + 4)} << 32; }

}  // namespace

extern "C" {

void input_route_raster_init(SourceGpuRaster* r) {
    std::memset(r, 0, sizeof *r);
    r->remaining = 3212;
    r->lines = 263;
    // With start 16 and end 256, scanlines 16 to 255 are shown, 240 in all. Scanline 0 lies
    // outside that range, so blank starts at 1.
    r->start = 16;
    r->end = 256;
    r->blank = 1;
}

// Splitting n over several calls gives the same beam position as one call, because the sub-cycle
// remainder carries over in fraction. One guest cycle from init gives g = 1 and fraction 38360.
void input_route_raster_advance(SourceGpuRaster* r, uint64_t n) {
    // n is at most a few fields in practice; the product stays far below 2^64
    // for any n under 2^40.
    const uint64_t acc = n * kGpuPerGuest + r->fraction;
    uint64_t g = acc >> 16;
    const uint32_t old_fraction = r->fraction;
    r->fraction = static_cast<uint32_t>(acc & 0xFFFFu);
    uint64_t consumed = 0;
    while (g >= r->remaining) {
        g -= r->remaining;
        consumed += r->remaining;
        // A scanline has two phases, 3212 or 3213 GPU cycles and then 200. The scanline counter
        // moves only when the second one ends.
        if (r->line_phase == 0) {
            r->remaining = 200;
            r->line_phase = 1;
            continue;
        }
        r->remaining = r->line_parity ? 3213 : 3212;
        r->line_phase = 0;
        r->line_parity ^= 1;
        ++r->scanline;
        // The field flips on entering the last line, before the wrap below uses it to choose 263
        // lines for field 0 or 262 for field 1.
        if (r->scanline == r->lines - 1) r->field = (r->mode & 0x20u) ? r->field ^ 1u : 0u;
        if (r->scanline >= r->lines) {
            r->scanline = 0;
            r->lines = 263 - r->field;
        }
        if (r->scanline == r->end) {
            r->blank = 1;
            r->y_offset = 0;
            r->readout_field = (r->mode & 0x24u) == 0x24u ? (r->field ^ 1u) : 0u;
            // Finds the first guest cycle at which the beam has reached this point, hence the
            // round-up. With old_fraction 0 and consumed 3412, the quotient is about 2152.2,
            // giving 2153. raster_cycle must still hold its value from before the call, so it is
            // advanced only after the loop.
            const uint64_t num = consumed * 65536 - old_fraction;
            r->blank_cycle = r->raster_cycle + (num + kGpuPerGuest - 1) / kGpuPerGuest;
            ++r->blank_count;
            r->readout_y = r->y_start;
        }
        if (r->scanline == r->start) {
            r->blank = 0;
            displayed_line(r);
        } else if (!r->blank) {
            displayed_line(r);
        }
    }
    // The loop exits with g below remaining, so remaining stays at least 1.
    r->remaining -= static_cast<uint32_t>(g);
    r->raster_cycle += n;
}

void input_route_raster_wire_write(const SourceGpuRaster* r, uint8_t out[80]) {
    put64(out + 0, r->raster_cycle);
    put64(out + 8, r->blank_cycle);
    // The word order is the wire layout and must match the fields table in
    // input_route_raster_wire_check. Sixteen words after two 64-bit cycles fill the 80 bytes.
    const uint32_t words[16] = {r->fraction, r->remaining, r->line_phase, r->line_parity, r->scanline, r->lines,
                                r->field,    r->mode,      r->start,      r->end,         r->blank,    r->blank_count,
                                r->y_start,  r->y_offset,  r->readout_y,  r->readout_field};
    for (int i = 0; i < 16; ++i) put32(out + 16 + 4 * i, words[i]);
}

int input_route_raster_wire_check(const uint8_t* buf, SourceGpuRaster* out) {
    SourceGpuRaster r{};
    r.raster_cycle = get64(buf);
    r.blank_cycle = get64(buf + 8);
    uint32_t* const fields[16] = {&r.fraction, &r.remaining, &r.line_phase, &r.line_parity, &r.scanline, &r.lines,
                                  &r.field,    &r.mode,      &r.start,      &r.end,         &r.blank,    &r.blank_count,
                                  &r.y_start,  &r.y_offset,  &r.readout_y,  &r.readout_field};
    for (int i = 0; i < 16; ++i) *fields[i] = get32(buf + 16 + 4 * i);
    // Starting from zero, fraction always equals the low 16 bits of raster_cycle times the ratio,
    // so it can be recomputed: cycle 2 gives 207792, whose low bits are 11184.
    const uint32_t want = static_cast<uint32_t>((r.raster_cycle * kGpuPerGuest) & 0xFFFFu);
    if (r.fraction != want) {
        std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     r.fraction, static_cast<unsigned long long>(r.raster_cycle), want);
        return 0;
    }
    const bool ok = r.remaining >= 1 && r.remaining <= 3213 && r.line_phase <= 1 &&
                    (r.line_phase == 0 || r.remaining <= 200) && r.line_parity <= 1 &&
                    (r.lines == 262 || r.lines == 263) && r.scanline < r.lines && r.field <= 1 &&
                    (r.mode & ~0xF7u) == 0 && r.start <= 1023 && r.end <= 1023 && r.blank <= 1 && r.y_start <= 511 &&
                    r.y_offset <= 511 && r.readout_y <= 511 && r.readout_field <= 1 &&
                    r.raster_cycle >= r.blank_cycle;
    if (!ok) return 0;
    // The caller's struct is written only after all checks pass, and a null out just validates.
    if (out) *out = r;
    return 1;
}

}  // extern "C"
