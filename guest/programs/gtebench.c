/* GTE-heavy benchmark program: the work of a 3D game's vertex loop. Each
 * round rotates a ring of vertices, projects them with RTPS, stores the
 * screen words into a primitive list and reads them back to cull and sort
 * the triangles (the loads, stores and arithmetic that precise geometry
 * tracks). Prints a checksum and returns 0. */
#include "guest.h"

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")
#define XY(x, y) (((uint32_t)(y) << 16) | ((uint32_t)(x) & 0xFFFF))

#define VERTS 256
#define ROUNDS 24

static int16_t s_model[VERTS][3];
static uint32_t s_sxy[VERTS];
static uint32_t s_prims[VERTS / 3][4];

int main(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    for (int i = 0; i < VERTS; ++i) {
        s_model[i][0] = (int16_t)((i * 37) % 400 - 200);
        s_model[i][1] = (int16_t)((i * 53) % 300 - 150);
        s_model[i][2] = (int16_t)((i * 29) % 200 - 100);
    }
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(26, 300);
    uint32_t sum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        /* A slowly turning camera: a rotation about y. */
        const int32_t c = 4096 - round * 8, s = round * 160;
        CTC2(0, (uint32_t)(c & 0xFFFF));
        CTC2(1, (uint32_t)(s & 0xFFFF));
        CTC2(2, 4096u);
        CTC2(3, (uint32_t)((-s) & 0xFFFF));
        CTC2(4, (uint32_t)(c & 0xFFFF));
        CTC2(7, 600 + round * 4);
        for (int i = 0; i < VERTS; ++i) {
            MTC2(0, XY(s_model[i][0], s_model[i][1]));
            MTC2(1, (uint32_t)(int32_t)s_model[i][2]);
            COP2(0x0180001); /* RTPS */
            __asm__ volatile("swc2 $14, 0(%0)" : : "r"(&s_sxy[i]) : "memory");
        }
        for (int t = 0; t < VERTS / 3; ++t) {
            const uint32_t a = s_sxy[3 * t], b = s_sxy[3 * t + 1], d = s_sxy[3 * t + 2];
            MTC2(12, a);
            MTC2(13, b);
            MTC2(14, d);
            COP2(0x1400006); /* NCLIP */
            int32_t area;
            __asm__ volatile("mfc2 %0, $24\n\tnop" : "=r"(area));
            s_prims[t][0] = area > 0 ? 0x20FFFFFFu : 0x20808080u;
            s_prims[t][1] = a;
            s_prims[t][2] = b;
            s_prims[t][3] = d;
            sum = sum * 31u + a + (b >> 3) + (d << 1) + (uint32_t)area;
        }
    }
    tty_puts("gtebench ");
    tty_puthex(sum);
    tty_putc('\n');
    return 0;
}
