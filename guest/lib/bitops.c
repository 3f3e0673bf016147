/* The rest of the bit helpers GCC may call (libgcc's names), built on the
 * R3000-safe ones of bitops.S. */
#include <stdint.h>

int __clzsi2(uint32_t x);
int __ctzsi2(uint32_t x);
int __popcountsi2(uint32_t x);
int __clzdi2(uint64_t x);
int __ctzdi2(uint64_t x);
int __ffssi2(uint32_t x);
int __ffsdi2(uint64_t x);
int __popcountdi2(uint64_t x);
int __paritysi2(uint32_t x);
int __paritydi2(uint64_t x);

int __clzdi2(uint64_t x) {
    uint32_t hi = (uint32_t)(x >> 32);
    return hi ? __clzsi2(hi) : 32 + __clzsi2((uint32_t)x);
}

int __ctzdi2(uint64_t x) {
    uint32_t lo = (uint32_t)x;
    return lo ? __ctzsi2(lo) : 32 + __ctzsi2((uint32_t)(x >> 32));
}

int __ffssi2(uint32_t x) { return x ? __ctzsi2(x) + 1 : 0; }
int __ffsdi2(uint64_t x) { return x ? __ctzdi2(x) + 1 : 0; }
int __popcountdi2(uint64_t x) { return __popcountsi2((uint32_t)x) + __popcountsi2((uint32_t)(x >> 32)); }
int __paritysi2(uint32_t x) { return __popcountsi2(x) & 1; }
int __paritydi2(uint64_t x) { return __popcountdi2(x) & 1; }
