/* A BREAK without a handler of the program's own: the kernel's default
 * handler reports it and ends the run, so "not reached" never prints. */
#include "guest.h"

int main(void) {
    tty_puts("before break\n");
    __asm__ volatile("break 0x3F");
    tty_puts("not reached\n");
    return 0;
}
