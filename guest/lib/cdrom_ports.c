/*
 * Sets up interrupts for the drive; irqhook_reset goes first because it clears the callbacks and
 * I_MASK.
 */
#include "cdrom_ports.h"

#include "guest.h"
#include "irqhook.h"

void cd_hook_drive(void (*on_cd)(void)) {
    irqhook_reset();
    irqhook_set(2, on_cd);
    DPCR |= 0x8000; /* channel 3 */
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* every controller interrupt */
}
