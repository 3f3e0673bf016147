# A raw exception handler installed behind the kernel's stub: counts the
# exceptions, keeps the last CAUSE and steps over the faulting instruction.
	.set noreorder
	.text
	.globl raw_handler
	.type raw_handler, @function
raw_handler:
	lui	$k0, %hi(raw_state)
	addiu	$k0, $k0, %lo(raw_state)
	lw	$k1, 0($k0)
	nop
	addiu	$k1, $k1, 1
	sw	$k1, 0($k0)
	mfc0	$k1, $13
	nop
	sw	$k1, 4($k0)
	mfc0	$k0, $14
	nop
	addiu	$k0, $k0, 4
	jr	$k0
	rfe
	.size raw_handler, .-raw_handler

	.bss
	.align	2
	.globl raw_state
raw_state:					# {count, last CAUSE}
	.space	8
