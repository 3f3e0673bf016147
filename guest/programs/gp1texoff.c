/* GP1(09h), the texture-disable permission of the GPU that GP1(10h) index 7
 * reports as version 2: with bit 0 set, GP0(E1h) bit 11 (texture disable)
 * is kept and shows in GPUSTAT bit 15; with it clear the bit is ignored.
 * GP1(00h) leaves the permission as it was.
 *
 * Expected output: "gp1 texture disable test", PASS lines,
 * "DONE passed=6 failed=0". */
#include "guest.h"

#define TEX_DISABLE 0x00008000u

int main(void) {
    tty_puts("gp1 texture disable test\n");
    GP1 = 0x00000000;
    GP1 = 0x10000007;
    check_eq("GPU version", GPUREAD, 2);
    GP0 = 0xE1000800;
    check_eq("E1h bit 11 ignored before GP1(09h)", GPUSTAT & TEX_DISABLE, 0);
    GP1 = 0x09000001;
    GP0 = 0xE1000800;
    check_eq("E1h bit 11 kept once allowed", GPUSTAT & TEX_DISABLE, TEX_DISABLE);
    GP0 = 0xE1000000;
    check_eq("E1h bit 11 clear again", GPUSTAT & TEX_DISABLE, 0);
    GP1 = 0x00000000;
    GP0 = 0xE1000800;
    check_eq("permission kept through GP1(00h)", GPUSTAT & TEX_DISABLE, TEX_DISABLE);
    GP1 = 0x09000000;
    GP0 = 0xE1000800;
    check_eq("E1h bit 11 ignored after GP1(09h) 0", GPUSTAT & TEX_DISABLE, 0);
    GP0 = 0xE1000000;
    return check_done();
}
