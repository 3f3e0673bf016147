/* Precise slices and load-store shadow replay on our own code. The host
 * answers two calls (through the function-override hook, standing where
 * compiled code would):
 *   host_slice(block, data): runs `block` as a precise slice (a0 = data);
 *     v0 = the PC the slice stopped at.
 *   host_shadow(fn, table, n): runs fn(table, n) with its loads and stores
 *     recorded, replays it on the interpreter from the same registers and
 *     compares; the caller gets the recorded run's registers (v0 = fn's).
 * Prints "slice stop <label>" lines and "shadow sum <hex>", then checks the
 * memory the recorded run wrote: "DONE passed=<n> failed=0". */
#include "guest.h"

uint32_t host_slice(void (*block)(void), void *data);
uint32_t host_shadow(uint32_t (*fn)(uint32_t *, uint32_t), uint32_t *table, uint32_t n);

void slice_block(void);
void slice_join(void);
void slice_spin(void);
uint32_t ls_work(uint32_t *table, uint32_t n);

__asm__(
    "	.set push\n"
    "	.set noreorder\n"
    "	.set noat\n"
    "	.text\n"
    "	.globl host_slice\n"
    "host_slice:\n"
    "	lui	$zero, 0xFE11\n"
    "	jr	$ra\n"
    "	nop\n"
    "	.globl host_shadow\n"
    "host_shadow:\n"
    "	lui	$zero, 0xFE12\n"
    "	jr	$ra\n"
    "	nop\n"
    /* A straight run with a load, then a branch: the slice stops at the
     * first dispatchable PC after the branch, slice_join. */
    "	.globl slice_block\n"
    "slice_block:\n"
    "	addiu	$t0, $zero, 1\n"
    "	addiu	$t1, $t0, 2\n"
    "	addu	$t2, $t0, $t1\n"
    "	lw	$t3, 0($a0)\n"
    "	b	slice_join\n"
    "	addu	$v0, $t2, $zero\n"
    "	nop\n"
    "	.globl slice_join\n"
    "slice_join:\n"
    "	addu	$v0, $v0, $t3\n"
    "	jr	$ra\n"
    "	nop\n"
    /* A loop whose branch always leaves a load in flight: no boundary is
     * ever clean, so only the iteration cap ends a slice here. */
    "	.globl slice_spin\n"
    "slice_spin:\n"
    "1:	b	1b\n"
    "	lw	$t0, 0($a0)\n"
    /* Sums n words of table[2k], writes the running sums, bytes and
     * halfwords beside them, with unaligned LWL/LWR on the way. */
    "	.globl ls_work\n"
    "ls_work:\n"
    "	move	$v0, $zero\n"
    "1:	lw	$t0, 0($a0)\n"
    "	lh	$t1, 2($a0)\n"
    "	addu	$v0, $v0, $t0\n"
    "	sw	$v0, 0x100($a0)\n"
    "	sb	$t1, 0x200($a0)\n"
    "	lwl	$t2, 6($a0)\n"
    "	lwr	$t2, 3($a0)\n"
    "	nop\n"
    "	sh	$t2, 0x300($a0)\n"
    "	addiu	$a1, $a1, -1\n"
    "	bne	$a1, $zero, 1b\n"
    "	addiu	$a0, $a0, 8\n"
    "	jr	$ra\n"
    "	nop\n"
    "	.set pop\n");

static uint32_t table[0x100] __attribute__((aligned(16)));

static void print_stop(uint32_t pc) {
    tty_puts("slice stop ");
    if (pc == (uint32_t)slice_join)
        tty_puts("slice_join");
    else if (pc == (uint32_t)slice_block)
        tty_puts("slice_block");
    else if (pc == (uint32_t)slice_spin || pc == (uint32_t)slice_spin + 4)
        tty_puts("slice_spin");
    else
        tty_puthex(pc);
    tty_puts("\n");
}

int main(void) {
    tty_puts("slice test\n");
    uint32_t word = 40;
    print_stop(host_slice(slice_block, &word));
    print_stop(host_slice(slice_spin, &word));

    for (uint32_t k = 0; k < 16; ++k) table[2 * k] = 0x01010101u * (k + 1);
    for (uint32_t k = 0; k < 16; ++k) table[2 * k + 1] = 0xA0B0C0D0u + k;
    const uint32_t sum = host_shadow(ls_work, table, 16);
    tty_puts("shadow sum ");
    tty_puthex(sum);
    tty_puts("\n");
    uint32_t running = 0, ok = 1;
    for (uint32_t k = 0; k < 16; ++k) {
        running += table[2 * k];
        if (table[2 * k + 0x40] != running) ok = 0;
    }
    check("recorded run stored its sums", ok);
    check_eq("last byte", ((volatile uint8_t *)table)[0x200 + 8 * 15], (table[30] >> 16) & 0xFF);
    return check_done();
}
