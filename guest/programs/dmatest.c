/* DMA seen from the guest: an ordering-table clear that the program walks
 * back to its end marker, DICR's bit 31 and the edge of line 3 as channel
 * enables and flags change, and a linked-list transfer to the GPU port, once
 * with its completion interrupt enabled in DICR and once without.
 *
 * The host test checks the GP0 words of both list transfers: each time the
 * eight command words below, in order.
 *
 * Expected output: "dma test", PASS lines, "DONE passed=N failed=0". */
#include "guest.h"

#define OT_LEN 64
static uint32_t ot[OT_LEN];

/* Three nodes: four words, an empty node, two words; the words are GPU
 * no-operations and drawing-mode commands, harmless to any GPU state. */
static uint32_t node_a[5], node_b[1], node_c[3];

static uint32_t phys(const void *p) { return (uint32_t)p & 0x00FFFFFF; }

static int wait_idle(int ch) {
    for (int i = 0; i < 100000; i++)
        if (!(CHCR(ch) & 0x01000000)) return 1;
    return 0;
}

/* An ordering-table clear of n entries ending at ot[n - 1]. */
static void clear_table(int n) {
    MADR(6) = phys(&ot[n - 1]);
    BCR(6) = n;
    CHCR(6) = 0x11000002;
    wait_idle(6);
}

static void build_list(void) {
    node_a[0] = (4u << 24) | phys(node_b);
    node_a[1] = 0x00000011;
    node_a[2] = 0x00000022;
    node_a[3] = 0xE1000000;
    node_a[4] = 0x00000033;
    node_b[0] = phys(node_c);
    node_c[0] = (2u << 24) | 0xFFFFFF;
    node_c[1] = 0xE6000000;
    node_c[2] = 0x00000044;
}

static void list_transfer(const char *label, uint32_t dicr) {
    tty_puts(label);
    tty_puts("\n");
    I_STAT = ~0x08u;
    DICR = dicr;
    MADR(2) = phys(node_a);
    BCR(2) = 0;
    CHCR(2) = 0x01000401; /* from RAM, linked list, start */
    check("list transfer finished", wait_idle(2));
    check_eq("MADR2 ends at the end marker", MADR(2), 0x00FFFFFF);
}

int main(void) {
    tty_puts("dma test\n");
    I_MASK = 0;
    I_STAT = 0;
    check_eq("DPCR after reset", DPCR, 0x07654321);
    check_eq("DICR after reset", DICR, 0);

    /* Ordering-table clear with its completion interrupt. */
    DPCR = 0x07654321 | 0x08000000 | 0x00000800; /* channels 6 and 2 */
    DICR = 0x00C00000;                           /* master + channel 6 */
    MADR(6) = phys(&ot[OT_LEN - 1]);
    BCR(6) = OT_LEN;
    CHCR(6) = 0x11000002;
    check("OTC finished", wait_idle(6));
    check_eq("OTC leaves MADR6", MADR(6), phys(&ot[OT_LEN - 1]));
    {
        uint32_t entry = phys(&ot[OT_LEN - 1]);
        uint32_t steps = 0, ok = 1;
        while (entry != 0x00FFFFFF && steps <= OT_LEN) {
            uint32_t next = *(volatile uint32_t *)(0x80000000 | entry);
            if (next != 0x00FFFFFF && next != entry - 4) ok = 0;
            entry = next;
            steps++;
        }
        check_eq("ordering table walked to its end marker", steps, OT_LEN);
        check("each entry links to the one below", ok);
        check_eq("first entry is the end marker", ot[0], 0x00FFFFFF);
    }
    check_eq("DICR flags channel 6", DICR & 0xFF000000, 0xC0000000);
    check("DMA interrupt line raised", (I_STAT & 0x08) != 0);
    DICR = 0x40000000; /* acknowledge, master off */
    check_eq("flag acknowledged", DICR, 0);

    /* Bit 31 is the master enable with a flag whose channel enable is on,
     * and line 3 rises only when bit 31 does. Bits 6-14 read 0. */
    DICR = 0x00007FFF;
    check_eq("DICR bits 6-14 read 0", DICR, 0x0000003F);
    DICR = 0x00C00000; /* master + channel 6 */
    I_STAT = ~0x08u;
    clear_table(OT_LEN);
    check_eq("DICR flag and bit 31", DICR, 0xC0C00000);
    I_STAT = ~0x08u;
    clear_table(OT_LEN);
    check("no new edge while bit 31 stands", (I_STAT & 0x08) == 0);
    DICR = 0x00800000; /* channel 6 off, its flag kept */
    check_eq("flag without its enable: bit 31 clear", DICR, 0x40800000);
    DICR = 0x00C00000;
    check_eq("enable back: bit 31 again", DICR, 0xC0C00000);
    check("enable back: a new edge", (I_STAT & 0x08) != 0);
    DICR = 0x40000000;
    I_STAT = ~0x08u;
    DICR = 0x00C00000;
    clear_table(OT_LEN);
    check("flag acknowledged: the next end raises line 3", (I_STAT & 0x08) != 0);
    DICR = 0x40000000;
    check_eq("flag acknowledged again", DICR, 0);

    /* CHCR keeps only the bits the controller has; the ordering-table
     * channel only its start, trigger and bit 30, and reads counting down. */
    CHCR(6) = 0;
    check_eq("CHCR6 reads counting down", CHCR(6), 0x00000002);
    CHCR(6) = 0x6EFFFFFD;
    check_eq("CHCR6 keeps bit 30 of the rest", CHCR(6), 0x40000002);
    CHCR(6) = 0;
    CHCR(2) = 0xEEFFFFFF;
    check_eq("CHCR2 keeps its used bits", CHCR(2), 0x60770703);
    CHCR(2) = 0;

    {
        /* One burst (sync mode 0) on channel 5 leaves MADR5 at its start;
         * block mode moves it past the last word. */
        static uint32_t spare[8];
        DPCR |= 0x00800000;
        MADR(5) = phys(spare);
        BCR(5) = 8;
        CHCR(5) = 0x01000000;
        wait_idle(5);
        check_eq("one burst leaves MADR5", MADR(5), phys(spare));
        MADR(5) = phys(spare);
        BCR(5) = (2 << 16) | 4;
        CHCR(5) = 0x01000200;
        wait_idle(5);
        check_eq("block mode moves MADR5", MADR(5), phys(spare + 8));
    }

    build_list();
    list_transfer("list with interrupt", 0x00840000);
    check_eq("DICR flags channel 2", DICR & 0xFF000000, 0x84000000);
    check("DMA interrupt line raised", (I_STAT & 0x08) != 0);
    DICR = 0x04000000;

    list_transfer("list without interrupt", 0x00000000);
    check_eq("no DICR flag", DICR & 0xFF000000, 0);
    check("no DMA interrupt", (I_STAT & 0x08) == 0);

    return check_done();
}
