/* Two guest threads taking turns through ChangeThread once a field, for
 * driving the debug server's watches and thread traces. The worker counts
 * its turns in a fixed RAM word (a watched byte changes every field); the
 * main thread waits for the vertical blank between turns and runs until the
 * run is ended.
 *   0x80100000  the worker's turns
 *   0x80100004  0x7EADF00D once the worker has run once
 *   0x80100008  the worker thread's handle */
#include "bios.h"
#include "guest.h"

#define TURNS (*(volatile uint32_t *)0x80100000)
#define READY (*(volatile uint32_t *)0x80100004)
#define HANDLE (*(volatile uint32_t *)0x80100008)
#define MAIN_THREAD 0xFF000000u

static uint32_t worker_stack[1024];

static void worker(void) {
    for (;;) {
        ++TURNS;
        READY = 0x7EADF00Du;
        bios_change_thread(MAIN_THREAD);
    }
}

int main(void) {
    TURNS = 0;
    READY = 0;
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    const uint32_t t = bios_open_thread((uint32_t)worker, (uint32_t)&worker_stack[1020], 0);
    HANDLE = t;
    tty_puts("threadwatch: two threads taking turns until the run is ended\n");
    for (;;) {
        bios_change_thread(t);
        const uint32_t seen = vblank_fields;
        while (vblank_fields == seen) {
        }
    }
}
