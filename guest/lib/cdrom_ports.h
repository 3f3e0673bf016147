/* The CD-ROM controller's four ports (the index register and the three
 * banked ones), for programs that drive the drive themselves. */
#ifndef FENNREL_GUEST_CDROM_PORTS_H
#define FENNREL_GUEST_CDROM_PORTS_H

#include <stdint.h>

#define CD_INDEX (*(volatile uint8_t *)0x1F801800)
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)

/* The drive under the program's own dispatcher (irqhook.h): on_cd the
 * callback of line 2, DMA channel 3 on, every controller interrupt
 * enabled. */
void cd_hook_drive(void (*on_cd)(void));

#endif
