/* CPU-bound benchmark program: checksums and sorting over a buffer, the kind
 * of integer work game code spends its time in. Prints its results so a run
 * can be checked, and returns 0. */
#include "guest.h"

#define WORDS 8192
#define ROUNDS 3

static uint32_t buf[WORDS];
static uint32_t tmp[WORDS];

/* Returns the last value so that the next fill continues the sequence instead of repeating the
   same data. */
static uint32_t lcg_fill(uint32_t seed) {
    for (int i = 0; i < WORDS; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buf[i] = seed;
    }
    return seed;
}

static uint32_t crc32_bytes(const uint8_t *p, uint32_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        /* The mask 0 - (crc & 1) is all ones or zero, so the polynomial is applied without a
           branch. */
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static uint32_t adler32(const uint8_t *p, uint32_t n) {
    uint32_t a = 1, b = 0;
    while (n--) {
        a += *p++;
        /* One subtraction is enough: a was below 65521 and grew by at most 255. Likewise b, below
           65521, gains an a below 65521. */
        if (a >= 65521) a -= 65521;
        b += a;
        if (b >= 65521) b -= 65521;
    }
    return (b << 16) | a;
}

static void insertion_sort(uint32_t *v, int n) {
    for (int i = 1; i < n; ++i) {
        uint32_t x = v[i];
        int j = i - 1;
        /* The strict comparison leaves equal values in place and ends the scan at once on sorted
           input. */
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

/* Both bounds are inclusive. Ranges of 17 elements or fewer go to insertion_sort. */
static void quick_sort(uint32_t *v, int lo, int hi) {
    while (hi - lo > 16) {
        uint32_t pivot = v[(lo + hi) >> 1];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            /* Equal values are swapped too; moving both indexes afterwards guarantees progress
               when many elements match the pivot. */
            if (i <= j) {
                uint32_t t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        /* Recursing into the smaller part and looping on the larger keeps the stack depth
           logarithmic in the range's length. */
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
    insertion_sort(v + lo, hi - lo + 1);
}

static void merge_sort(uint32_t *v, uint32_t *t, int n) {
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            /* Clamping handles a short last run: n = 5, width = 2, lo = 4 gives mid = hi = 5, so
               the lone element is just copied. */
            int mid = lo + width < n ? lo + width : n;
            int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) t[k++] = v[i] <= v[j] ? v[i++] : v[j++];
            while (i < mid) t[k++] = v[i++];
            while (j < hi) t[k++] = v[j++];
        }
        /* Each pass must end with its result in v, which the next pass and the caller read. */
        for (int i = 0; i < n; ++i) v[i] = t[i];
    }
}

static int sorted(const uint32_t *v, int n) {
    for (int i = 1; i < n; ++i)
        if (v[i - 1] > v[i]) return 0;
    return 1;
}

int main(void) {
    uint32_t seed = 12345, acc = 0;
    int ok = 1;
    for (int round = 0; round < ROUNDS; ++round) {
        seed = lcg_fill(seed);
        acc ^= crc32_bytes((const uint8_t *)buf, sizeof buf);
        acc += adler32((const uint8_t *)buf, sizeof buf);
        quick_sort(buf, 0, WORDS - 1);
        /* The &= makes one failed check stick through the later rounds. */
        ok &= sorted(buf, WORDS);
        seed = lcg_fill(seed);
        merge_sort(buf, tmp, WORDS);
        ok &= sorted(buf, WORDS);
        insertion_sort(buf + WORDS - 1024, 1024);  /* already sorted: the fast path */
        seed = lcg_fill(seed);
        insertion_sort(buf, 512);
        ok &= sorted(buf, 512);
        /* These 2048 bytes are the 512 words just sorted, so the checksum depends on the sorted
           order. */
        acc += crc32_bytes((const uint8_t *)buf, 2048);
    }
    tty_puts("benchcpu checksum ");
    tty_puthex(acc);
    tty_puts(ok ? " sorted\n" : " NOT SORTED\n");
    return ok ? 0 : 1;
}
