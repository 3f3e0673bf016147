# The smallest program: one TTY line through the kernel's putchar, then a
# return to the loader with status 0.
	.set noreorder
	.text
	.globl main
	.type main, @function
main:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	sw	$s0, 16($sp)
	la	$s0, message
1:	lbu	$a0, 0($s0)
	nop
	beqz	$a0, 2f
	nop
	jal	kernel_putchar
	addiu	$s0, $s0, 1
	b	1b
	nop
2:	lw	$ra, 20($sp)
	lw	$s0, 16($sp)
	move	$v0, $zero
	jr	$ra
	addiu	$sp, $sp, 24
	.size main, .-main

	.section .rodata
message:
	.asciz	"hello from the guest\n"
