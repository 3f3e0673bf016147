// Arithmetic shared by the GTE commands: the 44-bit MAC checks, the IR
// saturation and the colour FIFO push.
#pragma once

#include "geometry/gte/gte_state.h"

namespace Fennrel::GTE {

constexpr int64_t kMac44Max = 0x7FFFFFFFFFFLL;
constexpr int64_t kMac44Min = -0x80000000000LL;

// Sets the MACi overflow flags (i = 1..3) of a 64-bit sum.
inline void check44(GTEState* s, int i, int64_t v) {
    if (v > kMac44Max) s->FLAG |= FLAG_MAC1_POS >> (i - 1);
    else if (v < kMac44Min) s->FLAG |= FLAG_MAC1_NEG >> (i - 1);
}

// Sign-extends from bit 43.
inline int64_t trunc44(int64_t v) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

// IRi (i = 1..3) saturated to lower..7FFFh with its flag.
inline int16_t sat_ir(GTEState* s, int i, int64_t v, bool lm) {
    const int64_t lower = lm ? 0 : -0x8000;
    if (v < lower) {
        s->FLAG |= FLAG_IR1_SAT >> (i - 1);
        return static_cast<int16_t>(lower);
    }
    if (v > 0x7FFF) {
        s->FLAG |= FLAG_IR1_SAT >> (i - 1);
        return 0x7FFF;
    }
    return static_cast<int16_t>(v);
}

inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline int32_t& mac_ref(GTEState* s, int i) { return i == 1 ? s->MAC1 : (i == 2 ? s->MAC2 : s->MAC3); }
inline int16_t& ir_ref(GTEState* s, int i) { return i == 1 ? s->IR1 : (i == 2 ? s->IR2 : s->IR3); }

// MACi = v shifted by sf (no flags), IRi saturated with lm.
inline void set_mac_ir_noflag(GTEState* s, int i, int64_t v, uint32_t shift, bool lm) {
    mac_ref(s, i) = low32(v >> shift);
    ir_ref(s, i) = sat_ir(s, i, mac_ref(s, i), lm);
}

// Colour FIFO push from MAC1-MAC3.
inline void color_push(GTEState* s) {
    uint32_t c[3];
    for (int i = 1; i <= 3; ++i) {
        int32_t v = mac_ref(s, i) >> 4;
        if (v < 0) {
            v = 0;
            s->FLAG |= FLAG_R_SAT >> (i - 1);
        } else if (v > 255) {
            v = 255;
            s->FLAG |= FLAG_R_SAT >> (i - 1);
        }
        c[i - 1] = static_cast<uint32_t>(v);
    }
    s->RGB0 = s->RGB1;
    s->RGB1 = s->RGB2;
    s->RGB2 = c[0] | (c[1] << 8) | (c[2] << 16) | (s->RGBC & 0xFF000000u);
}

}  // namespace Fennrel::GTE
