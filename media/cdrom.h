// CD-ROM controller registers at 0x1F801800..0x1F801803.
#pragma once

#include <cstdint>

extern "C" {

void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t imask);
// Only address bits 0 and 1 pick the port; port 3 gives the interrupt flags when index bit 0 is
// set, else the enable mask.
uint32_t cdrom_read(uint32_t address);
// Under index 1, one bits written to port 3 clear those interrupt flags, so 0x1F clears all five.
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_read_padded(void);
int cdrom_dma_ready(void);
uint32_t cdrom_dma_sector_word_count(void);
// The empty drive holds no position and returns -1.
int32_t cdrom_get_setloc_lba(void);
int cdrom_load_in_progress(void);
void cdrom_notify_game_started(void);

}  // extern "C"
