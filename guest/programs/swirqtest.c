/* Interrupt entry: a software interrupt raised through CAUSE is taken at
 * once, and a hardware interrupt that arrives in a branch delay slot enters
 * with EPC at the branch and CAUSE.BD (and BT for a taken branch) set. Ends
 * with "DONE passed=<n> failed=<m>". */
#include "guest.h"

extern void swirq_handler(void);
extern volatile uint32_t swirq_seen[4];
extern uint32_t swirq_raise(void);
extern uint32_t swirq_slot_taken(void);
extern uint32_t swirq_slot_not_taken(void);
extern char swirq_taken_branch[], swirq_taken_target[], swirq_not_taken_branch[];

static void reset_seen(void) {
    for (int i = 0; i < 4; ++i) swirq_seen[i] = 0;
}

/* Waits with interrupts off until line 0 is pending. */
static void wait_vblank_pending(void) {
    I_STAT = 0;
    I_MASK = 1;
    while (!(I_STAT & 1)) {
    }
}

int main(void) {
    tty_puts("swirq test\n");
    kernel_set_exception_handler(swirq_handler);

    reset_seen();
    uint32_t after = swirq_raise();
    check_eq("software interrupt taken once", swirq_seen[0], 1);
    check_eq("software interrupt epc is the next instruction", swirq_seen[1], after);
    check_eq("software interrupt cause code 0", (swirq_seen[2] >> 2) & 31, 0);
    check_eq("software interrupt ip bit 8", swirq_seen[2] & 0x300, 0x100);
    check_eq("software interrupt bd clear", swirq_seen[2] >> 31, 0);
    check_eq("software bits cleared by the handler", cop0_cause() & 0x300, 0);

    reset_seen();
    wait_vblank_pending();
    uint32_t r = swirq_slot_taken();
    check_eq("slot interrupt taken once", swirq_seen[0], 1);
    check_eq("slot interrupt epc is the branch", swirq_seen[1], (uint32_t)swirq_taken_branch);
    check_eq("slot interrupt bd and bt", swirq_seen[2] >> 30, 3);
    check_eq("slot interrupt ip2", (swirq_seen[2] >> 10) & 1, 1);
    check_eq("slot interrupt jumpdest", swirq_seen[3], (uint32_t)swirq_taken_target);
    check_eq("taken branch resumes at its target", r, 7);

    reset_seen();
    wait_vblank_pending();
    r = swirq_slot_not_taken();
    check_eq("not-taken slot interrupt taken once", swirq_seen[0], 1);
    check_eq("not-taken slot epc is the branch", swirq_seen[1], (uint32_t)swirq_not_taken_branch);
    check_eq("not-taken slot bd set, bt clear", swirq_seen[2] >> 30, 2);
    check_eq("not-taken branch falls through", r, 6);

    I_MASK = 0;
    kernel_restore_default_handler();
    return check_done();
}
