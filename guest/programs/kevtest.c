/* Events and threads through the B0h vector on the kernel's own tables (made
 * by the first OpenEvent and OpenThread). Every call's result goes to the TTY
 * so that a run where the runtime serves the event calls and a run where the
 * boot ROM's code does can be compared line for line. */
#include "bios.h"
#include "guest.h"

#define ANCHOR_EVENT_RETURN (BOOTROM_BASE + 0x174)

static volatile uint32_t handler_runs, handler_ra;
static volatile char order[16];
/* Index of the next free mark, shared by both threads. */
static volatile uint32_t n_order;
static uint32_t stack_b[512];

/* Runs inside the delivery of event b; its return address shows which code called it. */
static void on_event(void) {
    handler_ra = (uint32_t)__builtin_return_address(0);
    ++handler_runs;
}

static void note(char c) {
    /* The last element stays free for the terminator that threads() writes, so at most 15 marks
       are kept. */
    if (n_order < sizeof order - 1) order[n_order++] = c;
}

static void show(const char *what, uint32_t v) {
    tty_puts(what);
    tty_putc(' ');
    tty_puthex(v);
    tty_putc('\n');
}

/* The low 16 bits of a handle index the table of 28-byte entries: 0xF1000002 gives base + 56. Word
   1 of an entry is its status. The table must exist, so call this only after an event has been
   opened. */
static volatile uint32_t *ev(uint32_t handle) {
    return (volatile uint32_t *)(KERNEL_WORD(0x80000120) + (handle & 0xFFFF) * 28);
}

static void events(void) {
    uint32_t a = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    uint32_t b = bios_open_event(0xF2000003, 2, EVENT_MODE_CALL, (uint32_t)on_event);
    uint32_t c = bios_open_event(0xF0000011, 0x20, EVENT_MODE_MARK, 0);
    show("open a", a);
    show("open b", b);
    show("open c", c);
    check_eq("the kernel made a table of 16 events", KERNEL_WORD(0x80000124), 16 * 28);
    check_eq("first event", a, 0xF1000000);
    check_eq("third event", c, 0xF1000002);
    /* Event a has not been enabled yet, so the test goes on only if this wait returns instead of
       blocking. */
    show("wait on a disabled event", bios_wait_event(a));
    show("enable a", bios_enable_event(a));
    show("enable b", bios_enable_event(b));
    show("enable c", bios_enable_event(c));
    /* Events a and b share class and spec, so one delivery addresses both: a is marked, b calls
       on_event. */
    show("deliver", bios_deliver_event(0xF2000003, 2));
    show("a status", ev(a)[1]);
    show("handler runs", handler_runs);
    check_eq("the handler returns to the kernel's event return", handler_ra, KERNEL_WORD(ANCHOR_EVENT_RETURN));
    show("wait a", bios_wait_event(a));
    show("a status after the wait", ev(a)[1]);
    show("test a", bios_test_event(a));
    bios_deliver_event(0xF0000011, 0x20);
    show("c status", ev(c)[1]);
    bios_undeliver_event(0xF0000011, 0x20);
    show("c status after undeliver", ev(c)[1]);
    show("disable b", bios_disable_event(b));
    /* Event a is still enabled and matches too; only b's handler count is of interest here. */
    bios_deliver_event(0xF2000003, 2);
    show("handler runs after disable", handler_runs);
    show("close c", bios_close_event(c));
    show("c status after close", ev(c)[1]);
    uint32_t last = 0;
    /* Closing c leaves a and b open, so 14 more opens fill the 16 entries and the next one must
       fail. */
    for (int i = 0; i < 14; ++i) last = bios_open_event(0xF0000099, i, EVENT_MODE_MARK, 0);
    show("last open", last);
    show("open on a full table", bios_open_event(0xF0000099, 99, EVENT_MODE_MARK, 0));
    check_eq("a full table", bios_open_event(0xF0000099, 99, EVENT_MODE_MARK, 0), 0xFFFFFFFF);
}

/* Never returns; each turn leaves one mark and switches to thread 0, and the next switch here
   resumes after the call. */
static void thread_b(void) {
    for (;;) {
        note('b');
        bios_change_thread(0xFF000000);
    }
}

static void threads(void) {
    /* The stack grows down from element 508 of 512, leaving the 16 bytes above it that a MIPS
       callee may use to save its arguments. */
    uint32_t t = bios_open_thread((uint32_t)thread_b, (uint32_t)&stack_b[508], 0);
    show("open thread", t);
    check_eq("thread 1", t, 0xFF000001);
    uint32_t pcb = KERNEL_WORD(0x80000108);
    /* The first word behind pcb points to the running thread's entry, and thread 0's entry is at
       the table's base. */
    check_eq("the caller is thread 0", KERNEL_WORD(pcb), KERNEL_WORD(0x80000110));
    for (int i = 0; i < 3; ++i) {
        note('m');
        /* Returns once thread_b switches back, so the three turns leave the order mbmbmb. */
        show("change thread", bios_change_thread(t));
    }
    order[n_order] = 0;
    tty_puts("order ");
    tty_puts((const char *)order);
    tty_putc('\n');
    check_eq("back on thread 0", KERNEL_WORD(pcb), KERNEL_WORD(0x80000110));
    show("close thread", bios_close_thread(t));
    /* Thread entries are 192 bytes apart, so this reads the first word, the status, of entry 1. */
    show("thread 1 status", KERNEL_WORD(KERNEL_WORD(0x80000110) + 192));
}

int main(void) {
    tty_puts("kernel event test\n");
    events();
    threads();
    /* Without threads, the end of main ends the run. */
    KERNEL_WORD(KERNEL_TCB_SIZE) = 0;
    KERNEL_WORD(KERNEL_THREAD_PTR) = 0;
    return check_done();
}
