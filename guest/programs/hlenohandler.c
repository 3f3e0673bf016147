/* A system call the host does not serve, with no exception handler word at
 * 0x80000080: the runtime halts and names the SYSCALL's address. */
#include "guest.h"

extern void syscall_five(void);   /* li a0, 5; syscall_five_at: syscall */
extern const char syscall_five_at[];

int main(void) {
    tty_puts("syscall at ");
    tty_puthex((uint32_t)syscall_five_at);
    tty_putc('\n');
    KERNEL_WORD(KERNEL_EXC_VECTOR) = 0;
    syscall_five();
    tty_puts("not reached\n");
    return 1;
}
