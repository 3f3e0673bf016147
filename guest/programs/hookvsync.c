/* A program that takes its interrupts as the common PS1 libraries do
 * (irqhook.h): ChangeClearPAD(0) and ChangeClearRCnt(3, 0), its own
 * dispatcher behind HookEntryInt reading I_STAT & I_MASK, a VBlank callback
 * counting frames and VSync() on that count, drawing a moving sprite each
 * frame. Each frame's drawing ends in GP0(1Fh), whose GPU interrupt (line
 * 1) is a DrawSync-style callback: it finds GPUSTAT bit 24 set and clears
 * it with GP1(02h); the program waits for it before the next frame. Booted
 * from its disc (hookvsync.cue) on the built-in ROM.
 *
 * Prints "hook vsync", then "vsync frames 60 callbacks 60 timeouts 0
 * sprite 240", "gpu irq callbacks 60 flag set 60 cleared 60 waits 0" and
 * "gpu irq edges 1 0 1" (I_STAT bit 1 after GP0(1Fh), after another one
 * with the flag still set, after one once GP1(02h) cleared it); returns the
 * VSync waits that gave up (0). */
#include "guest.h"
#include "irqhook.h"

#define FRAMES 60

static volatile uint32_t callbacks;

static void on_vblank(void) { callbacks++; }

static volatile uint32_t gpu_irqs, gpu_flag_set, gpu_flag_cleared;

static void on_gpu(void) {
    if (GPUSTAT & 0x01000000u) gpu_flag_set++;
    GP1 = 0x02000000; /* acknowledge the GPU's interrupt */
    if (!(GPUSTAT & 0x01000000u)) gpu_flag_cleared++;
    gpu_irqs++;
}

static void gpu_word(uint32_t w) {
    for (uint32_t spins = 0; !(GPUSTAT & 0x04000000u) && spins < 100000; ++spins) {
    }
    GP0 = w;
}

/* I_STAT bit 1 after GP0(1Fh) (the line disabled in I_MASK), then cleared. */
static uint32_t gpu_edge(void) {
    gpu_word(0x1F000000);
    for (uint32_t spins = 0; !(I_STAT & 2u) && spins < 20000; ++spins) {
    }
    const uint32_t seen = (I_STAT >> 1) & 1u;
    I_STAT = ~2u;
    return seen;
}

int main(void) {
    tty_puts("hook vsync\n");
    sprite_setup();
    irqhook_reset();
    irqhook_set(0, on_vblank);
    irqhook_set(1, on_gpu);
    irqhook_vsync(0); /* to a frame's start */
    uint32_t first = irqhook_vsync(-1), first_cb = callbacks;
    int x = 0;
    uint32_t gpu_waits = 0;
    for (uint32_t f = 0; f < FRAMES; ++f) {
        x = (x + 4) % 304;
        sprite_frame(f, x, 112);
        gpu_word(0x1F000000); /* the drawing's end raises the GPU interrupt */
        /* DrawSync: the callback has taken this frame's interrupt. */
        for (uint32_t spins = 0; gpu_irqs <= f; ++spins) {
            if (spins > 200000) {
                gpu_waits++;
                break;
            }
        }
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
    tty_puts("gpu irq callbacks ");
    tty_putudec(gpu_irqs);
    tty_puts(" flag set ");
    tty_putudec(gpu_flag_set);
    tty_puts(" cleared ");
    tty_putudec(gpu_flag_cleared);
    tty_puts(" waits ");
    tty_putudec(gpu_waits);
    tty_putc('\n');
    /* The line is raised as the flag is set: a second GP0(1Fh) with the
     * flag still set raises nothing. */
    irqhook_set(1, 0);
    const uint32_t e0 = gpu_edge(), e1 = gpu_edge();
    GP1 = 0x02000000;
    const uint32_t e2 = gpu_edge();
    GP1 = 0x02000000;
    tty_puts("gpu irq edges ");
    tty_putudec(e0);
    tty_putc(' ');
    tty_putudec(e1);
    tty_putc(' ');
    tty_putudec(e2);
    tty_putc('\n');
    return (int)irqhook_timeouts;
}
