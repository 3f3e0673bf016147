# OVERLAY.BIN of the overlay disc (guest/programs/ovldisc.c): one function
# the program reads from its disc into RAM at run time and calls there.
#
# int ov_mix(int n, int seed): seed = seed * 33 + i for i in 0..n-1, then
# rotated left by 7 and XORed with 0x5A5A. Position independent (branches
# only), padded to one whole 2,048-byte sector so that the kernel reads it
# straight into place through DMA channel 3.
	.set noreorder
	.set noat
	.text
	.globl ov_mix
ov_mix:
	move	$v0, $a1
	move	$t0, $zero
1:	beq	$t0, $a0, 2f
	nop
	sll	$t1, $v0, 5
	addu	$v0, $t1, $v0
	addu	$v0, $v0, $t0
	b	1b
	addiu	$t0, $t0, 1
2:	sll	$t2, $v0, 7
	srl	$t3, $v0, 25
	or	$v0, $t2, $t3
	jr	$ra
	xori	$v0, $v0, 0x5A5A
	.balign	2048
