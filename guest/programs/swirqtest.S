# Interrupt entry cases whose exact PCs matter.
#
# swirq_handler: a raw handler behind the kernel's stub. It records EPC,
# CAUSE and JUMPDEST (cop0 r6) in swirq_seen, clears the software-interrupt
# bits of CAUSE, acknowledges every interrupt line and returns to EPC.
#include "exc_macros.h"
	.set noreorder
	.set noat
	.text

	.globl swirq_handler
	.type swirq_handler, @function
swirq_handler:
	lui	$k0, %hi(swirq_seen)
	addiu	$k0, $k0, %lo(swirq_seen)
	rec_count 0
	cop0_to_rec $14, 4
	cop0_to_rec $13, 8
	cop0_to_rec $6, 12
	mfc0	$k0, $13
	lui	$k1, 0xFFFF
	ori	$k1, $k1, 0xFCFF
	and	$k0, $k0, $k1
	mtc0	$k0, $13
	lui	$k1, 0x1F80
	sw	$zero, 0x1070($k1)
	mfc0	$k0, $14
	nop
	jr	$k0
	rfe
	.size swirq_handler, .-swirq_handler

# uint32_t swirq_raise(void): SR = IEc | IM0, then CAUSE bit 8 by MTC0. The
# interrupt is taken before the next instruction; returns that instruction's
# address (swirq_after) so the caller can compare it with EPC.
	.globl swirq_raise
	.type swirq_raise, @function
swirq_raise:
	li	$t0, 0x101
	mtc0	$t0, $12
	li	$t1, 0x100
	mtc0	$t1, $13
	.globl swirq_after
swirq_after:
	mtc0	$zero, $12
	la	$v0, swirq_after
	jr	$ra
	nop
	.size swirq_raise, .-swirq_raise

# void swirq_slot_taken(void): line 0 must be pending and enabled in I_MASK
# with SR = 0. Enabling SR (0x401) right before a taken branch lets the
# interrupt arrive at the branch's delay slot: EPC = the branch, BD and BT
# set, JUMPDEST = the target. The branch runs again after the handler.
	.globl swirq_slot_taken
	.type swirq_slot_taken, @function
swirq_slot_taken:
	li	$t0, 0x401
	mtc0	$t0, $12
	.globl swirq_taken_branch
swirq_taken_branch:
	beq	$zero, $zero, swirq_taken_target
	addiu	$t2, $zero, 7
	addiu	$t2, $zero, 99		# skipped
	.globl swirq_taken_target
swirq_taken_target:
	mtc0	$zero, $12
	jr	$ra
	move	$v0, $t2
	.size swirq_slot_taken, .-swirq_slot_taken

# uint32_t swirq_slot_not_taken(void): as above with a branch that is not
# taken: BD set, BT clear; the code falls through after the handler.
	.globl swirq_slot_not_taken
	.type swirq_slot_not_taken, @function
swirq_slot_not_taken:
	li	$t0, 0x401
	mtc0	$t0, $12
	.globl swirq_not_taken_branch
swirq_not_taken_branch:
	bne	$zero, $zero, 1f
	addiu	$t2, $zero, 5
	addiu	$t2, $t2, 1		# runs: 6
1:	mtc0	$zero, $12
	jr	$ra
	move	$v0, $t2
	.size swirq_slot_not_taken, .-swirq_slot_not_taken

	.bss
	.align	2
	.globl swirq_seen
swirq_seen:				# {count, EPC, CAUSE, JUMPDEST}
	.space	16
