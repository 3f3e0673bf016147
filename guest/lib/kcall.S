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
