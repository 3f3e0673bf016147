/* A fault without a handler of the program's own: the kernel's default
 * handler reports it and ends the run, so "not reached" never prints. */
#include "guest.h"

int main(void) {
    static uint32_t words[2];
    tty_puts("before fault\n");
    uint32_t out;
    __asm__ volatile("lw %0, 1(%1)\n\tnop" : "=r"(out) : "r"(&words[0]) : "memory");
    (void)out;
    tty_puts("not reached\n");
    return 0;
}
