/* A 24-bit picture as picture viewers and movie players built with the
 * common libraries show one (SetDefDispEnv(&disp, 0, 0, 640, 480) with
 * isrgb24 = 1): a 640 x 480 pattern of 3-byte pixels uploaded to VRAM from
 * (0, 0), red = x & 255, green = y & 255, blue = 80h | (x >> 8) << 2 |
 * (y >> 8), never black, so every column of the display range is seen.
 * Shown on a 640 x 480 interlaced 24-bit display, then on a 320 x 240 one
 * over the same VRAM (its first 320 pixels of rows 0..239), each for 600
 * vertical blanks, again and again.
 *
 * Expected output: "rgb24 640 shown" and "rgb24 320 shown" as each display
 * starts. */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

static void wait_ready(void) {
    for (int i = 0; i < 100000; i++)
        if ((GPUSTAT & 0x04000000) && (GPUSTAT & 0x10000000)) return;
}

static uint8_t row[1920];

int main(void) {
    GP1 = 0x00000000;
    GP1 = 0x03000001; /* display off while the picture is uploaded */
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            row[3 * x] = (uint8_t)x;
            row[3 * x + 1] = (uint8_t)y;
            row[3 * x + 2] = (uint8_t)(0x80 | ((x >> 8) << 2) | (y >> 8));
        }
        wait_ready();
        GP0 = 0xA0000000;
        GP0 = XY(0, y);
        GP0 = XY(960, 1);
        for (int i = 0; i < 1920; i += 4)
            GP0 = row[i] | ((uint32_t)row[i + 1] << 8) | ((uint32_t)row[i + 2] << 16) | ((uint32_t)row[i + 3] << 24);
    }
    wait_ready();
    GP1 = 0x05000000;             /* display start (0, 0) */
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260; /* horizontal range 260h..C60h */
    GP1 = 0x07000000 | (0x100 << 10) | 0x010; /* vertical range 16..256 */
    for (;;) {
        GP1 = 0x08000037; /* 640 x 480 interlaced, 24-bit colour */
        GP1 = 0x03000000;
        tty_puts("rgb24 640 shown\n");
        wait_vblanks(600);
        GP1 = 0x08000011; /* 320 x 240, 24-bit colour */
        tty_puts("rgb24 320 shown\n");
        wait_vblanks(600);
    }
    return 0;
}
