/* Guest threads: ChangeThread (SYSCALL a0 = 3) between two threads on
 * process and thread control blocks of our own. The same program runs under
 * both thread models of the runtime. */
#include "guest.h"

static volatile tcb threads[3];
static volatile uint32_t pcb[1];
static uint32_t stack_b[1024];
static volatile char order[16];
static volatile uint32_t n_order;
static volatile uint32_t b_rounds;

static void note(char c) {
    if (n_order < sizeof order - 1) order[n_order++] = c;
}

static void thread_b(void) {
    uint32_t mine = 0xB0B0B0B0;
    for (;;) {
        ++b_rounds;
        note('b');
        change_thread((uint32_t)&threads[0]);
        mine += 1; /* kept across switches */
        if (mine != 0xB0B0B0B0 + b_rounds) note('!');
    }
}

int main(void) {
    tty_puts("hle thread test\n");
    threads[0].status = THREAD_STATUS_OPEN;
    threads[1].status = THREAD_STATUS_OPEN;
    threads[1].pc = (uint32_t)thread_b;
    threads[1].r[29] = (uint32_t)&stack_b[1024 - 4];
    threads[2].status = THREAD_STATUS_CLOSED;
    pcb[0] = (uint32_t)&threads[0];
    KERNEL_WORD(KERNEL_TCB_BASE) = (uint32_t)threads;
    KERNEL_WORD(KERNEL_TCB_SIZE) = sizeof threads;
    KERNEL_WORD(KERNEL_THREAD_PTR) = (uint32_t)pcb;

    change_thread((uint32_t)&threads[0]);
    check("change to the running thread changes nothing", n_order == 0 && pcb[0] == (uint32_t)&threads[0]);

    uint32_t mine = 0x4D4D0000;
    for (uint32_t i = 0; i < 3; ++i) {
        note('m');
        change_thread((uint32_t)&threads[1]);
        mine += 1;
    }
    order[n_order] = 0;
    tty_puts("order ");
    tty_puts((const char *)order);
    tty_putc('\n');
    check_eq("thread b ran three rounds", b_rounds, 3);
    check_eq("main's registers survive the switches", mine, 0x4D4D0003);
    check_eq("main is the current thread again", pcb[0], (uint32_t)&threads[0]);
    check_eq("thread b's TCB is still open", threads[1].status, THREAD_STATUS_OPEN);

    /* Thread b stays open: the end of main (the table's first thread) ends
     * the run all the same, under either thread model. */
    return check_done();
}
