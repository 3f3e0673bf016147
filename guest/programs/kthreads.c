/* The thread disc's first program (PSX.EXE of kthreads.cue): a worker
 * thread that takes turns with the main thread through ChangeThread, is
 * closed once it has switched back for the last time, then SECOND.EXE by
 * LoadExec. The run has to go on into the second program, not back into the
 * closed worker. */
#include "bios.h"
#include "guest.h"

#define MAIN_THREAD 0xFF000000u

static uint32_t worker_stack[1024];
static volatile uint32_t turns;

static void worker(void) {
    for (;;) {
        ++turns;
        tty_puts("worker turn ");
        tty_putudec(turns);
        tty_putc('\n');
        bios_change_thread(MAIN_THREAD);
    }
}

int main(void) {
    tty_puts("thread disc\n");
    uint32_t t = bios_open_thread((uint32_t)worker, (uint32_t)&worker_stack[1020], 0);
    check_eq("a thread of our own", t, 0xFF000001u);
    for (int i = 0; i < 3; ++i) check_eq("back on the main thread", bios_change_thread(t), 1);
    check_eq("close the worker", bios_close_thread(t), 1);
    check_eq("three worker turns", turns, 3);
    check_done();
    tty_puts("loading SECOND.EXE\n");
    bios_load_exec("cdrom:\\SECOND.EXE;1", 0x801FFF00, 0);
    tty_puts("LoadExec returned\n");
    return 1;
}
