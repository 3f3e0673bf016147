/* The kernel's C library: memory and string routines, ctype, number
 * conversion, rand, sorting and searching (A0h table). Null pointers, which
 * the console's routines accept for most arguments, give the neutral result
 * (0, or the other argument) instead of a fault. */
#include "kvars.h"

/* Copies, fills, compares and scans bytes and zero-terminated strings, parses numbers, and sorts
   or searches arrays. Small routines carry the larger ones: the span and token functions rest on
   k_strchr, and the number parsers all end in k_strtoul, which takes its digits from k_todigit.
   Counts are signed ints, so a zero or negative count processes no bytes. Only two things outlive
   a call, both in KVARS: the strtok resume pointer and the rand seed. A cmp_fn returns negative,
   zero or positive as its first argument sorts before, equal to or after its second. */
typedef int (*cmp_fn)(const void *, const void *);

void *k_memcpy(void *dst, const void *src, int n) {
    if (!dst || !src || n <= 0) return dst;
    uint8_t *d = dst;
    const uint8_t *s = src;
    /* The OR has its low two bits clear only when both addresses are word-aligned; a misaligned
       word access would raise an address error on this CPU. The byte loop takes the remaining 0 to
       3 bytes, or the whole copy otherwise. */
    if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0)
        for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t *)d = *(const uint32_t *)s;
    while (n-- > 0) *d++ = *s++;
    return dst;
}

void *k_memmove(void *dst, const void *src, int n) {
    if (!dst || !src || n <= 0) return dst;
    uint8_t *d = dst;
    const uint8_t *s = src;
    /* k_memcpy runs upwards, which is right for overlap when dst lies below src. With dst 2 bytes
       above src and n = 4, an upward copy would overwrite src[2] before reading it, so that case
       runs from the end down. */
    if (d <= s || d >= s + n) return k_memcpy(dst, src, n);
    while (n-- > 0) d[n] = s[n];
    return dst;
}

void *k_memset(void *dst, int c, int n) {
    if (!dst || n <= 0) return dst;
    uint8_t *d = dst;
    /* Repeats the low byte in all four positions: c = 0x1AB gives 0xABABABAB. */
    uint32_t w = (uint8_t)c * 0x01010101u;
    while (n > 0 && ((uintptr_t)d & 3)) { *d++ = (uint8_t)c; --n; }
    for (; n >= 4; n -= 4, d += 4) *(uint32_t *)d = w;
    while (n-- > 0) *d++ = (uint8_t)c;
    return dst;
}

int k_memcmp(const void *a, const void *b, int n) {
    if (!a || !b) return 0;
    const uint8_t *x = a, *y = b;
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

void *k_memchr(const void *s, int c, int n) {
    if (!s) return 0;
    const uint8_t *p = s;
    for (; n > 0; --n, ++p)
        if (*p == (uint8_t)c) return (void *)p;
    return 0;
}

void k_bzero(void *dst, int n) { k_memset(dst, 0, n); }
void k_bcopy(const void *src, void *dst, int n) { k_memmove(dst, src, n); }
int k_bcmp(const void *a, const void *b, int n) { return k_memcmp(a, b, n); }

int k_strlen(const char *s) {
    if (!s) return 0;
    const char *p = s;
    while (*p) ++p;
    return p - s;
}

int k_strcmp(const char *a, const char *b) {
    /* A null string sorts before any other, and two nulls are equal. */
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    while (*a && *a == *b) ++a, ++b;
    /* Compared as unsigned bytes, so 80h and above sort after ASCII. */
    return (uint8_t)*a - (uint8_t)*b;
}

int k_strncmp(const char *a, const char *b, int n) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (; n > 0; --n, ++a, ++b) {
        if (*a != *b) return (uint8_t)*a - (uint8_t)*b;
        if (!*a) break;
    }
    return 0;
}

char *k_strcpy(char *dst, const char *src) {
    if (!dst || !src) return 0;
    char *d = dst;
    while ((*d++ = *src++) != 0) {}
    return dst;
}

char *k_strncpy(char *dst, const char *src, int n) {
    if (!dst || !src) return 0;
    int i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    /* Zero-fills up to n; a src of n or more characters leaves dst without a terminator. */
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

char *k_strcat(char *dst, const char *src) {
    if (!dst || !src) return 0;
    k_strcpy(dst + k_strlen(dst), src);
    return dst;
}

char *k_strncat(char *dst, const char *src, int n) {
    if (!dst || !src) return 0;
    char *d = dst + k_strlen(dst);
    for (; n > 0 && *src; --n) *d++ = *src++;
    *d = 0;
    return dst;
}

char *k_strchr(const char *s, int c) {
    if (!s) return 0;
    for (;; ++s) {
        /* Tested before the end check, so c = 0 finds the terminator itself. */
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

char *k_strrchr(const char *s, int c) {
    if (!s) return 0;
    const char *last = 0;
    for (;; ++s) {
        if (*s == (char)c) last = s;
        if (!*s) return (char *)last;
    }
}

char *k_strpbrk(const char *s, const char *set) {
    if (!s || !set) return 0;
    for (; *s; ++s)
        if (k_strchr(set, *s)) return (char *)s;
    return 0;
}

int k_strspn(const char *s, const char *set) {
    if (!s || !set) return 0;
    /* The s[n] test has to come first: k_strchr also matches the terminator, and the scan would
       run past the end. */
    int n = 0;
    while (s[n] && k_strchr(set, s[n])) ++n;
    return n;
}

int k_strcspn(const char *s, const char *set) {
    if (!s || !set) return 0;
    int n = 0;
    while (s[n] && !k_strchr(set, s[n])) ++n;
    return n;
}

/* Cuts tokens in place by writing zeros into s. The resume pointer is a single one, so starting a
   second string drops the first. */
char *k_strtok(char *s, const char *set) {
    if (!set) return 0;
    if (!s) s = KVARS->strtok_next;
    if (!s) return 0;
    s += k_strspn(s, set);
    if (!*s) {
        KVARS->strtok_next = 0;
        return 0;
    }
    char *end = s + k_strcspn(s, set);
    if (*end) {
        *end = 0;
        KVARS->strtok_next = end + 1;
    } else {
        KVARS->strtok_next = 0;
    }
    return s;
}

char *k_strstr(const char *s, const char *w) {
    if (!s || !w) return 0;
    int n = k_strlen(w);
    for (; *s; ++s)
        if (k_strncmp(s, w, n) == 0) return (char *)s;
    /* Reached with an empty w only when s is empty too; otherwise the first k_strncmp of length 0
       already matches. */
    return n == 0 ? (char *)s : 0;
}

int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int k_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

/* todigit: digits and letters give their value; anything else gives
 * 9,999,999, as on the console. */
int k_todigit(int c) {
    c &= 0xFF;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    /* Larger than any base, so one comparison with the base stops k_strtoul at a non-digit, the
       terminator included. */
    return 9999999;
}

static int is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

unsigned long k_strtoul(const char *s, char **end, int base) {
    const char *start = s;
    if (!s) {
        if (end) *end = 0;
        return 0;
    }
    while (is_space(*s)) ++s;
    int neg = 0;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    /* The prefix counts only when a hex digit follows: "0x1F" gives 31, while "0xg" parses just
       the "0" and leaves end at the "x". */
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && k_todigit(s[2]) < 16) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }
    unsigned long v = 0;
    const char *digits = s;
    if (base >= 2 && base <= 36)
        for (int d; (d = k_todigit(*s)) < base; ++s) v = v * base + d;
    /* Without digits, end returns to the very start, before any blanks and sign skipped. */
    if (end) *end = (char *)(s == digits ? start : s);
    return neg ? -v : v;
}

long k_strtol(const char *s, char **end, int base) { return (long)k_strtoul(s, end, base); }
int k_atoi(const char *s) { return (int)k_strtoul(s, 0, 10); }
long k_atol(const char *s) { return (long)k_strtoul(s, 0, 10); }

/* atob: decimal text to *dst; returns the end of the digits. */
char *k_atob(const char *s, int *dst) {
    /* Set by k_strtoul on every path, to null when s is null. */
    char *end;
    long v = k_strtol(s, &end, 10);
    if (dst) *dst = v;
    return end;
}

int k_abs(int v) { return v < 0 ? -v : v; }

int k_rand(void) {
    KVARS->rand_seed = KVARS->rand_seed * 0x41C64E6Du + 0x3039u;
    /* Uses the upper half, as the low bits of such a generator repeat quickly. Seed 1 becomes
       0x41C67EA6 and returns 0x41C6, or 16838. */
    return (KVARS->rand_seed >> 16) & 0x7FFF;
}

void k_srand(uint32_t seed) { KVARS->rand_seed = seed; }

/* Exchanges byte by byte, so elements of any size need no temporary buffer or alignment. */
static void swap_bytes(uint8_t *a, uint8_t *b, int n) {
    while (n-- > 0) {
        uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* qsort: a shell sort (no recursion on the caller's stack; the comparison
 * function is the program's own). */
void k_qsort(void *base, int n, int size, cmp_fn cmp) {
    if (!base || !cmp || n < 2 || size <= 0) return;
    uint8_t *b = base;
    /* Gaps follow 1, 4, 13, 40; dividing by 3 steps back down the same series to the final pass at
       1. For n = 10 the passes use 4, then 1. Equal elements may change order. */
    int gap = 1;
    while (gap < n / 3) gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (int i = gap; i < n; ++i)
            for (int j = i; j >= gap && cmp(b + (j - gap) * size, b + j * size) > 0; j -= gap)
                swap_bytes(b + (j - gap) * size, b + j * size, size);
}

/* The array must already be sorted by cmp, which gets the key first. Among equal elements,
   whichever is probed first is returned. */
void *k_bsearch(const void *key, const void *base, int n, int size, cmp_fn cmp) {
    if (!key || !base || !cmp || size <= 0) return 0;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const uint8_t *e = (const uint8_t *)base + mid * size;
        int c = cmp(key, e);
        if (c == 0) return (void *)e;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return 0;
}

/* lsearch: the element equal to key, else the key appended (n grows). */
void *k_lsearch(const void *key, void *base, int *n, int size, cmp_fn cmp) {
    if (!key || !base || !n || !cmp || size <= 0) return 0;
    uint8_t *b = base;
    for (int i = 0; i < *n; ++i)
        if (cmp(key, b + i * size) == 0) return b + i * size;
    /* The caller's array needs room for one more element here. */
    k_memcpy(b + *n * size, key, size);
    return b + (*n)++ * size;
}
