/* A program that takes its interrupts as the common PS1 libraries do
 * (irqhook.h): ChangeClearPAD(0) and ChangeClearRCnt(3, 0), its own
 * dispatcher behind HookEntryInt reading I_STAT & I_MASK, a VBlank callback
 * counting frames and VSync() on that count, drawing a moving sprite each
 * frame. Booted from its disc (hookvsync.cue) on the built-in ROM.
 *
 * Prints "hook vsync", then "vsync frames 60 callbacks 60 timeouts 0
 * sprite 240"; returns the VSync waits that gave up (0). */
#include "guest.h"
#include "irqhook.h"

#define FRAMES 60

static volatile uint32_t callbacks;

static void on_vblank(void) { callbacks++; }

int main(void) {
    tty_puts("hook vsync\n");
    sprite_setup();
    irqhook_reset();
    irqhook_set(0, on_vblank);
    irqhook_vsync(0); /* to a frame's start */
    uint32_t first = irqhook_vsync(-1), first_cb = callbacks;
    int x = 0;
    for (uint32_t f = 0; f < FRAMES; ++f) {
        x = (x + 4) % 304;
        sprite_frame(f, x, 112);
        irqhook_vsync(0);
    }
    tty_puts("vsync frames ");
    tty_putudec(irqhook_vsync(-1) - first);
    tty_puts(" callbacks ");
    tty_putudec(callbacks - first_cb);
    tty_puts(" timeouts ");
    tty_putudec(irqhook_timeouts);
    tty_puts(" sprite ");
    tty_putudec((uint32_t)x);
    tty_putc('\n');
    return (int)irqhook_timeouts;
}
