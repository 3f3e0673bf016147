// Serial port registers with no device plugged in: every byte sent answers
// 0xFF and no acknowledge follows.
#include "input/sio.h"

namespace {
uint32_t s_seq = 0;
uint16_t s_mode = 0, s_ctrl = 0, s_baud = 0;
uint32_t s_rx = 0xFF;
bool s_rx_pending = false;
uint64_t s_ticks = 0;
uint64_t s_handoffs = 0;
}  // namespace

extern "C" {

void sio_advance(uint32_t) {}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if ((old_mask ^ new_mask) & 0x80) ++s_handoffs;
}

int sio_card_protocol_active(void) { return 0; }
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t sio_get_seq(void) { return s_seq; }

uint32_t sio_read(uint32_t address) {
    sio_tick(0);
    switch (address & 0x1F) {
        case 0x00: {  // RX data
            const uint32_t v = s_rx_pending ? s_rx : 0xFF;
            s_rx_pending = false;
            return v;
        }
        case 0x04:  // status: TX ready, TX finished, RX FIFO not empty
            return 0x5u | (s_rx_pending ? 0x2u : 0u);
        case 0x08: return s_mode;
        case 0x0A: return s_ctrl;
        case 0x0E: return s_baud;
        default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    switch (address & 0x1F) {
        case 0x00:
            ++s_seq;
            s_rx = 0xFF;
            s_rx_pending = true;
            break;
        case 0x08: s_mode = uint16_t(value); break;
        case 0x0A:
            s_ctrl = uint16_t(value) & ~0x50u;  // acknowledge and reset bits do not stick
            if (value & 0x40) s_ctrl = 0;
            break;
        case 0x0E: s_baud = uint16_t(value); break;
        default: break;
    }
}

void sio_tick(uint32_t) { ++s_ticks; }
uint64_t sio_tick_count(void) { return s_ticks; }
uint64_t sio_card_handoff_count(void) { return s_handoffs; }

}  // extern "C"
