# Program start-up: clears BSS, calls main(0, 0) and leaves through exit().
# The loader's RA and SP are kept so that exit() returns to whoever started
# the program; the boot ROM starts programs with RA = 0, so leaving ends the
# run at address 0 with the exit status in v0.
	.set noreorder
	.section .text.start, "ax", @progbits
	.globl _start
	.type _start, @function
_start:
	move	$s0, $ra
	move	$s1, $sp
	la	$t0, __bss_start
	la	$t1, __bss_end
1:	sltu	$t2, $t0, $t1
	beqz	$t2, 2f
	nop
	sw	$zero, 0($t0)
	b	1b
	addiu	$t0, $t0, 4
2:	la	$t0, crt0_loader_regs
	sw	$s0, 0($t0)
	sw	$s1, 4($t0)
	la	$gp, _gp
	move	$a0, $zero
	jal	main
	move	$a1, $zero
	move	$a0, $v0
	# fall through into exit(status)
	.size _start, .-_start

	.globl exit
	.type exit, @function
exit:
	la	$t0, crt0_loader_regs
	lw	$ra, 0($t0)
	lw	$sp, 4($t0)
	jr	$ra
	move	$v0, $a0
	.size exit, .-exit

	.section .bss
	.align 2
	.globl crt0_loader_regs
crt0_loader_regs:				# the loader's RA and SP

	.space 8
