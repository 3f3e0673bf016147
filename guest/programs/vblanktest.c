/* Counts vertical-blank interrupts over a fixed amount of work. The library's
 * vblank_count_handler acknowledges line 0 and counts it; the program enables
 * line 0 (I_MASK bit 0, SR = 0x401), runs a busy loop of a fixed length, turns
 * interrupts off again and prints the count:
 *   "vblank ntsc fields <n>"   (or "pal" when built with VBLANK_PAL = 1)
 * The host compares <n> with the guest cycles the run took. */
#include "guest.h"

#ifndef VBLANK_PAL
#define VBLANK_PAL 0
#endif
#ifndef VBLANK_LOOPS
#define VBLANK_LOOPS 1000000u
#endif

int main(void) {
    /* Display mode: 320 wide, 240 lines, the chosen video standard. */
    GP1 = 0x08000000u | (VBLANK_PAL ? 0x08u : 0u);
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);

    volatile uint32_t sink = 0;
    for (uint32_t i = 0; i < VBLANK_LOOPS; ++i) sink += i;

    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts(VBLANK_PAL ? "vblank pal fields " : "vblank ntsc fields ");
    tty_putudec(vblank_fields);
    tty_puts(" other ");
    tty_putudec(vblank_other);
    tty_putc('\n');
    return 0;
}
