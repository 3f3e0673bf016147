# A boot image of reset code only: with interrupts off it polls I_STAT for
# the vertical-blank flag (I_MASK as reset leaves it) and ends the run with
# v0 = the polls it took, or 0xDEAD when two million of them never saw it.
# The load's delay slot holds a nop: the instruction after a load still
# sees the register's old value.
	.set noreorder
	.set noat

	.section .text.reset, "ax", @progbits
	.globl _reset
_reset:
	lui	$t0, 0x1F80
	li	$v0, 0
	li	$t2, 2000000
1:	lw	$t1, 0x1070($t0)
	nop
	andi	$t1, $t1, 1
	bnez	$t1, 2f
	addiu	$v0, $v0, 1
	addiu	$t2, $t2, -1
	bnez	$t2, 1b
	nop
	li	$v0, 0xDEAD
2:	jr	$zero
	nop
