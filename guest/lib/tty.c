/*
 * Prints text and numbers by passing single characters to the kernel's putchar through tty_putc.
 */
#include "guest.h"

void tty_putc(int c) { kernel_putchar(c); }

void tty_puts(const char *text) {
    while (*text) tty_putc((unsigned char)*text++);
}

void tty_puthex(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        tty_putc("0123456789ABCDEF"[(value >> shift) & 15]);
}

void tty_putudec(uint32_t value) {
    /* Ten digits fit 4294967295. They come out lowest first, hence the backward print. */
    char buf[10];
    int n = 0;
    do {
        buf[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) tty_putc(buf[--n]);
}

void tty_putdec(int32_t value) {
    if (value < 0) {
        tty_putc('-');
        /* Unsigned negation also handles INT32_MIN, giving 2147483648. */
        tty_putudec(0u - (uint32_t)value);
    } else {
        tty_putudec((uint32_t)value);
    }
}
