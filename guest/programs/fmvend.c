/* A short movie that ends: one 24-bit 320 x 240 frame (a grey ramp from left
 * to right) shown on a 24-bit display for 240 vertical blanks, then the
 * program returns, as a game's intro that hands over to a title screen
 * which never comes.
 *
 * Expected output: "fmv end shown" once the frame is up, then "fmv end done"
 * before it returns 0. */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

static void wait_ready(void) {
    for (int i = 0; i < 100000; i++)
        if ((GPUSTAT & 0x04000000) && (GPUSTAT & 0x10000000)) return;
}

int main(void) {
    static uint8_t row[960];
    GP1 = 0x00000000;
    GP1 = 0x08000011; /* 320 x 240, 24-bit colour */
    GP1 = 0x05000000;
    GP1 = 0x03000000;
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = (uint8_t)(x * 255 / 319);
        wait_ready();
        GP0 = 0xA0000000;
        GP0 = XY(0, y);
        GP0 = XY(480, 1);
        for (int i = 0; i < 960; i += 4)
            GP0 = row[i] | ((uint32_t)row[i + 1] << 8) | ((uint32_t)row[i + 2] << 16) | ((uint32_t)row[i + 3] << 24);
    }
    wait_ready();
    tty_puts("fmv end shown\n");
    wait_vblanks(240);
    tty_puts("fmv end done\n");
    return 0;
}
