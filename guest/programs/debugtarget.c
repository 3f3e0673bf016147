/* A program that runs until the run is ended, for driving over the debug
 * server. Like a game it runs with the vertical-blank interrupt on (counted
 * by the library's handler); every field it reads the pad on port 1, keeps
 * the button word and its own vertical-blank count at fixed RAM addresses,
 * fills the 320 x 240 picture with a colour taken from the pad word, and
 * waits for the next vertical blank.
 *   0x80100000  pad buttons (active low, 0xFFFF: none), the last poll
 *   0x80100004  vertical blanks counted by the program
 *   0x80100008  0x600DF00D once the first poll is done
 *   0x80000D44  the vertical blanks again, each field (a kernel word the
 *               kernel leaves free: the one word the bus records every
 *               32-bit store to) */
#include "guest.h"
#include "pad_sio.h"

#define PAD_WORD (*(volatile uint32_t *)0x80100000)
#define FIELDS (*(volatile uint32_t *)0x80100004)
#define READY (*(volatile uint32_t *)0x80100008)
#define MARK (*(volatile uint32_t *)0x80000D44)

#define XY(x, y) ((uint32_t)(x) | ((uint32_t)(y) << 16))

static uint32_t poll_pad(void) {
    uint8_t r[5];
    pad_poll(r);
    if (r[2] != 0x5A) return 0xFFFF;
    return (uint32_t)r[3] | (uint32_t)r[4] << 8;
}

int main(void) {
    pad_sio_setup();
    display_setup(0x08000001); /* 320 x 240, NTSC, 15-bit */
    GP0 = 0xE1000400;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | XY(1023, 511);
    GP0 = 0xE5000000;
    PAD_WORD = 0xFFFF;
    FIELDS = 0;
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    tty_puts("debugtarget: running until the run is ended\n");
    for (;;) {
        const uint32_t pad = poll_pad();
        PAD_WORD = pad;
        READY = 0x600DF00Du;
        /* Left half: a colour from the pad word; right half: white. */
        GP0 = 0x02000000u | ((pad & 0xFF) << 8) | 0x40u;
        GP0 = XY(0, 0);
        GP0 = XY(160, 240);
        GP0 = 0x02FFFFFFu;
        GP0 = XY(160, 0);
        GP0 = XY(160, 240);
        const uint32_t seen = vblank_fields;
        while (vblank_fields == seen) {
        }
        FIELDS = vblank_fields;
        MARK = vblank_fields;
    }
}
