/*
 * Counts and prints test results. check and check_eq share report, which leaves the line open so
 * that check_eq can add both values to a failure. The two counts run for the whole program, and
 * check_done prints them.
 */
#include "guest.h"

static unsigned passed, failed;

static int report(const char *name, int ok) {
    tty_puts(ok ? "PASS " : "FAIL ");
    tty_puts(name);
    if (ok) ++passed;
    else ++failed;
    return ok;
}

int check(const char *name, int cond) {
    report(name, cond != 0);
    tty_putc('\n');
    return cond != 0;
}

int check_eq(const char *name, uint32_t got, uint32_t want) {
    int ok = report(name, got == want);
    if (!ok) {
        tty_puts(" got=");
        tty_puthex(got);
        tty_puts(" want=");
        tty_puthex(want);
    }
    tty_putc('\n');
    return ok;
}

unsigned check_failures(void) { return failed; }

int check_done(void) {
    tty_puts("DONE passed=");
    tty_putudec(passed);
    tty_puts(" failed=");
    tty_putudec(failed);
    tty_putc('\n');
    return (int)failed;
}
