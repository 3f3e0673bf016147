/* The bit operations GCC leaves to its helper library on the R3000
 * (byte swaps, leading and trailing zeros, bit counts, parity), answered by
 * the guest library's R3000-safe helpers (lib/bitops.S, lib/bitops.c).
 * Prints one line per operation and "bitops done"; returns 0. */
#include "guest.h"

static volatile uint32_t w32 = 0x12345678u, bits = 0x00F00000u, mixed = 0xF0F0F0F1u, one = 1, zero, seven = 7,
                         b80 = 0x80;
static volatile uint64_t w64 = 0x0102030405060708ull, high = 0x0000000100000000ull, all = ~0ull;

static void line(const char *name, uint32_t v) {
    tty_puts(name);
    tty_putc(' ');
    tty_puthex(v);
    tty_putc('\n');
}

int main(void) {
    line("bswap32", __builtin_bswap32(w32));
    uint64_t s = __builtin_bswap64(w64);
    line("bswap64 high", (uint32_t)(s >> 32));
    line("bswap64 low", (uint32_t)s);
    line("clz", (uint32_t)__builtin_clz(bits) << 8 | (uint32_t)__builtin_clz(one));
    line("ctz", (uint32_t)__builtin_ctz(bits));
    line("clzll ctzll", (uint32_t)__builtin_clzll(high) << 8 | (uint32_t)__builtin_ctzll(high));
    line("popcount", (uint32_t)__builtin_popcount(mixed) << 8 | (uint32_t)__builtin_popcountll(all));
    line("ffs", (uint32_t)__builtin_ffs(b80) << 8 | (uint32_t)__builtin_ffs(zero));
    line("parity", (uint32_t)__builtin_parity(seven) << 8 | (uint32_t)__builtin_parityll(high));
    tty_puts("bitops done\n");
    return 0;
}
