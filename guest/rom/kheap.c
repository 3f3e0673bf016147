/* The heap (InitHeap, malloc, free, calloc, realloc) and the kernel's own
 * memory (alloc_kernel_memory). Each block starts with an 8-byte header:
 * its size in bytes (header included, a multiple of 8) and a tag word that
 * says whether it is in use. Freed blocks merge with free neighbours, so
 * unlike the console's routines a long run of malloc and free does not
 * fragment the heap into nothing. */
#include "kvars.h"

#define TAG_FREE 0x46524545u /* "FREE" */
#define TAG_USED 0x55534544u /* "USED" */

typedef struct hblock {
    uint32_t size;
    uint32_t tag;
} hblock;

void *k_memset(void *dst, int c, int n);
void *k_memcpy(void *dst, const void *src, int n);

void k_init_heap(uint32_t addr, uint32_t size) {
    uint32_t start = (addr + 7) & ~7u;
    uint32_t end = (addr + size) & ~7u;
    if (addr == 0 || end <= start + 16 || end < addr) {
        KVARS->heap_first = KVARS->heap_end = 0;
        return;
    }
    hblock *b = (hblock *)start;
    b->size = end - start;
    b->tag = TAG_FREE;
    KVARS->heap_first = start;
    KVARS->heap_end = end;
}

static hblock *next_block(hblock *b) {
    uint32_t n = (uint32_t)b + b->size;
    return n < KVARS->heap_end ? (hblock *)n : 0;
}

/* Joins every run of free blocks. */
static void merge_free(void) {
    for (hblock *b = (hblock *)KVARS->heap_first; b; b = next_block(b)) {
        if (b->tag != TAG_FREE) continue;
        hblock *n;
        while ((n = next_block(b)) && n->tag == TAG_FREE) b->size += n->size;
    }
}

static uint32_t block_bytes(uint32_t n) { return ((n + 7) & ~7u) + sizeof(hblock); }

/* Cuts b down to `need` bytes when the rest can hold a block. */
static void split(hblock *b, uint32_t need) {
    if (b->size >= need + 16) {
        hblock *rest = (hblock *)((uint32_t)b + need);
        rest->size = b->size - need;
        rest->tag = TAG_FREE;
        b->size = need;
    }
}

void *k_malloc(uint32_t n) {
    if (!KVARS->heap_first || n > 0x7FFFFFF0u) return 0;
    uint32_t need = block_bytes(n);
    for (hblock *b = (hblock *)KVARS->heap_first; b; b = next_block(b)) {
        if (b->tag != TAG_FREE || b->size < need) continue;
        split(b, need);
        b->tag = TAG_USED;
        return b + 1;
    }
    return 0;
}

/* The header of an allocated block, or 0 when p is not one. */
static hblock *used_block(void *p) {
    uint32_t a = (uint32_t)p;
    if (!KVARS->heap_first || (a & 7) || a < KVARS->heap_first + sizeof(hblock) || a >= KVARS->heap_end) return 0;
    hblock *b = (hblock *)p - 1;
    return b->tag == TAG_USED ? b : 0;
}

void k_free(void *p) {
    hblock *b = used_block(p);
    if (!b) return; /* a null or foreign pointer, or a second free */
    b->tag = TAG_FREE;
    merge_free();
}

void *k_calloc(uint32_t count, uint32_t size) {
    if (size && count > 0x7FFFFFF0u / size) return 0;
    void *p = k_malloc(count * size);
    if (p) k_memset(p, 0, count * size);
    return p;
}

void *k_realloc(void *p, uint32_t n) {
    if (!p) return k_malloc(n);
    hblock *b = used_block(p);
    if (!b) return 0;
    if (n == 0) {
        k_free(p);
        return 0;
    }
    if (n > 0x7FFFFFF0u) return 0;
    uint32_t need = block_bytes(n);
    hblock *next;
    while (b->size < need && (next = next_block(b)) && next->tag == TAG_FREE) b->size += next->size;
    if (b->size >= need) {
        split(b, need);
        return p;
    }
    void *q = k_malloc(n);
    if (!q) return 0; /* the old block stays as it was */
    k_memcpy(q, p, b->size - sizeof(hblock));
    k_free(p);
    return q;
}

/* alloc_kernel_memory: the kernel's tables come from the free kernel RAM
 * between the kernel variables and the CD buffers; nothing is given back. */
#define KMEM_START 0x80001000u
#define KMEM_END 0x8000C000u

void *k_alloc_kernel_memory(uint32_t n) {
    if (KVARS->kmem_next == 0) {
        KVARS->kmem_next = KMEM_START;
        KVARS->kmem_end = KMEM_END;
    }
    n = (n + 3) & ~3u;
    if (n > KVARS->kmem_end - KVARS->kmem_next) return 0;
    void *p = (void *)KVARS->kmem_next;
    KVARS->kmem_next += n;
    return p;
}

void k_free_kernel_memory(void *p) { (void)p; }
