# fennrel open boot ROM: reset entry, boot-exception vector, kernel vector
# stubs, exception entry, default exception handler and kernel call tables.
# MIPS I only: every load, coprocessor move and branch delay is explicit.
#include "kernel.h"
	.set noreorder
	.set noat

	.section .text.reset, "ax", @progbits
	.globl _reset
	.type _reset, @function
_reset:						# 0xBFC00000
	mtc0	$zero, $13			# CAUSE: no software interrupts
	lui	$t0, 0x0040
	mtc0	$t0, $12			# SR: BEV, interrupts off, kernel mode
	move	$1, $zero
	move	$2, $zero
	move	$3, $zero
	move	$4, $zero
	move	$5, $zero
	move	$6, $zero
	move	$7, $zero
	move	$8, $zero
	move	$9, $zero
	move	$10, $zero
	move	$11, $zero
	move	$12, $zero
	move	$13, $zero
	move	$14, $zero
	move	$15, $zero
	move	$16, $zero
	move	$17, $zero
	move	$18, $zero
	move	$19, $zero
	move	$20, $zero
	move	$21, $zero
	move	$22, $zero
	move	$23, $zero
	move	$24, $zero
	move	$25, $zero
	move	$26, $zero
	move	$27, $zero
	move	$28, $zero
	move	$30, $zero
	li	$sp, KERNEL_STACK_TOP - 32
	jal	boot_main			# v0 = 0: no payload to start
	addiu	$a0, $sp, 16			# a0 = {pc, sp, gp}
	beqz	$v0, kernel_end_run
	li	$a0, -1
	jal	rom_shell			# the shell hands over to the payload
	nop
	mtc0	$zero, $12			# vectors are in RAM now: leave BEV
	lw	$t0, 16($sp)
	lw	$gp, 24($sp)
	lw	$sp, 20($sp)
	move	$a0, $zero
	move	$a1, $zero
	move	$v0, $zero
	move	$fp, $sp
	move	$ra, $zero			# returning from the program ends the run
	jr	$t0
	nop
	.size _reset, .-_reset

	.globl kernel_end_run
	.type kernel_end_run, @function
kernel_end_run:					# ends the run: v0 = a0, jump to 0
	move	$v0, $a0
	jr	$zero
	nop
	.size kernel_end_run, .-kernel_end_run

	.ascii	"fennrel open boot ROM"
	.align	2

# Anchor record for the runtime's BIOS call emulation (ROM offset 0x160):
# a 16-byte magic text, then the physical address of the shell entry and
# the return address for event handlers the runtime calls itself.
	.org	0x160
	.globl rom_anchor_record
rom_anchor_record:
	.ascii	"fennrel anchors\0"
	.word	rom_shell - 0xA0000000
	.word	kernel_event_return

	.org	0x180
	.globl kernel_boot_exception
kernel_boot_exception:				# 0xBFC00180, used while SR.BEV is set
	j	kernel_fatal_entry
	nop

	.text
# The words copied to 0x80000080, 0xA0, 0xB0 and 0xC0 (four per vector).
	.globl kernel_vector_stubs
kernel_vector_stubs:
	lui	$k0, %hi(kernel_exception_entry)
	addiu	$k0, $k0, %lo(kernel_exception_entry)
	jr	$k0
	nop
	lui	$t0, %hi(kernel_a0)
	addiu	$t0, $t0, %lo(kernel_a0)
	jr	$t0
	nop
	lui	$t0, %hi(kernel_b0)
	addiu	$t0, $t0, %lo(kernel_b0)
	jr	$t0
	nop
	lui	$t0, %hi(kernel_c0)
	addiu	$t0, $t0, %lo(kernel_c0)
	jr	$t0
	nop

# Exception entry: k0 = the handler kept in the kernel's handler word.
	.globl kernel_exception_entry
kernel_exception_entry:
	lui	$k0, 0x8000
	lw	$k0, (KERNEL_EXC_HANDLER & 0xFFFF)($k0)
	nop
	jr	$k0
	nop

# Default handler: interrupts are acknowledged and resumed, SYSCALL serves
# the critical-section calls, everything else ends the run with a report.
	.globl kernel_default_exception
kernel_default_exception:
	mfc0	$k0, $13
	nop
	andi	$k0, $k0, 0x7C
	beqz	$k0, 1f				# code 0: interrupt
	addiu	$k1, $k0, -0x20
	beqz	$k1, 2f				# code 8: SYSCALL
	nop
	j	kernel_fatal_entry
	nop
1:	lui	$k0, 0x1F80
	sw	$zero, 0x1070($k0)		# I_STAT: acknowledge everything
	mtc0	$zero, $13			# drop software interrupt requests
	mfc0	$k0, $14
	nop
	jr	$k0
	rfe
2:	mfc0	$k1, $12
	li	$k0, KERNEL_SYS_ENTER_CRITICAL
	bne	$a0, $k0, 3f
	li	$k0, KERNEL_SYS_EXIT_CRITICAL
	srl	$v0, $k1, 2			# the caller's IEc, pushed to IEp
	andi	$v0, $v0, 1
	li	$k0, ~4
	b	4f
	and	$k1, $k1, $k0
3:	bne	$a0, $k0, 4f
	nop
	ori	$k1, $k1, 0x404			# IEp and IM2: enabled after RFE
4:	mtc0	$k1, $12
	mfc0	$k0, $14
	nop
	addiu	$k0, $k0, 4
	jr	$k0
	rfe

	.globl kernel_fatal_entry
kernel_fatal_entry:
	li	$sp, KERNEL_STACK_TOP - 32
	mfc0	$a0, $13
	mfc0	$a1, $14
	mfc0	$a2, $8
	nop
	jal	kernel_unhandled_exception	# does not return
	nop

# The shell: where the ROM hands over to its payload. This ROM has no intro,
# so the shell returns at once; the runtime's boot skip may return for it.
	.globl rom_shell
rom_shell:
	jr	$ra
	move	$v0, $zero

# Return address for event handlers the runtime calls itself. The runtime
# stops when a handler returns here; arriving here any other way ends the run.
	.globl kernel_event_return
kernel_event_return:
	j	kernel_end_run
	li	$a0, -1

# Kernel call tables. t1 = function number; the caller's stack is used.
	.globl kernel_a0
kernel_a0:
	li	$t0, KERNEL_A0_PUTCHAR
	beq	$t1, $t0, kernel_putchar_impl
	li	$t0, KERNEL_A0_PUTS
	beq	$t1, $t0, kernel_puts_impl
	nop
	jr	$ra
	move	$v0, $zero

	.globl kernel_b0
kernel_b0:
	li	$t0, KERNEL_B0_PUTCHAR
	beq	$t1, $t0, kernel_putchar_impl
	li	$t0, KERNEL_B0_PUTS
	beq	$t1, $t0, kernel_puts_impl
	nop
	jr	$ra
	move	$v0, $zero

	.globl kernel_c0
kernel_c0:
	jr	$ra
	move	$v0, $zero

# putchar: the runtime takes the character from the call at the vector, so
# the kernel has nothing left to do.
kernel_putchar_impl:
	jr	$ra
	andi	$v0, $a0, 0xFF

# puts: one A0h:3Ch call per character, so each is seen at the vector.
kernel_puts_impl:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	sw	$s0, 16($sp)
	move	$s0, $a0
1:	lbu	$a0, 0($s0)
	nop
	beqz	$a0, 2f
	addiu	$s0, $s0, 1
	li	$t0, KERNEL_A0_VECTOR
	jalr	$t0
	li	$t1, KERNEL_A0_PUTCHAR
	b	1b
	nop
2:	lw	$ra, 20($sp)
	lw	$s0, 16($sp)
	move	$v0, $zero
	jr	$ra
	addiu	$sp, $sp, 24

# putchar for the ROM's own messages.
	.globl rom_putchar
rom_putchar:
	li	$t0, KERNEL_A0_VECTOR
	jr	$t0
	li	$t1, KERNEL_A0_PUTCHAR
