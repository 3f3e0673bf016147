// Controller and memory-card serial port at 0x1F801040..0x1F80105F.
#pragma once

#include <cstdint>

extern "C" {

void sio_advance(uint32_t cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
int sio_card_protocol_active(void);
uint32_t sio_cycles_to_irq(uint32_t imask);
uint32_t sio_get_seq(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(uint32_t unused);
uint64_t sio_tick_count(void);
uint64_t sio_card_handoff_count(void);

}  // extern "C"
