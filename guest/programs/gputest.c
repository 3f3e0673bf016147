/* The GPU as a game drives it: display set-up through GP1, drawing through
 * the GP0 port, a texture upload by DMA channel 2 in block mode, a display
 * list by DMA channel 2 in linked-list mode, then read-backs through GPUREAD
 * (port and DMA) that check what was drawn. Then the status bits the
 * libraries poll (display mode, display enable, drawing mode and mask bits),
 * the GPU info GP1(10h) hands to GPUREAD and what GPUREAD keeps, a display
 * list whose last node ends it by bit 23 of its address word alone, fill
 * rectangles (16-pixel columns, outside the drawing area, over masked
 * pixels), VRAM copies under the mask bits, and the command-buffer reset
 * and the full reset the libraries start with.
 *
 * Expected output: "gpu test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))
#define RGB15(r, g, b) ((r) | ((g) << 5) | ((b) << 10))

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

static int wait_idle(int ch) {
    for (int i = 0; i < 200000; i++)
        if (!(CHCR(ch) & 0x01000000)) return 1;
    return 0;
}

static int wait_ready(void) {
    for (int i = 0; i < 100000; i++)
        if ((GPUSTAT & 0x04000000) && (GPUSTAT & 0x10000000)) return 1;
    return 0;
}

/* One pixel through a 1x1 read-back on the port. As a game does, wait for
 * the GPU to take a command (earlier drawing done) before asking, and for
 * the pixel to be ready before reading it: drawing takes time on the
 * console, and a read that comes early sees the previous GPUREAD word. */
static uint32_t peek(int x, int y) {
    for (int i = 0; i < 100000 && !(GPUSTAT & 0x04000000); i++) {
    }
    GP0 = 0xC0000000;
    GP0 = XY(x, y);
    GP0 = XY(1, 1);
    for (int i = 0; i < 100000 && !(GPUSTAT & 0x08000000); i++) {
    }
    return GPUREAD & 0xFFFF;
}

/* 16x16 15-bit texture: a 4x4 checker of two colours, bit 15 clear. */
static uint32_t texture[16 * 16 / 2];

/* The display list: a flat box, a textured sprite and a shaded triangle. */
static uint32_t node_box[4], node_sprite[5], node_tri[7];
static uint32_t readback[8];
/* A list whose last node holds 00800000h: bit 23 alone ends it. */
static uint32_t node_fill[4];

/* Two pixels at (x, y) and (x + 1, y) through a 2x1 upload on the port. */
static void poke2(int x, int y, uint16_t a, uint16_t b) {
    for (int i = 0; i < 100000 && !(GPUSTAT & 0x04000000); i++) {
    }
    GP0 = 0xA0000000;
    GP0 = XY(x, y);
    GP0 = XY(2, 1);
    GP0 = a | ((uint32_t)b << 16);
}

/* The one GPUREAD word of a 2x1 read-back. */
static uint32_t peek_word(int x, int y) {
    for (int i = 0; i < 100000 && !(GPUSTAT & 0x04000000); i++) {
    }
    GP0 = 0xC0000000;
    GP0 = XY(x, y);
    GP0 = XY(2, 1);
    for (int i = 0; i < 100000 && !(GPUSTAT & 0x08000000); i++) {
    }
    return GPUREAD;
}

static uint32_t gpu_info(uint32_t index) {
    GP1 = 0x10000000 | index;
    return GPUREAD;
}

int main(void) {
    tty_puts("gpu test\n");
    I_MASK = 0;
    DPCR = 0x07654321 | 0x00000800; /* channel 2 on */

    GP1 = 0x00000000; /* reset */
    check_eq("status after reset", GPUSTAT & 0x7FFFFFFF, 0x14802000);
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06C60260; /* horizontal range 608..3168 */
    GP1 = 0x07040010; /* vertical range 16..256 */
    GP1 = 0x05000000; /* display at (0, 0) */
    GP1 = 0x03000000; /* display on */
    check_eq("display on, 320 wide", GPUSTAT & 0x007F0000, 0x00020000);
    GP1 = 0x10000007;
    check_eq("GPU version", GPUREAD, 2);

    GP0 = 0xE1000400; /* no dither, drawing to the displayed area allowed */
    GP0 = 0xE3000000; /* area (0, 0) */
    GP0 = 0xE4000000 | 319 | (239 << 10);
    GP0 = 0xE5000000;
    GP0 = 0xE6000000;
    GP1 = 0x10000004;
    check_eq("draw area bottom-right", GPUREAD & 0xFFFFF, 319 | (239 << 10));

    /* Clear to dark blue and draw a flat red triangle through the port. */
    GP0 = 0x02400000;
    GP0 = XY(0, 0);
    GP0 = XY(320, 240);
    GP0 = 0x200000F8;
    GP0 = XY(10, 10);
    GP0 = XY(60, 10);
    GP0 = XY(10, 60);
    check_eq("fill colour", peek(300, 200), RGB15(0, 0, 8));
    check_eq("flat triangle", peek(20, 20), RGB15(31, 0, 0));

    /* Texture upload: the command through the port, the pixels by DMA
     * blocks of 8 words. */
    for (int i = 0; i < 16 * 16 / 2; i++) {
        int y = i / 8, x = (i % 8) * 2;
        uint16_t a = ((x / 4 + y / 4) & 1) ? RGB15(31, 31, 0) : RGB15(0, 31, 0);
        uint16_t b = (((x + 1) / 4 + y / 4) & 1) ? RGB15(31, 31, 0) : RGB15(0, 31, 0);
        texture[i] = a | ((uint32_t)b << 16);
    }
    check("ready for the upload", wait_ready());
    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    GP0 = 0xA0000000;
    GP0 = XY(640, 0);
    GP0 = XY(16, 16);
    MADR(2) = phys(texture);
    BCR(2) = 8 | (16 << 16);
    CHCR(2) = 0x01000201; /* from RAM, block mode, start */
    check("block transfer finished", wait_idle(2));
    check_eq("uploaded texel (0, 0)", peek(640, 0), RGB15(0, 31, 0));
    check_eq("uploaded texel (5, 1)", peek(645, 1), RGB15(31, 31, 0));

    /* The display list. */
    node_box[0] = (3u << 24) | phys(node_sprite);
    node_box[1] = 0x6000F800; /* flat green box of any size */
    node_box[2] = XY(100, 20);
    node_box[3] = XY(40, 30);
    node_sprite[0] = (4u << 24) | phys(node_tri);
    node_sprite[1] = 0xE1000000 | 10 | (2 << 7) | (1 << 10); /* page x 640, 15-bit */
    node_sprite[2] = 0x7C808080; /* 16x16 sprite, neutral colour */
    node_sprite[3] = XY(160, 20);
    node_sprite[4] = 0;
    node_tri[0] = (6u << 24) | 0x00FFFFFF;
    node_tri[1] = 0x300000F8; /* shaded triangle: red, green, blue corners */
    node_tri[2] = XY(200, 100);
    node_tri[3] = 0x0000F800;
    node_tri[4] = XY(300, 100);
    node_tri[5] = 0x00F80000;
    node_tri[6] = XY(250, 180);
    MADR(2) = phys(node_box);
    BCR(2) = 0;
    CHCR(2) = 0x01000401; /* from RAM, linked list, start */
    check("list transfer finished", wait_idle(2));
    check_eq("box", peek(120, 30), RGB15(0, 31, 0));
    check_eq("sprite texel (0, 0)", peek(160, 20), RGB15(0, 31, 0));
    check_eq("sprite texel (4, 0)", peek(164, 20), RGB15(31, 31, 0));
    check("triangle red corner", (peek(201, 101) & 0x1F) >= 28);
    check("triangle blended inside", (peek(250, 130) & 0x7FFF) != 0);

    /* Read-back of four pixels by DMA: GPUREAD to RAM. */
    check("ready for the read-back", wait_ready());
    GP0 = 0xC0000000;
    GP0 = XY(158, 20);
    GP0 = XY(4, 2);
    check("status: VRAM ready to send", (GPUSTAT & 0x08000000) != 0);
    GP1 = 0x04000003; /* DMA: GPUREAD to CPU */
    MADR(2) = phys(readback);
    BCR(2) = 4 | (1 << 16);
    CHCR(2) = 0x01000200; /* to RAM, block mode, start */
    check("read-back finished", wait_idle(2));
    check_eq("read-back row 0", readback[0], RGB15(0, 0, 8) | ((uint32_t)RGB15(0, 0, 8) << 16));
    check_eq("read-back sprite", readback[1], RGB15(0, 31, 0) | ((uint32_t)RGB15(0, 31, 0) << 16));
    check_eq("read-back row 1", readback[2], RGB15(0, 0, 8) | ((uint32_t)RGB15(0, 0, 8) << 16));
    check("status: read-back done", (GPUSTAT & 0x08000000) == 0);
    GP1 = 0x04000000;

    /* Status bits 14-22 follow GP1(08h): every mode bit but PAL set (the
     * program also runs under a reference model of the NTSC raster), then
     * back. */
    GP1 = 0x080000F7;
    check_eq("status: display mode bits", GPUSTAT & 0x007F4000, 0x006F4000);
    GP1 = 0x08000001;
    check_eq("status: 320x240 NTSC again", GPUSTAT & 0x007F6000, 0x00022000);
    GP1 = 0x03000001;
    check("status: display off", (GPUSTAT & 0x00800000) != 0);
    GP1 = 0x03000000;
    check("status: display on", (GPUSTAT & 0x00800000) == 0);

    /* Bits 0-10 from GP0(E1h), 11-12 from GP0(E6h). Bit 15 stays clear
     * while GP1(09h) has not allowed the texture-disable bit. */
    GP0 = 0xE1000FFF;
    check_eq("status: drawing mode bits", GPUSTAT & 0x0000FFFF, 0x000027FF);
    GP0 = 0xE6000003;
    check_eq("status: mask bits", GPUSTAT & 0x00001800, 0x00001800);
    GP0 = 0xE6000000;
    GP0 = 0xE1000400;
    check_eq("status: drawing mode back", GPUSTAT & 0x00001FFF, 0x00000400);

    /* GPU info: the texture window, the drawing area corners and offset;
     * GP1(11h..1Fh) answer as GP1(10h). */
    GP0 = 0xE20F1234;
    check_eq("info 2: texture window", gpu_info(2) & 0x000FFFFF, 0x000F1234);
    GP0 = 0xE2000000;
    GP0 = 0xE3000000 | 5 | (6 << 10);
    check_eq("info 3: drawing area top-left", gpu_info(3) & 0x000FFFFF, 5 | (6 << 10));
    GP0 = 0xE3000000;
    GP0 = 0xE5000000 | 0x7FB | (7 << 11); /* offset (-5, 7) */
    check_eq("info 5: drawing offset", gpu_info(5) & 0x003FFFFF, 0x7FB | (7 << 11));
    GP0 = 0xE5000000;
    GP1 = 0x1F000004;
    check_eq("info 4 by GP1(1Fh)", GPUREAD & 0x000FFFFF, 319 | (239 << 10));
    check_eq("info 7: version", gpu_info(7), 2);
    check_eq("info 0 keeps GPUREAD", gpu_info(0), 2);
    check_eq("info 1 keeps GPUREAD", gpu_info(1), 2);
    check_eq("info 6 keeps GPUREAD", gpu_info(6), 2);
    check_eq("info 9 keeps GPUREAD", gpu_info(9), 2);
    check_eq("info 15 keeps GPUREAD", gpu_info(15), 2);
    /* 08h answers 0; the index bits past the low four mirror 00h-0Fh. */
    check_eq("info 8 answers 0", gpu_info(8), 0);
    check_eq("info 17h answers as 7", gpu_info(0x17), 2);
    uint32_t kept = 1;
    for (uint32_t i = 0x0A; i <= 0x0E; i++) kept &= gpu_info(i) == 2;
    check("info 0Ah-0Eh keep GPUREAD", kept);
    check_eq("info 18h answers as 8", gpu_info(0x18), 0);
    GP0 = 0xE20F1234;
    check_eq("info FFFF02h answers as 2", gpu_info(0xFFFF02) & 0x000FFFFF, 0x000F1234);
    GP0 = 0xE2000000;

    /* GPUREAD holds the last word of a read-back once it has ended, and
     * GP1(10h) with an index that answers nothing leaves it there. */
    poke2(600, 300, 0x1234, 0x5678);
    const uint32_t last = peek_word(600, 300);
    check_eq("read-back word", last, 0x56781234);
    check_eq("GPUREAD after the read-back", GPUREAD, 0x56781234);
    check_eq("info 0 keeps the read-back word", gpu_info(0), 0x56781234);

    /* A display list that ends at a node whose address word is 00800000h:
     * bit 23 ends the list as the 00FFFFFFh marker does. */
    node_fill[0] = (3u << 24) | 0x00800000;
    node_fill[1] = 0x02F80000; /* fill, blue */
    node_fill[2] = XY(256, 300);
    node_fill[3] = XY(16, 1);
    check("ready for the bit-23 list", wait_ready());
    GP1 = 0x04000002;
    MADR(2) = phys(node_fill);
    BCR(2) = 0;
    CHCR(2) = 0x01000401;
    check("bit-23 list finished", wait_idle(2));
    check_eq("bit-23 list: MADR2 holds its address word", MADR(2), 0x00800000);
    check_eq("bit-23 list drew its fill", peek(260, 300), RGB15(0, 0, 31));
    GP1 = 0x04000000;

    /* Fill: x rounded down to 16 pixels, the width up to 16; drawn outside
     * the drawing area (0,0)-(319,239); not held back by the mask bits, and
     * written with bit 15 clear. */
    GP0 = 0x02000000; /* black */
    GP0 = XY(0, 400);
    GP0 = XY(64, 1);
    poke2(20, 400, 0x8000 | RGB15(31, 31, 31), 0x8000 | RGB15(31, 31, 31));
    GP0 = 0xE6000003;
    GP0 = 0x02F800F8; /* magenta */
    GP0 = XY(0x13, 400);
    GP0 = XY(0x11, 1);
    GP0 = 0xE6000000;
    check_eq("fill: x rounded down", peek(16, 400), RGB15(31, 0, 31));
    check_eq("fill: over masked pixels, bit 15 clear", peek(20, 400), RGB15(31, 0, 31));
    check_eq("fill: width rounded up", peek(47, 400), RGB15(31, 0, 31));
    check_eq("fill: ends at the 16-pixel column", peek(48, 400), 0);
    check_eq("fill: left of its column", peek(15, 400), 0);

    /* VRAM copy under the mask bits: with E6h bit 1 a masked destination
     * pixel is kept, with bit 0 every copied pixel gets bit 15. */
    poke2(700, 400, RGB15(31, 0, 0), RGB15(31, 0, 0));
    poke2(710, 400, 0x8000 | RGB15(0, 31, 0), RGB15(0, 31, 0));
    poke2(720, 400, RGB15(0, 31, 0), RGB15(0, 31, 0));
    GP0 = 0xE6000002;
    GP0 = 0x80000000;
    GP0 = XY(700, 400);
    GP0 = XY(710, 400);
    GP0 = XY(2, 1);
    GP0 = 0xE6000001;
    GP0 = 0x80000000;
    GP0 = XY(700, 400);
    GP0 = XY(720, 400);
    GP0 = XY(2, 1);
    GP0 = 0xE6000000;
    check_eq("copy: masked pixel kept", peek(710, 400), 0x8000 | RGB15(0, 31, 0));
    check_eq("copy: unmasked pixel copied", peek(711, 400), RGB15(31, 0, 0));
    check_eq("copy: mask bit set", peek(720, 400), 0x8000 | RGB15(31, 0, 0));
    check_eq("copy: source unchanged", peek(700, 400), RGB15(31, 0, 0));

    /* GP1(01h) drops a command cut short: a triangle's first two words,
     * then a fill that must be taken as a command of its own. */
    GP0 = 0x200000F8;
    GP0 = XY(0, 0);
    GP1 = 0x01000000;
    GP0 = 0x02003800; /* dark green */
    GP0 = XY(512, 400);
    GP0 = XY(16, 1);
    check_eq("command buffer reset: fill taken", peek(520, 400), RGB15(0, 7, 0));
    /* ...and an upload still waiting for its pixels. */
    GP0 = 0xA0000000;
    GP0 = XY(540, 400);
    GP0 = XY(4, 1);
    GP0 = 0x00010001;
    check("upload waiting: not ready for a command", (GPUSTAT & 0x04000000) == 0);
    GP1 = 0x01000000;
    check("command buffer reset: ready for a command", (GPUSTAT & 0x04000000) != 0);

    /* GP1(00h) after all of it: the status libraries start from. */
    GP1 = 0x080000F7;
    GP1 = 0x04000002;
    GP0 = 0xE1000FFF;
    GP0 = 0xE6000003;
    GP1 = 0x00000000;
    check_eq("status after a second reset", GPUSTAT & 0x7FFFFFFF, 0x14802000);

    return check_done();
}
