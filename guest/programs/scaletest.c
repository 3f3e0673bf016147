/* Guest cycles of a fixed loop, measured with root counter 1 on the system
 * clock. Prints "scale loop cycles <n>". Under a guest clock scale the CPU
 * charges 1/scale of its cycles, so <n> shrinks by the scale while the
 * counter keeps console time. */
#include "guest.h"

#define LOOPS 3000u

int main(void) {
    T_MODE(1) = 0; /* system clock, counter reset */
    const uint32_t start = T_COUNT(1) & 0xFFFF;
    for (uint32_t i = 0; i < LOOPS; ++i) __asm__ volatile("" : : "r"(i) : "memory");
    const uint32_t end = T_COUNT(1) & 0xFFFF;
    tty_puts("scale loop cycles ");
    tty_putudec((end - start) & 0xFFFF);
    tty_putc('\n');
    return 0;
}
