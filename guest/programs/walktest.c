/* Array walks: loops that move a pointer by a fixed step through memory, the
 * shape native code runs many passes of with one address look. Each walk
 * must end as it does interpreted: across 4 KB pages and into RAM's mirror
 * past 2 MB, backwards, by halfwords and bytes, into the program's own
 * code, through the scratchpad, starting misaligned (address errors) and
 * off the end of RAM's window (bus errors), each fault stepped over by a
 * handler that counts it; and the same beside accesses that do not walk (a
 * table's look-up by a loaded value, stores through a loaded index).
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

/* Loops where one access walks and another does not: a look-up in a table
 * by a loaded value beside a pointer walk, as a CRC's or a palette's. The
 * walking accesses take one look a page, the look-up its own look at every
 * pass. */
__attribute__((noinline)) static void look_up(uint32_t *d, const uint32_t *s, const uint32_t *tab, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = tab[s[i] & 0xFFu] + i;
}

/* A CRC by table: the table's index a loaded byte mixed with the sum. */
__attribute__((noinline)) static uint32_t crc_table(const uint8_t *p, uint32_t n, const uint32_t *tab) {
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) crc = tab[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

/* Stores through a loaded index beside a walking load. */
__attribute__((noinline)) static void scatter(uint32_t *t, const uint32_t *s, const uint8_t *idx, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) t[idx[i]] = s[i];
}

/* Stores through a loaded byte offset of any size beside walking loads:
 * most in RAM, one into the scratchpad or misaligned after the walking
 * copy has taken over. */
__attribute__((noinline)) static void scatter_far(uint8_t *t, const uint32_t *s, const uint32_t *off, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) *(volatile uint32_t *)(t + off[i]) = s[i];
}
static uint32_t far_off[256];
static void far_offsets(uint32_t odd_at, uint32_t odd) {
    for (uint32_t i = 0; i < 256; ++i) far_off[i] = 4u * i;
    far_off[odd_at] = odd;
}

/* An insertion sort: the inner loop's pointer is set again by each outer
 * pass, and the outer pass stores where the inner one stopped. */
__attribute__((noinline)) static void insert_sort(uint32_t *v, int n) {
    for (int i = 1; i < n; ++i) {
        uint32_t x = v[i];
        int j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

static void mixed_walks(void) {
    static uint32_t tab[256];
    static uint8_t idx[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        tab[i] = c;
        idx[i] = (uint8_t)((i * 37u + 11u) & 0xFFu);
    }
    /* The table beside the walks, then across a page's end (in dst, which
     * spans pages), then in the scratchpad. */
    look_up(dst, src, tab, N);
    tty_puts("table look-up ");
    tty_puthex(sum_plain(dst, N));
    tty_puts(" crc ");
    tty_puthex(crc_table((const uint8_t *)src, 4 * N, tab));
    tty_puts("\n");
    {
        static uint32_t pages[2048];
        uint32_t *across = (uint32_t *)((((uintptr_t)pages + 4608u) & ~4095u) - 512u);
        for (uint32_t i = 0; i < 256; ++i) across[i] = tab[i] ^ 0x1234u;
        look_up(dst, src, across, N);
        tty_puts("table across a page ");
        tty_puthex(sum_plain(dst, N));
        tty_puts(" crc ");
        tty_puthex(crc_table((const uint8_t *)src, 2 * N, across));
        tty_puts("\n");
    }
    {
        uint32_t *sp = (uint32_t *)0x1F800000u;
        for (uint32_t i = 0; i < 256; ++i) sp[i] = tab[i] + 7u;
        look_up(dst, src, sp, N);
        tty_puts("table in the scratchpad ");
        tty_puthex(sum_plain(dst, N));
        scatter(sp, src, idx, 256);
        tty_puts(" scattered ");
        tty_puthex(sum_plain(sp, 256));
        tty_puts("\n");
    }
    /* Scattered into RAM, then into the program's own code (walk_pad's
     * words put back as they are, so it still runs). */
    scatter(dst, src, idx, 256);
    tty_puts("scattered ");
    tty_puthex(sum_plain(dst, 256));
    {
        uint32_t *code = (uint32_t *)(uintptr_t)&walk_pad;
        static uint32_t words[64];
        static uint8_t order[64];
        for (int i = 0; i < 64; ++i) {
            order[i] = (uint8_t)((i * 5) & 63);
            words[i] = code[order[i]];
        }
        walk_pad();
        scatter(code, words, order, 64);
        walk_pad();
        tty_puts(" into code ");
        tty_puthex(sum_plain(code, 66));
    }
    tty_puts("\n");
    {
        uint32_t *sp = (uint32_t *)0x1F800000u;
        for (uint32_t i = 0; i < 64; ++i) sp[i] = i;
        far_offsets(200, 0x1F800000u - (uint32_t)(uintptr_t)dst + 16u);
        scatter_far((uint8_t *)dst, src, far_off, 256);
        tty_puts("scattered far ");
        tty_puthex(sum_plain(dst, 256));
        tty_puts(" scratchpad ");
        tty_puthex(sum_plain(sp, 64));
        tty_puts("\n");
    }
    /* Sorted, reversed, and shuffled. */
    for (uint32_t i = 0; i < 600; ++i) dst[i] = src[i] >> 3;
    insert_sort(dst, 600);
    check("insertion sort", merged(dst, 600));
    for (uint32_t i = 0; i < 300; ++i) dst[i] = 1000u - i;
    insert_sort(dst, 300);
    check("insertion sort reversed", merged(dst, 300));
}

/* The table past RAM's window and misaligned: each look-up faults. */
static void mixed_walks_faulting(void) {
    faults = 0;
    look_up(dst, src, (const uint32_t *)0x807FFF00u, 64);
    tty_puts("table past the window ");
    tty_puthex(sum_plain(dst, 64));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
    faults = 0;
    far_offsets(150, 4u * 150u + 2u);
    scatter_far((uint8_t *)dst, src, far_off, 256);
    tty_puts("scattered misaligned ");
    tty_puthex(sum_plain(dst, 256));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
    faults = 0;
    look_up(dst, src, (const uint32_t *)((const uint8_t *)src + 2), 64);
    tty_puts("table misaligned ");
    tty_puthex(sum_plain(dst, 64));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
}

/* Words moved up by one from the top down while they are not zero, as an
 * insertion sort's inner loop: the pointer goes through another register
 * in a branch's slot (a0 = v0) before it moves (v0 = a0 - 4); returns
 * where it stopped. */
__asm__(".text\n.align 2\n.globl shift_back\n.type shift_back, @function\n.ent shift_back\nshift_back:\n"
        ".set push\n.set noreorder\n"
        "move $v0, $a0\nb 2f\nnop\n"
        "1: sw $v1, 0($v0)\naddiu $v0, $a0, -4\nbeq $a1, $v0, 3f\nnop\n"
        "2: lw $v1, -4($v0)\nnop\nbnez $v1, 1b\nmove $a0, $v0\n"
        "3: jr $ra\nnop\n.set pop\n.end shift_back\n.size shift_back, . - shift_back\n");
extern uint32_t *shift_back(uint32_t *top, const uint32_t *stop);

static void shifts(void) {
    /* Across pages, stopped by the bottom, then by a zero. */
    for (uint32_t i = 0; i < N; ++i) dst[i] = src[i] | 1u;
    shift_back(dst + N - 1, dst);
    dst[700] = 0;
    const uint32_t *at = shift_back(dst + 2900, dst);
    tty_puts("shifted back ");
    tty_puthex(sum_plain(dst, N));
    tty_puts(" stopped ");
    tty_putudec((uint32_t)(at - dst));
    tty_puts("\n");
    /* In the scratchpad, and over the program's own code (walk_pad's
     * shifts of the zero register, its first word zero, all of them still
     * doing nothing). */
    {
        uint32_t *sp = (uint32_t *)0x1F800000u;
        for (uint32_t i = 0; i < 256; ++i) sp[i] = src[i] | 1u;
        shift_back(sp + 255, sp);
        tty_puts("shifted in the scratchpad ");
        tty_puthex(sum_plain(sp, 256));
    }
    {
        uint32_t *code = (uint32_t *)(uintptr_t)&walk_pad;
        walk_pad();
        shift_back(code + 63, code);
        walk_pad();
        tty_puts(" in code ");
        tty_puthex(sum_plain(code, 66));
    }
    tty_puts("\n");
}

/* The same misaligned and past RAM's window. */
static void shifts_faulting(void) {
    faults = 0;
    for (uint32_t i = 0; i < 64; ++i) dst[i] = src[i] | 1u;
    shift_back((uint32_t *)((uint8_t *)dst + 2 + 4 * 40), (const uint32_t *)((const uint8_t *)dst + 2));
    tty_puts("shifted misaligned ");
    tty_puthex(sum_plain(dst, 64));
    tty_puts(" faults ");
    tty_putudec(faults);
    tty_puts(" cause ");
    tty_putudec(last_cause);
    tty_puts("\n");
    faults = 0;
    const uint32_t *at = shift_back((uint32_t *)0x80800040u, (const uint32_t *)0x807FFFC0u);
    tty_puts("shifted past the window faults ");
    tty_putudec(faults);
    tty_puts(" stopped ");
    tty_puthex((uint32_t)(uintptr_t)at);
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
    mixed_walks();
    shifts();

    exc_set_handler(on_fault);
    index_walks_faulting();
    mixed_walks_faulting();
    shifts_faulting();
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
