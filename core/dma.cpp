// DMA register file: DPCR, DICR and the channel registers as plain storage;
// transfers come with the full controller.
#include "core/dma.h"

#include "core/io_ports.h"

namespace {
uint32_t s_madr[7], s_bcr[7], s_chcr[7];
uint32_t s_dpcr = 0x07654321u;
uint32_t s_dicr = 0;

// Bit 31 is worked out at each read. With a flag and enable for channel 3 and the master bit,
// 0x08880000 reads as 0x88880000.
uint32_t dicr_value() {
    const uint32_t flags = (s_dicr >> 24) & 0x7F, enables = (s_dicr >> 16) & 0x7F;
    const bool master = (s_dicr >> 23) & 1, force = (s_dicr >> 15) & 1;
    return (s_dicr & 0x7FFFFFFFu) | ((force || (master && (flags & enables))) ? 0x80000000u : 0);
}
}  // namespace

extern "C" {

uint32_t g_dma_exec_depth = 0;
uint32_t g_dma_exec_pc = 0;

void dma_init(void) {
    for (int i = 0; i < 7; ++i) s_madr[i] = s_bcr[i] = s_chcr[i] = 0;
    s_dpcr = 0x07654321u;
    s_dicr = 0;
    g_dma_exec_depth = 0;
    g_dma_exec_pc = 0;
}

uint32_t dma_read(uint32_t addr) {
    if (addr == 0x1F8010F0u) return s_dpcr;
    if (addr == 0x1F8010F4u) return dicr_value();
    if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
        // Address 0x1F8010A8 gives 0x28 >> 4 = 2 with low digit 8, the CHCR of channel 2.
        const uint32_t ch = (addr - 0x1F801080u) >> 4;
        switch (addr & 0xF) {
            case 0x0: return s_madr[ch];
            case 0x4: return s_bcr[ch];
            case 0x8: return s_chcr[ch];
            case 0xC: return 0;
            default: break;
        }
    }
    // Reached by offsets that are not word-aligned and by addresses outside the registers; offset
    // 0xC reads 0 without being counted.
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    // Only bits set in the mask change, so a byte or halfword write keeps the rest of the
    // register.
    auto merge = [&](uint32_t& reg) { reg = (reg & ~mask) | (value & mask); };
    if (addr == 0x1F8010F0u) {
        merge(s_dpcr);
        return;
    }
    if (addr == 0x1F8010F4u) {
        // Writing 1 to a flag bit (24..30) acknowledges it; the rest is control.
        const uint32_t v = value & mask;
        // The top byte is left out, so a 1 written there can clear a flag but not set one.
        const uint32_t ctrl_mask = mask & 0x00FFFFFFu;
        s_dicr = (s_dicr & ~ctrl_mask) | (v & ctrl_mask);
        s_dicr &= ~(v & 0x7F000000u);
        return;
    }
    if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
        const uint32_t ch = (addr - 0x1F801080u) >> 4;
        switch (addr & 0xF) {
            // The address register keeps 24 bits whatever is written.
            case 0x0: merge(s_madr[ch]); s_madr[ch] &= 0xFFFFFFu; break;
            case 0x4: merge(s_bcr[ch]); break;
            case 0x8: merge(s_chcr[ch]); break;
            default: break;
        }
    }
}

void dma_advance(uint32_t) {}
// No transfer ever runs here, so the answer is the "no event" value.
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cpu_read_penalty(void) { return 0; }
uint32_t dma_get_dpcr(void) { return s_dpcr; }
uint32_t dma_get_dicr(void) { return dicr_value(); }

}  // extern "C"
