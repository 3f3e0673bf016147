# Code for the overlay test (overlaytest.c): host hooks and the function the
# program copies into RAM at run time.
	.set noreorder
	.set noat

# ---- Host hooks -----------------------------------------------------------
# Each begins with a marker word (LUI into r0, which changes nothing) that a
# test's function-override hook recognises; without the hook they return 0.
	.text
	.globl host_load
	.type host_load, @function
host_load:                     # copy a2 bytes from a1 to a0 as a CD-ROM DMA load; v0 = 1
	lui	$zero, 0xFE21
	jr	$ra
	move	$v0, $zero
	.size host_load, .-host_load

	.globl host_frame
	.type host_frame, @function
host_frame:                    # the runner's per-frame work (a vertical blank)
	lui	$zero, 0xFE22
	jr	$ra
	move	$v0, $zero
	.size host_frame, .-host_frame

# ---- The overlay ------------------------------------------------------------
# int ov_mix(int n, int seed): seed = seed * 33 + i for i in 0..n-1, then
# rotated left by 7 and XORed with 0x5A5A; position independent (branches
# only), so it runs wherever it is copied.
	.globl ov_code_start, ov_code_end
ov_code_start:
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
ov_code_end:
