# Code for the dirty-RAM dispatch test (dispatchtest.c).
#
# The runner marks the whole program as dirty RAM except the pages between
# cp_start and cp_end, which stand for code that has a compiled form: the
# interpreted backend runs them itself, so a call into them is a host call
# and a call out of them into dirty RAM is a dirty-RAM dispatch.
	.set noreorder
	.set noat

# ---- Host hooks -----------------------------------------------------------
# Each begins with a marker word (LUI into r0, which changes nothing) that the
# runner's function-override hook recognises; without the hook they are
# plain functions that return 0.
	.text
	.globl host_param
	.type host_param, @function
host_param:                    # v0 = the runner's parameter number a0
	lui	$zero, 0xFE01
	jr	$ra
	move	$v0, $zero
	.size host_param, .-host_param

	.globl host_longjmp
	.type host_longjmp, @function
host_longjmp:                  # SP = a0, RA = a1, v0 = a2: a return into another frame
	lui	$zero, 0xFE02
	jr	$ra
	move	$v0, $zero
	.size host_longjmp, .-host_longjmp

	.globl host_probe
	.type host_probe, @function
host_probe:                    # the runner notes the dispatch depth; v0 = 0x5A
	lui	$zero, 0xFE03
	jr	$ra
	move	$v0, $zero
	.size host_probe, .-host_probe

# ---- Spans (run by the runner after the program ended) --------------------
	.globl span_call
	.type span_call, @function
span_call:                     # v0 = cp_add1(5) + 1, through a JAL call out
	li	$a0, 5
	jal	cp_add1
	nop
	addiu	$v0, $v0, 1
	.globl span_call_end
span_call_end:
	nop
	.globl span_jump
span_jump:                     # leaves the span with a plain jump
	j	cp_add1
	nop
	.globl span_jump_end
span_jump_end:
	nop
	.globl span_loop
span_loop:                     # never reaches its end
	b	span_loop
	addiu	$v1, $v1, 1
	.globl span_loop_end
span_loop_end:
	nop

# ---- The "compiled" pages -------------------------------------------------
	.section .text.compiled, "ax", @progbits
	.balign 4096
	.globl cp_start
cp_start:

# int cp_call(int (*fn)(int), int arg, int slot): calls fn(arg) and returns
# its result. The return point and the stack pointer of the call are stored
# in cp_jb_ra[slot] and cp_jb_sp[slot], so that guest code can aim a
# host_longjmp at this frame.
	.globl cp_call
	.type cp_call, @function
cp_call:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	sll	$t1, $a2, 2
	lui	$t0, %hi(cp_jb_sp)
	addiu	$t0, $t0, %lo(cp_jb_sp)
	addu	$t0, $t0, $t1
	sw	$sp, 0($t0)
	lui	$t0, %hi(cp_jb_ra)
	addiu	$t0, $t0, %lo(cp_jb_ra)
	addu	$t0, $t0, $t1
	lui	$t2, %hi(cp_call_resume)
	addiu	$t2, $t2, %lo(cp_call_resume)
	sw	$t2, 0($t0)
	move	$t3, $a0
	jalr	$t3
	move	$a0, $a1
cp_call_resume:
	lw	$ra, 20($sp)
	addiu	$sp, $sp, 24
	jr	$ra
	nop
	.size cp_call, .-cp_call

	.globl cp_add1
	.type cp_add1, @function
cp_add1:                       # v0 = a0 + 1
	jr	$ra
	addiu	$v0, $a0, 1
	.size cp_add1, .-cp_add1

	.balign 4096
	.globl cp_end
cp_end:

	.bss
	.balign 4
	.globl cp_jb_ra
cp_jb_ra:
	.space 16
	.globl cp_jb_sp
cp_jb_sp:
	.space 16
