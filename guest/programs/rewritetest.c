/* Rewritten code: calls addfive(10) three times. Before the second call it
 * stores into the word beside the function, before the third into the
 * immediate of the function's own ADDIU (5 becomes 7). Prints the
 * function's address, then "15", "15" and "17". The runtime fetches
 * instructions from RAM, so the rewrite needs no cache flush here. */
#include "guest.h"

int addfive(int n);
extern volatile uint32_t addfive_pad;

static void show(int v) {
    tty_putdec(v);
    tty_putc('\n');
}

int main(void) {
    tty_puts("addfive ");
    tty_puthex((uint32_t)(uintptr_t)addfive);
    tty_putc('\n');
    show(addfive(10));
    addfive_pad = 0x12345678u;
    show(addfive(10));
    ((volatile uint8_t *)(uintptr_t)addfive)[4] = 7;
    show(addfive(10));
    return 0;
}
