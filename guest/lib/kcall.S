# Kernel calls through the console's call vectors: function number in t1,
# arguments in a0..a3, result in v0. The vector returns straight to our caller.
#include "kernel.h"
	.set noreorder
	.section .text.kernel_putchar, "ax", @progbits
	.globl kernel_putchar
	.type kernel_putchar, @function
kernel_putchar:
	li	$t0, KERNEL_A0_VECTOR
	jr	$t0
	li	$t1, KERNEL_A0_PUTCHAR
	.size kernel_putchar, .-kernel_putchar

	.section .text.kernel_puts, "ax", @progbits
	.globl kernel_puts
	.type kernel_puts, @function
kernel_puts:
	li	$t0, KERNEL_A0_VECTOR
	jr	$t0
	li	$t1, KERNEL_A0_PUTS
	.size kernel_puts, .-kernel_puts

	.section .text.enter_critical_section, "ax", @progbits
	.globl enter_critical_section
	.type enter_critical_section, @function
enter_critical_section:
	li	$a0, KERNEL_SYS_ENTER_CRITICAL
	syscall	0
	jr	$ra
	nop
	.size enter_critical_section, .-enter_critical_section

	.section .text.exit_critical_section, "ax", @progbits
	.globl exit_critical_section
	.type exit_critical_section, @function
exit_critical_section:
	li	$a0, KERNEL_SYS_EXIT_CRITICAL
	syscall	0
	jr	$ra
	nop
	.size exit_critical_section, .-exit_critical_section

# Event calls of the B0h table: the boot ROM's own code answers them, or the
# runtime's BIOS call emulation with the same results.
	.macro	B0CALL name, number
	.section .text.\name, "ax", @progbits
	.globl \name
	.type \name, @function
\name:
	li	$t0, KERNEL_B0_VECTOR
	jr	$t0
	li	$t1, \number
	.size \name, .-\name
	.endm

	B0CALL	deliver_event, KERNEL_B0_DELIVER_EVENT
	B0CALL	open_event, KERNEL_B0_OPEN_EVENT
	B0CALL	close_event, KERNEL_B0_CLOSE_EVENT
	B0CALL	test_event, KERNEL_B0_TEST_EVENT
	B0CALL	enable_event, KERNEL_B0_ENABLE_EVENT
	B0CALL	disable_event, KERNEL_B0_DISABLE_EVENT

# b0_call(a0, a1, a2, fn): any B0h function with up to three arguments.
	.section .text.b0_call, "ax", @progbits
	.globl b0_call
	.type b0_call, @function
b0_call:
	li	$t0, KERNEL_B0_VECTOR
	jr	$t0
	move	$t1, $a3
	.size b0_call, .-b0_call

	.section .text.change_thread, "ax", @progbits
	.globl change_thread
	.type change_thread, @function
change_thread:
	move	$a1, $a0
	li	$a0, KERNEL_SYS_CHANGE_THREAD
	syscall	0
	jr	$ra
	nop
	.size change_thread, .-change_thread
