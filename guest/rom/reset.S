# fennrel open boot ROM: reset entry, boot-exception vector, kernel vector
# stubs, exception entry, default exception handler and kernel call tables.
# MIPS I only: every load, coprocessor move and branch delay is explicit.
#include "kernel.h"
#include "kvars_asm.h"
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

# Default handler: interrupts go through the kernel's interrupt path,
# SYSCALL serves the critical-section calls, everything else ends the run
# with a report.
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
1:	lui	$k0, %hi(kernel_irq_fast - 0x20000000)
	addiu	$k0, $k0, %lo(kernel_irq_fast - 0x20000000)
	jr	$k0				# on in the cached segment
	nop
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

# Return address for event handlers, whether the runtime calls them itself
# (it stops when a handler returns here) or the kernel's DeliverEvent does
# (k_call_event_handler: back to its delivery loop). Arriving here any other
# way ends the run.
	.globl kernel_event_return
kernel_event_return:
	lui	$t0, %hi(KVARS_EVENT_SP)
	lw	$t1, %lo(KVARS_EVENT_SP)($t0)
	nop
	beqz	$t1, 1f				# no delivery of ours in progress
	nop
	move	$sp, $t1
	lw	$t1, 16($sp)
	lw	$ra, 20($sp)
	sw	$t1, %lo(KVARS_EVENT_SP)($t0)
	jr	$ra
	addiu	$sp, $sp, 24
1:	j	kernel_end_run
	li	$a0, -1

# Kernel calls. t1 = function number, a0..a3 (and the caller's stack) the
# arguments: the entry of the call table in RAM (ktables.c) is entered with
# the caller's RA and SP, so the routine returns straight to the caller.
# Only t0 and t1 are used here. Every call, the TTY's too, goes through the
# table, as on the console: a program that hooks an entry gets its calls.
# putchar comes first, in a few instructions: the TTY is the call programs
# make most (puts is one putchar call per character).
	.macro	KTABLE name, table, count, letter, putchar
	.globl \name
\name:
	.ifne	\putchar
	li	$t0, \putchar
	bne	$t1, $t0, 5f
	lui	$t0, %hi(\table + 4 * \putchar)
	lw	$t0, %lo(\table + 4 * \putchar)($t0)
	nop
	jr	$t0
	nop
	.endif
5:	sltiu	$t0, $t1, \count
	beqz	$t0, 1f
	sll	$t1, $t1, 2
	lui	$t0, %hi(\table)
	addu	$t0, $t0, $t1
	lw	$t0, %lo(\table)($t0)
	srl	$t1, $t1, 2
	beqz	$t0, 2f
	nop
	jr	$t0
	nop
1:	srl	$t1, $t1, 2
2:	move	$a1, $t1
	j	kernel_unbuilt_call
	li	$a0, \letter
	.endm

	KTABLE	kernel_a0, KERNEL_A0_TABLE, KERNEL_A0_COUNT, 0xA0, KERNEL_A0_PUTCHAR
	KTABLE	kernel_b0, KERNEL_B0_TABLE, KERNEL_B0_COUNT, 0xB0, KERNEL_B0_PUTCHAR
	KTABLE	kernel_c0, KERNEL_C0_TABLE, KERNEL_C0_COUNT, 0xC0, 0

# setjmp(buf): RA, SP, FP, S0..S7, GP into buf; returns 0. longjmp(buf, v)
# goes back to that setjmp's return with v.
	.globl k_setjmp
k_setjmp:
	sw	$ra, 0($a0)
	sw	$sp, 4($a0)
	sw	$fp, 8($a0)
	sw	$s0, 12($a0)
	sw	$s1, 16($a0)
	sw	$s2, 20($a0)
	sw	$s3, 24($a0)
	sw	$s4, 28($a0)
	sw	$s5, 32($a0)
	sw	$s6, 36($a0)
	sw	$s7, 40($a0)
	sw	$gp, 44($a0)
	jr	$ra
	move	$v0, $zero

	.globl k_longjmp
k_longjmp:
	lw	$ra, 0($a0)
	lw	$sp, 4($a0)
	lw	$fp, 8($a0)
	lw	$s0, 12($a0)
	lw	$s1, 16($a0)
	lw	$s2, 20($a0)
	lw	$s3, 24($a0)
	lw	$s4, 28($a0)
	lw	$s5, 32($a0)
	lw	$s6, 36($a0)
	lw	$s7, 40($a0)
	lw	$gp, 44($a0)
	jr	$ra
	move	$v0, $a1

# putchar: the runtime takes the character from the call at the vector, so
# the kernel has nothing left to do.
	.globl kernel_putchar_impl
kernel_putchar_impl:
	jr	$ra
	andi	$v0, $a0, 0xFF

# puts: one A0h:3Ch call per character, so each is seen at the vector.
	.globl kernel_puts_impl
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

# getchar for the kernel's own TTY reads: through the vector, where the
# runtime answers it when it has an input.
	.globl rom_getchar
rom_getchar:
	li	$t0, KERNEL_A0_VECTOR
	jr	$t0
	li	$t1, 0x3B

# Calls an event handler (a0) for DeliverEvent with RA = the kernel's event
# return address, as the runtime calls handlers itself; the return comes
# back through kernel_event_return, which finds this frame by its SP.
	.globl k_call_event_handler
k_call_event_handler:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	lui	$t0, %hi(KVARS_EVENT_SP)
	lw	$t1, %lo(KVARS_EVENT_SP)($t0)
	nop
	sw	$t1, 16($sp)			# an outer delivery's frame
	sw	$sp, %lo(KVARS_EVENT_SP)($t0)
	lui	$ra, %hi(kernel_event_return)
	jr	$a0
	addiu	$ra, $ra, %lo(kernel_event_return)

# ChangeThread(thread): SYSCALL a0 = 3 with a1 = the thread's TCB. The
# thread resumes at our caller with v0 = 1.
	.globl k_change_thread
k_change_thread:
	lui	$t0, 0x8000
	lw	$t0, 0x110($t0)			# the TCB table
	andi	$a0, $a0, 0xFFFF
	sll	$t1, $a0, 6
	sll	$a0, $a0, 7
	addu	$a1, $a0, $t1			# index * 192
	addu	$a1, $a1, $t0
	li	$a0, 3
	li	$v0, 1
	syscall	0
	jr	$ra
	li	$v0, 1

# Interrupts: the interrupted registers go to the current thread's TCB (or
# the kernel's own frame without one), the handlers run on the kernel stack
# (kernel_irq_dispatch: the kernel's VBlank and root-counter work, then the
# chains of SysEnqIntRP), then the exit set by SetCustomExitFromException is
# taken, or the interrupted code resumes (ReturnFromException).
# The pads' receive interrupt (kpad.c), when it is the only source pending
# and the byte that came is not the reply's last: the pad's acknowledge is
# waited for (status bit 7, a few polls), the byte kept, the next sent, and
# the interrupted code resumes, with only t0-t2 saved (in kernel RAM).
# Everything else, and a byte without its acknowledge, takes the full path.
	.globl kernel_irq_fast
kernel_irq_fast:
	lui	$k0, 0x8000
	lw	$k1, PADX_ACTIVE($k0)
	nop
	beqz	$k1, 8f
	lui	$k1, 0x1F80
	sw	$t0, PADX_SAVE($k0)
	sw	$t1, PADX_SAVE+4($k0)
	sw	$t2, PADX_SAVE+8($k0)
	lw	$t0, 0x1070($k1)		# I_STAT
	lw	$t1, 0x1074($k1)		# I_MASK
	nop
	and	$t0, $t0, $t1
	xori	$t0, $t0, 0x80
	bnez	$t0, 9f				# other sources pending, or not 7
	lw	$t0, PADX_INDEX($k0)
	lw	$t1, PADX_LAST($k0)
	nop
	beq	$t0, $t1, 9f			# the reply's last byte: the port's end
	lhu	$t2, 0x1044($k1)		# SIO_STAT
	nop
	andi	$t1, $t2, 2
	beqz	$t1, 9f				# no byte came
	andi	$t1, $t2, 0x80
	bnez	$t1, 2f				# acknowledged already
	li	$t2, PADX_ACK_POLLS
1:	lhu	$t1, 0x1044($k1)
	addiu	$t2, $t2, -1
	andi	$t1, $t1, 0x80
	bnez	$t1, 2f
	nop
	bnez	$t2, 1b
	nop
	b	9f				# no acknowledge: the reply ends there
	nop
2:	lbu	$t1, 0x1040($k1)		# the byte that came
	addiu	$t2, $zero, -0x81
	sw	$t2, 0x1070($k1)		# I_STAT: 7 acknowledged
	lhu	$t2, 0x104A($k1)
	nop
	ori	$t2, $t2, 0x10
	sh	$t2, 0x104A($k1)		# SIO_CTRL: the port's request taken
	addiu	$t2, $t0, -1
	beqz	$t2, 3f				# the ID
	sltiu	$t2, $t0, 3
	bnez	$t2, 4f				# 01h's and 42h's replies: not kept
	addu	$t2, $k0, $t0
	sb	$t1, PADX_REPLY-1($t2)		# reply[index - 1]
	b	4f
	sw	$t0, PADX_GOT($k0)
3:	andi	$t2, $t1, 0x0F			# data half-words (0: 16)
	bnez	$t2, 5f
	sll	$t2, $t2, 1
	addiu	$t2, $zero, 32
5:	addiu	$t2, $t2, 2
	sw	$t2, PADX_LAST($k0)		# the last byte's index
	sb	$zero, PADX_REPLY($k0)
	sb	$t1, PADX_REPLY+1($k0)
	addiu	$t2, $zero, 2
	sw	$t2, PADX_GOT($k0)
4:	addiu	$t0, $t0, 1
	sw	$t0, PADX_INDEX($k0)
	addiu	$t1, $t0, -1
	bnez	$t1, 6f
	move	$t2, $zero
	addiu	$t2, $zero, 0x42
6:	sb	$t2, 0x1040($k1)		# the next byte out: 42h after 01h, else 0
	lw	$t0, PADX_SAVE($k0)
	lw	$t1, PADX_SAVE+4($k0)
	lw	$t2, PADX_SAVE+8($k0)
	mfc0	$k0, $14
	nop
	jr	$k0
	rfe
9:	lw	$t0, PADX_SAVE($k0)
	lw	$t1, PADX_SAVE+4($k0)
	lw	$t2, PADX_SAVE+8($k0)
8:	lui	$k0, %hi(kernel_irq_entry - 0x20000000)
	addiu	$k0, $k0, %lo(kernel_irq_entry - 0x20000000)
	jr	$k0
	nop

	.globl kernel_irq_entry
kernel_irq_entry:
	lui	$k0, 0x8000
	lw	$k0, 0x108($k0)			# process control block
	nop
	beqz	$k0, 1f
	nop
	lw	$k0, 0($k0)			# current TCB
	nop
	bnez	$k0, 2f
	nop
1:	lui	$k0, %hi(KERNEL_IRQ_FRAME)
	addiu	$k0, $k0, %lo(KERNEL_IRQ_FRAME)
2:
	sw	$1, 12($k0)
	sw	$2, 16($k0)
	sw	$3, 20($k0)
	sw	$4, 24($k0)
	sw	$5, 28($k0)
	sw	$6, 32($k0)
	sw	$7, 36($k0)
	sw	$8, 40($k0)
	sw	$9, 44($k0)
	sw	$10, 48($k0)
	sw	$11, 52($k0)
	sw	$12, 56($k0)
	sw	$13, 60($k0)
	sw	$14, 64($k0)
	sw	$15, 68($k0)
	sw	$16, 72($k0)
	sw	$17, 76($k0)
	sw	$18, 80($k0)
	sw	$19, 84($k0)
	sw	$20, 88($k0)
	sw	$21, 92($k0)
	sw	$22, 96($k0)
	sw	$23, 100($k0)
	sw	$24, 104($k0)
	sw	$25, 108($k0)
	sw	$28, 120($k0)
	sw	$29, 124($k0)
	sw	$30, 128($k0)
	sw	$31, 132($k0)
	mfhi	$k1
	sw	$k1, 140($k0)
	mflo	$k1
	sw	$k1, 144($k0)
	mfc0	$k1, $14
	nop
	sw	$k1, 136($k0)
	mfc0	$k1, $12
	nop
	sw	$k1, 148($k0)
	mfc0	$k1, $13
	nop
	sw	$k1, 152($k0)
	lui	$k1, %hi(KVARS_IRQ_FRAME)
	sw	$k0, %lo(KVARS_IRQ_FRAME)($k1)
	lui	$sp, %hi(KERNEL_STACK_TOP - 32)
	jal	kernel_irq_dispatch
	addiu	$sp, $sp, %lo(KERNEL_STACK_TOP - 32)
	beqz	$v0, kernel_return_from_exception	# nothing for the program
	lui	$t0, %hi(KVARS_CUSTOM_EXIT)
	lw	$a0, %lo(KVARS_CUSTOM_EXIT)($t0)
	nop
	beqz	$a0, kernel_return_from_exception
	nop
	j	k_longjmp			# the program's exit from the interrupt
	li	$a1, 1

# ReturnFromException: the saved registers back, and on at EPC.
	.globl kernel_return_from_exception
kernel_return_from_exception:
	lui	$k0, %hi(KVARS_IRQ_FRAME)
	lw	$k0, %lo(KVARS_IRQ_FRAME)($k0)
	nop
	lw	$k1, 140($k0)
	nop
	mthi	$k1
	lw	$k1, 144($k0)
	nop
	mtlo	$k1
	lw	$1, 12($k0)
	lw	$2, 16($k0)
	lw	$3, 20($k0)
	lw	$4, 24($k0)
	lw	$5, 28($k0)
	lw	$6, 32($k0)
	lw	$7, 36($k0)
	lw	$8, 40($k0)
	lw	$9, 44($k0)
	lw	$10, 48($k0)
	lw	$11, 52($k0)
	lw	$12, 56($k0)
	lw	$13, 60($k0)
	lw	$14, 64($k0)
	lw	$15, 68($k0)
	lw	$16, 72($k0)
	lw	$17, 76($k0)
	lw	$18, 80($k0)
	lw	$19, 84($k0)
	lw	$20, 88($k0)
	lw	$21, 92($k0)
	lw	$22, 96($k0)
	lw	$23, 100($k0)
	lw	$24, 104($k0)
	lw	$25, 108($k0)
	lw	$28, 120($k0)
	lw	$29, 124($k0)
	lw	$30, 128($k0)
	lw	$31, 132($k0)
	lw	$k1, 136($k0)
	nop
	jr	$k1
	rfe

# SetDefaultExitFromException: interrupts return to the interrupted code.
	.globl k_set_default_exit
k_set_default_exit:
	lui	$t0, %hi(KVARS_CUSTOM_EXIT)
	jr	$ra
	sw	$zero, %lo(KVARS_CUSTOM_EXIT)($t0)

# SetCustomExitFromException(buf) (HookEntryInt): after the handlers, the
# kernel longjmps to buf with 1; that code ends with ReturnFromException.
	.globl k_set_custom_exit
k_set_custom_exit:
	lui	$t0, %hi(KVARS_CUSTOM_EXIT)
	jr	$ra
	sw	$a0, %lo(KVARS_CUSTOM_EXIT)($t0)

# DeliverEvent through the B0h vector, so that the runtime's event service
# answers it when it is on.
	.globl kernel_deliver_event_call
kernel_deliver_event_call:
	li	$t0, KERNEL_B0_VECTOR
	jr	$t0
	li	$t1, 0x07

# kernel_exec_call(info, argc, argv): runs a loaded program with a0 = argc,
# a1 = argv, on the stack info names (s_addr + s_size) or ours, GP = gp0;
# the caller's SP, FP, GP and RA are kept in info. Returns the program's v0.
	.globl kernel_exec_call
kernel_exec_call:
	addiu	$sp, $sp, -48
	sw	$ra, 44($sp)
	sw	$s0, 40($sp)
	sw	$s1, 36($sp)
	sw	$s2, 32($sp)
	sw	$s3, 28($sp)
	sw	$s4, 24($sp)
	sw	$s5, 20($sp)
	sw	$s6, 16($sp)
	sw	$s7, 12($sp)
	move	$s0, $a0
	sw	$sp, 0x28($s0)
	sw	$fp, 0x2C($s0)
	sw	$gp, 0x30($s0)
	sw	$ra, 0x34($s0)
	lw	$t0, 0x20($s0)			# s_addr
	lw	$t1, 0x24($s0)			# s_size
	beqz	$t0, 1f
	addu	$t0, $t0, $t1
	move	$sp, $t0
	move	$fp, $t0
1:	lw	$gp, 0x04($s0)
	lw	$t2, 0x00($s0)
	move	$a0, $a1
	jalr	$t2
	move	$a1, $a2
	lw	$sp, 0x28($s0)
	lw	$fp, 0x2C($s0)
	lw	$gp, 0x30($s0)
	lw	$ra, 44($sp)
	lw	$s0, 40($sp)
	lw	$s1, 36($sp)
	lw	$s2, 32($sp)
	lw	$s3, 28($sp)
	lw	$s4, 24($sp)
	lw	$s5, 20($sp)
	lw	$s6, 16($sp)
	lw	$s7, 12($sp)
	jr	$ra
	addiu	$sp, $sp, 48
