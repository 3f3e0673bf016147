/* Kernel calls hooked the way libraries and games hook them: by writing an
 * entry of the kernel's function tables in low RAM, A0h at 200h, B0h at
 * 874h and C0h at 674h (the addresses of the console's kernel, where B0h
 * 57h and 56h, GetB0Table and GetC0Table, point), and calling through the
 * vectors as usual. The console's kernel dispatches through those words, so
 * the program's handler gets the call; the handler here chains to the
 * entry it replaced where there was one.
 *
 * Expected output: "kernel table hook test", PASS lines, then "hooked tty"
 * printed through the hooked putchar, "DONE passed=12 failed=0". */
#include "bios.h"
#include "guest.h"

#define A0_TABLE ((volatile uint32_t *)0x80000200u)
#define C0_TABLE ((volatile uint32_t *)0x80000674u)
#define B0_TABLE ((volatile uint32_t *)0x80000874u)

typedef int (*putchar_fn)(int);
static putchar_fn old_putchar;
static uint32_t putchar_calls, a40_calls, a40_arg, b5f_calls, c1f_calls;

static int my_putchar(int c) {
    ++putchar_calls;
    return old_putchar(c);
}

/* A(40h) on the console is the kernel's unresolved-exception stop; games
 * put their own crash handler there. */
static uint32_t my_a40(uint32_t a) {
    ++a40_calls;
    a40_arg = a;
    return 0x40;
}

static uint32_t my_b5f(uint32_t a, uint32_t b) {
    ++b5f_calls;
    return a * b;
}

static uint32_t my_c1f(uint32_t a, uint32_t b) {
    ++c1f_calls;
    return a - b;
}

int main(void) {
    tty_puts("kernel table hook test\n");
    check_eq("GetB0Table", bios_call(0xB0, 0x57, 0, 0), 0x80000874u);
    check_eq("GetC0Table", bios_call(0xB0, 0x56, 0, 0), 0x80000674u);
    check("A0h table in RAM holds putchar", A0_TABLE[0x3C] != 0 && (A0_TABLE[0x3C] >> 28) >= 8);
    check("B0h table in RAM holds putchar", B0_TABLE[0x3D] != 0);
    check("C0h table in RAM holds SysEnqIntRP", C0_TABLE[0x02] != 0);

    const uint32_t saved_a40 = A0_TABLE[0x40];
    A0_TABLE[0x40] = (uint32_t)my_a40;
    const uint32_t r = bios_call(0xA0, 0x40, 0x1234, 0);
    check("A(40h) reaches the program's handler", a40_calls == 1 && a40_arg == 0x1234 && r == 0x40);
    A0_TABLE[0x40] = saved_a40;

    old_putchar = (putchar_fn)A0_TABLE[0x3C];
    A0_TABLE[0x3C] = (uint32_t)my_putchar;
    kernel_putchar('h');
    kernel_putchar('o');
    kernel_putchar('o');
    kernel_putchar('k');
    kernel_putchar('e');
    kernel_putchar('d');
    kernel_putchar(' ');
    kernel_putchar('t');
    kernel_putchar('t');
    kernel_putchar('y');
    kernel_putchar('\n');
    A0_TABLE[0x3C] = (uint32_t)old_putchar;
    check_eq("A(3Ch) putchar hooked for 11 characters", putchar_calls, 11);

    const uint32_t saved_b5f = B0_TABLE[0x5F];
    B0_TABLE[0x5F] = (uint32_t)my_b5f;
    check_eq("B(5Fh) through the hooked entry", bios_call(0xB0, 0x5F, 6, 7), 42);
    B0_TABLE[0x5F] = saved_b5f;
    const uint32_t saved_c1f = C0_TABLE[0x1F];
    C0_TABLE[0x1F] = (uint32_t)my_c1f;
    check_eq("C(1Fh) through the hooked entry", bios_call(0xC0, 0x1F, 50, 8), 42);
    C0_TABLE[0x1F] = saved_c1f;
    check("each hook called once", b5f_calls == 1 && c1f_calls == 1);

    /* The process control block at 108h names the current thread. */
    const uint32_t pcb = KERNEL_WORD(KERNEL_THREAD_PTR);
    check("108h points at the process control block", pcb >= 0x80000000u && pcb < 0x80010000u);
    check_eq("its thread is open", pcb ? KERNEL_WORD(KERNEL_WORD(pcb)) : 0, THREAD_STATUS_OPEN);
    return check_done();
}
