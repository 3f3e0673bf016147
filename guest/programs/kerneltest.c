/* Checks the open boot ROM's kernel as a program sees it: the start-up state,
 * the vectors, the kernel calls, the critical-section syscalls and
 * exceptions taken by a C handler. */
#include "guest.h"

static volatile uint32_t seen_code, seen_badvaddr, seen_count, seen_insn;

static void handler(exc_frame *f) {
    seen_code = (f->cause >> 2) & 31;
    seen_badvaddr = f->badvaddr;
    seen_insn = *(volatile uint32_t *)f->epc;
    ++seen_count;
    if (seen_code == 9) f->r[2] = 0x1234;  /* BREAK: hand back a v0 */
    f->epc += 4;
}

static void check_start_state(void) {
    check_eq("loader ra is zero", crt0_loader_regs[0], 0);
    check_eq("loader sp is the default", crt0_loader_regs[1], KERNEL_DEFAULT_SP);
    check_eq("sr after boot", cop0_sr() & 0x00400001u, 0);
    check_eq("thread pointer word", KERNEL_WORD(KERNEL_THREAD_PTR), 0);
    check("default handler installed", KERNEL_WORD(KERNEL_EXC_HANDLER) != 0 &&
                                           KERNEL_WORD(KERNEL_EXC_HANDLER) == KERNEL_WORD(KERNEL_EXC_DEFAULT));
    /* The vector stubs: LUI r / ADDIU r, r / JR r / NOP. */
    static const struct { uint32_t addr, reg; const char *name; } stubs[] = {
        {KERNEL_EXC_VECTOR, 26, "exception stub"}, {KERNEL_A0_VECTOR, 8, "A0 stub"},
        {KERNEL_B0_VECTOR, 8, "B0 stub"}, {KERNEL_C0_VECTOR, 8, "C0 stub"}};
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t r = stubs[i].reg;
        int ok = (KERNEL_WORD(stubs[i].addr) >> 16) == (0x3C00u | r) &&
                 (KERNEL_WORD(stubs[i].addr + 4) >> 16) == (0x2400u | r << 5 | r) &&
                 KERNEL_WORD(stubs[i].addr + 8) == (r << 21 | 8) && KERNEL_WORD(stubs[i].addr + 12) == 0;
        check(stubs[i].name, ok);
    }
}

static void check_kernel_calls(void) {
    kernel_puts("kernel puts\n");
    check_eq("putchar returns the character", (uint32_t)kernel_putchar('\n'), '\n');
    check_eq("enter critical with interrupts off", (uint32_t)enter_critical_section(), 0);
    exit_critical_section();
    check_eq("exit critical enables IEc and IM2", cop0_sr() & 0x401u, 0x401u);
    check_eq("enter critical with interrupts on", (uint32_t)enter_critical_section(), 1);
    check_eq("enter critical clears IEc", cop0_sr() & 1u, 0);
}

static void check_exceptions(void) {
    exc_set_handler(handler);

    uint32_t v0;
    __asm__ volatile("move $v0, $zero\n\tbreak 0x123\n\tmove %0, $v0" : "=r"(v0) : : "v0");
    check_eq("break code", seen_code, 9);
    check_eq("break epc is the break", seen_insn & 0xFC00003Fu, 0x0000000Du);
    check_eq("handler's v0 comes back", v0, 0x1234);

    uint32_t value = 0, out;
    __asm__ volatile(".set noreorder\n\tli $a0, 7\n\tsyscall\n\tnop\n\t.set reorder" : : : "a0");
    check_eq("syscall code", seen_code, 8);
    static uint32_t words[2];
    uintptr_t odd = (uintptr_t)&words[0] + 2;
    __asm__ volatile("lw %0, 0(%1)" : "=r"(out) : "r"(odd) : "memory");
    (void)out;
    check_eq("misaligned load code", seen_code, 4);
    check_eq("misaligned load badvaddr", seen_badvaddr, (uint32_t)odd);
    __asm__ volatile("sw %0, 0(%1)" : : "r"(value), "r"(odd + 1) : "memory");
    check_eq("misaligned store code", seen_code, 5);
    __asm__ volatile("li $t0, 0x7FFFFFFF\n\tli $t1, 1\n\tadd $t2, $t0, $t1" : : : "t0", "t1", "t2");
    check_eq("overflow code", seen_code, 12);
    check_eq("exceptions taken", seen_count, 5);

    kernel_restore_default_handler();
    check("default handler restored", KERNEL_WORD(KERNEL_EXC_HANDLER) == KERNEL_WORD(KERNEL_EXC_DEFAULT));
    __asm__ volatile(".set noreorder\n\tli $a0, 7\n\tsyscall\n\tnop\n\t.set reorder" : : : "a0");
    check_eq("default handler steps over syscall", seen_count, 5);
}

int main(void) {
    tty_puts("kernel test\n");
    check_start_state();
    check_kernel_calls();
    check_exceptions();
    return check_done();
}
