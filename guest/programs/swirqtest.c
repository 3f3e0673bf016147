/* Interrupt entry: a software interrupt raised through CAUSE is taken at
 * once, a hardware interrupt that arrives in a branch delay slot enters
 * with EPC at the branch and CAUSE.BD (and BT for a taken branch) set, and
 * a pending interrupt let through by a store to I_MASK, an MTC0 to SR or an
 * RFE is taken right after that instruction, and a GTE command the
 * interrupt lands on runs once. Ends with
 * "DONE passed=<n> failed=<m>". */
#include "guest.h"

extern void swirq_handler(void);
extern volatile uint32_t swirq_seen[5];
extern uint32_t swirq_raise(void);
extern uint32_t swirq_slot_taken(void);
extern uint32_t swirq_slot_not_taken(void);
extern uint32_t swirq_after_write(uint32_t kind);
extern uint32_t swirq_long_store(void);
extern uint32_t swirq_gte(void);
extern char swirq_taken_branch[], swirq_taken_target[], swirq_not_taken_branch[];
extern char swirq_mask_store[], swirq_sr_write[], swirq_rfe[], swirq_loop_store[], swirq_long_mask_store[], swirq_gte_cmd[];

static void reset_seen(void) {
    for (int i = 0; i < 5; ++i) swirq_seen[i] = 0;
}

/* "<a> <b>" in a buffer of its own for each of the four names a case uses. */
static const char *named(int slot, const char *a, const char *b) {
    static char buf[4][64];
    const uint32_t n = strlen(a), m = strlen(b);
    memcpy(buf[slot], a, n);
    buf[slot][n] = ' ';
    memcpy(buf[slot] + n + 1, b, m + 1);
    return buf[slot];
}

/* GPU line enabled alone, nothing pending, GPUSTAT bit 24 clear. */
static void gpu_line_ready(void) {
    GP1 = 0x02000000u;
    I_MASK = 2;
    I_STAT = 0;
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
    gpu_line_ready();
    uint32_t r = swirq_slot_taken();
    check_eq("slot interrupt taken once", swirq_seen[0], 1);
    check_eq("slot interrupt epc is the branch", swirq_seen[1], (uint32_t)swirq_taken_branch);
    check_eq("slot interrupt bd and bt", swirq_seen[2] >> 30, 3);
    check_eq("slot interrupt ip2", (swirq_seen[2] >> 10) & 1, 1);
    check_eq("slot interrupt jumpdest", swirq_seen[3], (uint32_t)swirq_taken_target);
    check_eq("taken branch resumes at its target", r, 7);

    reset_seen();
    gpu_line_ready();
    r = swirq_slot_not_taken();
    check_eq("not-taken slot interrupt taken once", swirq_seen[0], 1);
    check_eq("not-taken slot epc is the branch", swirq_seen[1], (uint32_t)swirq_not_taken_branch);
    check_eq("not-taken slot bd set, bt clear", swirq_seen[2] >> 30, 2);
    check_eq("not-taken branch falls through", r, 6);

    GP1 = 0x02000000u;

    /* A pending vertical blank let through by each kind of write: taken
     * before the instruction after the write (EPC), none of the 32 counted
     * instructions run; the count ends at 32 once the handler returned. */
    {
        static const struct {
            const char *name;
            const char *at;
        } writes[5] = {{"store to I_MASK", swirq_mask_store},
                       {"MTC0 to SR", swirq_sr_write},
                       {"RFE", swirq_rfe},
                       {"store to I_MASK in a loop", swirq_loop_store},
                       {"store to I_MASK in a long function", swirq_long_mask_store}};
        const uint32_t sr = cop0_sr();
        for (uint32_t k = 0; k < 5; ++k) {
            reset_seen();
            cop0_set_sr(0);
            wait_vblank_pending();
            I_MASK = 0;
            r = k < 4 ? swirq_after_write(k) : swirq_long_store();
            cop0_set_sr(sr);
            const char *w = writes[k].name;
            check_eq(named(0, w, "taken once"), swirq_seen[0], 1);
            check_eq(named(1, w, "taken before the next instruction"), swirq_seen[4], 0);
            check_eq(named(2, w, "epc is the instruction after it"), swirq_seen[1], (uint32_t)writes[k].at + 4);
            check_eq(named(3, w, "cause ip2, code 0"), swirq_seen[2] & 0x47C, 0x400);
            check_eq(named(0, w, "code after it runs whole"), r, 32);
        }
    }

    /* An interrupt taken at a GTE command: the console runs the command as
     * the interrupt comes, EPC points at it, and the handler steps over it,
     * so it runs once. */
    {
        const uint32_t sr = cop0_sr();
        reset_seen();
        cop0_set_sr(0);
        wait_vblank_pending();
        I_MASK = 0;
        r = swirq_gte();
        cop0_set_sr(sr);
        check_eq("interrupt at a GTE command taken once", swirq_seen[0], 1);
        check_eq("interrupt at a GTE command epc is the command", swirq_seen[1], (uint32_t)swirq_gte_cmd);
        check_eq("GTE command at the interrupt runs once", r, 1);
    }

    I_MASK = 0;
    kernel_restore_default_handler();
    return check_done();
}
