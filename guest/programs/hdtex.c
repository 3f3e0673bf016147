/* Textures as a game draws them, for the HD texture packs: a 32x32 4-bit
 * texture uploaded through the GP0 port, two 16-colour palettes, and the
 * texture drawn as sprites with each palette over a few frames.
 *
 * Expected output: "hd texture test", then "hdtex done"; returns 0. */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))
#define RGB15(r, g, b) ((r) | ((g) << 5) | ((b) << 10))
#define CLUT(x, y) ((uint32_t)(((x) >> 4) | ((y) << 6)))

static int wait_ready(void) {
    for (int i = 0; i < 100000; i++)
        if ((GPUSTAT & 0x04000000) && (GPUSTAT & 0x10000000)) return 1;
    return 0;
}

/* An upload through the port: w * h halfwords, two per word. */
static void upload(int x, int y, int w, int h, const uint16_t *px) {
    wait_ready();
    GP0 = 0xA0000000;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
    for (int i = 0; i < w * h; i += 2) GP0 = px[i] | ((uint32_t)px[i + 1] << 16);
}

static void sprite(int x, int y, uint32_t clut) {
    GP0 = 0x64808080; /* textured sprite of any size, colour neutral */
    GP0 = XY(x, y);
    GP0 = (clut << 16) | 0x0000; /* u 0, v 0 */
    GP0 = XY(32, 32);
}

static uint16_t texture[8 * 32]; /* 32x32 texels, four per halfword */
static uint16_t palette_a[16], palette_b[16];

int main(void) {
    tty_puts("hd texture test\n");
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240 */
    GP1 = 0x05000000;
    GP1 = 0x03000000;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 319 | (239 << 10);
    GP0 = 0xE5000000;

    for (int y = 0; y < 32; y++)
        for (int hx = 0; hx < 8; hx++) {
            uint16_t word = 0;
            for (int t = 0; t < 4; t++) {
                int x = hx * 4 + t;
                int index = 1 + ((x / 8 + y / 8) % 6); /* indexes 1..6 */
                word |= (uint16_t)(index << (4 * t));
            }
            texture[y * 8 + hx] = word;
        }
    for (int i = 0; i < 16; i++) {
        palette_a[i] = i == 0 ? 0 : RGB15(i * 2, 31 - i * 2, 8);
        palette_b[i] = i == 0 ? 0 : RGB15(31 - i, i, 20);
    }
    upload(640, 0, 8, 32, texture);
    upload(0, 480, 16, 1, palette_a);
    upload(16, 480, 16, 1, palette_b);

    GP0 = 0xE1000000 | 10 | (1 << 10); /* page x 640, 4-bit texels */
    for (int frame = 0; frame < 4; frame++) {
        GP0 = 0x02000000;
        GP0 = XY(0, 0);
        GP0 = XY(320, 240);
        sprite(20 + frame, 20, CLUT(0, 480));
        sprite(80 + frame, 20, CLUT(16, 480));
        wait_ready();
    }
#ifdef HDTEX_HOLD
    /* The last frame stays on screen, redrawn every vertical blank, until
     * the run is ended from outside. */
    tty_puts("hdtex held\n");
    for (;;) {
        GP0 = 0x02000000;
        GP0 = XY(0, 0);
        GP0 = XY(320, 240);
        sprite(20, 20, CLUT(0, 480));
        sprite(80, 20, CLUT(16, 480));
        wait_ready();
        wait_vblanks(1);
    }
#endif
    tty_puts("hdtex done\n");
    return 0;
}
