/* The GTE seen from guest code: loads a camera and a triangle into
 * coprocessor 2, projects it with RTPT, culls it with NCLIP, averages its
 * depth with AVSZ3 and prints the registers on the TTY:
 *   "gte test"
 *   "sxy0 XXXXXXXX", "sxy1 ...", "sxy2 ..."   screen XY FIFO
 *   "sz1 <d>", "sz2 <d>", "sz3 <d>"            screen Z FIFO
 *   "mac0 XXXXXXXX", "ir0 <d>", "flag XXXXXXXX" after RTPT
 *   "nclip <d>", "otz <d>", "flag XXXXXXXX"   after NCLIP and AVSZ3
 *   "swc2 XXXXXXXX", "lwc2 XXXXXXXX"          a store and a load of SXY2
 *   PASS lines for FLAG and the limiters (RTPS divide overflow, SX
 *   saturation, IR1 with lm, AVSZ3's OTZ, NCLIP's MAC0 overflow, FLAG
 *   writes), "DONE passed=14 failed=0"
 *   "gte done"; returns the failed checks (0). */
#include "guest.h"

#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")

static uint32_t mfc2_14(void) { uint32_t v; __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_13(void) { uint32_t v; __asm__ volatile("mfc2 %0, $13\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_12(void) { uint32_t v; __asm__ volatile("mfc2 %0, $12\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_17(void) { uint32_t v; __asm__ volatile("mfc2 %0, $17\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_18(void) { uint32_t v; __asm__ volatile("mfc2 %0, $18\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_19(void) { uint32_t v; __asm__ volatile("mfc2 %0, $19\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_24(void) { uint32_t v; __asm__ volatile("mfc2 %0, $24\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_8(void) { uint32_t v; __asm__ volatile("mfc2 %0, $8\n\tnop" : "=r"(v)); return v; }
static uint32_t mfc2_7(void) { uint32_t v; __asm__ volatile("mfc2 %0, $7\n\tnop" : "=r"(v)); return v; }
static uint32_t cfc2_31(void) { uint32_t v; __asm__ volatile("cfc2 %0, $31\n\tnop" : "=r"(v)); return v; }

static volatile uint32_t stored[2];

static void line_hex(const char *name, uint32_t v) {
    tty_puts(name);
    tty_putc(' ');
    tty_puthex(v);
    tty_putc('\n');
}

static void line_dec(const char *name, int32_t v) {
    tty_puts(name);
    tty_putc(' ');
    tty_putdec(v);
    tty_putc('\n');
}

static uint32_t xy(int32_t x, int32_t y) { return ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFF); }

int main(void) {
    tty_puts("gte test\n");

    /* Coprocessor 2 usable. */
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));

    /* Camera: identity rotation, pushed 500 units forward; screen centre
     * (160, 120), projection plane 200, depth cue 1.0 at the plane. */
    CTC2(0, 0x00001000);
    CTC2(1, 0x00000000);
    CTC2(2, 0x00001000);
    CTC2(3, 0x00000000);
    CTC2(4, 0x00001000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 500);
    CTC2(24, 160u << 16);
    CTC2(25, 120u << 16);
    CTC2(26, 200);
    CTC2(27, (uint32_t)-0x100);
    CTC2(28, 0x00800000);
    CTC2(29, 0x555);   /* ZSF3 = 1/3 in 1.12 */

    /* The triangle, counter-clockwise on screen. */
    MTC2(0, xy(-100, -100));
    MTC2(1, 500);
    MTC2(2, xy(100, -100));
    MTC2(3, 500);
    MTC2(4, xy(0, 100));
    MTC2(5, 1500);

    COP2(0x0080030);  /* RTPT, sf */
    const uint32_t s0 = mfc2_12(), s1 = mfc2_13(), s2 = mfc2_14();
    const uint32_t z1 = mfc2_17(), z2 = mfc2_18(), z3 = mfc2_19();
    const uint32_t mac0 = mfc2_24(), ir0 = mfc2_8(), flag = cfc2_31();
    line_hex("sxy0", s0);
    line_hex("sxy1", s1);
    line_hex("sxy2", s2);
    line_dec("sz1", (int32_t)z1);
    line_dec("sz2", (int32_t)z2);
    line_dec("sz3", (int32_t)z3);
    line_hex("mac0", mac0);
    line_dec("ir0", (int32_t)ir0);
    line_hex("flag", flag);

    COP2(0x0140006);  /* NCLIP */
    line_dec("nclip", (int32_t)mfc2_24());
    COP2(0x158002D);  /* AVSZ3 */
    line_dec("otz", (int32_t)mfc2_7());
    line_hex("flag", cfc2_31());

    __asm__ volatile("swc2 $14, 0(%0)\n\tnop" : : "r"(&stored[0]) : "memory");
    line_hex("swc2", stored[0]);
    stored[1] = 0x00400020;
    __asm__ volatile("lwc2 $14, 0(%0)\n\tnop" : : "r"(&stored[1]) : "memory");
    line_hex("lwc2", mfc2_14());

    /* FLAG and the limiters. Camera as above (H 200, centre 160, 120,
     * DQA -100h, DQB 800000h): every projection below also drives IR0
     * below 0 (bit 12, which leaves bit 31 alone). */
    CTC2(31, 0);
    MTC2(0, xy(0, 0));
    MTC2(1, (uint32_t)-499); /* depth 1: H not below 2 x SZ3 */
    COP2(0x0180001);         /* RTPS, sf */
    check_eq("RTPS divide overflow sets FLAG bits 17 and 31", cfc2_31(), 0x80021000u);
    check_eq("RTPS divide overflow keeps the centre", mfc2_14(), xy(160, 120));
    MTC2(0, xy(1000, 0));
    MTC2(1, (uint32_t)-350); /* depth 150: x 1493 */
    COP2(0x0180001);
    check_eq("SX2 past 3FFh sets FLAG bit 14", cfc2_31(), 0x80005000u);
    check_eq("SX2 saturates at 3FFh", mfc2_14(), xy(0x3FF, 120));
    MTC2(0, xy(-100, 0));
    MTC2(1, 0);
    COP2(0x0180401); /* RTPS, sf, lm */
    check_eq("IR1 below 0 with lm sets FLAG bit 24", cfc2_31(), 0x81000000u);
    check_eq("the screen X takes the limited IR1", mfc2_14(), xy(160, 120));
    MTC2(17, 0xFFFF);
    MTC2(18, 0xFFFF);
    MTC2(19, 0xFFFF);
    CTC2(29, 0x1000); /* ZSF3 = 1.0 */
    COP2(0x158002D);  /* AVSZ3 */
    check_eq("AVSZ3 OTZ past FFFFh sets FLAG bit 18", cfc2_31(), 0x80040000u);
    check_eq("AVSZ3 OTZ saturates", mfc2_7(), 0xFFFF);
    check_eq("AVSZ3 MAC0 keeps the sum", mfc2_24(), 0x2FFFD000u);
    MTC2(12, xy(0x7FFF, 0));
    MTC2(13, xy(0, 0x7FFF));
    MTC2(14, xy(-0x8000, -0x8000));
    COP2(0x0140006); /* NCLIP: 3FFF0001h + 2 x 3FFF8000h */
    check_eq("NCLIP past 31 bits sets FLAG bit 16", cfc2_31(), 0x80010000u);
    check_eq("NCLIP MAC0 keeps the low 32 bits", mfc2_24(), 0xBFFE0001u);
    CTC2(31, 0xFFFFFFFFu);
    check_eq("FLAG keeps bits 12-30 written, 31 from the error bits", cfc2_31(), 0xFFFFF000u);
    CTC2(31, 0x1000);
    check_eq("FLAG bit 12 alone leaves bit 31 clear", cfc2_31(), 0x1000u);
    CTC2(31, 0x2000);
    check_eq("FLAG bit 13 sets bit 31", cfc2_31(), 0x80002000u);
    const int failed = check_done();

    tty_puts("gte done\n");
    return failed;
}
