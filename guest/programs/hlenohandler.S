	.set noreorder
	.text
	.globl syscall_five
	.globl syscall_five_at
syscall_five:
	li	$a0, 5
syscall_five_at:
	syscall	0
	jr	$ra
	nop
