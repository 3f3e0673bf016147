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
 *   writes), then a PASS line for each command's cycles, timed by an MFC2
 *   that waits for it ("RTPS waits 15 cycles" ... "NCCT waits 39 cycles"),
 *   CFC2 and SWC2 waiting as MFC2 does, "DONE passed=37 failed=0"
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

/* Cycles from a command to its result: root counter 2 (system clock) read
 * before the command and after an instruction that reads the GTE (MFC2,
 * CFC2 or SWC2, into v or stored[0]) and so waits for it. */
#define TIMED_READ(name, command, read)                                        \
    static uint32_t name(void) {                                              \
        uint32_t t0, t1, v = 0;                                               \
        __asm__ volatile("lw %0, 0(%3)\n\tnop\n\tcop2 " #command "\n\t" read \
                         "\n\tlw %1, 0(%3)\n\tnop"                            \
                         : "=&r"(t0), "=&r"(t1), "+r"(v)                      \
                         : "r"(&T_COUNT(2)), "r"(&stored[0])                  \
                         : "memory");                                         \
        (void)v;                                                              \
        return (t1 - t0) & 0xFFFF;                                            \
    }
#define TIMED(name, command) TIMED_READ(name, command, "mfc2 %2, $7")
TIMED(time_rtps, 0x0080001)
TIMED(time_nclip, 0x0000006)
TIMED(time_op, 0x008000C)
TIMED(time_dpcs, 0x0080010)
TIMED(time_intpl, 0x0080011)
TIMED(time_mvmva, 0x0080012)
TIMED(time_ncds, 0x0080013)
TIMED(time_cdp, 0x0080014)
TIMED(time_ncdt, 0x0080016)
TIMED(time_nccs, 0x008001B)
TIMED(time_cc, 0x008001C)
TIMED(time_ncs, 0x008001E)
TIMED(time_nct, 0x0080020)
TIMED(time_sqr, 0x0080028)
TIMED(time_dpcl, 0x0080029)
TIMED(time_dpct, 0x008002A)
TIMED(time_avsz3, 0x000002D)
TIMED(time_avsz4, 0x000002E)
TIMED(time_rtpt, 0x0080030)
TIMED(time_gpf, 0x008003D)
TIMED(time_gpl, 0x008003E)
TIMED(time_ncct, 0x008003F)
TIMED_READ(time_sqr_cfc2, 0x0080028, "cfc2 %2, $31")
TIMED_READ(time_ncdt_cfc2, 0x0080016, "cfc2 %2, $31")
TIMED_READ(time_sqr_swc2, 0x0080028, "swc2 $7, 0(%4)")
TIMED_READ(time_ncdt_swc2, 0x0080016, "swc2 $7, 0(%4)")

/* Each command's cycles as the console takes them; the checks compare the
 * waits against SQR's (5 cycles), so what the MFC2 and the counter reads
 * cost themselves drops out. */
static const struct {
    const char *name;
    uint32_t (*time)(void);
    uint32_t cycles;
} command_cycles[] = {
    {"RTPS waits 15 cycles", time_rtps, 15},   {"NCLIP waits 8 cycles", time_nclip, 8},
    {"OP waits 6 cycles", time_op, 6},         {"DPCS waits 8 cycles", time_dpcs, 8},
    {"INTPL waits 8 cycles", time_intpl, 8},   {"MVMVA waits 8 cycles", time_mvmva, 8},
    {"NCDS waits 19 cycles", time_ncds, 19},   {"CDP waits 13 cycles", time_cdp, 13},
    {"NCDT waits 44 cycles", time_ncdt, 44},   {"NCCS waits 17 cycles", time_nccs, 17},
    {"CC waits 11 cycles", time_cc, 11},       {"NCS waits 14 cycles", time_ncs, 14},
    {"NCT waits 30 cycles", time_nct, 30},     {"DPCL waits 8 cycles", time_dpcl, 8},
    {"DPCT waits 17 cycles", time_dpct, 17},   {"AVSZ3 waits 5 cycles", time_avsz3, 5},
    {"AVSZ4 waits 6 cycles", time_avsz4, 6},   {"RTPT waits 23 cycles", time_rtpt, 23},
    {"GPF waits 5 cycles", time_gpf, 5},       {"GPL waits 5 cycles", time_gpl, 5},
    {"NCCT waits 39 cycles", time_ncct, 39},
};

static uint32_t shortest(uint32_t (*time)(void)) {
    uint32_t best = 0xFFFF;
    for (int i = 0; i < 4; ++i) {
        const uint32_t t = time();
        if (t < best) best = t;
    }
    return best;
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
    /* Command timing: an MFC2 waits for the command before it. Each
     * sequence counts as the shortest of four runs: the first also fills
     * the instruction cache. */
    T_MODE(2) = 0; /* system clock */
    const uint32_t sqr = shortest(time_sqr);
    for (unsigned i = 0; i < sizeof command_cycles / sizeof command_cycles[0]; ++i)
        check_eq(command_cycles[i].name, shortest(command_cycles[i].time) - sqr, command_cycles[i].cycles - 5);
    check_eq("CFC2 waits for NCDT as MFC2 does", shortest(time_ncdt_cfc2) - shortest(time_sqr_cfc2), 44 - 5);
    check_eq("SWC2 waits for NCDT as MFC2 does", shortest(time_ncdt_swc2) - shortest(time_sqr_swc2), 44 - 5);
    const int failed = check_done();

    tty_puts("gte done\n");
    return failed;
}
