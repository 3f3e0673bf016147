# CPU test routines: each one pins down a piece of R3000A behaviour that C
# code cannot express (load delays, delay slots, exceptions). Results go to
# the caller's out array; cputest.c checks them.
#include "exc_macros.h"
	.set noreorder
	.set noat
	.text

# ---- Exception handler ------------------------------------------------------
# Reached through the LUI/ADDIU/JR stub cputest.c writes at 0x80000080.
# Records CAUSE, EPC, BadVaddr and SR in exc_rec, counts the exception, and
# returns: to EPC for an interrupt (after clearing the software requests),
# to EPC + 4 otherwise, or to exc_rec.resume when a test set one.
	.globl cpu_exc_handler
cpu_exc_handler:
	la	$k0, exc_rec
	cop0_to_rec $13, 0
	cop0_to_rec $14, 4
	cop0_to_rec $8, 8
	cop0_to_rec $12, 12
	rec_count 16
	lw	$k1, 0($k0)
	nop
	andi	$k1, $k1, 0x7C
	bnez	$k1, 2f
	nop
	mtc0	$zero, $13			# interrupt: drop the software requests
	lw	$k1, 4($k0)
	b	3f
	nop
2:	lw	$k1, 4($k0)
	nop
	addiu	$k1, $k1, 4
3:	lw	$k0, 20($k0)
	nop
	beqz	$k0, 4f
	nop
	move	$k1, $k0
	la	$k0, exc_rec
	sw	$zero, 20($k0)
4:	jr	$k1
	rfe

	.data
	.align 2
	.globl exc_rec
exc_rec:					# cause, epc, badvaddr, sr, count, resume
	.word	0, 0, 0, 0, 0, 0
	.text

# ---- Delayed loads ------------------------------------------------------------

# t_load_delay(const uint32_t *p, uint32_t out[2]): the load's delay slot sees
# the old register, the instruction after sees the loaded word.
	.globl t_load_delay
t_load_delay:
	li	$t0, 0x1111
	lw	$t0, 0($a0)
	addu	$t1, $t0, $zero
	addu	$t2, $t0, $zero
	sw	$t1, 0($a1)
	jr	$ra
	sw	$t2, 4($a1)

# t_load_cancel(const uint32_t *p, uint32_t out[2]): a write in the delay
# slot wins over the pending load, also one instruction later.
	.globl t_load_cancel
t_load_cancel:
	lw	$t0, 0($a0)
	addiu	$t0, $zero, 5
	addu	$t1, $t0, $zero
	addu	$t2, $t0, $zero
	sw	$t1, 0($a1)
	jr	$ra
	sw	$t2, 4($a1)

# t_load_pair(const uint32_t *p, uint32_t out[2]): two loads in a row; the
# first value is visible right after the second load.
	.globl t_load_pair
t_load_pair:
	li	$t1, 0
	li	$t0, 0x2222
	lw	$t0, 0($a0)
	lw	$t1, 4($a0)
	addu	$t2, $t0, $t1			# t0 visible, t1 still the old 0
	addu	$t3, $t1, $zero			# t1 visible
	sw	$t2, 0($a1)
	jr	$ra
	sw	$t3, 4($a1)

# t_lwl_pending(const uint32_t *p, const uint8_t *q, uint32_t out[2]): an LWL
# right after a load of the same register merges with the loaded value; an
# LWR/LWL pair assembles an unaligned word.
	.globl t_lwl_pending
t_lwl_pending:
	li	$t0, 0x3333
	lw	$t0, 0($a0)
	lwl	$t0, 5($a1)			# low half from the pending load
	nop
	sw	$t0, 0($a2)
	li	$t1, 0x4444
	lwr	$t1, 1($a1)
	lwl	$t1, 4($a1)
	nop
	jr	$ra
	sw	$t1, 4($a2)

# t_mfc0_delay(uint32_t out[2]): MFC0 has a load delay too.
	.globl t_mfc0_delay
t_mfc0_delay:
	li	$t0, 0x5555
	mfc0	$t0, $12
	addu	$t1, $t0, $zero
	addu	$t2, $t0, $zero
	sw	$t1, 0($a0)
	jr	$ra
	sw	$t2, 4($a0)

# ---- Branches and jumps ---------------------------------------------------------

# t_branches(uint32_t out[8])
	.globl t_branches
t_branches:
	li	$v0, 0
	beq	$zero, $zero, 1f		# taken: slot runs, next is skipped
	addiu	$v0, $v0, 1
	addiu	$v0, $v0, 100
1:	sw	$v0, 0($a0)			# 1
	li	$v0, 0
	bne	$zero, $zero, 2f		# not taken: slot and fall-through run
	addiu	$v0, $v0, 1
	addiu	$v0, $v0, 10
2:	sw	$v0, 4($a0)			# 11
	li	$t0, -1
	li	$v0, 0
	bltz	$t0, 3f
	addiu	$v0, $v0, 1
	addiu	$v0, $v0, 100
3:	blez	$zero, 4f			# 0 <= 0
	addiu	$v0, $v0, 2
	addiu	$v0, $v0, 100
4:	bgtz	$zero, 5f			# 0 > 0: not taken
	addiu	$v0, $v0, 4
	addiu	$v0, $v0, 8
5:	bgez	$zero, 6f
	addiu	$v0, $v0, 16
	addiu	$v0, $v0, 100
6:	lui	$t1, 0x8000
	bgez	$t1, 7f				# 0x80000000 is negative: not taken
	addiu	$v0, $v0, 32
	addiu	$v0, $v0, 64
7:	sw	$v0, 8($a0)			# 1+2+4+8+16+32+64 = 127
	move	$t9, $ra
	li	$ra, 0
	bltzal	$zero, 8f			# not taken, links anyway
	nop
8:	sw	$ra, 12($a0)			# address of 8b
	la	$t2, 8b
	sw	$t2, 16($a0)
	bgezal	$zero, 9f			# taken, links
	nop
	li	$v0, 0xBAD
9:	sw	$ra, 20($a0)			# address of the li above
	jal	10f
	li	$t3, 7				# runs in JAL's slot
10:	sw	$ra, 24($a0)
	la	$t4, 11f
	jalr	$t5, $t4			# link in t5
	addu	$t3, $t3, $t3			# slot: 14
11:	sw	$t5, 28($a0)
	sw	$t3, 32($a0)
	jr	$t9
	nop

# Addresses t_branches links to: out[5] and out[6] are compared with these.
	.globl t_branch_marks
t_branch_marks:
	la	$t0, 9b - 4
	sw	$t0, 0($a0)
	la	$t0, 10b
	jr	$ra
	sw	$t0, 4($a0)

# ---- Multiply and divide ---------------------------------------------------------

# lohi_test NAME, INSN: NAME(a, b, uint32_t out[2]) runs INSN on a0, a1 and
# stores out = {lo, hi}.
.macro lohi_test name, insn:vararg
	.globl \name
\name:
	\insn
	mflo	$t0
	mfhi	$t1
	sw	$t0, 0($a2)
	jr	$ra
	sw	$t1, 4($a2)
.endm

	lohi_test t_div, div $zero, $a0, $a1
	lohi_test t_divu, divu $zero, $a0, $a1
	lohi_test t_mult, mult $a0, $a1
	lohi_test t_multu, multu $a0, $a1

# ---- Exceptions: each returns the address of the faulting instruction -----------

# fault_test NAME, INSN: NAME(p) runs INSN, which faults; returns its address.
.macro fault_test name, insn:vararg
	.globl \name
\name:
	la	$v0, 1f
1:	\insn
	jr	$ra
	nop
.endm

	fault_test t_lw_misaligned, lw $t0, 1($a0)
	fault_test t_lh_misaligned, lh $t0, 3($a0)
	fault_test t_sw_misaligned, sw $zero, 2($a0)
	fault_test t_sh_misaligned, sh $zero, 1($a0)

# t_jr_misaligned(uint32_t out[1]) -> the misaligned target; the delay slot
# runs (out[0] = 1) before the fetch at the target faults. Resumes at 2f.
	.globl t_jr_misaligned
t_jr_misaligned:
	la	$t0, exc_rec
	la	$t1, 2f
	sw	$t1, 20($t0)
	sw	$zero, 0($a0)
	la	$v0, 1f
	addiu	$v0, $v0, 2
	li	$t2, 1
	jr	$v0
	sw	$t2, 0($a0)
1:	nop
2:	jr	$ra
	nop

# t_slot_fault(const uint32_t *p) -> the branch address: a fault in a delay
# slot reports the branch with CAUSE.BD. Resumes at 2f.
	.globl t_slot_fault
t_slot_fault:
	la	$t0, exc_rec
	la	$t1, 2f
	sw	$t1, 20($t0)
	la	$v0, 1f
1:	beq	$zero, $zero, 2f
	lw	$t0, 1($a0)
	nop
2:	jr	$ra
	nop

# t_slot_store_fault(uint32_t *p) -> the branch address: the same with a
# store in the slot of a branch that ends a stretch of plain words.
	.globl t_slot_store_fault
t_slot_store_fault:
	la	$t0, exc_rec
	la	$t1, 2f
	sw	$t1, 20($t0)
	addiu	$t2, $zero, 7
	la	$v0, 1f
1:	bne	$t2, $zero, 2f
	sw	$t2, 1($a0)
	nop
2:	jr	$ra
	nop

	fault_test t_break, break 0x123

	.globl t_syscall
t_syscall:
	la	$v0, 1f
	li	$a0, 0x77
1:	syscall
	jr	$ra
	nop

# t_rfe(uint32_t sr) -> SR after one RFE from that SR.
	.globl t_rfe
t_rfe:
	mfc0	$t1, $12
	nop
	mtc0	$a0, $12
	nop
	rfe
	mfc0	$v0, $12
	nop
	mtc0	$t1, $12
	jr	$ra
	nop

# t_sw_interrupt() -> the address at which the interrupt was taken: enabling
# a pending software interrupt takes it before the next instruction.
	.globl t_sw_interrupt
t_sw_interrupt:
	mfc0	$t1, $12
	li	$t0, 0x100			# CAUSE.IP0 (software)
	mtc0	$t0, $13
	la	$v0, 1f
	ori	$t0, $t1, 0x101			# IM0 + IEc
	mtc0	$t0, $12
1:	nop
	mtc0	$t1, $12
	jr	$ra
	nop
