/* Boot: memory control set-up, kernel vectors, payload PS-X EXE start-up. */
#include <stdint.h>

#include "kernel.h"

extern const uint32_t kernel_vector_stubs[16];
extern void kernel_default_exception(void);
extern void kernel_end_run(int status) __attribute__((noreturn));
extern void rom_putchar(int c);

#define IO(addr) (*(volatile uint32_t *)(addr))
#define RAM_SIZE 0x200000u

static void rom_puts(const char *s) {
    while (*s) rom_putchar((unsigned char)*s++);
}

/* Shift runs from 28 down to 0, so eight digits always appear, leading zeros included: 0x1F prints
   as 0000001F. */
static void rom_puthex(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) rom_putchar("0123456789ABCDEF"[(v >> shift) & 15]);
}

/* Reads a little-endian word a byte at a time, so p needs no alignment. */
static uint32_t rd32(const volatile uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void boot_fail(const char *why, uint32_t value) {
    rom_puts("boot: ");
    rom_puts(why);
    rom_puts(" 0x");
    rom_puthex(value);
    rom_putchar('\n');
}

/* Physical offset of a main-RAM address, or ~0 when it is not one. */
static uint32_t ram_offset(uint32_t addr) {
    /* The top three bits pick the MIPS segment: 0 is KUSEG, 4 is KSEG0 and 5 is KSEG1, which all
       show the same physical memory. For example 0x80010000 >> 29 is 4, and the mask leaves
       0x10000. */
    uint32_t seg = addr >> 29;
    if (seg != 0 && seg != 4 && seg != 5) return ~0u;
    return addr & 0x1FFFFFFF;
}

int cd_boot(uint32_t *out);
void k_install_call_tables(void);
void k_init_threads(void);

/* out = {pc, sp, gp}; returns 1 when the disc's executable or the payload
 * may start. */
int boot_main(uint32_t *out) {
    /* Memory control: expansion regions, delays, RAM size. */
    IO(0x1F801000) = 0x1F000000;
    IO(0x1F801004) = 0x1F802000;
    IO(0x1F801008) = 0x0013243F;
    IO(0x1F80100C) = 0x00003022;
    IO(0x1F801010) = 0x0013243F;
    IO(0x1F801014) = 0x200931E1;
    IO(0x1F801018) = 0x00020843;
    IO(0x1F80101C) = 0x00070777;
    IO(0x1F801020) = 0x00031125;
    IO(0x1F801060) = 0x00000B88;
    IO(0x1F801074) = 0;  /* I_MASK: no interrupt sources */
    IO(0x1F801070) = 0;  /* I_STAT: acknowledge everything */

    /* Kernel area below the kernel stack, then the vectors. */
    for (uint32_t a = 0x80000000; a < KERNEL_STACK_LIMIT; a += 4) IO(a) = 0;
    static const uint32_t vec[4] = {KERNEL_EXC_VECTOR, KERNEL_A0_VECTOR, KERNEL_B0_VECTOR,
                                    KERNEL_C0_VECTOR};
    /* Each vector gets four consecutive stub words: v = 2, the B0 vector, takes words 8 to 11.
       This has to follow the clearing loop, which zeroes everything from 0x80000000 up to
       KERNEL_STACK_LIMIT. */
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) IO(vec[v] + 4 * i) = kernel_vector_stubs[4 * v + i];
    IO(KERNEL_EXC_HANDLER) = (uint32_t)kernel_default_exception;
    IO(KERNEL_EXC_DEFAULT) = (uint32_t)kernel_default_exception;
    k_install_call_tables();
    k_init_threads();

    /* A disc with SYSTEM.CNF boots its executable; without one, the payload. */
    int disc = cd_boot(out);
    /* On 1, cd_boot has already filled out. A negative status ends the boot without trying the
       payload (-1 prints as FFFFFFFF); only 0 goes on to it. */
    if (disc > 0) return 1;
    if (disc < 0) {
        boot_fail("the disc cannot be started; status", (uint32_t)disc);
        return 0;
    }

    /* The payload: a PS-X EXE with its 2 KiB header. */
    const volatile uint8_t *exe = (const volatile uint8_t *)(BOOTROM_BASE + BOOTROM_PAYLOAD_OFFSET);
    /* The magic is compared as little-endian words: the bytes 50 53 2D 58, "PS-X", read as
       0x582D5350. */
    if (rd32(exe) != 0x582D5350u || rd32(exe + 4) != 0x45584520u) { /* "PS-X EXE" */
        boot_fail("no PS-X EXE payload at", BOOTROM_BASE + BOOTROM_PAYLOAD_OFFSET);
        return 0;
    }
    uint32_t pc = rd32(exe + 0x10), gp = rd32(exe + 0x14);
    uint32_t t_addr = rd32(exe + 0x18), t_size = rd32(exe + 0x1C);
    uint32_t b_addr = rd32(exe + 0x28), b_size = rd32(exe + 0x2C);
    uint32_t s_addr = rd32(exe + 0x30), s_size = rd32(exe + 0x34);
    uint32_t t_off = ram_offset(t_addr);
    /* The first 64 KiB belong to the kernel, hence the 0x10000 floor. Address and size must be
       multiples of 4 because the copy below moves whole words. The last test keeps the copy's
       source inside the ROM, after the payload offset and the 0x800-byte header. */
    if (t_off == ~0u || t_off < 0x10000 || (t_addr & 3) || (t_size & 3) || t_size > RAM_SIZE - t_off ||
        t_size > BOOTROM_SIZE - BOOTROM_PAYLOAD_OFFSET - 0x800) {
        boot_fail("payload does not fit main RAM above the kernel, text at", t_addr);
        return 0;
    }
    uint32_t b_off = ram_offset(b_addr);
    /* With a size of 0 the address is ignored, whatever it holds, since the clearing loops below
       then store nothing. */
    if (b_size != 0 && (b_off == ~0u || b_off < 0x10000 || b_size > RAM_SIZE - b_off)) {
        boot_fail("payload BSS lies outside main RAM at", b_addr);
        return 0;
    }

    const volatile uint32_t *src = (const volatile uint32_t *)(exe + 0x800);
    volatile uint32_t *dst = (volatile uint32_t *)(0x80000000 | t_off);
    for (uint32_t i = 0; i < t_size / 4; ++i) dst[i] = src[i];

    volatile uint8_t *bss = (volatile uint8_t *)(0x80000000 | b_off);
    uint32_t i = 0;
    /* Word stores to an unaligned address raise an exception on MIPS, so single bytes lead up to
       the boundary. With b_addr 0x80012346 and b_size 11: two bytes, then two words at 0x80012348
       and 0x8001234C, then one last byte. */
    for (; i < b_size && ((uintptr_t)(bss + i) & 3); ++i) bss[i] = 0;
    for (; i + 4 <= b_size; i += 4) *(volatile uint32_t *)(bss + i) = 0;
    for (; i < b_size; ++i) bss[i] = 0;

    out[0] = pc;
    /* The stack grows down, so sp starts at base plus size; a zero base in the header selects the
       kernel's default. */
    out[1] = s_addr != 0 ? s_addr + s_size : KERNEL_DEFAULT_SP;
    out[2] = gp;
    return 1;
}

/* Indexed by the exception code, which starts at bit 2 of Cause: 0x28 >> 2 is 10, "reserved
   instruction". The mask of 15 keeps the index within the table. */
static const char *const cause_names[16] = {
    "interrupt", "TLB modification", "TLB load", "TLB store", "address error on load",
    "address error on store", "bus error on fetch", "bus error on data", "syscall", "break",
    "reserved instruction", "coprocessor unusable", "arithmetic overflow", "exception 13",
    "exception 14", "exception 15"};

void kernel_unhandled_exception(uint32_t cause, uint32_t epc, uint32_t badvaddr) __attribute__((noreturn));
void kernel_unhandled_exception(uint32_t cause, uint32_t epc, uint32_t badvaddr) {
    IO(KERNEL_LAST_CAUSE) = cause;
    IO(KERNEL_LAST_EPC) = epc;
    rom_puts("kernel: unhandled ");
    rom_puts(cause_names[(cause >> 2) & 15]);
    rom_puts(" cause=");
    rom_puthex(cause);
    rom_puts(" epc=");
    rom_puthex(epc);
    rom_puts(" badvaddr=");
    rom_puthex(badvaddr);
    rom_putchar('\n');
    kernel_end_run(-1);
}
