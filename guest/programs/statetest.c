/* A long, busy run for the save-state and rewind tests: 60 frames, each of
 * which stirs a block of RAM with a generator seeded by the frame and a root
 * counter, draws through GP0 and a DMA display list, keys an SPU voice on now
 * and then, and prints one line:
 *   "frame <n> ram <crc> t <timer 1>"
 * then "statetest done"; returns 0. Frames are counted by the vertical-blank
 * interrupt (the library's counting handler), so the runtime checks
 * interrupts, and serves its save-state polls, all along. Anything the
 * machine snapshot forgets
 * (RAM, timers, GPU, SPU, DMA, interrupts) changes the lines after a load. */
#include "guest.h"

#define FRAMES 60
#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

static uint32_t s_block[4096];
static uint32_t s_list[16];

static const uint8_t kWave[16] __attribute__((aligned(4))) = {
    0x04, 0x07, 0x10, 0x32, 0x54, 0x76, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xBA, 0xDC, 0xFE};

static uint32_t stir(uint32_t seed) {
    uint32_t x = seed | 1u, crc = 0xFFFFFFFFu;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1664525u + 1013904223u;
        s_block[i] ^= x;
        crc ^= s_block[i];
        for (int k = 0; k < 4; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void draw(int frame) {
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 319 | (239 << 10);
    GP0 = 0xE5000000;
    GP0 = 0x02000000 | (uint32_t)(frame * 4);  /* clear */
    GP0 = XY(0, 0);
    GP0 = XY(320, 240);
    uint32_t *p = s_list;
    *p++ = (6u << 24) | 0x00FFFFFFu;  /* one node: a shaded triangle */
    *p++ = 0x30000000u | (uint32_t)(frame * 0x040201);
    *p++ = XY(10 + frame, 20);
    *p++ = 0x0000F800u;
    *p++ = XY(300 - frame, 40 + frame);
    *p++ = 0x00F80000u;
    *p++ = XY(40 + frame * 2, 220);
    MADR(2) = (uint32_t)s_list & 0x00FFFFFF;
    BCR(2) = 0;
    CHCR(2) = 0x01000401;
    for (int i = 0; i < 100000 && (CHCR(2) & 0x01000000); i++) {
    }
}

int main(void) {
    tty_puts("statetest\n");
    DPCR |= 0x00000800;
    GP1 = 0x00000000;
    GP1 = 0x08000001;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x03000000;
    GP1 = 0x04000002;
    T_MODE(1) = 0x0100;  /* counts lines */
    spu_setup(0xC000);
    spu_write_dma(0x1000, kWave, sizeof kWave);
    SPU_VOICE(0, SPU_V_START) = 0x1000 / 8;
    SPU_VOICE(0, SPU_V_VOL_L) = 0x3FFF;
    SPU_VOICE(0, SPU_V_VOL_R) = 0x3FFF;
    SPU_VOICE(0, SPU_V_ADSR_LO) = 0x0A87;
    SPU_VOICE(0, SPU_V_ADSR_HI) = 0x4F0C;
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    for (int frame = 0; frame < FRAMES; ++frame) {
        const uint32_t t = T_COUNT(1) & 0xFFFF;
        const uint32_t crc = stir((uint32_t)frame * 2654435761u ^ t);
        draw(frame);
        if ((frame & 7) == 0) {
            SPU_VOICE(0, SPU_V_PITCH) = (uint16_t)(0x400 + frame * 16);
            SPU_KON_LO = 1;
        }
        tty_puts("frame ");
        tty_putudec((uint32_t)frame);
        tty_puts(" ram ");
        tty_puthex(crc);
        tty_puts(" t ");
        tty_putudec(t);
        tty_putc('\n');
        const uint32_t seen = vblank_fields;
        while (vblank_fields == seen) {
        }
    }
    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts("statetest done\n");
    return 0;
}
