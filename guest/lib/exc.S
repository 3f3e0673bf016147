# Exception handlers in C: exc_c_entry is a raw handler (see kernel.h) that
# saves the interrupted registers in exc_frame_storage, calls the C function
# in exc_c_fn on a stack of its own, then restores the registers, HI, LO and
# SR from the frame and resumes at the frame's EPC. Not reentrant.
#include "exc_macros.h"
	.set noreorder
	.set noat

	.section .text.exc_c_entry, "ax", @progbits
	.globl exc_c_entry
	.type exc_c_entry, @function
exc_c_entry:
	lui	$k0, %hi(exc_frame_storage)
	addiu	$k0, $k0, %lo(exc_frame_storage)
	sw	$1, 4($k0)
	sw	$2, 8($k0)
	sw	$3, 12($k0)
	sw	$4, 16($k0)
	sw	$5, 20($k0)
	sw	$6, 24($k0)
	sw	$7, 28($k0)
	sw	$8, 32($k0)
	sw	$9, 36($k0)
	sw	$10, 40($k0)
	sw	$11, 44($k0)
	sw	$12, 48($k0)
	sw	$13, 52($k0)
	sw	$14, 56($k0)
	sw	$15, 60($k0)
	sw	$16, 64($k0)
	sw	$17, 68($k0)
	sw	$18, 72($k0)
	sw	$19, 76($k0)
	sw	$20, 80($k0)
	sw	$21, 84($k0)
	sw	$22, 88($k0)
	sw	$23, 92($k0)
	sw	$24, 96($k0)
	sw	$25, 100($k0)
	sw	$28, 112($k0)
	sw	$29, 116($k0)
	sw	$30, 120($k0)
	sw	$31, 124($k0)
	mfhi	$k1
	sw	$k1, 128($k0)
	mflo	$k1
	sw	$k1, 132($k0)
	cop0_to_rec $14, 136
	cop0_to_rec $13, 140
	cop0_to_rec $12, 144
	cop0_to_rec $8, 148

	lui	$sp, %hi(exc_stack_top)
	addiu	$sp, $sp, %lo(exc_stack_top)
	addiu	$sp, $sp, -16
	lui	$t0, %hi(exc_c_fn)
	lw	$t0, %lo(exc_c_fn)($t0)
	move	$a0, $k0
	jalr	$t0
	nop

	lui	$k0, %hi(exc_frame_storage)
	addiu	$k0, $k0, %lo(exc_frame_storage)
	lw	$k1, 144($k0)
	nop
	mtc0	$k1, $12
	lw	$k1, 128($k0)
	nop
	mthi	$k1
	lw	$k1, 132($k0)
	nop
	mtlo	$k1
	lw	$1, 4($k0)
	lw	$2, 8($k0)
	lw	$3, 12($k0)
	lw	$4, 16($k0)
	lw	$5, 20($k0)
	lw	$6, 24($k0)
	lw	$7, 28($k0)
	lw	$8, 32($k0)
	lw	$9, 36($k0)
	lw	$10, 40($k0)
	lw	$11, 44($k0)
	lw	$12, 48($k0)
	lw	$13, 52($k0)
	lw	$14, 56($k0)
	lw	$15, 60($k0)
	lw	$16, 64($k0)
	lw	$17, 68($k0)
	lw	$18, 72($k0)
	lw	$19, 76($k0)
	lw	$20, 80($k0)
	lw	$21, 84($k0)
	lw	$22, 88($k0)
	lw	$23, 92($k0)
	lw	$24, 96($k0)
	lw	$25, 100($k0)
	lw	$28, 112($k0)
	lw	$29, 116($k0)
	lw	$30, 120($k0)
	lw	$31, 124($k0)
	lw	$k0, 136($k0)
	nop
	jr	$k0
	rfe
	.size exc_c_entry, .-exc_c_entry

	.section .bss.exc_stack, "aw", @nobits
	.align	3
exc_stack:
	.space	4096
exc_stack_top:
