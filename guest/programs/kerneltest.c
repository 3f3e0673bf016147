/* Checks the open boot ROM's kernel as a program sees it: the start-up state,
 * the vectors, the kernel calls, the critical-section syscalls, a raw
 * handler behind the kernel's stub and a C handler with its own stub. */
#include "guest.h"

extern void raw_handler(void);
/* Word 0 is compared as a count of exceptions and word 1 as a Cause value, so the exception code
   is read from bits 2 to 6 of word 1. */
extern volatile uint32_t raw_state[2];

static volatile uint32_t seen_code, seen_badvaddr, seen_count, seen_insn;

/* Called for each exception while exc_set_handler is in force; it leaves what it saw in the seen_
   fields for check_c_handler to compare. */
static void handler(exc_frame *f) {
    seen_code = (f->cause >> 2) & 31;
    seen_badvaddr = f->badvaddr;
    seen_insn = *(volatile uint32_t *)f->epc;
    ++seen_count;
    if (seen_code == 9) f->r[2] = 0x1234;  /* BREAK: hand back a v0 */
    /* EPC holds the address of the trapping instruction, so without this step the return would run
       it again and trap forever. It holds only for instructions outside a branch delay slot, where
       EPC would name the branch instead. */
    f->epc += 4;
}

/* The load is made for its exception; when it traps, the handler skips it, out is never loaded and
   callers ignore the result. */
static uint32_t misaligned_load(uintptr_t address) {
    uint32_t out;
    __asm__ volatile("lw %0, 0(%1)\n\tnop" : "=r"(out) : "r"(address) : "memory");
    return out;
}

static void syscall7(void) {
    __asm__ volatile(".set noreorder\n\tli $a0, 7\n\tsyscall\n\tnop\n\t.set reorder" : : : "a0", "v0");
}

/* Copy of the exception vector taken in check_start_state, before a handler is installed;
   check_c_handler compares against it, so that order must stay. */
static uint32_t kernel_stub[4];

static void check_start_state(void) {
    check_eq("loader ra is zero", crt0_loader_regs[0], 0);
    check_eq("loader sp is the default", crt0_loader_regs[1], KERNEL_DEFAULT_SP);
    /* Bit 0 is IEc and bit 22 is BEV: interrupts are off and exceptions go to the RAM vectors. */
    check_eq("sr after boot", cop0_sr() & 0x00400001u, 0);
    /* The kernel made its thread table at boot: the running thread is open. */
    check("thread pointer word names the running thread",
          KERNEL_WORD(KERNEL_THREAD_PTR) != 0 &&
              KERNEL_WORD(KERNEL_WORD(KERNEL_WORD(KERNEL_THREAD_PTR))) == THREAD_STATUS_OPEN);
    check("default handler installed", KERNEL_WORD(KERNEL_EXC_HANDLER) != 0 &&
                                           KERNEL_WORD(KERNEL_EXC_HANDLER) == KERNEL_WORD(KERNEL_EXC_DEFAULT));
    /* The vector stubs: LUI r / ADDIU r, r / JR r / NOP. */
    static const struct { uint32_t addr, reg; const char *name; } stubs[] = {
        {KERNEL_EXC_VECTOR, 26, "exception stub"}, {KERNEL_A0_VECTOR, 8, "A0 stub"},
        {KERNEL_B0_VECTOR, 8, "B0 stub"}, {KERNEL_C0_VECTOR, 8, "C0 stub"}};
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t r = stubs[i].reg;
        /* Only the upper halves of LUI and ADDIU are compared, since the lower halves carry the
           target address. For register 8 the words must be 3C08xxxx, 2508xxxx, 01000008 and 0. */
        int ok = (KERNEL_WORD(stubs[i].addr) >> 16) == (0x3C00u | r) &&
                 (KERNEL_WORD(stubs[i].addr + 4) >> 16) == (0x2400u | r << 5 | r) &&
                 KERNEL_WORD(stubs[i].addr + 8) == (r << 21 | 8) && KERNEL_WORD(stubs[i].addr + 12) == 0;
        check(stubs[i].name, ok);
    }
    for (unsigned i = 0; i < 4; ++i) kernel_stub[i] = KERNEL_WORD(KERNEL_EXC_VECTOR + 4 * i);
}

/* Leaves interrupts off on purpose of the later checks: an interrupt reaching handler would raise
   seen_count and make it skip an instruction. */
static void check_kernel_calls(void) {
    kernel_puts("kernel puts\n");
    check_eq("putchar returns the character", (uint32_t)kernel_putchar('\n'), '\n');
    check_eq("enter critical with interrupts off", (uint32_t)enter_critical_section(), 0);
    exit_critical_section();
    check_eq("exit critical enables IEc and IM2", cop0_sr() & 0x401u, 0x401u);
    check_eq("enter critical with interrupts on", (uint32_t)enter_critical_section(), 1);
    check_eq("enter critical clears IEc", cop0_sr() & 1u, 0);
}

static void check_raw_handler(void) {
    static uint32_t words[2];
    kernel_set_exception_handler(raw_handler);
    misaligned_load((uintptr_t)&words[0] + 1);
    syscall7();
    kernel_restore_default_handler();
    check_eq("raw handler saw both exceptions", raw_state[0], 2);
    check_eq("raw handler's last cause is syscall", (raw_state[1] >> 2) & 31, 8);
    /* With the default handler back, the count must stay at 2, and reaching the next line shows
       that the syscall was stepped over. */
    syscall7();
    check_eq("default handler steps over syscall", raw_state[0], 2);
}

static void check_c_handler(void) {
    exc_set_handler(handler);

    uint32_t v0;
    /* v0 is cleared first, so 0x1234 can only have come from the handler's saved registers. One
       asm statement keeps the compiler from using v0 in between. */
    __asm__ volatile("move $v0, $zero\n\tbreak 0x123\n\tmove %0, $v0" : "=r"(v0) : : "v0");
    check_eq("break code", seen_code, 9);
    /* The mask keeps the opcode and function fields and drops the break's code field, here 0x123. */
    check_eq("break epc is the break", seen_insn & 0xFC00003Fu, 0x0000000Du);
    check_eq("handler's v0 comes back", v0, 0x1234);

    syscall7();
    check_eq("syscall code", seen_code, 8);

    static uint32_t words[2];
    uintptr_t odd = (uintptr_t)&words[0] + 2;
    misaligned_load(odd);
    check_eq("misaligned load code", seen_code, 4);
    check_eq("misaligned load badvaddr", seen_badvaddr, (uint32_t)odd);
    /* The store uses offset 3 where the load used 2, so a stale seen_badvaddr from the load would
       fail the check. */
    __asm__ volatile("sw $zero, 0(%0)" : : "r"(odd + 1) : "memory");
    check_eq("misaligned store code", seen_code, 5);
    check_eq("misaligned store badvaddr", seen_badvaddr, (uint32_t)odd + 1);
    /* One each for the break, the syscall, the load and the store. */
    check_eq("exceptions taken", seen_count, 4);

    exc_clear_handler();
    int same = 1;
    for (unsigned i = 0; i < 4; ++i) same &= KERNEL_WORD(KERNEL_EXC_VECTOR + 4 * i) == kernel_stub[i];
    check("kernel stub restored", same);
    syscall7();
    check_eq("kernel handles exceptions again", seen_count, 4);
}

int main(void) {
    tty_puts("kernel test\n");
    check_start_state();
    check_kernel_calls();
    check_raw_handler();
    check_c_handler();
    return check_done();
}
