# The bit helpers GCC calls where the R3000 has no instruction (libgcc's
# names), written for the R3000: Debian's libgcc for mipsel builds them for
# MIPS32r2 (__bswapsi2 with WSBH), which the console does not have. Guest
# programs link these and no libgcc. See also bitops.c.
	.set	noreorder
	.text

# __bswapsi2(x): the bytes of x reversed.
	.globl	__bswapsi2
	.type	__bswapsi2, @function
__bswapsi2:
	sll	$v0, $a0, 24
	srl	$t0, $a0, 24
	or	$v0, $v0, $t0
	srl	$t0, $a0, 8
	andi	$t0, $t0, 0xFF00
	or	$v0, $v0, $t0
	andi	$t0, $a0, 0xFF00
	sll	$t0, $t0, 8
	jr	$ra
	or	$v0, $v0, $t0
	.size	__bswapsi2, .-__bswapsi2

# __bswapdi2(x): a0 = low word, a1 = high word; v0/v1 the swapped halves.
	.globl	__bswapdi2
	.type	__bswapdi2, @function
__bswapdi2:
	move	$t2, $ra
	move	$t3, $a0
	bal	__bswapsi2
	move	$a0, $a1
	move	$t4, $v0			# swapped high word: the new low word
	bal	__bswapsi2
	move	$a0, $t3
	move	$v1, $v0			# swapped low word: the new high word
	jr	$t2
	move	$v0, $t4
	.size	__bswapdi2, .-__bswapdi2

# __clzsi2(x): leading zero bits of x (32 for 0).
	.globl	__clzsi2
	.type	__clzsi2, @function
__clzsi2:
	beqz	$a0, 8f
	move	$v0, $zero
	srl	$t0, $a0, 16
	bnez	$t0, 1f
	nop
	addiu	$v0, $v0, 16
	sll	$a0, $a0, 16
1:	srl	$t0, $a0, 24
	bnez	$t0, 2f
	nop
	addiu	$v0, $v0, 8
	sll	$a0, $a0, 8
2:	srl	$t0, $a0, 28
	bnez	$t0, 3f
	nop
	addiu	$v0, $v0, 4
	sll	$a0, $a0, 4
3:	srl	$t0, $a0, 30
	bnez	$t0, 4f
	nop
	addiu	$v0, $v0, 2
	sll	$a0, $a0, 2
4:	srl	$t0, $a0, 31
	bnez	$t0, 5f
	nop
	addiu	$v0, $v0, 1
5:	jr	$ra
	nop
8:	jr	$ra
	li	$v0, 32
	.size	__clzsi2, .-__clzsi2

# __ctzsi2(x): trailing zero bits of x (32 for 0).
	.globl	__ctzsi2
	.type	__ctzsi2, @function
__ctzsi2:
	beqz	$a0, 8f
	move	$v0, $zero
1:	andi	$t0, $a0, 1
	bnez	$t0, 2f
	nop
	srl	$a0, $a0, 1
	b	1b
	addiu	$v0, $v0, 1
2:	jr	$ra
	nop
8:	jr	$ra
	li	$v0, 32
	.size	__ctzsi2, .-__ctzsi2

# __popcountsi2(x): the bits set in x.
	.globl	__popcountsi2
	.type	__popcountsi2, @function
__popcountsi2:
	move	$v0, $zero
1:	beqz	$a0, 2f
	addiu	$t0, $a0, -1
	and	$a0, $a0, $t0			# the lowest set bit cleared
	b	1b
	addiu	$v0, $v0, 1
2:	jr	$ra
	nop
	.size	__popcountsi2, .-__popcountsi2
