# A raw exception handler installed behind the kernel's stub: counts the
# exceptions, keeps the last CAUSE and steps over the faulting instruction.
#include "exc_macros.h"
	.set noreorder
	.text
	.globl raw_handler
	.type raw_handler, @function
raw_handler:
	lui	$k0, %hi(raw_state)
	addiu	$k0, $k0, %lo(raw_state)
	rec_count 0
	cop0_to_rec $13, 4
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
