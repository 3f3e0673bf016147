// CD-ROM controller with an empty drive: the index register, empty FIFOs and
// no interrupts.
#include "media/cdrom.h"

namespace {
uint8_t s_index = 0;
uint8_t s_ie = 0;
uint8_t s_if = 0;
}  // namespace

extern "C" {

void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }  // an empty drive raises nothing

uint32_t cdrom_read(uint32_t address) {
    switch (address & 3) {
        case 0: return s_index | 0x18u;  // parameter FIFO empty and not full
        case 1: return 0;                // response FIFO empty
        case 2: return 0;                // data FIFO empty
        default: return (s_index & 1) ? (0xE0u | s_if) : (0xE0u | s_ie);
    }
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint8_t v = uint8_t(value);
    switch (address & 3) {
        case 0: s_index = v & 3; break;
        case 2:
            if (s_index == 1) s_ie = v & 0x1F;
            break;
        case 3:
            if (s_index == 1) s_if &= uint8_t(~(v & 0x1F));
            break;
        default: break;
    }
}

uint32_t cdrom_dma_read(void) { return 0; }
uint32_t cdrom_dma_read_padded(void) { return 0; }
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_sector_word_count(void) { return 512; }
int32_t cdrom_get_setloc_lba(void) { return -1; }
int cdrom_load_in_progress(void) { return 0; }
void cdrom_notify_game_started(void) {}

}  // extern "C"
