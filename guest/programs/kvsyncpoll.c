/* The bench's baseline for kvsyncwait: the same 120 fields, counted by the
 * library's raw vertical-blank handler behind the kernel's stub while the
 * program spins on the count in RAM: the least a game's VSync can cost,
 * with no kernel work at all. */
#include "guest.h"

int main(void) {
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    while (vblank_fields < 120) {
    }
    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts("fields 120\n");
    return 0;
}
