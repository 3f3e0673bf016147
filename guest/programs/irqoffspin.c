/* A program that runs with interrupts off for as long as the run lasts:
 * SR's interrupt enable and every I_MASK line cleared, then a loop that
 * only counts. No interrupt check ever finds anything to deliver, so host
 * requests made meanwhile (a save or load of a state through the debug
 * server) are served where the run loop looks for them at block edges.
 *   0x80100000  the loop's count, stored each iteration
 *   0x80100004  0x0FF5A1E5 once interrupts are off and the loop runs
 *   0x80100008  a word left for the driver: the program never writes it */
#include "guest.h"

#define COUNT (*(volatile uint32_t *)0x80100000)
#define READY (*(volatile uint32_t *)0x80100004)

int main(void) {
    cop0_set_sr(0);
    I_MASK = 0;
    I_STAT = 0;
    COUNT = 0;
    tty_puts("irqoffspin: interrupts off, counting until the run is ended\n");
    READY = 0x0FF5A1E5u;
    for (uint32_t n = 1;; ++n) COUNT = n;
}
