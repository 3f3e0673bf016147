// Register storage of the three root counters; counting and interrupts come
// with the full counter model.
#include "core/timers.h"

#include "debug/diagnostics.h"

namespace {
uint16_t s_counter[3];
uint32_t s_mode[3];
uint16_t s_target[3];
}  // namespace

extern "C" {

void timers_init(void) {
    for (int i = 0; i < 3; ++i) {
        s_counter[i] = 0;
        s_mode[i] = 0;
        s_target[i] = 0;
    }
}

uint32_t timers_read(uint32_t addr) {
    if (addr < 0x1F801100u || addr > 0x1F80112Fu) return 0;
    // Each counter owns 16 bytes, so 0x1F801114 gives counter 1, field 4, its mode.
    const uint32_t idx = (addr - 0x1F801100u) / 16, field = addr & 0xF;
    switch (field) {
        case 0: return s_counter[idx];
        case 4: {
            // The caller gets the mode as it stood before bits 11 and 12 are cleared, so the read
            // itself acknowledges them.
            const uint32_t m = s_mode[idx];
            s_mode[idx] &= ~0x1800u;
            return m;
        }
        case 8: return s_target[idx];
        default: return 0;
    }
}

void timers_write(uint32_t addr, uint32_t value) {
    if (addr < 0x1F801100u || addr > 0x1F80112Fu) return;
    const uint32_t idx = (addr - 0x1F801100u) / 16, field = addr & 0xF;
    switch (field) {
        case 0: s_counter[idx] = uint16_t(value); break;
        case 4:
            // Keeps the low ten bits, sets bit 10 and leaves bits 11 and 12 clear: 0x1FFF is
            // stored as 0x7FF. A mode write also restarts the counter from 0.
            s_mode[idx] = (value & 0x3FFu) | 0x400u;
            s_counter[idx] = 0;
            event_ring_record_aux(9, 0x18 + idx, s_target[idx]);
            break;
        case 8: s_target[idx] = uint16_t(value); break;
        default: break;
    }
}

void timers_advance(uint32_t) {}
// Answers with the largest distance whatever the argument, as no counter advances towards its
// target here.
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

}  // extern "C"
