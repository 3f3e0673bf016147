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
 *               32-bit store to)
 * A tool that writes "PEEK" (0x4B454550) at 0x8010000C gets a GPU read held
 * for it between two fields: the program writes eight pixels at (0, 500),
 * asks for them back (GP0 C0h), sets 0x80100010 to 1 once the four words wait
 * in GPUREAD and, when the tool has changed the word at 0x8010000C, reads them
 * and prints "gpuread 22221111 44443333 66665555 88887777", then sets
 * 0x80100010 to 2. A look at GPUREAD by anyone else meanwhile would take
 * words from it. */
#include "guest.h"
#include "pad_sio.h"

#define PAD_WORD (*(volatile uint32_t *)0x80100000)
#define FIELDS (*(volatile uint32_t *)0x80100004)
#define READY (*(volatile uint32_t *)0x80100008)
#define MARK (*(volatile uint32_t *)0x80000D44)
#define PROBE (*(volatile uint32_t *)0x8010000C)
#define PROBE_STAGE (*(volatile uint32_t *)0x80100010)
#define PROBE_ASKED 0x4B454550u /* "PEEK" */

#define XY(x, y) ((uint32_t)(x) | ((uint32_t)(y) << 16))

static uint32_t poll_pad(void) {
    uint8_t r[5];
    pad_poll(r);
    if (r[2] != 0x5A) return 0xFFFF;
    return (uint32_t)r[3] | (uint32_t)r[4] << 8;
}

static void gpu_read_probe(void) {
    static const uint32_t pixels[4] = {0x22221111u, 0x44443333u, 0x66665555u, 0x88887777u};
    uint32_t got[4];
    int i;
    GP0 = 0x01000000u; /* texture cache flush */
    GP0 = 0xA0000000u; /* CPU to VRAM: 4 x 2 pixels at (0, 500), below the picture */
    GP0 = XY(0, 500);
    GP0 = XY(4, 2);
    for (i = 0; i < 4; ++i) GP0 = pixels[i];
    GP0 = 0xC0000000u; /* and back */
    GP0 = XY(0, 500);
    GP0 = XY(4, 2);
    while (!(GPUSTAT & (1u << 27))) {
    }
    PROBE_STAGE = 1;
    while (PROBE == PROBE_ASKED) {
    }
    for (i = 0; i < 4; ++i) got[i] = GPUREAD;
    tty_puts("gpuread");
    for (i = 0; i < 4; ++i) {
        tty_putc(' ');
        tty_puthex(got[i]);
    }
    tty_putc('\n');
    PROBE_STAGE = 2;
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
        if (PROBE == PROBE_ASKED) gpu_read_probe();
    }
}
