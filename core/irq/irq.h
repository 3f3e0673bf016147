// Interrupt controller: I_STAT, I_MASK and the CAUSE.IP2 mirror.
#pragma once

#include <cstdint>

extern "C" {

enum {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_EXPANSION = 10,
    PSX_IRQ_LINE_COUNT = 11,
};

#define PSX_IRQ_LINE_MASK 0x7FFu
#define PSX_CAUSE_IP2 0x400u

extern uint32_t i_stat;  // bit n set while line n is pending (bits 0..10 only)
extern uint32_t i_mask;  // enabled lines (bits 0..10 only)

// Sets the line's bit in I_STAT, refreshes CAUSE.IP2 and notes (line, detail)
// in the device trace. Raising a pending line changes nothing but the trace.
void psx_irq_raise(uint32_t line, uint32_t detail);
// CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; nothing while no CAUSE word is attached.
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);

}  // extern "C"
