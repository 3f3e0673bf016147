/* Polling device state with interrupts off: tight loops that only read a
 * port must see it change as guest time passes, whatever fast path runs
 * them (known runs, chained branches, idle skip, port waits, native code).
 *
 * - I_STAT bit 0 rises at the next vertical blank with I_MASK 0, stays set
 *   while it is read, and falls only when acknowledged by a write;
 * - GPUSTAT bit 31 (the line parity) changes;
 * - root counter 2 on the system clock moves on between reads;
 * - a GPU linked-list transfer (an empty first node, a 3-word fill, the end
 *   marker; CHCR 01000401h) clears CHCR bit 24.
 *
 * Each loop gives up after a bound far above two fields' worth of polls.
 *
 * Expected output: "poll test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

/* A poll costs at least 8 cycles: two fields (1,128,960 cycles) are fewer
 * than 150,000 of them. */
#define POLLS 150000

static uint32_t node_empty[1], node_fill[4];

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

/* Polls until (port & mask) == want; the number of reads it took, or
 * POLLS when it never happened. */
static uint32_t poll_until(volatile uint32_t *port, uint32_t mask, uint32_t want) {
    uint32_t n;
    for (n = 0; n < POLLS; n++)
        if ((*port & mask) == want) break;
    return n;
}

int main(void) {
    tty_puts("poll test\n");
    I_MASK = 0;

    /* I_STAT: the vertical blank is flagged with its line masked. */
    I_STAT = 0;
    check_eq("vblank flag clear after acknowledge", I_STAT & 1, 0);
    check("I_STAT bit 0 rises while polled", poll_until(&I_STAT, 1, 1) < POLLS);
    {
        uint32_t n, kept = 1;
        for (n = 0; n < 2000; n++)
            if (!(I_STAT & 1)) kept = 0;
        check("the flag stays set until written", kept);
    }
    I_STAT = ~1u;
    check_eq("acknowledged", I_STAT & 1, 0);

    /* GPUSTAT: the line parity changes as lines pass. */
    {
        const uint32_t first = GPUSTAT & 0x80000000u;
        check("GPUSTAT bit 31 changes while polled", poll_until(&GPUSTAT, 0x80000000u, first ^ 0x80000000u) < POLLS);
    }

    /* Root counter 2 on the system clock, no target: it counts on. */
    {
        T_MODE(2) = 0;
        const uint32_t start = T_COUNT(2) & 0xFFFF;
        uint32_t n, moved = 0;
        for (n = 0; n < POLLS; n++)
            if ((T_COUNT(2) & 0xFFFF) != start) {
                moved = 1;
                break;
            }
        check("root counter 2 moves while polled", moved);
    }

    /* Root counter 1 counting lines: a field's worth of them passes. */
    {
        T_MODE(1) = 0x100; /* horizontal blanks */
        const uint32_t start = T_COUNT(1) & 0xFFFF;
        uint32_t n, moved = 0;
        for (n = 0; n < POLLS; n++)
            if (((T_COUNT(1) - start) & 0xFFFF) >= 300) {
                moved = 1;
                break;
            }
        check("root counter 1 counts 300 lines while polled", moved);
        T_MODE(1) = 0;
    }

    /* DMA2 linked list: an empty node, a fill rectangle, the end marker. */
    {
        DPCR = 0x07654321 | 0x00000800;
        DICR = 0;
        GP1 = 0x04000002; /* DMA direction: CPU to GP0 */
        node_empty[0] = phys(node_fill);
        node_fill[0] = (3u << 24) | 0xFFFFFF;
        node_fill[1] = 0x02102030; /* fill rectangle */
        node_fill[2] = 0x00000000; /* at 0,0 */
        node_fill[3] = 0x00100010; /* 16 x 16 */
        MADR(2) = phys(node_empty);
        BCR(2) = 0;
        CHCR(2) = 0x01000401;
        check("DMA2 list ends while CHCR is polled", poll_until(&CHCR(2), 0x01000000u, 0) < POLLS);
        check_eq("MADR2 ends at the end marker", MADR(2), 0x00FFFFFF);
    }

    /* I_STAT once more, now right after a transfer: the next field. */
    I_STAT = ~1u;
    check("I_STAT bit 0 rises again", poll_until(&I_STAT, 1, 1) < POLLS);
    I_STAT = ~1u;

    return check_done();
}
