// The 8-byte pad frame that host sampling, mods and replays hand to the
// controller port once per frame.
#pragma once

#include <cstdint>

extern "C" {

struct PsxNetPad {
    uint16_t buttons;  // active low, 0xFFFF = nothing pressed
    uint8_t lx, ly, rx, ry;  // 0x80 centre; a NeGcon carries twist, L, I, II here
    uint8_t type;      // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint8_t present;   // not read by the port
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is a fixed 8-byte frame");

}  // extern "C"
