# The function rewritetest.c calls and rewrites, with a word beside it in
# the same page.
	.set noreorder
	.section .text.addfive, "ax", @progbits
	.align 4
	.globl addfive
	.type addfive, @function
addfive:
	jr	$ra
	addiu	$v0, $a0, 5
	.size addfive, .-addfive
	.globl addfive_pad
	.type addfive_pad, @object
addfive_pad:
	.word	0
	.size addfive_pad, 4
