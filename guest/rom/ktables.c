/* The kernel's call tables: A0h, B0h and C0h, indexed by the function
 * number the caller puts in t1. An empty entry prints the unbuilt-call line
 * and returns 0 (reset.S). The tables below are in ROM; the boot copies them
 * to the words of low RAM where the console's kernel keeps its tables
 * (A0h at 200h, C0h at 674h, B0h at 874h), and every call goes through
 * those words, so an entry a program writes there is called, as libraries
 * that hook a kernel call expect. GetB0Table/GetC0Table (B0h 57h/56h) hand
 * out the B0h and C0h tables' addresses. */
#include <stdint.h>

#include "kernel.h"
#include "kvars_asm.h"

/* Stands for a handler of whatever signature: the tables hold bare addresses, and this type is not
   how the handler is meant to be called. Give an entry its real prototype where it is defined, not
   here. */
typedef void (*kfn)(void);
/* Declared ahead of their definitions because k_install_call_tables uses them first. The count
   macros fix the lengths, so a table and the copy of it to RAM are always the same size. */
extern const kfn kernel_a0_table[KERNEL_A0_COUNT];
extern const kfn kernel_b0_table[KERNEL_B0_COUNT];
extern const kfn kernel_c0_table[KERNEL_C0_COUNT];

/* With the table at 200h there is room for (500h - 200h) / 4 = C0h entries. One more would share
   its word with KERNEL_IRQ_FRAME, where registers are saved when there is no current thread, and
   an interrupt could then replace a call's address with a register value. */
_Static_assert(KERNEL_A0_TABLE + 4 * KERNEL_A0_COUNT <= 0x80000500u, "A0h table reaches the interrupt frame");
/* From 674h to 700h there are 8Ch bytes, so 23h entries at most. The word after them is rand_seed,
   the first field of struct kvars, and srand would write over a table entry placed there. */
_Static_assert(KERNEL_C0_TABLE + 4 * KERNEL_C0_COUNT <= 0x80000700u, "C0h table reaches the kernel variables");
/* From 874h to A00h there are 18Ch bytes, so 63h entries at most. The word at A00h is PADX_ACTIVE,
   which the interrupt's fast path keeps. */
_Static_assert(KERNEL_B0_TABLE + 4 * KERNEL_B0_COUNT <= 0x80000A00u, "B0h table reaches the pad state");

/* Copies one table word by word, empty entries included, so a number without a handler holds 0 in
   RAM whatever was there before. The address must be a multiple of 4, since a MIPS word store to
   any other address faults; 200h, 674h and 874h all are. */
static void put_table(uint32_t at, const kfn *rom, uint32_t count) {
    /* The volatile store makes the compiler write each word as it stands, rather than drop the
       stores or turn the loop into a memcpy call. */
    for (uint32_t i = 0; i < count; ++i) ((volatile uint32_t *)at)[i] = (uint32_t)rom[i];
}

/* The boot: the three tables into their RAM words. */
void k_install_call_tables(void) {
    /* Has to run before the first call through a table, and after anything that clears this RAM.
       The three areas do not overlap, so their order is free. Running it again puts the ROM's
       entries back and loses the hooks a program has written. */
    put_table(KERNEL_A0_TABLE, kernel_a0_table, KERNEL_A0_COUNT);
    /* Entry n lands at 874h + 4 * n: putchar, B0h 3Dh, is the word at 80000968h. */
    put_table(KERNEL_B0_TABLE, kernel_b0_table, KERNEL_B0_COUNT);
    put_table(KERNEL_C0_TABLE, kernel_c0_table, KERNEL_C0_COUNT);
}

/* Gives the RAM copy and not kernel_b0_table, which is in ROM: a program writes its hook through
   this pointer, and the next call of that number finds it. */
uint32_t k_get_b0_table(void) { return KERNEL_B0_TABLE; }
uint32_t k_get_c0_table(void) { return KERNEL_C0_TABLE; }

/* Declares each handler as void(void) just to take its address. These declarations clash with the
   real prototypes, such as kernel_end_run(int) in kvars.h, so that header cannot be included here.
   A handler defined in another file needs an F() line before a table can name it. */
#define F(name) extern void name(void)
F(kernel_putchar_impl); F(kernel_puts_impl); F(kernel_end_run); F(k_setjmp); F(k_longjmp);
F(k_memcpy); F(k_memmove); F(k_memset); F(k_memcmp); F(k_memchr); F(k_bzero); F(k_bcopy); F(k_bcmp);
F(k_strlen); F(k_strcmp); F(k_strncmp); F(k_strcpy); F(k_strncpy); F(k_strcat); F(k_strncat);
F(k_strchr); F(k_strrchr); F(k_strpbrk); F(k_strspn); F(k_strcspn); F(k_strtok); F(k_strstr);
F(k_toupper); F(k_tolower); F(k_todigit); F(k_strtoul); F(k_strtol); F(k_atoi); F(k_atol); F(k_atob);
F(k_abs); F(k_rand); F(k_srand); F(k_qsort); F(k_bsearch); F(k_lsearch);
F(k_init_heap); F(k_malloc); F(k_free); F(k_calloc); F(k_realloc);
F(k_alloc_kernel_memory); F(k_free_kernel_memory); F(k_printf);
F(k_deliver_event); F(k_open_event); F(k_close_event); F(k_wait_event); F(k_test_event); F(k_enable_event);
F(k_sys_enq_int_rp); F(k_sys_deq_int_rp); F(k_change_clear_pad); F(k_change_clear_rcnt); F(k_init_timer);
F(k_get_timer); F(k_enable_timer_irq); F(k_disable_timer_irq); F(k_restart_timer); F(kernel_return_from_exception);
F(k_set_default_exit); F(k_set_custom_exit); F(k_init_pad); F(k_start_pad); F(k_stop_pad);
F(k_open); F(k_lseek); F(k_read); F(k_write); F(k_close); F(k_load); F(k_exec); F(k_load_exec); F(k_set_conf);
F(k_get_conf); F(k_flush_cache); F(k_get_gpu_status); F(k_send_gp1); F(k_gpu_cw); F(k_gpu_cwp); F(k_gpu_dw);
F(k_gpu_send_dma); F(k_gpu_linked_list); F(k_gpu_abort_dma); F(k_gpu_sync);
F(k_init_card); F(k_start_card); F(k_stop_card); F(k_read_card_sector); F(k_write_card_sector); F(k_erase);
F(k_format); F(k_firstfile); F(k_nextfile);
F(k_disable_event); F(k_open_thread); F(k_close_thread); F(k_change_thread); F(k_undeliver_event);
F(k_rename); F(k_undelete); F(k_card_info); F(k_card_load); F(k_card_clear); F(k_allow_new_card);
F(k_set_card_auto_format); F(k_get_card_status); F(k_bufs_cb_0); F(k_bufs_cb_1); F(k_bufs_cb_2); F(k_bufs_cb_3);
F(k_bufs_cb_4); F(k_cd_init); F(k_cd_remove); F(k_cd_async_seek_l); F(k_cd_async_get_status);
F(k_cd_async_read_sector); F(k_bu_init); F(k_cd_async_set_mode); F(k_cd_get_lbn); F(k_cd_read_sector); F(k_cd_get_status);
F(k_ioctl); F(k_isatty); F(k_getc); F(k_putc); F(k_getchar); F(k_gets); F(k_add_nullcon_driver); F(k_set_mem);
F(k_boot); F(k_enqueue_cd_intr); F(k_dequeue_cd_intr); F(k_get_system_info); F(k_cd); F(k_add_drv); F(k_del_drv);
F(k_list_drv); F(k_get_errno); F(k_get_error); F(k_card_chan); F(k_install_exception_handlers);
F(k_sys_init_memory);
#undef F

/* Designated initializers place each handler by number, so the order of the lines does not matter
   and the gaps are null. If a number is listed twice the later line wins, so search the whole
   table before adding one. The highest number here is B4h, so KERNEL_A0_COUNT must be at least
   B5h. */
const kfn kernel_a0_table[KERNEL_A0_COUNT] = {
    [0x00] = k_open,
    [0x01] = k_lseek,
    [0x02] = k_read,
    [0x03] = k_write,
    [0x04] = k_close,
    [0x06] = kernel_end_run,
    [0x0A] = k_todigit,
    [0x0C] = k_strtoul,
    [0x0D] = k_strtol,
    [0x0E] = k_abs,
    [0x0F] = k_abs, /* labs: long is int here */
    [0x10] = k_atoi,
    [0x11] = k_atol,
    [0x12] = k_atob,
    [0x13] = k_setjmp,
    [0x14] = k_longjmp,
    [0x15] = k_strcat,
    [0x16] = k_strncat,
    [0x17] = k_strcmp,
    [0x18] = k_strncmp,
    [0x19] = k_strcpy,
    [0x1A] = k_strncpy,
    [0x1B] = k_strlen,
    [0x1C] = k_strchr, /* index */
    [0x1D] = k_strrchr, /* rindex */
    [0x1E] = k_strchr,
    [0x1F] = k_strrchr,
    [0x20] = k_strpbrk,
    [0x21] = k_strspn,
    [0x22] = k_strcspn,
    [0x23] = k_strtok,
    [0x24] = k_strstr,
    [0x25] = k_toupper,
    [0x26] = k_tolower,
    [0x27] = k_bcopy,
    [0x28] = k_bzero,
    [0x29] = k_bcmp,
    [0x2A] = k_memcpy,
    [0x2B] = k_memset,
    [0x2C] = k_memmove,
    [0x2D] = k_memcmp,
    [0x2E] = k_memchr,
    [0x2F] = k_rand,
    [0x30] = k_srand,
    [0x31] = k_qsort,
    [0x33] = k_malloc,
    [0x34] = k_free,
    [0x35] = k_lsearch,
    [0x36] = k_bsearch,
    [0x37] = k_calloc,
    [0x38] = k_realloc,
    [0x39] = k_init_heap,
    [0x3A] = kernel_end_run, /* _exit */
    [0x3C] = kernel_putchar_impl,
    [0x3E] = kernel_puts_impl,
    [0x3F] = k_printf,
    [0x42] = k_load,
    [0x43] = k_exec,
    [0x44] = k_flush_cache,
    [0x46] = k_gpu_dw,
    [0x47] = k_gpu_send_dma,
    [0x48] = k_send_gp1,
    [0x49] = k_gpu_cw,
    [0x4A] = k_gpu_cwp,
    [0x4B] = k_gpu_linked_list,
    [0x4C] = k_gpu_abort_dma,
    [0x4D] = k_get_gpu_status,
    [0x4E] = k_gpu_sync,
    [0x51] = k_load_exec,
    [0x54] = k_cd_init,
    [0x55] = k_bu_init,
    [0x56] = k_cd_remove,
    [0x70] = k_bu_init,
    [0x71] = k_cd_init, /* _96_init */
    [0x72] = k_cd_remove, /* _96_remove */
    [0x78] = k_cd_async_seek_l,
    [0x7C] = k_cd_async_get_status,
    [0x7E] = k_cd_async_read_sector,
    [0x81] = k_cd_async_set_mode,
    [0x9C] = k_set_conf,
    [0x9D] = k_get_conf,
    [0xA4] = k_cd_get_lbn,
    [0xA5] = k_cd_read_sector,
    [0xA6] = k_cd_get_status,
    [0xA7] = k_bufs_cb_0,
    [0xA8] = k_bufs_cb_1,
    [0xA9] = k_bufs_cb_2,
    [0xAA] = k_bufs_cb_3,
    [0xAB] = k_card_info,
    [0xAC] = k_card_load,
    [0xAD] = k_set_card_auto_format,
    [0xAE] = k_bufs_cb_4,
    [0xAF] = k_card_clear, /* card_write_test */
    [0x05] = k_ioctl,
    [0x07] = k_isatty,
    [0x08] = k_getc,
    [0x09] = k_putc,
    [0x3B] = k_getchar,
    [0x3D] = k_gets,
    [0x99] = k_add_nullcon_driver,
    [0x9F] = k_set_mem,
    [0xA0] = k_boot,
    [0xA2] = k_enqueue_cd_intr,
    [0xA3] = k_dequeue_cd_intr,
    [0xB4] = k_get_system_info,
};

/* Some handlers are also in the A0h table: k_open is A0h 00h and B0h 32h. Each has its own word in
   RAM, so a hook on one number leaves the other as it was. The two casts are needed because those
   functions are defined above with their real return type. */
const kfn kernel_b0_table[KERNEL_B0_COUNT] = {
    [0x00] = k_alloc_kernel_memory,
    [0x01] = k_free_kernel_memory,
    [0x02] = k_init_timer,
    [0x03] = k_get_timer,
    [0x04] = k_enable_timer_irq,
    [0x05] = k_disable_timer_irq,
    [0x06] = k_restart_timer,
    [0x07] = k_deliver_event,
    [0x08] = k_open_event,
    [0x09] = k_close_event,
    [0x0A] = k_wait_event,
    [0x0B] = k_test_event,
    [0x0C] = k_enable_event,
    [0x0D] = k_disable_event,
    [0x0E] = k_open_thread,
    [0x0F] = k_close_thread,
    [0x10] = k_change_thread,
    [0x12] = k_init_pad,
    [0x13] = k_start_pad,
    [0x14] = k_stop_pad,
    [0x17] = kernel_return_from_exception,
    [0x18] = k_set_default_exit,
    [0x19] = k_set_custom_exit,
    [0x20] = k_undeliver_event,
    [0x32] = k_open,
    [0x33] = k_lseek,
    [0x34] = k_read,
    [0x35] = k_write,
    [0x36] = k_close,
    [0x38] = kernel_end_run, /* exit */
    [0x41] = k_format,
    [0x42] = k_firstfile,
    [0x43] = k_nextfile,
    [0x44] = k_rename,
    [0x45] = k_erase,
    [0x46] = k_undelete,
    [0x4A] = k_init_card,
    [0x4B] = k_start_card,
    [0x4C] = k_stop_card,
    [0x4D] = k_card_info, /* _card_info_subfunc */
    [0x4E] = k_write_card_sector,
    [0x4F] = k_read_card_sector,
    [0x50] = k_allow_new_card,
    [0x3D] = kernel_putchar_impl,
    [0x3F] = kernel_puts_impl,
    [0x56] = (kfn)k_get_c0_table,
    [0x57] = (kfn)k_get_b0_table,
    [0x5B] = k_change_clear_pad,
    [0x5C] = k_get_card_status,
    [0x5D] = k_get_card_status, /* wait_card_status: never busy */
    [0x3C] = k_getchar,
    [0x3E] = k_gets,
    [0x40] = k_cd,
    [0x47] = k_add_drv,
    [0x48] = k_del_drv,
    [0x49] = k_list_drv,
    [0x54] = k_get_errno,
    [0x55] = k_get_error,
    [0x58] = k_card_chan,
};

/* Sparse: entry 0Ah is the highest, at 674h + 28h = 69Ch, and the numbers between the listed ones
   are null. */
const kfn kernel_c0_table[KERNEL_C0_COUNT] = {
    [0x02] = k_sys_enq_int_rp,
    [0x03] = k_sys_deq_int_rp,
    [0x0A] = k_change_clear_rcnt,
    [0x07] = k_install_exception_handlers,
    [0x08] = k_sys_init_memory,
};
