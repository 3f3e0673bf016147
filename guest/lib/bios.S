# The console kernel's calls as a game's library makes them: the vector's
# address in t2, the function number in t1 set in the jump's delay slot, the
# arguments as for any C function. The kernel returns straight to our caller.
	.set noreorder
	.macro	KCALL name, vector, number
	.section .text.\name, "ax", @progbits
	.globl \name
	.type \name, @function
\name:
	li	$t2, \vector
	jr	$t2
	li	$t1, \number
	.size \name, .-\name
	.endm

	KCALL	bios_open, 0xA0, 0x00
	KCALL	bios_lseek, 0xA0, 0x01
	KCALL	bios_read, 0xA0, 0x02
	KCALL	bios_write, 0xA0, 0x03
	KCALL	bios_close, 0xA0, 0x04
	KCALL	bios_exit, 0xA0, 0x06
	KCALL	bios_todigit, 0xA0, 0x0A
	KCALL	bios_strtoul, 0xA0, 0x0C
	KCALL	bios_strtol, 0xA0, 0x0D
	KCALL	bios_abs, 0xA0, 0x0E
	KCALL	bios_labs, 0xA0, 0x0F
	KCALL	bios_atoi, 0xA0, 0x10
	KCALL	bios_atol, 0xA0, 0x11
	KCALL	bios_setjmp, 0xA0, 0x13
	KCALL	bios_longjmp, 0xA0, 0x14
	KCALL	bios_strcat, 0xA0, 0x15
	KCALL	bios_strncat, 0xA0, 0x16
	KCALL	bios_strcmp, 0xA0, 0x17
	KCALL	bios_strncmp, 0xA0, 0x18
	KCALL	bios_strcpy, 0xA0, 0x19
	KCALL	bios_strncpy, 0xA0, 0x1A
	KCALL	bios_strlen, 0xA0, 0x1B
	KCALL	bios_index, 0xA0, 0x1C
	KCALL	bios_rindex, 0xA0, 0x1D
	KCALL	bios_strchr, 0xA0, 0x1E
	KCALL	bios_strrchr, 0xA0, 0x1F
	KCALL	bios_strpbrk, 0xA0, 0x20
	KCALL	bios_strspn, 0xA0, 0x21
	KCALL	bios_strcspn, 0xA0, 0x22
	KCALL	bios_strtok, 0xA0, 0x23
	KCALL	bios_strstr, 0xA0, 0x24
	KCALL	bios_toupper, 0xA0, 0x25
	KCALL	bios_tolower, 0xA0, 0x26
	KCALL	bios_bcopy, 0xA0, 0x27
	KCALL	bios_bzero, 0xA0, 0x28
	KCALL	bios_bcmp, 0xA0, 0x29
	KCALL	bios_memcpy, 0xA0, 0x2A
	KCALL	bios_memset, 0xA0, 0x2B
	KCALL	bios_memmove, 0xA0, 0x2C
	KCALL	bios_memcmp, 0xA0, 0x2D
	KCALL	bios_memchr, 0xA0, 0x2E
	KCALL	bios_rand, 0xA0, 0x2F
	KCALL	bios_srand, 0xA0, 0x30
	KCALL	bios_qsort, 0xA0, 0x31
	KCALL	bios_malloc, 0xA0, 0x33
	KCALL	bios_free, 0xA0, 0x34
	KCALL	bios_lsearch, 0xA0, 0x35
	KCALL	bios_bsearch, 0xA0, 0x36
	KCALL	bios_calloc, 0xA0, 0x37
	KCALL	bios_realloc, 0xA0, 0x38
	KCALL	bios_init_heap, 0xA0, 0x39
	KCALL	bios_printf, 0xA0, 0x3F
	KCALL	bios_load, 0xA0, 0x42
	KCALL	bios_exec, 0xA0, 0x43
	KCALL	bios_flush_cache, 0xA0, 0x44
	KCALL	bios_gpu_cw, 0xA0, 0x49
	KCALL	bios_get_gpu_status, 0xA0, 0x4D
	KCALL	bios_load_exec, 0xA0, 0x51
	KCALL	bios_set_conf, 0xA0, 0x9C
	KCALL	bios_get_conf, 0xA0, 0x9D
	KCALL	bios_alloc_kernel_memory, 0xB0, 0x00
	KCALL	bios_init_timer, 0xB0, 0x02
	KCALL	bios_get_timer, 0xB0, 0x03
	KCALL	bios_enable_timer_irq, 0xB0, 0x04
	KCALL	bios_disable_timer_irq, 0xB0, 0x05
	KCALL	bios_restart_timer, 0xB0, 0x06
	KCALL	bios_deliver_event, 0xB0, 0x07
	KCALL	bios_open_event, 0xB0, 0x08
	KCALL	bios_close_event, 0xB0, 0x09
	KCALL	bios_wait_event, 0xB0, 0x0A
	KCALL	bios_test_event, 0xB0, 0x0B
	KCALL	bios_enable_event, 0xB0, 0x0C
	KCALL	bios_disable_event, 0xB0, 0x0D
	KCALL	bios_open_thread, 0xB0, 0x0E
	KCALL	bios_close_thread, 0xB0, 0x0F
	KCALL	bios_change_thread, 0xB0, 0x10
	KCALL	bios_init_pad, 0xB0, 0x12
	KCALL	bios_start_pad, 0xB0, 0x13
	KCALL	bios_stop_pad, 0xB0, 0x14
	KCALL	bios_return_from_exception, 0xB0, 0x17
	KCALL	bios_set_default_exit, 0xB0, 0x18
	KCALL	bios_set_custom_exit, 0xB0, 0x19
	KCALL	bios_undeliver_event, 0xB0, 0x20
	KCALL	bios_format, 0xB0, 0x41
	KCALL	bios_firstfile, 0xB0, 0x42
	KCALL	bios_nextfile, 0xB0, 0x43
	KCALL	bios_erase, 0xB0, 0x45
	KCALL	bios_init_card, 0xB0, 0x4A
	KCALL	bios_start_card, 0xB0, 0x4B
	KCALL	bios_stop_card, 0xB0, 0x4C
	KCALL	bios_write_card_sector, 0xB0, 0x4E
	KCALL	bios_read_card_sector, 0xB0, 0x4F
	KCALL	bios_change_clear_pad, 0xB0, 0x5B
	KCALL	bios_sys_enq_int_rp, 0xC0, 0x02
	KCALL	bios_sys_deq_int_rp, 0xC0, 0x03
	KCALL	bios_change_clear_rcnt, 0xC0, 0x0A

# bios_call(vector, number, a0, a1): any kernel call with two arguments
# (vector 0xA0, 0xB0 or 0xC0).
	.section .text.bios_call, "ax", @progbits
	.globl bios_call
	.type bios_call, @function
bios_call:
	move	$t2, $a0
	move	$t1, $a1
	move	$a0, $a2
	jr	$t2
	move	$a1, $a3
	.size bios_call, .-bios_call
