/* A movie as a player shows it: two 24-bit 320 x 240 frames (a grey ramp
 * from left to right, then one from top to bottom) placed in VRAM the way
 * decoded movie frames are, and the display flipped between them every 30
 * vertical blanks on a 24-bit display, until the run is ended from outside.
 *
 * Expected output: "fmv show", then "fmv shown" once both frames are up. */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

static int wait_ready(void) {
    for (int i = 0; i < 100000; i++)
        if ((GPUSTAT & 0x04000000) && (GPUSTAT & 0x10000000)) return 1;
    return 0;
}

/* The grey of frame `f` at pixel (x, y). */
static uint8_t grey(int f, int x, int y) { return f == 0 ? (uint8_t)(x * 255 / 319) : (uint8_t)(y * 255 / 239); }

/* One frame at VRAM row `top`: 320 pixels of 3 bytes are 480 halfwords. */
static void upload_frame(int f, int top) {
    static uint8_t row[960];
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey(f, x, y);
        wait_ready();
        GP0 = 0xA0000000;
        GP0 = XY(0, top + y);
        GP0 = XY(480, 1);
        for (int i = 0; i < 960; i += 4)
            GP0 = row[i] | ((uint32_t)row[i + 1] << 8) | ((uint32_t)row[i + 2] << 16) | ((uint32_t)row[i + 3] << 24);
    }
}

int main(void) {
    tty_puts("fmv show\n");
    GP1 = 0x00000000;
    GP1 = 0x08000011; /* 320 x 240, 24-bit colour */
    GP1 = 0x05000000;
    GP1 = 0x03000000;
    upload_frame(0, 0);
    upload_frame(1, 256);
    wait_ready();
    tty_puts("fmv shown\n");
    for (int n = 0;; n++) {
        GP1 = 0x05000000 | ((n / 30) % 2 ? (256u << 10) : 0u);
        wait_vblanks(1);
    }
    return 0;
}
