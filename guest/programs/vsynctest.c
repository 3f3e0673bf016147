/* A game-style VSync query: vsync_query(-1) reads the GPU status and root
 * counter 1 through two pointer variables, keeps the difference to the
 * previous reading, and returns the count of vertical blanks (kept by the
 * library's vblank_count_handler). The program waits for FIELDS fields by
 * calling it in a loop, then prints:
 *   "vsync frames 5 polled 1"   (the loop polled at least once)
 * The host may answer the query itself (the VSync-query fast path); what
 * the guest sees is the same. Its layout (word offsets) is the one the
 * fast path follows. */
#include "guest.h"

#define FIELDS 5u

volatile uint32_t *vsync_gpustat_ptr = (volatile uint32_t *)0x1F801814;
volatile uint32_t *vsync_timer1_ptr = (volatile uint32_t *)0x1F801110;
volatile uint32_t vsync_previous;

uint32_t vsync_query(int mode);
uint32_t vsync_loop(uint32_t target, uint32_t *polls);

__asm__(
    "	.set push\n"
    "	.set noreorder\n"
    "	.set noat\n"
    "	.text\n"
    "	.align 4\n"
    "	.globl vsync_query\n"
    "	.type vsync_query, @function\n"
    "vsync_query:\n"
    "	lui	$v0, %hi(vsync_gpustat_ptr)\n"        /* +0 */
    "	lw	$v0, %lo(vsync_gpustat_ptr)($v0)\n"   /* +4 */
    "	lui	$v1, %hi(vsync_timer1_ptr)\n"         /* +8 */
    "	lw	$v1, %lo(vsync_timer1_ptr)($v1)\n"    /* +12 */
    "	addiu	$sp, $sp, -32\n"                  /* +16 */
    "	sw	$ra, 24($sp)\n"                       /* +20 */
    "	sw	$s1, 20($sp)\n"                       /* +24 */
    "	sw	$s0, 16($sp)\n"                       /* +28 */
    "	lw	$s0, 0($v0)\n"                        /* +32 GPUSTAT */
    "	lw	$v0, 0($v1)\n"                        /* +36 root counter 1 */
    "	lui	$v1, %hi(vsync_previous)\n"           /* +40 */
    "	lw	$v1, %lo(vsync_previous)($v1)\n"      /* +44 */
    "	nop\n"                                    /* +48 */
    "	subu	$v0, $v0, $v1\n"                  /* +52 */
    "	bgez	$a0, 2f\n"                        /* +56 */
    "	andi	$s1, $v0, 0xFFFF\n"               /* +60 */
    "	lui	$v0, %hi(vblank_fields)\n"            /* +64 */
    "	lw	$v0, %lo(vblank_fields)($v0)\n"       /* +68 */
    "	j	3f\n"                                 /* +72 */
    "	nop\n"                                    /* +76 */
    /* +80: a0 >= 0 waits; this program never asks for it. */
    "2:	lui	$v0, %hi(vblank_fields)\n"
    "	lw	$v0, %lo(vblank_fields)($v0)\n"
    "	.fill 54, 4, 0\n"
    "3:	lw	$ra, 24($sp)\n"                       /* +304 */
    "	lw	$s1, 20($sp)\n"                       /* +308 */
    "	lw	$s0, 16($sp)\n"                       /* +312 */
    "	addiu	$sp, $sp, 32\n"                   /* +316 */
    "	jr	$ra\n"                                /* +320 */
    "	nop\n"                                    /* +324 */
    "	.size vsync_query, .-vsync_query\n"
    /* Polls vsync_query(-1) until it reaches a0; the count of polls goes to
     * *a1. s0 and s1 carry values across the calls. */
    "	.globl vsync_loop\n"
    "	.type vsync_loop, @function\n"
    "vsync_loop:\n"
    "	addiu	$sp, $sp, -24\n"
    "	sw	$ra, 20($sp)\n"
    "	sw	$s0, 16($sp)\n"
    "	sw	$s1, 12($sp)\n"
    "	move	$s0, $a0\n"
    "	move	$s1, $a1\n"
    "	sw	$zero, 0($s1)\n"
    "1:	jal	vsync_query\n"
    "	addiu	$a0, $zero, -1\n"
    "	lw	$t0, 0($s1)\n"
    "	nop\n"
    "	addiu	$t0, $t0, 1\n"
    "	sltu	$t1, $v0, $s0\n"
    "	bne	$t1, $zero, 1b\n"
    "	sw	$t0, 0($s1)\n"
    "	lw	$ra, 20($sp)\n"
    "	lw	$s0, 16($sp)\n"
    "	lw	$s1, 12($sp)\n"
    "	jr	$ra\n"
    "	addiu	$sp, $sp, 24\n"
    "	.size vsync_loop, .-vsync_loop\n"
    "	.set pop\n");

int main(void) {
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);

    uint32_t polls = 0;
    const uint32_t start = vblank_fields;
    const uint32_t reached = vsync_loop(start + FIELDS, &polls);

    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts("vsync frames ");
    tty_putudec(reached - start);
    tty_puts(" polled ");
    tty_putudec(polls != 0);
    tty_puts("\n");
    return 0;
}
