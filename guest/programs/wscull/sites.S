# The cull code of wscull (wscull.c), copied at start to the fixed address
# 0x80180000 so that its game.toml can name the sites: a right-edge compare
# (SLTI against 320), a left-edge branch (BLTZ) and a view-cone compare (SLT
# of the depth against |x|). Position independent.
	.set noreorder
	.set noat
	.text
	.globl cull_code_start, cull_code_end
cull_code_start:
# +0x00: int on_screen_right(int sx): sx < 320
	slti	$v0, $a0, 320          # the slti site
	jr	$ra
	nop
	nop
# +0x10: int off_screen_left(int sx): sx < 0
	bltz	$a0, 1f                # the bltz site
	li	$v0, 1
	jr	$ra
	move	$v0, $zero
1:	jr	$ra
	nop
	nop
	nop
# +0x30: int outside_cone(object *o, int x, int z): z < |x| (a 90-degree cone)
	sra	$t0, $a1, 31
	xor	$t1, $a1, $t0
	subu	$t1, $t1, $t0
	slt	$v0, $a2, $t1          # the aspect-cone site
	jr	$ra
	nop
cull_code_end:
