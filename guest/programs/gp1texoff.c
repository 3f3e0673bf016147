/* GP1(09h), the texture-disable permission of the GPU that GP1(10h) index 7
 * reports as version 2: with bit 0 set, GP0(E1h) bit 11 (texture disable)
 * is kept and shows in GPUSTAT bit 15; with it clear the bit is ignored.
 * GP1(00h) leaves the permission as it was.
 *
 * Then the drawing: while the bit is set, a textured primitive is drawn
 * without its texture, in the primitive's own colour, as on the console
 * (a raw-textured 16x16 box of a blue texture gives the box's colour,
 * 0A1Fh here, where it gave the texel 7C00h with the bit clear). A textured
 * polygon's texture page attribute carries the same bit 11 and sets it as
 * GP0(E1h) does. The pixels are read back through GP0(C0h).
 *
 * Expected output: "gp1 texture disable test", PASS lines,
 * "DONE passed=13 failed=0". */
#include "guest.h"

#define TEX_DISABLE 0x00008000u
#define XY(x, y) ((uint32_t)(y) << 16 | (uint32_t)(x))
#define TEXEL 0x7C00u  /* blue, bit 15 clear */
#define COLOUR 0x1080F8u /* R F8h, G 80h, B 10h */
#define COLOUR15 0x0A1Fu /* the colour as 15 bits: 31 | 16 << 5 | 2 << 10 */
/* Texture page at x 512, y 0, 15-bit texels; with bit 11 the texture
 * disable bit. */
#define PAGE 0x108u
#define PAGE_OFF 0x908u

static void wait_status(uint32_t bit) {
    for (int i = 0; i < 100000 && !(GPUSTAT & bit); i++) {
    }
}

/* One pixel through a 1x1 read-back on the port. */
static uint32_t peek(int x, int y) {
    wait_status(0x04000000);
    GP0 = 0xC0000000;
    GP0 = XY(x, y);
    GP0 = XY(1, 1);
    wait_status(0x08000000);
    return GPUREAD & 0xFFFF;
}

/* A raw-textured 16x16 box of the texture at (x, y). */
static void textured_box(int x, int y) {
    wait_status(0x04000000);
    GP0 = 0x65000000u | COLOUR;
    GP0 = XY(x, y);
    GP0 = 0; /* u, v 0 */
    GP0 = XY(16, 16);
}

/* A raw-textured triangle over (x, y)-(x + 32, y + 32) with the page
 * attribute `page`. */
static void textured_triangle(int x, int y, uint32_t page) {
    wait_status(0x04000000);
    GP0 = 0x25000000u | COLOUR;
    GP0 = XY(x, y);
    GP0 = 0;
    GP0 = XY(x + 32, y);
    GP0 = page << 16 | 15;
    GP0 = XY(x, y + 32);
    GP0 = 15 << 8;
}

/* A Gouraud textured triangle, each corner in the colour. */
static void shaded_textured_triangle(int x, int y, uint32_t page) {
    wait_status(0x04000000);
    GP0 = 0x34000000u | COLOUR;
    GP0 = XY(x, y);
    GP0 = 0;
    GP0 = COLOUR;
    GP0 = XY(x + 32, y);
    GP0 = page << 16 | 15;
    GP0 = COLOUR;
    GP0 = XY(x, y + 32);
    GP0 = 15 << 8;
}

static void drawing(void) {
    GP1 = 0x00000000;
    GP1 = 0x09000001;
    GP0 = 0xE1000400u | PAGE; /* drawing to the display area allowed */
    GP0 = 0xE3000000;
    GP0 = 0xE4000000u | 511u << 10 | 1023u;
    GP0 = 0xE5000000;
    /* The texture: 16x16 texels of TEXEL at (512, 0). */
    wait_status(0x04000000);
    GP0 = 0xA0000000;
    GP0 = XY(512, 0);
    GP0 = XY(16, 16);
    for (int i = 0; i < 16 * 16 / 2; ++i) GP0 = TEXEL << 16 | TEXEL;

    textured_box(100, 100);
    check_eq("textured box with its texture", peek(104, 104), TEXEL);
    GP0 = 0xE1000400u | PAGE_OFF;
    textured_box(140, 100);
    check_eq("textured box without its texture", peek(144, 104), COLOUR15);

    textured_triangle(200, 100, PAGE_OFF);
    check_eq("textured triangle without its texture", peek(204, 104), COLOUR15);
    check_eq("page attribute bit 11 in GPUSTAT", GPUSTAT & TEX_DISABLE, TEX_DISABLE);
    shaded_textured_triangle(250, 100, PAGE_OFF);
    check_eq("shaded textured triangle without its texture", peek(254, 104), COLOUR15);
    textured_triangle(300, 100, PAGE);
    check_eq("page attribute bit 11 clear: texture again", peek(304, 104), TEXEL);
    check_eq("page attribute bit 11 clear in GPUSTAT", GPUSTAT & TEX_DISABLE, 0);
    GP1 = 0x09000000;
    GP0 = 0xE1000000;
}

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
    drawing();
    return check_done();
}
