/* What the kernel's vertical-blank work takes from a program, in guest
 * cycles: the program spins in one RAM loop, counting its turns, through
 * the same number of fields three times:
 *   raw    the library's raw vertical-blank handler counts the fields (the
 *          least an interrupt can cost),
 *   event  the kernel's interrupt path delivers the VBlank event (the loop
 *          watches the event's status word, as WaitEvent does),
 *   pads   the same with the pads refreshed at each vertical blank
 *          (InitPad/StartPad).
 * Prints "padcost fields <n> raw <turns> event <turns> pads <turns>" with
 * the loop's turns over the measured fields; one turn is the same cycles in
 * each phase, so 1 - event/raw and 1 - pads/raw are the shares of the
 * fields the kernel took (bench/kernel_calls.cpp reports them). Then
 * "pad1 <bytes>" and "pad2 <byte>" from the last refresh. */
#include "bios.h"
#include "guest.h"

#define FIELDS 30u
#define BUDGET 2000000u
#define ST_ENABLED 0x2000u

static uint8_t pad1[34], pad2[34];

/* Spins while *word == value and budget > 0; returns the budget left. One
 * branch per turn, the same instructions whatever the word. */
uint32_t padcost_spin(volatile uint32_t *word, uint32_t value, uint32_t budget);

__asm__(
    "	.set push\n"
    "	.set noreorder\n"
    "	.set noat\n"
    "	.text\n"
    "	.globl padcost_spin\n"
    "	.type padcost_spin, @function\n"
    "padcost_spin:\n"
    "1:	lw	$t0, 0($a0)\n"
    "	addiu	$a2, $a2, -1\n"
    "	xor	$t1, $t0, $a1\n"
    "	sltiu	$t1, $t1, 1\n"
    "	sltu	$t2, $zero, $a2\n"
    "	and	$t1, $t1, $t2\n"
    "	bne	$t1, $zero, 1b\n"
    "	nop\n"
    "	jr	$ra\n"
    "	move	$v0, $a2\n"
    "	.size padcost_spin, .-padcost_spin\n"
    "	.set pop\n");

/* Turns over FIELDS whole fields of the raw handler's count. */
static uint32_t raw_fields(void) {
    uint32_t turns = 0;
    uint32_t seen = vblank_fields;
    padcost_spin(&vblank_fields, seen, BUDGET); /* to a field's start */
    for (uint32_t f = 0; f < FIELDS; ++f) {
        seen = vblank_fields;
        turns += BUDGET - padcost_spin(&vblank_fields, seen, BUDGET);
    }
    return turns;
}

/* Turns over FIELDS whole fields of the VBlank event's status word. */
static uint32_t event_fields(volatile uint32_t *status) {
    uint32_t turns = 0;
    /* Two fields to settle (the first exchange after StartPad probes the
     * ports), then the measured ones from a field's start. */
    for (uint32_t f = 0; f < 2; ++f) {
        *status = ST_ENABLED;
        padcost_spin(status, ST_ENABLED, BUDGET);
    }
    for (uint32_t f = 0; f < FIELDS; ++f) {
        *status = ST_ENABLED;
        turns += BUDGET - padcost_spin(status, ST_ENABLED, BUDGET);
    }
    *status = ST_ENABLED;
    return turns;
}

int main(void) {
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    const uint32_t raw = raw_fields();
    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();

    enter_critical_section();
    const uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    volatile uint32_t *status = (volatile uint32_t *)(*(volatile uint32_t *)0x80000120u + (vb & 0xFFFF) * 28 + 4);
    I_STAT = 0;
    I_MASK = 1;
    exit_critical_section();
    const uint32_t event = event_fields(status);

    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    const uint32_t pads = event_fields(status);
    bios_stop_pad();

    enter_critical_section();
    I_MASK = 0;
    tty_puts("padcost fields ");
    tty_putudec(FIELDS);
    tty_puts(" raw ");
    tty_putudec(raw);
    tty_puts(" event ");
    tty_putudec(event);
    tty_puts(" pads ");
    tty_putudec(pads);
    tty_puts("\npad1");
    for (int i = 0; i < 4; ++i) tty_putc(' '), tty_puthex(pad1[i]);
    tty_puts("\npad2 ");
    tty_puthex(pad2[0]);
    tty_putc('\n');
    return 0;
}
