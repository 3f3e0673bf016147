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

/* 64 shifts of the zero register (each does nothing), their words rising,
 * and a return. */
__asm__(".text\n.align 2\n.globl walk_pad\n.type walk_pad, @function\n.ent walk_pad\nwalk_pad:\n"
        ".set push\n.set noreorder\n.set k, 0\n.rept 64\n.word (k << 6)\n.set k, k + 1\n.endr\n"
        "jr $ra\nnop\n.set pop\n.end walk_pad\n.size walk_pad, . - walk_pad\n");
extern void walk_pad(void);

/* A merge of v[lo..mid) and v[mid..hi) into t, as a merge sort's: the two
 * indices move in turn, so each pass works out its addresses from them. */
__attribute__((noinline)) static void merge_up(uint32_t *t, const uint32_t *v, int lo, int mid, int hi) {
    int i = lo, j = mid, k = lo;
    while (i < mid && j < hi) t[k++] = v[i] <= v[j] ? v[i++] : v[j++];
    while (i < mid) t[k++] = v[i++];
    while (j < hi) t[k++] = v[j++];
}

/* The same from the top down: the indices fall. */
__attribute__((noinline)) static void merge_down(uint32_t *t, const uint32_t *v, int lo, int mid, int hi) {
    int i = mid - 1, j = hi - 1, k = hi - 1;
    while (i >= lo && j >= mid) t[k--] = v[i] > v[j] ? v[i--] : v[j--];
    while (i >= lo) t[k--] = v[i--];
    while (j >= mid) t[k--] = v[j--];
}

static uint32_t sum_plain(const uint32_t *s, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum = sum * 31u + s[i];
    return sum;
}

/* Two sorted halves: the even numbers below, the odd ones above. */
static void sorted_halves(uint32_t *v, int n) {
    for (int i = 0; i < n / 2; ++i) v[i] = 2u * (uint32_t)i + 5u;
    for (int i = n / 2; i < n; ++i) v[i] = 2u * (uint32_t)(i - n / 2) + 8u;
}

static int merged(const uint32_t *t, int n) {
    for (int i = 1; i < n; ++i)
        if (t[i - 1] > t[i]) return 0;
    return 1;
}

/* Walks whose addresses are worked out from indices: across pages, up and
 * down, from partway into a page, into the scratchpad, into the program's
 * own code and past RAM's window. */
static void index_walks(void) {
    sorted_halves(src, N);
    merge_up(dst, src, 0, N / 2, N);
    check("index merge up across pages", merged(dst, N));
    merge_down(dst, src, 0, N / 2, N);
    check("index merge down across pages", merged(dst, N));
    /* Starting partway into a page, ending partway into another. */
    merge_up(dst, src, 700, N / 2, N - 333);
    merge_down(dst + 3, src, 901, N / 2 + 17, N - 100);
    tty_puts("index merges partway ");
    tty_puthex(sum_plain(dst, N));
    tty_puts("\n");
    /* Into the scratchpad, the sources in RAM. */
    {
        uint32_t *sp = (uint32_t *)0x1F800000u;
        merge_up(sp, src + N / 2 - 128, 0, 128, 256);
        tty_puts("index merge scratchpad ");
        tty_puthex(sum_plain(sp, 256));
        tty_puts("\n");
    }
    /* Over the program's own code: walk_pad's words, merged from two
     * halves of themselves, so its code stays whole and still runs. */
    {
        uint32_t *code = (uint32_t *)(uintptr_t)&walk_pad;
        static uint32_t halves[64];
        walk_pad();
        for (int i = 0; i < 32; ++i) {
            halves[i] = code[2 * i];
            halves[32 + i] = code[2 * i + 1];
        }
        merge_up(code, halves, 0, 32, 64);
        walk_pad();
        tty_puts("index merge into code ");
        tty_puthex(sum_plain(code, 66));
        tty_puts("\n");
    }
}

/* The same with the sources running past RAM's 8 MB window. */
static void index_walks_faulting(void) {
    faults = 0;
    merge_up(dst, (const uint32_t *)0x807FFE00u, 0, 64, 128);
    tty_puts("index merge past the window ");
    tty_puthex(sum_plain(dst, 128));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts(" at ");
    tty_puthex(last_bad);
    tty_puts("\n");
    faults = 0;
    merge_down(dst, (const uint32_t *)((const uint8_t *)src + 2), 0, 8, 16);
    tty_puts("index merge misaligned faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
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

    index_walks();

    exc_set_handler(on_fault);
    index_walks_faulting();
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
