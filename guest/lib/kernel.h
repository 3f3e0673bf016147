/* Kernel interface of the fennrel open boot ROM, for guest programs.
 *
 * Memory the boot ROM sets up in main RAM (KSEG0 addresses):
 *   0x80000080  exception vector stub: LUI k0 / ADDIU k0 / JR k0 / NOP into the
 *               kernel's exception entry, which jumps through the handler word
 *   0x800000A0  A0h kernel call vector  (function number in t1, args a0..a3)
 *   0x800000B0  B0h kernel call vector
 *   0x800000C0  C0h kernel call vector
 *   0x80000108  process control block pointer (made at boot; its first word
 *               is the running thread's TCB, thread 0)
 *   0x80000200  the A0h call table (C0h entries), 0x80000674 the C0h table
 *               (20h entries), 0x80000874 the B0h table (60h entries): the
 *               calls go through these words, so a program's entry is called
 *   0x800005C0  KERNEL_EXC_HANDLER: address of the current exception handler
 *   0x800005C4  KERNEL_EXC_DEFAULT: address of the kernel's default handler
 *   0x800005C8  KERNEL_LAST_CAUSE / 0x800005CC KERNEL_LAST_EPC: CAUSE and EPC
 *               of the last exception the default handler could not handle
 *   0x8000E000..0x8000FFF0  kernel stack (boot code and the fatal path)
 *   0x80010000  program text (the usual PS-X EXE load address)
 *   0x801FFFF0  default initial stack pointer
 *
 * Exception handler contract: on entry to the handler named by the word at
 * KERNEL_EXC_HANDLER, every register holds the interrupted program's value
 * except k0 (the handler's own address); k1 is free. EPC, CAUSE, SR and
 * BadVaddr are as the CPU left them. The handler preserves everything but
 * k0/k1 and returns with "jr k0; rfe" (k0 = EPC, or EPC + 4 after a SYSCALL
 * or BREAK it consumed). A program may also write its own LUI/ADDIU/JR stub
 * at 0x80000080, as console software customarily does.
 */
#ifndef FENNREL_GUEST_KERNEL_H
#define FENNREL_GUEST_KERNEL_H

#define KERNEL_EXC_VECTOR   0x80000080
#define KERNEL_A0_VECTOR    0x800000A0
#define KERNEL_B0_VECTOR    0x800000B0
#define KERNEL_C0_VECTOR    0x800000C0
#define KERNEL_THREAD_PTR   0x80000108
#define KERNEL_A0_TABLE     0x80000200
#define KERNEL_C0_TABLE     0x80000674
#define KERNEL_B0_TABLE     0x80000874
#define KERNEL_EXC_HANDLER  0x800005C0
#define KERNEL_EXC_DEFAULT  0x800005C4
#define KERNEL_LAST_CAUSE   0x800005C8
#define KERNEL_LAST_EPC     0x800005CC
#define KERNEL_STACK_TOP    0x8000FFF0
#define KERNEL_STACK_LIMIT  0x8000E000
#define KERNEL_DEFAULT_SP   0x801FFFF0
#define KERNEL_PROGRAM_BASE 0x80010000

/* Kernel call numbers served by the boot ROM. */
#define KERNEL_A0_PUTCHAR   0x3C  /* a0 = character; returns it */
#define KERNEL_A0_PUTS      0x3E  /* a0 = NUL-terminated text   */
#define KERNEL_B0_PUTCHAR   0x3D
#define KERNEL_B0_PUTS      0x3F
/* Sizes of the kernel's call tables: a number at or above the size, or an
 * entry the kernel does not have, prints "kernel: unbuilt call A0h:NNh"
 * (the table and the number in hexadecimal) and returns 0. */
#define KERNEL_A0_COUNT     0xC0
#define KERNEL_B0_COUNT     0x60
#define KERNEL_C0_COUNT     0x20

/* SYSCALL services of the default exception handler (a0 selects). */
#define KERNEL_SYS_ENTER_CRITICAL 1  /* interrupts off; v0 = 1 if they were on */
#define KERNEL_SYS_EXIT_CRITICAL  2  /* interrupts on (SR IEc and IM2)        */
#define KERNEL_SYS_CHANGE_THREAD  3  /* a1 = new TCB; served by the runtime    */

/* Event and thread tables as the console's kernel keeps them. The open boot
 * ROM makes the thread table (four threads, thread 0 running) at boot and
 * the event table on the first OpenEvent when a program has not built its
 * own; the ROM's event calls and the runtime's BIOS call emulation act on
 * them the same way (lib/bios.h has every kernel call):
 *   event control blocks (28 bytes: class, status, kind, mode, handler, two
 *   unused words) at the word KERNEL_EVCB_BASE, table size in bytes at
 *   KERNEL_EVCB_SIZE; thread control blocks (192 bytes: status, unused,
 *   r0..r31, PC, HI, LO, SR, CAUSE, unused) at KERNEL_TCB_BASE, size at
 *   KERNEL_TCB_SIZE; the word at KERNEL_THREAD_PTR points at the process
 *   control block, whose first word is the current TCB. */
#define KERNEL_EVCB_BASE    0xA0000120
#define KERNEL_EVCB_SIZE    0xA0000124
#define KERNEL_TCB_BASE     0x80000110
#define KERNEL_TCB_SIZE     0x80000114
#define KERNEL_B0_DELIVER_EVENT 0x07  /* (class, kind) -> 0 */
#define KERNEL_B0_OPEN_EVENT    0x08  /* (class, kind, mode, handler) -> 0xF1000000 | index, or -1 */
#define KERNEL_B0_CLOSE_EVENT   0x09  /* (event) -> 1 */
#define KERNEL_B0_TEST_EVENT    0x0B  /* (event) -> 1 once after it occurred */
#define KERNEL_B0_ENABLE_EVENT  0x0C  /* (event) -> 1 */
#define KERNEL_B0_DISABLE_EVENT 0x0D  /* (event) -> 1 */
#define EVENT_STATUS_FREE     0x0000
#define EVENT_STATUS_DISABLED 0x1000
#define EVENT_STATUS_ENABLED  0x2000
#define EVENT_STATUS_OCCURRED 0x4000
#define EVENT_MODE_CALL       0x1000  /* call the handler */
#define EVENT_MODE_MARK       0x2000  /* mark the event occurred */
#define THREAD_STATUS_OPEN    0x4000
#define THREAD_STATUS_CLOSED  0x1000

/* Where the payload PS-X EXE sits in the boot ROM image. */
#define BOOTROM_BASE           0xBFC00000
#define BOOTROM_SIZE           0x80000
#define BOOTROM_PAYLOAD_OFFSET 0x10000

#ifndef __ASSEMBLER__
#include <stdint.h>

#define KERNEL_WORD(addr) (*(volatile uint32_t *)(addr))

/* Kernel calls (guest/lib/kcall.S). */
int kernel_putchar(int c);            /* A0h:3Ch */
void kernel_puts(const char *text);   /* A0h:3Eh */
int enter_critical_section(void);     /* SYSCALL a0=1 */
void exit_critical_section(void);     /* SYSCALL a0=2 */
uint32_t change_thread(uint32_t tcb); /* SYSCALL a0=3, a1=tcb */
uint32_t deliver_event(uint32_t ev_class, uint32_t kind);
uint32_t open_event(uint32_t ev_class, uint32_t kind, uint32_t mode, uint32_t handler);
uint32_t close_event(uint32_t event);
uint32_t test_event(uint32_t event);
uint32_t enable_event(uint32_t event);
uint32_t disable_event(uint32_t event);
uint32_t b0_call(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t fn); /* any B0h function */

typedef struct evcb {
    uint32_t ev_class, status, kind, mode, handler, unused[2];
} evcb;
typedef struct tcb {
    uint32_t status, unused, r[32], pc, hi, lo, sr, cause, rest[9];
} tcb;

/* Installs a raw handler (see the contract above); returns the previous one. */
static inline uint32_t kernel_set_exception_handler(void (*handler)(void)) {
    uint32_t old = KERNEL_WORD(KERNEL_EXC_HANDLER);
    KERNEL_WORD(KERNEL_EXC_HANDLER) = (uint32_t)handler;
    return old;
}
static inline void kernel_restore_default_handler(void) {
    KERNEL_WORD(KERNEL_EXC_HANDLER) = KERNEL_WORD(KERNEL_EXC_DEFAULT);
}

/* Coprocessor 0 access. */
static inline uint32_t cop0_sr(void) { uint32_t v; __asm__ volatile("mfc0 %0, $12" : "=r"(v)); return v; }
static inline void cop0_set_sr(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }
static inline uint32_t cop0_cause(void) { uint32_t v; __asm__ volatile("mfc0 %0, $13" : "=r"(v)); return v; }
static inline uint32_t cop0_epc(void) { uint32_t v; __asm__ volatile("mfc0 %0, $14" : "=r"(v)); return v; }
#endif

#endif
