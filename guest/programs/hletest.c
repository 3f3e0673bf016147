/* BIOS call emulation of the B0h event calls, on an event table of our own.
 * Run with the runtime's event emulation on: the open boot ROM itself does
 * not implement these calls. */
#include "guest.h"

#define ANCHOR_EVENT_RETURN (BOOTROM_BASE + 0x174) /* the ROM's anchor record */

/* Static storage starts zeroed and nothing here sets a status before the first open, so check_open
   relies on a zeroed block counting as free. Volatile, because the event calls change the blocks
   behind the compiler's back. */
static volatile evcb table[4];
static volatile uint32_t handler_runs;
static volatile uint32_t handler_ra;

/* Runs from inside deliver_event. The return address is saved here because check_deliver compares
   it with the word in the ROM's anchor record. */
static void on_event(void) {
    handler_ra = (uint32_t)__builtin_return_address(0);
    ++handler_runs;
}

static void check_open(void) {
    /* Blocks 0 and 1 share class and kind and differ only in mode, so one delivery of
       0xF0000011/0x20 tests marking and calling together. */
    static const char *const names[4] = {"open event 0", "open event 1", "open event 2", "open event 3"};
    static const uint32_t classes[4] = {0xF0000011, 0xF0000011, 0xF0000022, 0xF0000033};
    static const uint32_t kinds[4] = {0x20, 0x20, 0x01, 0x01};
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t mode = i == 1 ? EVENT_MODE_CALL : EVENT_MODE_MARK;
        uint32_t handler = i == 1 ? (uint32_t)on_event : 0;
        /* The expected handle is 0xF1000000 with the block's index in the low bits: the third open
           must return 0xF1000002. */
        check_eq(names[i], open_event(classes[i], kinds[i], mode, handler), 0xF1000000 | i);
    }
    check_eq("open event on a full table", open_event(0xF0000044, 1, EVENT_MODE_MARK, 0), 0xFFFFFFFF);
    check_eq("opened block is disabled", table[1].status, EVENT_STATUS_DISABLED);
    check("opened block holds class, kind, mode, handler",
          table[1].ev_class == 0xF0000011 && table[1].kind == 0x20 && table[1].mode == EVENT_MODE_CALL &&
              table[1].handler == (uint32_t)on_event);
}

/* Needs the four blocks as check_open left them, all disabled, and leaves block 0 occurred and
   block 1 enabled for check_test_and_switches. */
static void check_deliver(void) {
    check_eq("deliver to disabled blocks returns 0", deliver_event(0xF0000011, 0x20), 0);
    check("disabled blocks are left alone", table[0].status == EVENT_STATUS_DISABLED && handler_runs == 0);

    check_eq("enable event returns 1", enable_event(0xF1000000), 1);
    enable_event(0xF1000001);
    check_eq("enabled block", table[0].status, EVENT_STATUS_ENABLED);

    check_eq("deliver event returns 0", deliver_event(0xF0000011, 0x20), 0);
    check_eq("mark mode: the event occurred", table[0].status, EVENT_STATUS_OCCURRED);
    check_eq("handler mode: the handler ran once", handler_runs, 1);
    check_eq("handler returned to the kernel's event return", handler_ra, KERNEL_WORD(ANCHOR_EVENT_RETURN));
    check_eq("handler mode: the block stays enabled", table[1].status, EVENT_STATUS_ENABLED);
    check_eq("another class is untouched", table[2].status, EVENT_STATUS_DISABLED);

    /* Block 1 is still enabled with kind 0x20, so a match on class alone would run the handler
       again and make the count 2. */
    deliver_event(0xF0000011, 0x21);
    check_eq("another kind does not match", handler_runs, 1);
}

static void check_test_and_switches(void) {
    check_eq("test event: it occurred", test_event(0xF1000000), 1);
    check_eq("test event resets the block to enabled", table[0].status, EVENT_STATUS_ENABLED);
    check_eq("test event: consumed once", test_event(0xF1000000), 0);

    check_eq("disable event returns 1", disable_event(0xF1000001), 1);
    check_eq("disabled block", table[1].status, EVENT_STATUS_DISABLED);
    deliver_event(0xF0000011, 0x20);
    check_eq("a disabled handler does not run", handler_runs, 1);

    check_eq("close event returns 1", close_event(0xF1000002), 1);
    check_eq("closed block is free", table[2].status, EVENT_STATUS_FREE);
    /* The return value is 1 even though nothing gets enabled, so only the status check that
       follows shows the block was left alone. */
    check_eq("enable event on a free block returns 1", enable_event(0xF1000002), 1);
    check_eq("a free block stays free", table[2].status, EVENT_STATUS_FREE);
    /* Block 2 is the only free one now, so its handle, 0xF1000002, is handed out again. */
    check_eq("open event takes the first free block", open_event(0xF0000055, 2, EVENT_MODE_MARK, 0), 0xF1000002);
}

int main(void) {
    tty_puts("hle test\n");
    /* Both words must be set before the first open_event; the size is in bytes, not blocks. */
    KERNEL_WORD(KERNEL_EVCB_BASE) = (uint32_t)table;
    KERNEL_WORD(KERNEL_EVCB_SIZE) = sizeof table;
    check_open();
    check_deliver();
    check_test_and_switches();
    /* Other B0h functions still reach the kernel: its putchar ends this line. */
    tty_puts("b0 putchar");
    check_eq("b0 putchar from the kernel", b0_call('\n', 0, 0, KERNEL_B0_PUTCHAR), '\n');
    return check_done();
}
