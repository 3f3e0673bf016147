#include "core/irq/irq.h"

#include "core/diag/device_rings.h"

extern "C" {

uint32_t i_stat = 0;
uint32_t i_mask = 0;

static uint32_t* s_cause = nullptr;

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause) return;
    const uint32_t pending = i_stat & i_mask & PSX_IRQ_LINE_MASK;
    *s_cause = (*s_cause & ~PSX_CAUSE_IP2) | (pending ? PSX_CAUSE_IP2 : 0u);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause = cause;
    if (cause) psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t line, uint32_t detail) {
    // Lines above 10 do not exist; their bit would break the I_STAT invariant.
    const uint32_t bit = 1u << (line & 31);
    i_stat |= bit & PSX_IRQ_LINE_MASK;
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

}  // extern "C"
