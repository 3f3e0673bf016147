/* SECOND.EXE of the thread disc: opens a worker thread again (the slot the
 * first program's closed worker left), which waits for vertical blanks
 * through the kernel's VBlank event, takes turns with the main thread, and
 * is closed; then main returns and the run ends with its status. */
#include "bios.h"
#include "guest.h"

#define MAIN_THREAD 0xFF000000u

static uint32_t worker_stack[1024];
static volatile uint32_t turns, fields;
static uint32_t vblank;

static void worker(void) {
    for (;;) {
        fields += bios_wait_event(vblank);
        fields += bios_wait_event(vblank);
        ++turns;
        tty_puts("second worker turn ");
        tty_putudec(turns);
        tty_putc('\n');
        bios_change_thread(MAIN_THREAD);
    }
}

int main(void) {
    tty_puts("second program\n");
    enter_critical_section();
    vblank = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vblank);
    I_STAT = 0;
    I_MASK = 1;
    exit_critical_section();
    uint32_t t = bios_open_thread((uint32_t)worker, (uint32_t)&worker_stack[1020], 0);
    check_eq("the first program's slot again", t, 0xFF000001u);
    for (int i = 0; i < 2; ++i) check_eq("back on the main thread", bios_change_thread(t), 1);
    check_eq("close the worker", bios_close_thread(t), 1);
    check_eq("two worker turns", turns, 2);
    check_eq("four fields waited for", fields, 4);
    enter_critical_section();
    I_MASK = 0;
    tty_puts("second program ends\n");
    return check_done();
}
