/* The kernel's hot path for the bench: 120 fields waited for with WaitEvent
 * on the VBlank event while the pads are refreshed at each vertical blank
 * (StartPad). kvsyncpoll waits the same fields without the kernel. */
#include "bios.h"
#include "guest.h"

static uint8_t pad1[34], pad2[34];

int main(void) {
    enter_critical_section();
    uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    exit_critical_section();
    uint32_t n = 0;
    for (int i = 0; i < 120; ++i) n += bios_wait_event(vb);
    enter_critical_section();
    I_MASK = 0;
    tty_puts("fields ");
    tty_putudec(n);
    tty_putc('\n');
    return n == 120 ? 0 : 1;
}
