/* Array walks: loops that move a pointer by a fixed step through memory, the
 * shape native code runs many passes of with one address look. Each walk
 * must end as it does interpreted: across 4 KB pages and into RAM's mirror
 * past 2 MB, backwards, by halfwords and bytes, into the program's own
 * code, through the scratchpad, starting misaligned (address errors) and
 * off the end of RAM's window (bus errors), each fault stepped over by a
 * handler that counts it.
 *
 * Expected output: "walk test", PASS lines, the sums and fault counts the
 * console gives, "DONE passed=N failed=0". */
#include "guest.h"

#define N 3000 /* words: about three pages */

static uint32_t src[N], dst[N];
static uint16_t hsrc[N], hdst[N];
static uint8_t bsrc[N], bdst[N];

static volatile uint32_t faults, last_cause, last_bad;

static void on_fault(exc_frame *f) {
    faults++;
    last_cause = (f->cause >> 2) & 31;
    last_bad = f->badvaddr;
    f->epc += 4;
}

/* (noinline: each walk is a loop of its own; the additions keep the
 * compiler from making a library call of a copy.) */
__attribute__((noinline)) static void fill(uint32_t *d, uint32_t n, uint32_t seed) {
    while (n--) {
        seed = seed * 1103515245u + 12345u;
        *d++ = seed;
    }
}

__attribute__((noinline)) static void add_words(uint32_t *d, const uint32_t *s, uint32_t n, uint32_t k) {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i] + k;
}

__attribute__((noinline)) static void xor_words_back(uint32_t *d, const uint32_t *s, uint32_t n, uint32_t k) {
    while (n) {
        --n;
        d[n] = s[n] ^ k;
    }
}

__attribute__((noinline)) static void add_halves(uint16_t *d, const uint16_t *s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = (uint16_t)(s[i] + 0x101u);
}

/* (volatile: one byte a pass, as written.) */
__attribute__((noinline)) static void xor_bytes(volatile uint8_t *d, const volatile uint8_t *s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = (uint8_t)(s[i] ^ 0x33u);
}

__attribute__((noinline)) static uint32_t sum_words(const volatile uint32_t *s, uint32_t n) {
    uint32_t sum = 0;
    while (n--) sum += *s++;
    return sum;
}

/* Every word put back as it is, through the same pointer. */
__attribute__((noinline)) static void rewrite_words(volatile uint32_t *p, uint32_t n) {
    while (n--) {
        *p = *p;
        ++p;
    }
}

int main(void) {
    tty_puts("walk test\n");
    fill(src, N, 7);
    add_words(dst, src, N, 3);
    {
        uint32_t ok = 1;
        for (uint32_t i = 0; i < N; ++i)
            if (dst[i] != src[i] + 3) ok = 0;
        check("words copied forward across pages", ok);
    }
    xor_words_back(dst, src, N, 0x5A5A5A5Au);
    {
        uint32_t ok = 1;
        for (uint32_t i = 0; i < N; ++i)
            if (dst[i] != (src[i] ^ 0x5A5A5A5Au)) ok = 0;
        check("words copied backwards across pages", ok);
    }
    for (uint32_t i = 0; i < N; ++i) {
        hsrc[i] = (uint16_t)(src[i] >> 7);
        bsrc[i] = (uint8_t)(src[i] >> 13);
    }
    add_halves(hdst, hsrc, N);
    xor_bytes(bdst, bsrc, N);
    {
        uint32_t ok = 1;
        for (uint32_t i = 0; i < N; ++i)
            if (hdst[i] != (uint16_t)(hsrc[i] + 0x101u) || bdst[i] != (uint8_t)(bsrc[i] ^ 0x33u)) ok = 0;
        check("halfwords and bytes walked", ok);
    }
    tty_puts("sum of the copy ");
    tty_puthex(sum_words(dst, N));
    tty_puts("\n");

    /* Up from below 2 MB into the mirror of RAM's first page. */
    tty_puts("sum across 2 MB ");
    tty_puthex(sum_words((const volatile uint32_t *)0x801FFC00u, 512));
    tty_puts("\n");

    /* The scratchpad: not RAM. */
    {
        volatile uint32_t *sp = (volatile uint32_t *)0x1F800000u;
        add_words((uint32_t *)sp, src, 256, 1);
        tty_puts("scratchpad sum ");
        tty_puthex(sum_words(sp, 256));
        tty_puts("\n");
    }

    /* The program's own code, the walk's loop among it. */
    rewrite_words((volatile uint32_t *)(uintptr_t)&rewrite_words, 64);
    rewrite_words((volatile uint32_t *)(uintptr_t)&fill, 16);
    fill(dst, 4, 1);
    check_eq("code rewritten in place still runs", dst[3], 0xC46B9B3Du);

    exc_set_handler(on_fault);
    /* Misaligned from the first pass: every load faults. */
    faults = 0;
    tty_puts("misaligned sum ");
    tty_puthex(sum_words((const volatile uint32_t *)((const uint8_t *)src + 2), 40));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
    /* Up past the end of RAM's 8 MB window. */
    faults = 0;
    tty_puts("past the window sum ");
    tty_puthex(sum_words((const volatile uint32_t *)0x807FFF00u, 128));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts(" at ");
    tty_puthex(last_bad);
    tty_puts("\n");
    exc_clear_handler();
    return check_done();
}
