/* The demo the fennrel executable boots by default: a banner and a few
 * computed results on the TTY. */
#include "guest.h"

static uint32_t fib(uint32_t n) {
    uint32_t a = 0, b = 1;
    while (n--) {
        uint32_t t = a + b;
        a = b;
        b = t;
    }
    return a;
}

static uint32_t count_primes(uint32_t limit) {
    static uint8_t composite[1000];
    uint32_t count = 0;
    for (uint32_t i = 2; i < limit; ++i) {
        if (composite[i]) continue;
        ++count;
        for (uint32_t j = i * i; j < limit; j += i) composite[j] = 1;
    }
    return count;
}

static uint32_t crc32(const char *text) {
    uint32_t crc = 0xFFFFFFFFu;
    while (*text) {
        crc ^= (uint8_t)*text++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void line(const char *label, uint32_t value) {
    tty_puts(label);
    tty_putudec(value);
    tty_putc('\n');
}

int main(void) {
    tty_puts("fennrel demo\n");
    uint32_t sum = 0;
    for (uint32_t i = 1; i <= 100; ++i) sum += i;
    line("sum 1..100 = ", sum);
    line("fib(30) = ", fib(30));
    line("primes below 1000 = ", count_primes(1000));
    line("7! = ", 7 * 6 * 5 * 4 * 3 * 2);
    tty_puts("crc32(\"fennrel\") = ");
    tty_puthex(crc32("fennrel"));
    tty_putc('\n');
    tty_puts("demo done\n");
    return 0;
}
