/* A program shaped like a game's small executable built with the common
 * libraries: a few dozen small functions and one very large one (a long
 * main loop written out step by step, hundreds of branches). It measures
 * how its recompiled product builds (tools/product_build_cost.py) and that
 * the product runs it exactly as the interpreter does (bench/product.cpp).
 * Prints a digest of its work and returns 0. */
#include "guest.h"

static uint32_t table[64];
static volatile uint32_t sink;

/* The small functions: each mixes a value its own way. */
#define SMALL(n)                                                          \
    static __attribute__((noinline, used)) uint32_t small_##n(uint32_t x) {     \
        x ^= x >> ((n % 7) + 3);                                          \
        x *= 0x9E3779B1u + 2u * n;                                        \
        if (x & (1u << (n % 31))) x += table[n % 64];                     \
        else table[(x >> 8) % 64] ^= x;                                   \
        return x ^ (x >> 13);                                             \
    }
SMALL(0) SMALL(1) SMALL(2) SMALL(3) SMALL(4) SMALL(5) SMALL(6) SMALL(7)
SMALL(8) SMALL(9) SMALL(10) SMALL(11) SMALL(12) SMALL(13) SMALL(14) SMALL(15)
SMALL(16) SMALL(17) SMALL(18) SMALL(19) SMALL(20) SMALL(21) SMALL(22) SMALL(23)
SMALL(24) SMALL(25) SMALL(26) SMALL(27) SMALL(28) SMALL(29) SMALL(30) SMALL(31)
SMALL(32) SMALL(33) SMALL(34) SMALL(35) SMALL(36) SMALL(37) SMALL(38)

typedef uint32_t (*Mixer)(uint32_t);
static const Mixer mixers[8] = {small_0, small_5, small_10, small_15, small_20, small_25, small_30, small_35};
static const Mixer callees[8] = {small_1, small_6, small_11, small_16, small_21, small_26, small_31, small_36};

/* One step of the large function: a branch on the state, arithmetic with
 * the step's own constants, a table store and now and then a call. */
#define STEP(k)                                                             \
    if ((x >> ((k) % 29)) & 1u) {                                           \
        a += x * (2u * (k) + 1u);                                           \
        x = (x >> 3) | (x << 29);                                           \
    } else {                                                                \
        b ^= a + (k) * 0x01000193u;                                         \
        x += b;                                                             \
    }                                                                       \
    if ((a ^ b) & (1u << ((k) % 31))) table[((k) + (x >> 26)) % 64] += a;   \
    if (((k) % 9) == 4) x = callees[((k) / 9) % 8](x);                              \
    c = c * 33u + (x ^ (k));

#define S3(k) STEP(k) STEP(k + 1) STEP(k + 2)
#define S9(k) S3(k) S3(k + 3) S3(k + 6)
#define S27(k) S9(k) S9(k + 9) S9(k + 18)
#define S81(k) S27(k) S27(k + 27) S27(k + 54)

/* Written out without a loop over the steps: the compiler keeps them apart. */
static __attribute__((noinline)) uint32_t large(uint32_t x, int rounds) {
    uint32_t a = 1, b = 2, c = 3;
    for (int r = 0; r < rounds; ++r) {
        S27(0) S27(27) S9(54)
        x ^= mixers[(c >> 5) & 7](c);
    }
    return a ^ b ^ c ^ x;
}

int main(void) {
    for (int i = 0; i < 64; ++i) table[i] = (uint32_t)i * 0x2545F491u;
    const uint32_t d = large(0x12345678u, 4);
    sink = d;
    tty_puts("bigcode digest ");
    tty_puthex(d);
    tty_puts(" table ");
    tty_puthex(crc32_buf(table, sizeof table));
    tty_puts("\n");
    return 0;
}
