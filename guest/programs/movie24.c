/* movie24: a display a movie player would show, 320 x 240 at 24 bits, whose
 * picture changes every fourth vertical blank (a 15 frames a second movie on
 * a 60 Hz display): the whole picture is filled with one of two colours in
 * turn and a bar moves across it. After 600 vertical blanks it prints
 * "movie24 done" and ends, the last picture left in VRAM. */
#include "guest.h"

static void fill(uint32_t bgr, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    GP0 = 0x02000000u | (bgr & 0xFFFFFFu);
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

int main(void) {
    tty_puts("movie24\n");
    I_MASK = 0;
    display_setup(0x08000011); /* 320 x 240, NTSC, 24-bit */
    for (uint32_t f = 0; f < 600; f++) {
        if ((f & 3) == 0) {
            const uint32_t frame = f >> 2;
            /* 320 pixels of 24 bits are 480 VRAM halfwords. */
            fill((frame & 1) ? 0x00402010u : 0x00104020u, 0, 0, 480, 240);
            fill(0x00F0F0F0u, (frame * 16) % 464, 40, 16, 160);
        }
        wait_vblanks(1);
    }
    tty_puts("movie24 done\n");
    return 0;
}
