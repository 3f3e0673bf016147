/* A program that runs until the player ends the run, for driving a windowed
 * session from outside (save states, rewind, fast forward, screenshots):
 * every field it fills the 320 x 240 picture with a colour taken from a frame
 * counter kept in RAM, draws a bar that moves across it, and waits for the
 * next vertical blank. The RAM (the counter, a history of it) changes every
 * frame, so a restored state is told apart from a later one. */
#include "guest.h"

#define XY(x, y) ((uint32_t)(x) | ((uint32_t)(y) << 16))

static volatile uint32_t s_frame;
static volatile uint32_t s_history[256];

static void fill(uint32_t colour, int x, int y, int w, int h) {
    GP0 = 0x02000000u | (colour & 0xFFFFFFu);
    GP0 = XY(x, y);
    GP0 = XY(w, h);
}

int main(void) {
    tty_puts("session: running until the run is ended\n");
    display_setup(0x08000001); /* 320 x 240, NTSC, 15-bit */
    for (;;) {
        const uint32_t f = s_frame;
        const uint32_t colour = ((f * 3) & 0xFF) | (((f * 5) & 0xFF) << 8) | (((f * 7) & 0xFF) << 16);
        fill(colour, 0, 0, 320, 240);
        fill(0xFFFFFF, (int)((f * 4) % 320) & ~15, 100, 16, 40);
        s_history[f & 255] = f ^ 0x5A5A5A5Au;
        s_frame = f + 1;
        wait_vblanks(1);
    }
    return 0;
}
