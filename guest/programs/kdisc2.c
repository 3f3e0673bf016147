/* SECOND.EXE of the kdisc image, started by the first program through
 * LoadExec: checks the stack it was given and ends the run. */
#include "guest.h"

int main(void) {
    uint32_t sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    tty_puts("second program\n");
    check("runs on the stack LoadExec gave", sp <= 0x801FFF00 && sp > 0x801FF000);
    return check_done();
}
