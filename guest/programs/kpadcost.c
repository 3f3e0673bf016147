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
 * "pad1 <bytes>" and "pad2 <byte>" from the last measured refresh, and
 * "exchange seen 1 held 1 event 1 fresh 1 stopped 1 fresh 1": an exchange
 * seen running (interrupt 7 enabled) holds the vertical blank; the program
 * enabling it gets the VBlank event with a fresh buffer at once, and StopPad
 * in an exchange ends it with the buffer fresh and the masks back. */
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

/* Spins until the kernel's exchange runs, as the program sees it:
 * interrupt 7 enabled. */
static uint32_t wait_exchange(void) {
    for (uint32_t spins = 0; spins < BUDGET; ++spins)
        if (I_MASK & 0x80) return 1;
    return 0;
}

/* Whether a refresh rewrote the ID byte of a buffer (scribbled first). */
static void scribble(void) { pad1[1] = pad2[1] = 0x55; }
static uint32_t refreshed(void) { return pad1[1] == 0x41 || pad2[1] == 0x41; }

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
    uint8_t last1[4], last2 = pad2[0];
    for (int i = 0; i < 4; ++i) last1[i] = pad1[i];

    /* While an exchange runs the vertical blank is held (masked, pending);
     * enabling it gets the rest of the exchange polled at once, and its
     * event finds the buffer fresh. StopPad in the middle of one ends it
     * with the masks back as they were. */
    *status = ST_ENABLED;
    scribble();
    const uint32_t seen = wait_exchange();
    const uint32_t held = !(I_MASK & 1) && (I_STAT & 1);
    I_MASK = I_MASK | 1;
    const uint32_t turns = BUDGET - padcost_spin(status, ST_ENABLED, BUDGET);
    const uint32_t polled = refreshed();
    *status = ST_ENABLED;
    scribble();
    const uint32_t seen2 = wait_exchange();
    bios_stop_pad();
    const uint32_t masks = (I_MASK & 0x81) == 1, stopped = refreshed();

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
    for (int i = 0; i < 4; ++i) tty_putc(' '), tty_puthex(last1[i]);
    tty_puts("\npad2 ");
    tty_puthex(last2);
    tty_puts("\nexchange seen ");
    tty_putudec(seen & seen2);
    tty_puts(" held ");
    tty_putudec(held);
    tty_puts(" event after ");
    tty_putudec(turns);
    tty_puts(" fresh ");
    tty_putudec(polled);
    tty_puts(" stopped ");
    tty_putudec(masks);
    tty_puts(" fresh ");
    tty_putudec(stopped);
    tty_putc('\n');
    return 0;
}
