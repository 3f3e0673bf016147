/* Root counters seen from the guest: a counter in target/IRQ mode raises its
 * interrupt line after the right number of cycles, measured against timer 1
 * counting the system clock. The lines are polled in I_STAT; timer 0's case
 * also takes the interrupt through the exception handler.
 *
 * Expected output: "timer test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

/* Reading I_STAT and the reference counter costs a few cycles per poll. */
#define SLACK 200

static void stopwatch_start(void) { T_MODE(1) = 0; }
static uint32_t stopwatch(void) { return T_COUNT(1) & 0xFFFF; }

/* Waits for the line of timer n; returns the stopwatch then, or 0xFFFFFFFF
 * when the stopwatch passes `limit` first. */
static uint32_t wait_line(int n, uint32_t limit) {
    const uint32_t bit = 1u << (4 + n);
    for (;;) {
        /* The line first, then the stopwatch: never earlier than the event. */
        if (I_STAT & bit) return stopwatch();
        if (stopwatch() > limit) return 0xFFFFFFFFu;
    }
}

static void in_window(const char *name, uint32_t got, uint32_t want) {
    if (!check(name, got >= want && got < want + SLACK)) {
        tty_puts("  got ");
        tty_putudec(got);
        tty_puts(" want ");
        tty_putudec(want);
        tty_puts("\n");
    }
}

/* Stamps taken in the exception handler also carry the handler's entry
 * latency, which varies with where the interrupt check found the program. */
static void near(const char *name, uint32_t got, uint32_t want) {
    if (!check(name, got + 100 >= want && got < want + 2 * SLACK)) {
        tty_puts("  got ");
        tty_putudec(got);
        tty_puts(" want ");
        tty_putudec(want);
        tty_puts("\n");
    }
}

/* Waits for the vertical-blank edge (I_STAT bit 0 rising). */
static void wait_vblank_edge(void) {
    I_STAT = ~1u;
    while (!(I_STAT & 1u)) {
    }
}

/* Spins for `n` cycles (at most 65535) counted by timer 2. */
static void spin_cycles(uint32_t n) {
    T_MODE(2) = 0;
    while ((T_COUNT(2) & 0xFFFF) < n) {
    }
}

/* Samples timer 0 for `cycles` (timer 2 the stopwatch): its highest value
 * and the times it went back. */
static void t0_span(uint32_t cycles, uint32_t *max, uint32_t *drops) {
    uint32_t prev = T_COUNT(0) & 0xFFFF, hi = prev, n = 0;
    T_MODE(2) = 0;
    while ((T_COUNT(2) & 0xFFFF) < cycles) {
        const uint32_t v = T_COUNT(0) & 0xFFFF;
        if (v < prev) n++;
        if (v > hi) hi = v;
        prev = v;
    }
    *max = hi;
    *drops = n;
}

static volatile uint32_t irq_count;
static volatile uint32_t irq_stamp[4];

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) == 0 && (I_STAT & 0x10)) {
        if (irq_count < 4) irq_stamp[irq_count] = stopwatch();
        irq_count++;
        I_STAT = ~0x10u;
    }
}

int main(void) {
    tty_puts("timer test\n");
    I_MASK = 0;
    I_STAT = 0;

    /* Timer 2, system clock / 8, reset + IRQ at target 100, one-shot. */
    T_TARGET(2) = 100;
    stopwatch_start();
    T_MODE(2) = 0x0218;
    {
        const uint32_t t = wait_line(2, 20000);
        const uint32_t mode = T_MODE(2), again = T_MODE(2);
        in_window("timer 2 /8 target 100 after 800 cycles", t, 800);
        check("timer 2 mode shows the target reached", (mode & 0x0800) != 0);
        check("reading the mode cleared the reached bit", (again & 0x0800) == 0);
    }
    I_STAT = ~0x40u;
    stopwatch_start();
    check("one-shot timer 2 does not fire again", wait_line(2, 6000) == 0xFFFFFFFFu);
    check_eq("one-shot dropped its IRQ bits", T_MODE(2) & 0x70, 0);

    /* Timer 2 again, repeating: every 800 cycles. */
    stopwatch_start();
    T_MODE(2) = 0x0258;
    {
        uint32_t first = wait_line(2, 20000);
        I_STAT = ~0x40u;
        uint32_t second = wait_line(2, 20000);
        in_window("repeating timer 2 first interrupt", first, 800);
        near("repeating timer 2 every 800 cycles", second - first, 800);
    }
    T_MODE(2) = 0;
    I_STAT = ~0x40u;

    /* Timer 2 on the system clock. */
    T_TARGET(2) = 300;
    stopwatch_start();
    T_MODE(2) = 0x0018;
    in_window("timer 2 system clock target 300", wait_line(2, 20000), 300);
    T_MODE(2) = 0;
    I_STAT = ~0x40u;

    /* Timer 2 reset at its target counts up to the target and shows it
     * before it starts again from 0: target 24 on the system clock / 8 is a
     * lap of 25 ticks, 200 cycles, so 40,000 cycles make 200 laps. */
    T_TARGET(2) = 24;
    T_MODE(2) = 0x0208;
    {
        uint32_t prev = T_COUNT(2) & 0xFFFF, hi = prev, drops = 0;
        stopwatch_start();
        while (stopwatch() < 40000) {
            const uint32_t v = T_COUNT(2) & 0xFFFF;
            if (v < prev) drops++;
            if (v > hi) hi = v;
            prev = v;
        }
        check_eq("timer 2 reset at target 24 reads 24 before 0", hi, 24);
        if (!check("timer 2 reset at target 24 laps every 25 ticks", drops >= 198 && drops <= 202)) {
            tty_puts("  laps ");
            tty_putudec(drops);
            tty_puts("\n");
        }
    }
    T_MODE(2) = 0;

    /* The interrupt at FFFFh comes as the counter reads FFFFh, a tick before
     * it wraps to 0: timer 1 counting lines, set five lines short of it. */
    I_STAT = ~0x20u;
    T_MODE(1) = 0x0120; /* horizontal blanks, IRQ at FFFFh */
    T_COUNT(1) = 0xFFFA;
    {
        uint32_t polls = 0;
        while (!(I_STAT & 0x20) && polls < 100000) polls++;
        const uint32_t at = T_COUNT(1) & 0xFFFF, mode = T_MODE(1);
        check_eq("timer 1 interrupt at FFFFh reads FFFFh", at, 0xFFFF);
        check("timer 1 mode shows FFFFh reached", (mode & 0x1000) != 0);
    }
    T_MODE(1) = 0;
    I_STAT = ~0x20u;

    /* Timer 2 with sync on: sync modes 0 and 3 stop it where the mode write
     * left it (0), with no interrupt at its target; 1 and 2 let it run as
     * without sync. */
    T_TARGET(2) = 100;
    stopwatch_start();
    T_MODE(2) = 0x0019; /* sync mode 0, IRQ at target */
    check("timer 2 stopped by sync mode 0 does not reach its target", wait_line(2, 3000) == 0xFFFFFFFFu);
    check_eq("timer 2 stopped by sync mode 0 holds its count", T_COUNT(2) & 0xFFFF, 0);
    T_MODE(2) = 0x001F; /* sync mode 3, IRQ at target */
    stopwatch_start();
    check("timer 2 stopped by sync mode 3 does not reach its target", wait_line(2, 3000) == 0xFFFFFFFFu);
    I_STAT = ~0x40u;
    stopwatch_start();
    T_MODE(2) = 0x001B; /* sync mode 1, IRQ at target */
    in_window("timer 2 in sync mode 1 runs free to target 100", wait_line(2, 20000), 100);
    T_MODE(2) = 0;
    I_STAT = ~0x40u;

    /* Timer 1 with sync on follows the vertical blank (the first part of
     * the frame after the vertical-blank edge): mode 1 starts again from 0
     * at the edge, mode 0 pauses in the blank, mode 2 starts from 0 at the
     * edge and counts in the blank only. Timer 2 is the stopwatch here. */
    {
        T_MODE(1) = 0x0003; /* sync mode 1 */
        wait_vblank_edge();
        wait_vblank_edge();
        const uint32_t reset = T_COUNT(1) & 0xFFFF;
        T_MODE(1) = 0x0001; /* sync mode 0 */
        wait_vblank_edge();
        const uint32_t p0 = T_COUNT(1) & 0xFFFF;
        spin_cycles(2000);
        const uint32_t p1 = T_COUNT(1) & 0xFFFF;
        spin_cycles(60000);
        const uint32_t p2 = T_COUNT(1) & 0xFFFF;
        T_MODE(1) = 0x0005; /* sync mode 2 */
        wait_vblank_edge();
        const uint32_t c0 = T_COUNT(1) & 0xFFFF;
        spin_cycles(2000);
        const uint32_t c1 = T_COUNT(1) & 0xFFFF;
        spin_cycles(60000);
        const uint32_t c2 = T_COUNT(1) & 0xFFFF;
        spin_cycles(2000);
        const uint32_t c3 = T_COUNT(1) & 0xFFFF;
        /* In sync mode 0 the target interrupt waits out the blank. */
        T_TARGET(1) = 1000;
        wait_vblank_edge();
        T_MODE(1) = 0x0011; /* sync mode 0, IRQ at target */
        T_MODE(2) = 0;
        I_STAT = ~0x20u;
        while (!(I_STAT & 0x20u) && (T_COUNT(2) & 0xFFFF) < 65000) {
        }
        const uint32_t late = T_COUNT(2) & 0xFFFF;
        T_MODE(1) = 0;
        I_STAT = ~0x21u;
        check("timer 1 sync mode 0 interrupts after the blank", late > 10000 && late < 65000);
        in_window("timer 1 sync mode 1 starts from 0 at the vertical blank", reset, 0);
        check_eq("timer 1 sync mode 0 pauses in the vertical blank", p1 - p0, 0);
        check("timer 1 sync mode 0 counts after the blank", p2 != p1);
        in_window("timer 1 sync mode 2 starts from 0 at the vertical blank", c0, 0);
        in_window("timer 1 sync mode 2 counts in the blank", c1 - c0, 2000);
        check("timer 1 sync mode 2 pauses after the blank", c3 == c2 && c2 > 10000);
    }

    /* Timer 1 in sync mode 3 waits for the vertical blank, then runs free
     * (through the next blank too). */
    {
        wait_vblank_edge();
        T_MODE(1) = 0x0007;
        spin_cycles(2000);
        const uint32_t held = T_COUNT(1) & 0xFFFF;
        wait_vblank_edge();
        spin_cycles(2000);
        const uint32_t after = T_COUNT(1) & 0xFFFF;
        spin_cycles(60000);
        const uint32_t on = T_COUNT(1) & 0xFFFF;
        T_MODE(1) = 0;
        I_STAT = ~0x01u;
        check_eq("timer 1 sync mode 3 waits for the vertical blank", held, 0);
        in_window("timer 1 sync mode 3 counts after the vertical blank", after, 2000);
        in_window("timer 1 sync mode 3 runs free after its blank", on - after, 60000);
    }

    /* Timer 0 with sync on follows the horizontal blank (the last 536 of a
     * line's 2,146 cycles): mode 1 starts again from 0 at the blank's start,
     * mode 2 does so and counts in the blank only, mode 0 pauses in the
     * blank, mode 3 waits for the first blank and then runs free. */
    {
        uint32_t hi, drops;
        T_MODE(0) = 0x0003; /* sync mode 1 */
        t0_span(20000, &hi, &drops);
        check("timer 0 sync mode 1 counts a line at most", hi > 1900 && hi < 2146 + SLACK);
        check("timer 0 sync mode 1 starts again at each line's blank", drops >= 8 && drops <= 10);
        T_MODE(0) = 0x0005; /* sync mode 2 */
        t0_span(20000, &hi, &drops);
        check("timer 0 sync mode 2 counts in the blank only", hi > 400 && hi < 536 + SLACK);
        check("timer 0 sync mode 2 starts again at each blank", drops >= 8 && drops <= 10);
        T_MODE(0) = 0x0001; /* sync mode 0 */
        {
            const uint32_t a = T_COUNT(0) & 0xFFFF;
            spin_cycles(20000);
            const uint32_t d = ((T_COUNT(0) & 0xFFFF) - a) & 0xFFFF;
            /* 20,000 cycles less about a quarter spent in blanks. */
            check("timer 0 sync mode 0 pauses in the horizontal blank", d > 14000 && d < 16200);
        }
        /* Just past a blank's start (sync mode 1 went back to 0), mode 3
         * waits about a line for the next one. */
        T_MODE(0) = 0x0003;
        {
            uint32_t prev = T_COUNT(0) & 0xFFFF;
            for (;;) {
                const uint32_t v = T_COUNT(0) & 0xFFFF;
                if (v < prev) break;
                prev = v;
            }
        }
        T_MODE(0) = 0x0007; /* sync mode 3 */
        spin_cycles(1000);
        const uint32_t held = T_COUNT(0) & 0xFFFF;
        spin_cycles(5000);
        const uint32_t run = T_COUNT(0) & 0xFFFF;
        T_MODE(0) = 0;
        check_eq("timer 0 sync mode 3 waits for the horizontal blank", held, 0);
        /* Free after the blank's start near 2,146: 6,000 less that wait. */
        check("timer 0 sync mode 3 runs free after its blank", run > 3600 && run < 4200);
    }

    /* Timer 0 on the system clock, repeating, with the interrupt delivered
     * through the exception handler. */
    exc_set_handler(on_exception);
    irq_count = 0;
    T_TARGET(0) = 2000;
    I_MASK = 0x10;
    stopwatch_start();
    T_MODE(0) = 0x0058;
    {
        uint32_t sr;
        __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
        sr |= 0x401; /* IM2 and IEc */
        __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
        while (irq_count < 3 && stopwatch() < 20000) {
        }
        sr &= ~1u;
        __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
    }
    T_MODE(0) = 0;
    I_MASK = 0;
    exc_clear_handler();
    check("timer 0 interrupts taken", irq_count >= 3);
    near("timer 0 first interrupt after 2000 cycles", irq_stamp[0], 2000);
    near("timer 0 every 2000 cycles", irq_stamp[2] - irq_stamp[1], 2000);

    return check_done();
}
