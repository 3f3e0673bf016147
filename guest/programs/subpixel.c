/* Sixteen thin white triangles on black whose left edges lie 1/16 pixel
 * apart: triangle k's left edge is the vertical line x = 100 + k/16. Every
 * corner is projected by the GTE (no rotation, the depth equal to H so the
 * reciprocal is exactly 1, the screen offset OFX carrying the sixteenths),
 * moved to a display list through CPU registers and drawn by DMA. The GTE's
 * integer screen x of every left corner is 100; only the precise positions
 * tell the triangles apart.
 *
 * The list is drawn every frame and held for ever; the corners are projected
 * again every PROJECT_EVERY frames, so a machine state loaded in between
 * draws stale corners until the next projection. "subpixel frame N" is
 * printed at every projection. */
#include "guest.h"

#define TRIANGLES 16
#define PROJECT_EVERY 30

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")
#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

/* One node per triangle: the node header and a flat triangle (4 words). */
static uint32_t s_list[TRIANGLES * 5];

static uint32_t project(int x, int y) {
    MTC2(0, XY(x - 160, y - 120));
    MTC2(1, 240u);
    COP2(0x0180001); /* RTPS */
    uint32_t v;
    __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
    return v;
}

static void build_list(void) {
    for (int k = 0; k < TRIANGLES; ++k) {
        const int top = 8 + 14 * k;
        CTC2(24, (160u << 16) + (uint32_t)k * 4096u); /* OFX: 160 + k/16 */
        uint32_t *node = &s_list[k * 5];
        node[1] = 0x20FFFFFF; /* flat white triangle */
        node[2] = project(100, top);
        node[3] = project(108, top);
        node[4] = project(100, top + 12);
        node[0] = k + 1 < TRIANGLES ? (4u << 24) | phys(node + 5) : (4u << 24) | 0x00FFFFFF;
    }
}

static void wait_dma(void) {
    for (int i = 0; i < 200000 && (CHCR(2) & 0x01000000); i++) {
    }
}

int main(void) {
    /* Like a game, with the vertical-blank interrupt on (counted by the
     * library's handler) and coprocessor 2 usable. */
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x40000401);
    CTC2(0, 0x1000);
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 0);
    CTC2(25, 120u << 16);
    CTC2(26, 240);

    DPCR |= 0x00000800;
    display_setup(0x08000001); /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    tty_puts("subpixel\n");

    for (uint32_t frame = 0;; ++frame) {
        if (frame % PROJECT_EVERY == 0) {
            build_list();
            tty_puts("subpixel frame ");
            tty_putudec(frame);
            tty_putc('\n');
        }
        GP0 = 0xE1000000;
        GP0 = 0xE3000000;
        GP0 = 0xE4000000 | 319 | (239 << 10);
        GP0 = 0xE5000000;
        GP0 = 0x02000000; /* black */
        GP0 = XY(0, 0);
        GP0 = XY(320, 240);
        MADR(2) = phys(s_list);
        BCR(2) = 0;
        CHCR(2) = 0x01000401;
        wait_dma();
        const uint32_t seen = vblank_fields;
        while (vblank_fields == seen) {
        }
    }
    return 0;
}
