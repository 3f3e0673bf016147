/* wshud: a frame a widescreen HUD has to survive, drawn through an ordering
 * table by linked-list DMA. Level 0 holds a backdrop quad over the whole
 * display, level 1 a floor projected by the GTE, level 2 a half-transparent
 * full-screen fade, and the frontmost level two 16x16 HUD glyphs at the right
 * edge (x 288 and 304, y 16). No primitive is tagged: only the game.toml
 * options place them. After 12 frames it prints "wshud done" and ends, the
 * last picture left in VRAM. */
#include "guest.h"
#include "bios.h"

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")

#define LEVELS 4
#define XY(x, y) ((((uint32_t)(y) & 0xFFFF) << 16) | ((uint32_t)(x) & 0xFFFF))

static uint32_t s_ot[LEVELS];
static uint32_t s_backdrop[1 + 5], s_floor[1 + 8], s_fade[1 + 5], s_glyph[2][1 + 2];

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFFu; }

static uint32_t project(int32_t x, int32_t y, int32_t z) {
    MTC2(0, XY(x, y));
    MTC2(1, (uint32_t)z);
    COP2(0x0180001); /* RTPS */
    uint32_t v;
    __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
    return v;
}

/* Links `node` (its word count in the header) after OT level `level`. */
static void add(uint32_t *node, uint32_t words, int level) {
    node[0] = (words << 24) | (s_ot[level] & 0x00FFFFFFu);
    s_ot[level] = (s_ot[level] & 0xFF000000u) | phys(node);
}

static void build(void) {
    for (int i = 0; i < LEVELS; i++) s_ot[i] = i + 1 < LEVELS ? phys(&s_ot[i + 1]) : 0x00FFFFFFu;
    uint32_t *q = s_backdrop;
    q[1] = 0x28402010u;
    q[2] = XY(0, 0);
    q[3] = XY(320, 0);
    q[4] = XY(0, 240);
    q[5] = XY(320, 240);
    add(s_backdrop, 5, 0);
    q = s_floor;
    q[1] = 0x38206020u;
    q[2] = project(-200, 60, 400);
    q[3] = 0x00206020u;
    q[4] = project(200, 60, 400);
    q[5] = 0x0040A040u;
    q[6] = project(-200, 60, 200);
    q[7] = 0x0040A040u;
    q[8] = project(200, 60, 200);
    add(s_floor, 8, 1);
    q = s_fade;
    q[1] = 0x2A101010u;
    q[2] = XY(0, 0);
    q[3] = XY(320, 0);
    q[4] = XY(0, 240);
    q[5] = XY(320, 240);
    add(s_fade, 5, 2);
    for (int g = 0; g < 2; g++) {
        s_glyph[g][1] = 0x78F0F0F0u;
        s_glyph[g][2] = XY(288 + 16 * g, 16);
        add(s_glyph[g], 2, 3);
    }
}

static void wait_dma(void) {
    for (int i = 0; i < 200000 && (CHCR(2) & 0x01000000); i++) {
    }
}

int main(void) {
    tty_puts("wshud\n");
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    CTC2(0, 0x1000); /* identity rotation, no translation */
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 0);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(26, 160);

    I_MASK = 0;
    DPCR |= 0x00000800;
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x05000000;
    GP1 = 0x03000000;
    GP1 = 0x04000002; /* DMA: CPU to GP0 */
    for (int f = 0; f < 12; f++) {
        GP0 = 0xE1000000;
        GP0 = 0xE3000000;
        GP0 = 0xE4000000 | 319 | (239 << 10);
        GP0 = 0xE5000000;
        build();
        MADR(2) = phys(s_ot);
        BCR(2) = 0;
        CHCR(2) = 0x01000401;
        wait_dma();
        wait_vblanks(1);
    }
    tty_puts("wshud done\n");
    return 0;
}
