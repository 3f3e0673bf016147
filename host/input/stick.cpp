/*
 * Maps signed stick deflections to pad bytes through one shared scale factor. The two-axis
 * function measures the length of the vector and applies the same factor to x and y, which keeps
 * the direction; the one-axis function measures the absolute value.
 */
#include "host/input/stick.h"

#include <algorithm>
#include <cmath>

namespace {

int clamp_zone(int v) { return std::clamp(v, 0, 32767); }

uint8_t to_byte(double scaled) {
    double v = std::round(scaled);  // halves away from zero
    v = std::clamp(v, -32768.0, 32767.0);
    const int32_t iv = static_cast<int32_t>(v);
    // Flipping the top bit of the high byte moves the signed range to unsigned: -32768 gives 0, 0
    // gives 128 and 32767 gives 255.
    return static_cast<uint8_t>(((iv >> 8) ^ 0x80) & 0xFF);
}

// The scale that maps a deflection of magnitude m onto the anti-deadzone..full range.
double scale_for(double m, int dz, int anti) {
    // Callers must first rule out a dead zone of 32767 and a magnitude of 0, since both would
    // divide by zero here or below. Diagonals longer than 32767 count as full deflection.
    double t = (std::min(m, 32767.0) - dz) / (32767.0 - dz);
    t = std::clamp(t, 0.0, 1.0);
    return (anti + (32767.0 - anti) * t) / m;
}

}  // namespace

extern "C" {

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    const int dz = clamp_zone(deadzone), anti = clamp_zone(anti_deadzone);
    const double m = std::sqrt(double(x) * x + double(y) * y);
    uint8_t bx = 128, by = 128;
    if (dz != 32767 && m > dz && m > 0) {
        const double scale = scale_for(m, dz, anti);
        bx = to_byte(scale * x);
        by = to_byte(scale * y);
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone) {
    const int dz = clamp_zone(deadzone), anti = clamp_zone(anti_deadzone);
    const double m = std::fabs(double(value));
    if (dz == 32767 || m <= dz || m <= 0) return 128;
    return to_byte(scale_for(m, dz, anti) * value);
}

}  // extern "C"
