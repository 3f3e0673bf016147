/* The bench's baseline for kvsyncwait: the same 120 fields, waited for by
 * polling I_STAT with interrupts off, with no kernel work at all. */
#include "guest.h"

int main(void) {
    wait_vblanks(120);
    tty_puts("fields 120\n");
    return 0;
}
