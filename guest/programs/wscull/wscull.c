/* wscull: a row of objects, projected by the GTE from screen x -100 to 420
 * in steps of 40, culled by the game's own tests at its screen edges and
 * against its view cone, the kept ones drawn as small squares. The cull
 * code runs from a fixed address (sites.S) named by the program's
 * game.toml. After 20 frames it prints where a probe at plain screen x 280
 * lands, each object's screen x and whether it was kept, holds the picture
 * for 30 frames and ends. */
#include "guest.h"
#include "bios.h"

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")

#define CULL_CODE 0x80180000u
#define FORWARD 0x80181000u /* the camera's forward vector: x, z, y in Q12 */
#define STATE 0x80181100u   /* the game's state word: 2 = gameplay */
#define OBJECTS 14
#define DEPTH 640 /* with H = 160: a quarter, exactly */

extern const uint32_t cull_code_start[], cull_code_end[];

typedef struct object {
    int32_t x;
    uint32_t type;
} object;

static object s_objects[OBJECTS];
static int32_t s_sx[OBJECTS];
static uint8_t s_kept[OBJECTS];

static int32_t project(int32_t x) {
    MTC2(0, (uint32_t)(x & 0xFFFF));
    MTC2(1, (uint32_t)DEPTH);
    COP2(0x0180001); /* RTPS */
    uint32_t v;
    __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
    return (int16_t)(v & 0xFFFF);
}

static void rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    GP0 = 0x60000000u | colour;
    GP0 = ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
}

static void frame(void) {
    int (*on_right)(int) = (int (*)(int))(CULL_CODE + 0x00);
    int (*off_left)(int) = (int (*)(int))(CULL_CODE + 0x10);
    int (*outside_cone)(object *, int, int) = (int (*)(object *, int, int))(CULL_CODE + 0x30);
    /* Background over the whole drawing area and beyond it on both sides. */
    rect(-96, 0, 512, 240, 0x202020);
    for (int i = 0; i < OBJECTS; i++) {
        object *o = &s_objects[i];
        const int32_t sx = project(o->x);
        s_sx[i] = sx;
        s_kept[i] = !off_left(sx) && on_right(sx) && !outside_cone(o, o->x, DEPTH);
        if (s_kept[i]) rect(sx - 3, 116, 7, 9, 0x00F0F0 - (uint32_t)i * 0x000A00);
    }
}

int main(void) {
    tty_puts("wscull\n");
    const uint32_t n = (uint32_t)((const char *)cull_code_end - (const char *)cull_code_start);
    memcpy((void *)CULL_CODE, cull_code_start, n);
    bios_flush_cache();
    *(volatile int16_t *)(FORWARD + 0) = 0;
    *(volatile int16_t *)(FORWARD + 2) = 4096;
    *(volatile int16_t *)(FORWARD + 4) = 0;
    *(volatile uint32_t *)STATE = 2;
    for (int i = 0; i < OBJECTS; i++) {
        s_objects[i].x = (-100 + 40 * i - 160) * DEPTH / 160; /* screen x -100 + 40 i at H 160 */
        s_objects[i].type = 1;
    }

    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    CTC2(0, 0x1000); /* identity rotation */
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
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x05000000;
    GP1 = 0x03000000;
    GP0 = 0xE1000000;
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 319 | (239 << 10);
    GP0 = 0xE5000000;

    for (int f = 0; f < 20; f++) {
        frame();
        wait_vblanks(1);
    }
    /* A probe at screen x 280 of the plain projection. */
    tty_puts("probe sx ");
    tty_putdec(project((280 - 160) * DEPTH / 160));
    tty_putc('\n');
    for (int i = 0; i < OBJECTS; i++) {
        tty_puts("sx ");
        tty_putdec(s_sx[i]);
        tty_puts(s_kept[i] ? " kept\n" : " culled\n");
    }
    wait_vblanks(30);
    tty_puts("wscull done\n");
    return 0;
}
