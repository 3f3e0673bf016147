# vblank_count_handler: a raw handler behind the kernel's stub that touches
# only k0 and k1. Line 0 pending: acknowledge it (I_STAT bit 0 cleared) and
# count a field in vblank_fields; any other exception: count it in
# vblank_other. Returns to EPC.
	.set noreorder
	.set noat

	.section .text.vblank_count_handler, "ax", @progbits
	.globl vblank_count_handler
	.type vblank_count_handler, @function
vblank_count_handler:
	lui	$k1, 0x1F80
	lw	$k0, 0x1070($k1)
	nop
	andi	$k0, $k0, 1
	beq	$k0, $zero, 1f
	nop
	ori	$k0, $zero, 0x7FE
	sw	$k0, 0x1070($k1)
	lui	$k1, %hi(vblank_fields)
	lw	$k0, %lo(vblank_fields)($k1)
	nop
	addiu	$k0, $k0, 1
	b	2f
	sw	$k0, %lo(vblank_fields)($k1)
1:	lui	$k1, %hi(vblank_other)
	lw	$k0, %lo(vblank_other)($k1)
	nop
	addiu	$k0, $k0, 1
	sw	$k0, %lo(vblank_other)($k1)
2:	mfc0	$k0, $14
	nop
	jr	$k0
	rfe
	.size vblank_count_handler, .-vblank_count_handler

	.section .bss.vblank_count, "aw", @nobits
	.align	2
	.globl vblank_fields
	.type vblank_fields, @object
vblank_fields:
	.space	4
	.globl vblank_other
	.type vblank_other, @object
vblank_other:
	.space	4
