/* Waits for vertical blanks in a polling loop that reads only RAM. The
 * library's vblank_count_handler acknowledges line 0 and counts the fields;
 * the loop spins until the count moves or its iteration budget runs out,
 * counting the budget down in one register. Prints:
 *   "idle waits <n> fields <f> timeouts <t> other <o>"
 *   "idle iterations <i>"   (iterations spent waiting, all waits together)
 * With the idle skip on, the host skips most of each wait; what the guest
 * sees stays the same (the iterations within a few per wait). */
#include "guest.h"

#define WAITS 12u
#define BUDGET 1000000u

/* Spins while *fields == seen and budget > 0; returns the budget left. */
uint32_t idle_wait(volatile uint32_t *fields, uint32_t seen, uint32_t budget);

__asm__(
    "	.set push\n"
    "	.set noreorder\n"
    "	.set noat\n"
    "	.text\n"
    /* One branch per iteration; only a2 changes from one iteration to the
     * next (t0, t1, t2 take the same values each time). */
    "	.globl idle_wait\n"
    "	.type idle_wait, @function\n"
    "idle_wait:\n"
    "1:	lw	$t0, 0($a0)\n"
    "	addiu	$a2, $a2, -1\n"
    "	xor	$t1, $t0, $a1\n"
    "	sltiu	$t1, $t1, 1\n"
    "	sltu	$t2, $zero, $a2\n"
    "	and	$t1, $t1, $t2\n"
    "	bne	$t1, $zero, 1b\n"
    "	nop\n"
    "	jr	$ra\n"
    "	move	$v0, $a2\n"
    "	.size idle_wait, .-idle_wait\n"
    "	.set pop\n");

int main(void) {
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);

    uint32_t timeouts = 0, iterations = 0, fields = 0;
    for (uint32_t w = 0; w < WAITS; ++w) {
        const uint32_t seen = vblank_fields;
        const uint32_t left = idle_wait(&vblank_fields, seen, BUDGET);
        if (left == 0) ++timeouts;
        iterations += BUDGET - left;
        if (vblank_fields != seen) ++fields;
    }

    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts("idle waits ");
    tty_putudec(WAITS);
    tty_puts(" fields ");
    tty_putudec(fields);
    tty_puts(" timeouts ");
    tty_putudec(timeouts);
    tty_puts(" other ");
    tty_putudec(vblank_other);
    tty_puts("\nidle iterations ");
    tty_putudec(iterations);
    tty_putc('\n');
    return 0;
}
