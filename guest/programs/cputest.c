/* CPU test: checks R3000A behaviour the interpreter must reproduce and
 * reports every check on the TTY ("PASS <name>" / "FAIL <name> ...", then
 * "DONE passed=<n> failed=<m>"). The routines are in cputest.S. */
#include "guest.h"

extern void cpu_exc_handler(void);
/* Volatile, since these words change during an exception, outside what the compiler can follow.
   The count word must be exactly 1 after a fault test, so a fault taken twice fails just as one
   not taken does. */
extern volatile uint32_t exc_rec[6]; /* cause, epc, badvaddr, sr, count, resume */

void t_load_delay(const uint32_t *p, uint32_t out[2]);
void t_load_cancel(const uint32_t *p, uint32_t out[2]);
void t_load_pair(const uint32_t *p, uint32_t out[2]);
void t_lwl_pending(const uint32_t *p, const uint8_t *q, uint32_t out[2]);
void t_mfc0_delay(uint32_t out[2]);
void t_branches(uint32_t out[9]);
void t_branch_marks(uint32_t out[2]);
void t_div(int32_t n, int32_t d, uint32_t out[2]);
void t_divu(uint32_t n, uint32_t d, uint32_t out[2]);
void t_mult(int32_t a, int32_t b, uint32_t out[2]);
void t_multu(uint32_t a, uint32_t b, uint32_t out[2]);
/* The fault routines from here to t_syscall return the address expected in EPC, so the checks hold
   no fixed code addresses. */
uint32_t t_lw_misaligned(void *p);
uint32_t t_lh_misaligned(void *p);
uint32_t t_sw_misaligned(void *p);
uint32_t t_sh_misaligned(void *p);
uint32_t t_jr_misaligned(uint32_t out[1]);
uint32_t t_slot_fault(const uint32_t *p);
uint32_t t_slot_store_fault(uint32_t *p);
uint32_t t_break(void);
uint32_t t_syscall(void);
uint32_t t_rfe(uint32_t sr);
uint32_t t_sw_interrupt(void);

#define VEC ((volatile uint32_t *)0x80000080)

/* MFC0 delivers its value one instruction late, like a load. The nop fills that slot so that
   compiled code after it can't read the old register, and noreorder makes the assembler keep the
   pair as written. */
static uint32_t mfc0_sr(void) {
    uint32_t v;
    __asm__ volatile(".set push\n.set noreorder\nmfc0 %0, $12\nnop\n.set pop" : "=r"(v));
    return v;
}
static void mtc0_sr(uint32_t v) {
    __asm__ volatile(".set push\n.set noreorder\nmtc0 %0, $12\nnop\n.set pop" : : "r"(v));
}

/* Must run before each fault test: expect_exception wants a count of 1, and leftover words from
   the test before could satisfy the other checks. */
static void exc_clear(void) {
    for (int i = 0; i < 6; ++i) exc_rec[i] = 0;
}

/* Reports up to four checks, each labelled with the name plus a suffix. The name is cut at 40
   characters, so with the longest suffix, 9 characters, and the terminator a label takes at most
   50 of the 64 bytes. Pass check_badv as 0 for exceptions that don't set BadVAddr, such as BREAK,
   SYSCALL and interrupts. */
static void expect_exception(const char *name, uint32_t code, uint32_t epc, uint32_t badv, int check_badv) {
    char label[64];
    int n = 0;
    while (name[n] && n < 40) { label[n] = name[n]; ++n; }
    const char *parts[4] = {" taken", " code", " epc", " badvaddr"};
    for (int k = 0; k < 4; ++k) {
        if (k == 3 && !check_badv) break;
        int m = n;
        for (const char *s = parts[k]; *s; ++s) label[m++] = *s;
        label[m] = 0;
        switch (k) {
        case 0: check_eq(label, exc_rec[4], 1); break;
        /* The exception code sits in bits 2 to 6 of CAUSE, so code 4 is compared as 10h. The mask
           drops BD and the pending interrupt bits, which may differ between tests. */
        case 1: check_eq(label, exc_rec[0] & 0x7C, code << 2); break;
        case 2: check_eq(label, exc_rec[1], epc); break;
        case 3: check_eq(label, exc_rec[2], badv); break;
        }
    }
}

static void test_load_delays(void) {
    static uint32_t words[2] = {0xA1B2C3D4, 0x0BADF00D};
    static uint8_t bytes[8] __attribute__((aligned(4))) = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint32_t out[2];

    t_load_delay(words, out);
    check_eq("load delay slot sees the old value", out[0], 0x1111);
    check_eq("load visible after the slot", out[1], 0xA1B2C3D4);

    t_load_cancel(words, out);
    check_eq("write in the slot cancels the load", out[0], 5);
    check_eq("cancelled load stays cancelled", out[1], 5);

    t_load_pair(words, out);
    check_eq("first of two loads visible, second still delayed", out[0], 0xA1B2C3D4);
    check_eq("second load visible one later", out[1], 0x0BADF00D);

    t_lwl_pending(words, bytes, out);
    /* The upper half 6655h comes from bytes[5] and bytes[4], the lower half C3D4h from words[0],
       whose load was still in its delay when LWL ran. An LWL that merged with the register's older
       value would lose C3D4h. */
    check_eq("LWL merges with the pending load", out[0], 0x6655C3D4);
    check_eq("LWR+LWL unaligned word", out[1], 0x55443322);

    t_mfc0_delay(out);
    check_eq("MFC0 delay slot sees the old value", out[0], 0x5555);
    check_eq("MFC0 result after the slot", out[1], mfc0_sr());
}

static void test_branches(void) {
    uint32_t out[9], marks[2];
    t_branches(out);
    t_branch_marks(marks);
    check_eq("taken branch runs its slot and skips", out[0], 1);
    check_eq("untaken branch runs its slot and falls through", out[1], 11);
    check_eq("BLTZ BLEZ BGTZ BGEZ edges", out[2], 127);
    check_eq("BLTZAL links when not taken", out[3], out[4]);
    check_eq("BGEZAL links to PC+8", out[5], marks[0]);
    check_eq("JAL links past its slot", out[6], marks[1]);
    /* JALR's link is checked relative to JAL's, 20 bytes or five instructions further on, so
       changing the code between the two calls in the routine changes this number. */
    check("JALR links in rd", out[7] != 0 && out[7] == out[6] + 20);
    check_eq("JAL and JALR slots ran", out[8], 14);
}

/* Checks out = {lo, hi} under the labels "<name> LO" and "<name> HI". */
static void check_lohi(const char *name, const uint32_t out[2], uint32_t lo, uint32_t hi) {
    /* The name is copied without a bound: it may have at most 44 characters, leaving room for the
       space, two letters and the terminator. */
    char label[48];
    int n = 0;
    for (const char *s = name; *s; ++s) label[n++] = *s;
    label[n] = ' '; label[n + 1] = 'L'; label[n + 2] = 'O'; label[n + 3] = 0;
    check_eq(label, out[0], lo);
    label[n + 1] = 'H'; label[n + 2] = 'I';
    check_eq(label, out[1], hi);
}

static void test_muldiv(void) {
    /* Quotients truncate toward zero and the remainder takes the dividend's sign: -7/2 gives -3
       and -1. Dividing by zero raises no exception: HI keeps the dividend, and LO is -1, or 1 for
       a negative dividend. The last row's quotient, 2^31, doesn't fit, so LO wraps to 80000000h
       with HI 0. */
    static const struct { int32_t n, d; uint32_t lo, hi; const char *name; } divs[] = {
        {7, 2, 3, 1, "DIV 7/2"},
        {-7, 2, 0xFFFFFFFD, 0xFFFFFFFF, "DIV -7/2"},
        {7, -2, 0xFFFFFFFD, 1, "DIV 7/-2"},
        {5, 0, 0xFFFFFFFF, 5, "DIV 5/0"},
        {0, 0, 0xFFFFFFFF, 0, "DIV 0/0"},
        {-5, 0, 1, 0xFFFFFFFB, "DIV -5/0"},
        {(int32_t)0x80000000, -1, 0x80000000, 0, "DIV 0x80000000/-1"},
    };
    static const struct { uint32_t n, d, lo, hi; const char *name; } divus[] = {
        {7, 2, 3, 1, "DIVU 7/2"},
        {0xFFFFFFFF, 0x10, 0x0FFFFFFF, 0xF, "DIVU max/16"},
        {0x80000000, 0, 0xFFFFFFFF, 0x80000000, "DIVU by 0"},
    };
    /* Operands are stored as raw bits, and is_signed picks the instruction that reads them:
       FFFFFFFFh is -1 to MULT but 2^32-1 to MULTU, which is why the high words differ so much. */
    static const struct { uint32_t a, b, lo, hi; int is_signed; const char *name; } muls[] = {
        {3, 4, 12, 0, 1, "MULT 3*4"},
        {0xFFFFFFFF, 2, 0xFFFFFFFE, 0xFFFFFFFF, 1, "MULT -1*2"},
        {0x80000000, 0x80000000, 0, 0x40000000, 1, "MULT min*min"},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE, 0, "MULTU max*max"},
        {0x12345678, 0x9ABCDEF0, 0x242D2080, 0x0B00EA4E, 0, "MULTU mixed"},
    };
    uint32_t out[2];
    for (unsigned i = 0; i < sizeof divs / sizeof divs[0]; ++i) {
        t_div(divs[i].n, divs[i].d, out);
        check_lohi(divs[i].name, out, divs[i].lo, divs[i].hi);
    }
    for (unsigned i = 0; i < sizeof divus / sizeof divus[0]; ++i) {
        t_divu(divus[i].n, divus[i].d, out);
        check_lohi(divus[i].name, out, divus[i].lo, divus[i].hi);
    }
    for (unsigned i = 0; i < sizeof muls / sizeof muls[0]; ++i) {
        if (muls[i].is_signed) t_mult((int32_t)muls[i].a, (int32_t)muls[i].b, out);
        else t_multu(muls[i].a, muls[i].b, out);
        check_lohi(muls[i].name, out, muls[i].lo, muls[i].hi);
    }
}

static void test_exceptions(void) {
    /* Word alignment is what makes base + 1, + 2 and + 3 misaligned in a known way. The SW test
       uses base + 2, which would still be legal for a halfword. */
    static uint32_t buf[4] __attribute__((aligned(4)));
    const uint32_t base = (uint32_t)buf;
    uint32_t at, out[1];

    exc_clear();
    at = t_lw_misaligned(buf);
    /* Code 4 is an address error on a load or fetch, code 5 the same on a store. */
    expect_exception("LW misaligned", 4, at, base + 1, 1);

    exc_clear();
    at = t_lh_misaligned(buf);
    expect_exception("LH misaligned", 4, at, base + 3, 1);

    exc_clear();
    at = t_sw_misaligned(buf);
    expect_exception("SW misaligned", 5, at, base + 2, 1);

    exc_clear();
    at = t_sh_misaligned(buf);
    expect_exception("SH misaligned", 5, at, base + 1, 1);

    exc_clear();
    at = t_jr_misaligned(out);
    /* The jump itself succeeds and the fetch at its target faults, so EPC and BadVAddr both hold
       the target, and the delay slot has already run. */
    expect_exception("JR misaligned", 4, at, at, 1);
    check_eq("JR misaligned slot ran", out[0], 1);

    exc_clear();
    at = t_slot_fault(buf);
    /* For a fault in a delay slot EPC names the branch, not the faulting instruction, and
       CAUSE.BD, bit 31, tells the two cases apart. */
    expect_exception("fault in a delay slot", 4, at, base + 1, 1);
    check_eq("fault in a delay slot sets CAUSE.BD", exc_rec[0] >> 31, 1);

    exc_clear();
    at = t_slot_store_fault(buf);
    expect_exception("store fault in a delay slot", 5, at, base + 1, 1);
    check_eq("store fault in a delay slot sets CAUSE.BD", exc_rec[0] >> 31, 1);

    exc_clear();
    const uint32_t sr = mfc0_sr();
    /* The low six bits of SR are three pairs: current, previous and old. Entry shifts them left by
       two, turning 01h into 04h, and RFE shifts back to 01h. */
    mtc0_sr((sr & ~0x3Fu) | 0x1);  /* IEc on: pushed to IEp on entry */
    at = t_break();
    const uint32_t sr_after = mfc0_sr();
    /* Put back before the checks print, so they run with the interrupt state the test started
       with. */
    mtc0_sr(sr);
    expect_exception("BREAK", 9, at, 0, 0);
    check_eq("BREAK clears CAUSE.BD", exc_rec[0] >> 31, 0);
    check_eq("exception entry pushes the mode stack", exc_rec[3] & 0x3F, 0x4);
    check_eq("RFE in the handler pops it", sr_after & 0x3F, 0x1);

    exc_clear();
    at = t_syscall();
    expect_exception("SYSCALL", 8, at, 0, 0);

    /* RFE copies the old pair into the previous one and the previous into the current, leaving the
       old pair alone: 30h (11 00 00) becomes 3Ch (11 11 00). */
    check_eq("RFE pops the mode stack, keeps the old pair", t_rfe((sr & ~0x3Fu) | 0x30) & 0x3F, 0x3C);

    exc_clear();
    at = t_sw_interrupt();
    expect_exception("software interrupt", 0, at, 0, 0);
}

int main(void) {
    tty_puts("cputest: R3000A behaviour checks\n");
    test_load_delays();
    test_branches();
    test_muldiv();

    /* Our own exception handler for the fault tests, entered through a
     * LUI/ADDIU/JR stub at 0x80000080; the kernel's stub comes back after. */
    uint32_t saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = VEC[i];
    const uint32_t saved_mask = I_MASK;
    /* Interrupts are masked before the vector is touched, since one arriving now would run a
       half-written stub or the test handler. The mask returns only after the kernel's four words
       do. */
    I_MASK = 0;
    const uint32_t h = (uint32_t)cpu_exc_handler;
    /* ADDIU sign-extends its immediate, so the upper half is rounded up when bit 15 of the address
       is set. For h = 80019000h, LUI loads 80020000h and ADDIU adds -7000h, giving h again. */
    VEC[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16);  /* lui   k0, %hi(handler) */
    VEC[1] = 0x275A0000u | (h & 0xFFFFu);         /* addiu k0, k0, %lo(handler) */
    VEC[2] = 0x03400008u;                         /* jr    k0 */
    /* A zero word is a NOP, filling the delay slot of JR. */
    VEC[3] = 0;
    test_exceptions();
    for (int i = 0; i < 4; ++i) VEC[i] = saved[i];
    I_MASK = saved_mask;

    return check_done();
}
