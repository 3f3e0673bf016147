# Interrupt entry cases whose exact PCs matter.
#
# swirq_handler: a raw handler behind the kernel's stub. It records EPC,
# CAUSE, JUMPDEST (cop0 r6) and $t0 (the count of the instructions run since
# a write, see swirq_after_write) in swirq_seen, clears the
# software-interrupt bits of CAUSE, masks and acknowledges every
# interrupt line and returns to EPC, past a GTE command standing there as
# the libraries' handlers step over it (the console has run it).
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
	sw	$t0, 16($k0)
	mfc0	$k0, $13
	lui	$k1, 0xFFFF
	ori	$k1, $k1, 0xFCFF
	and	$k0, $k0, $k1
	mtc0	$k0, $13
	lui	$k1, 0x1F80
	sw	$zero, 0x1074($k1)
	sw	$zero, 0x1070($k1)
	mfc0	$k0, $14
	nop
	lw	$k1, 0($k0)
	nop
	srl	$k1, $k1, 25
	xori	$k1, $k1, 0x25		# COP2 with bit 25: a GTE command
	bnez	$k1, 1f
	nop
	addiu	$k0, $k0, 4
1:	jr	$k0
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

# void swirq_slot_taken(void): line 1 (the GPU) enabled in I_MASK, nothing
# pending, GPUSTAT bit 24 clear. With SR = IEc | IM2, GP0(1Fh) raises
# the line as its store lands, while the taken branch behind it is under way:
# the interrupt arrives at the branch's delay slot: EPC = the branch, BD and
# BT set, JUMPDEST = the target. The branch runs again after the handler.
	.globl swirq_slot_taken
	.type swirq_slot_taken, @function
swirq_slot_taken:
	lui	$t1, 0x1F80
	lui	$t3, 0x1F00
	li	$t0, 0x401
	mtc0	$t0, $12
	nop
	sw	$t3, 0x1810($t1)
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
	lui	$t1, 0x1F80
	lui	$t3, 0x1F00
	li	$t0, 0x401
	mtc0	$t0, $12
	nop
	sw	$t3, 0x1810($t1)
	.globl swirq_not_taken_branch
swirq_not_taken_branch:
	bne	$zero, $zero, 1f
	addiu	$t2, $zero, 5
	addiu	$t2, $t2, 1		# runs: 6
1:	mtc0	$zero, $12
	jr	$ra
	move	$v0, $t2
	.size swirq_slot_not_taken, .-swirq_slot_not_taken

# uint32_t swirq_after_write(uint32_t kind): line 0 pending in I_STAT. One
# write lets it through, then 32 instructions count in $t0, then SR = 0
# masks everything again; the handler records $t0, so swirq_seen[4] tells
# how many ran before the interrupt was taken (the console takes it at
# once). kind 0: a store to I_MASK with SR = IEc | IM2 already set; 1: MTC0
# of SR = IEc | IM2 with I_MASK = 1; 2: RFE outside a delay slot with IEp set
# (SR = 404h); 3: a store to I_MASK at the head of a loop going round twice
# (16 counted a pass) that masks every line again before its branch back,
# with SR = IEc | IM2 set. Returns $t0 (32).
.macro count32
	.rept 32
	addiu	$t0, $t0, 1
	.endr
.endm
.macro count16
	.rept 16
	addiu	$t0, $t0, 1
	.endr
.endm
	.globl swirq_after_write
	.type swirq_after_write, @function
swirq_after_write:
	lui	$t1, 0x1F80
	li	$t2, 1
	li	$t3, 0x401
	move	$t0, $zero
	li	$t4, 3
	beq	$a0, $t4, 4f
	li	$t4, 2			# the loop's passes (kind 3)
	beq	$a0, $zero, 1f
	addiu	$a0, $a0, -1
	beq	$a0, $zero, 2f
	sw	$t2, 0x1074($t1)	# I_MASK = 1 for kinds 1 and 2
	li	$t3, 0x404
	mtc0	$t3, $12
	nop
	.globl swirq_rfe
swirq_rfe:
	rfe
	count32
	b	3f
	nop
1:	mtc0	$t3, $12
	nop
	.globl swirq_mask_store
swirq_mask_store:
	sw	$t2, 0x1074($t1)
	count32
	b	3f
	nop
2:
	.globl swirq_sr_write
swirq_sr_write:
	mtc0	$t3, $12
	count32
	b	3f
	nop
4:	mtc0	$t3, $12
	nop
	.globl swirq_loop_store
swirq_loop_store:
	sw	$t2, 0x1074($t1)
	count16
	sw	$zero, 0x1074($t1)	# masked again before the branch back
	addiu	$t4, $t4, -1
	bne	$t4, $zero, swirq_loop_store
	nop
3:	mtc0	$zero, $12
	jr	$ra
	move	$v0, $t0
	.size swirq_after_write, .-swirq_after_write

# uint32_t swirq_long_store(void): kind 0 in a function of more than 512
# words, which native code writes in its compact form: SR = IEc | IM2 set,
# a store to I_MASK lets line 0 through, 32 counted, SR = 0, then a long run
# of no-ops before the return. Returns $t0 (32).
	.globl swirq_long_store
	.type swirq_long_store, @function
swirq_long_store:
	lui	$t1, 0x1F80
	li	$t2, 1
	li	$t3, 0x401
	move	$t0, $zero
	mtc0	$t3, $12
	nop
	.globl swirq_long_mask_store
swirq_long_mask_store:
	sw	$t2, 0x1074($t1)
	count32
	mtc0	$zero, $12
	.rept 520
	nop
	.endr
	jr	$ra
	move	$v0, $t0
	.size swirq_long_store, .-swirq_long_store

# uint32_t swirq_gte(void): line 0 pending, SR = IEc | IM2 (and COP2 on),
# then a store to I_MASK lets it through with GPL next: the interrupt is
# taken at the GPL (EPC), which the console has already run; the handler
# steps over it. GPL with IR0 = IR3 = 1 adds 1 to MAC3 (0 before), so MAC3
# counts the runs of the command: returns MAC3 (1).
	.globl swirq_gte
	.type swirq_gte, @function
swirq_gte:
	lui	$t1, 0x1F80
	li	$t2, 1
	li	$t3, 0x40000401
	mtc0	$t3, $12
	mtc2	$zero, $25
	mtc2	$zero, $26
	mtc2	$zero, $27
	mtc2	$zero, $9
	mtc2	$zero, $10
	mtc2	$t2, $11
	mtc2	$t2, $8
	sw	$t2, 0x1074($t1)
	.globl swirq_gte_cmd
swirq_gte_cmd:
	.word	0x4A00003E		# GPL: MAC3 += IR3 * IR0
	nop
	nop
	mfc2	$v0, $27
	li	$t3, 0x40000000
	mtc0	$t3, $12
	jr	$ra
	nop
	.size swirq_gte, .-swirq_gte

	.bss
	.align	2
	.globl swirq_seen
swirq_seen:				# {count, EPC, CAUSE, JUMPDEST, $t0}
	.space	20
