/* Byte and halfword stores to 32-bit I/O registers. The CPU drives the
 * whole data bus with its source register shifted to the addressed lane,
 * and a register on the 32-bit bus takes all 32 bits: sb or sh of
 * 12345678h to DMA0_MADR stores 345678h (the address has 24 bits), to DPCR
 * 12345678h, to DICR 00340038h (bits 6-14 and the flag bits never hold a
 * written 1); a byte one lane up stores the register shifted by 8 bits; a
 * timer's target takes the register's low 16 bits.
 * Expansion region 2, with nothing fitted, reads all ones.
 *
 * Expected output: "sub-word store test", PASS lines,
 * "DONE passed=14 failed=0". */
#include "guest.h"

#define MADR0 0x1F801080u

static void store_byte(uint32_t addr, uint32_t v) { __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(addr) : "memory"); }
static void store_half(uint32_t addr, uint32_t v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(addr) : "memory"); }
static void store_word(uint32_t addr, uint32_t v) { __asm__ volatile("sw %0, 0(%1)" : : "r"(v), "r"(addr) : "memory"); }

typedef void (*store_fn)(uint32_t, uint32_t);

int main(void) {
    tty_puts("sub-word store test\n");
    const uint32_t dpcr = DPCR, dicr = DICR;
    const store_fn stores[3] = {store_byte, store_half, store_word};
    static const char *const madr_names[3] = {"sb DMA0_MADR", "sh DMA0_MADR", "sw DMA0_MADR"};
    static const char *const dpcr_names[3] = {"sb DPCR", "sh DPCR", "sw DPCR"};
    static const char *const dicr_names[3] = {"sb DICR", "sh DICR", "sw DICR"};
    for (int i = 0; i < 3; ++i) {
        MADR(0) = 0;
        stores[i](MADR0, 0x12345678u);
        check_eq(madr_names[i], MADR(0), 0x00345678u);
    }
    for (int i = 0; i < 3; ++i) {
        DPCR = 0;
        stores[i](0x1F8010F0u, 0x12345678u);
        check_eq(dpcr_names[i], DPCR, 0x12345678u);
    }
    DPCR = dpcr;
    for (int i = 0; i < 3; ++i) {
        DICR = 0;
        stores[i](0x1F8010F4u, 0x12345678u);
        check_eq(dicr_names[i], DICR, 0x00340038u);
    }
    DICR = dicr;
    /* Off the register's first byte: the register shifted to the lane. */
    MADR(0) = 0;
    store_byte(MADR0 + 1, 0x12345678u);
    check_eq("sb DMA0_MADR+1", MADR(0), 0x00567800u);
    MADR(0) = 0;
    store_half(MADR0 + 2, 0x12345678u);
    check_eq("sh DMA0_MADR+2", MADR(0), 0x00780000u);
    /* A timer's registers are on the 32-bit bus too: its 16 bits of the
     * register. */
    T_TARGET(1) = 0x1234;
    store_byte(0x1F801118u, 0xABCDEF56u);
    check_eq("sb timer 1 target", T_TARGET(1) & 0xFFFF, 0xEF56);
    check_eq("expansion 2 word", IO(0x1F802000u), 0xFFFFFFFFu);
    check_eq("expansion 2 byte", *(volatile uint8_t *)0x1F802041u, 0xFF);
    return check_done();
}
