/* The console kernel's calls through the A0h/B0h/C0h vectors (bios.S), as a
 * game's library makes them. Sizes follow the console: int and long are 32
 * bits. */
#ifndef FENNREL_GUEST_BIOS_H
#define FENNREL_GUEST_BIOS_H
#include <stdint.h>

/* The order test for bios_qsort, bios_lsearch and bios_bsearch, as in C: below zero, zero or above
   zero as the first item sorts before, with or after the second. */
typedef int (*bios_cmp)(const void *, const void *);

/* Files: "cdrom:\\DIR\\NAME.EXT;1", "bu00:NAME", "bu10:NAME". Modes:
 * 1 read, 2 write, 200h create (blocks in the upper half-word). */
int bios_open(const char *name, uint32_t mode);
int bios_lseek(int fd, int offset, int whence);
/* Disc and card files are read in whole sectors, 2048 and 128 bytes: a 3000-byte disc file takes n
   = 4096, and dst needs room for all of it. */
int bios_read(int fd, void *dst, int n);
int bios_write(int fd, const void *src, int n);
int bios_close(int fd);
/* Fifteen words, 60 bytes without padding. bios_load fills it and bios_exec takes it over by
   offset, so no field can be moved or inserted. */
typedef struct bios_exec_info {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
} bios_exec_info;
int bios_load(const char *name, bios_exec_info *info);
int bios_exec(bios_exec_info *info, int argc, char **argv);
/* Needed after code is written to RAM and before it runs, since the CPU's instruction cache does
   not notice stores and could run the old words. */
void bios_flush_cache(void);
int bios_gpu_cw(uint32_t cmd);
uint32_t bios_get_gpu_status(void);
/* When the load succeeds the new program replaces the caller, so code after this call runs only on
   failure. */
void bios_load_exec(const char *name, uint32_t stack, uint32_t stack_size);
void bios_set_conf(uint32_t events, uint32_t threads, uint32_t stack);
void bios_get_conf(uint32_t *events, uint32_t *threads, uint32_t *stack);
/* Forty bytes at fixed offsets: name 0, attr 20, size 24, next 28, head 32, system 36. A name of
   20 characters fills its field and leaves no room for a NUL. */
typedef struct bios_direntry {
    char name[20];
    uint32_t attr, size;
    struct bios_direntry *next;
    uint32_t head;
    char system[4];
} bios_direntry;
uint32_t bios_format(const char *device);
bios_direntry *bios_firstfile(const char *pattern, bios_direntry *out);
/* Takes no pattern: it carries on the search that bios_firstfile began, so that call has to come
   first. */
bios_direntry *bios_nextfile(bios_direntry *out);
uint32_t bios_erase(const char *path);
/* Card start-up has an order: bios_init_card, bios_start_card, then bios_bu_init before files on
   bu00: or bu10: are opened. */
void bios_init_card(uint32_t pad_enable);
uint32_t bios_start_card(void);
uint32_t bios_stop_card(void);
/* Only starts the transfer of one 128-byte frame. src must stay unchanged until a card event
   reports the end; the same holds for dst in the read below. */
uint32_t bios_write_card_sector(uint32_t chan, uint32_t frame, const void *src);
uint32_t bios_read_card_sector(uint32_t chan, uint32_t frame, void *dst);
/* Card events: class F0000011h (HwCARD) and F4000001h (SwCARD); specifier
 * 4 done, 8000h an error, 100h no card (time-out), 2000h a new card. */
uint32_t bios_rename(const char *old_path, const char *new_path);
uint32_t bios_undelete(const char *path);
uint32_t bios_card_info(uint32_t chan);
void bios_bu_init(void);
uint32_t bios_card_info_subfunc(uint32_t chan);
uint32_t bios_card_load(uint32_t chan);
uint32_t bios_card_clear(uint32_t chan);
void bios_set_card_auto_format(uint32_t flag);
void bios_allow_new_card(void);
uint32_t bios_get_card_status(uint32_t slot);
uint32_t bios_wait_card_status(uint32_t slot);
void bios_bufs_cb_0(void);
void bios_bufs_cb_3(void);
/* The drive (events of class F0000003h: 20h complete, 80h data end, 8000h
 * an error, after the asynchronous calls). */
int bios_cd_init(void);
int bios_cd_remove(void);
/* msf points at three BCD bytes, minute, second and frame: 00:02:16 is 00h, 02h, 16h. */
int bios_cd_async_seek_l(const uint8_t *msf);
int bios_cd_async_get_status(uint8_t *dst);
/* Returns before the data has arrived, so dst must stay valid until the completion event and hold
   count sectors of the size that mode selects. */
int bios_cd_async_read_sector(uint32_t count, void *dst, uint32_t mode);
int bios_cd_async_set_mode(uint32_t mode);
int bios_cd_get_lbn(const char *name);
int bios_cd_read_sector(int count, uint32_t sector, void *buffer);
int bios_cd_get_status(void);
void bios_exit(int status) __attribute__((noreturn));
int bios_todigit(int c);
unsigned long bios_strtoul(const char *s, char **end, int base);
long bios_strtol(const char *s, char **end, int base);
int bios_abs(int v);
long bios_labs(long v);
int bios_atoi(const char *s);
long bios_atol(const char *s);
/* The twelve words hold ra in word 0, sp in word 1 and gp in word 11, the slots irqhook_reset
   fills by hand. A saved buffer is good only until the function that called bios_setjmp returns. */
int bios_setjmp(uint32_t buf[12]);
void bios_longjmp(uint32_t buf[12], int value) __attribute__((noreturn));
char *bios_strcat(char *d, const char *s);
char *bios_strncat(char *d, const char *s, int n);
int bios_strcmp(const char *a, const char *b);
int bios_strncmp(const char *a, const char *b, int n);
char *bios_strcpy(char *d, const char *s);
char *bios_strncpy(char *d, const char *s, int n);
int bios_strlen(const char *s);
char *bios_index(const char *s, int c);
char *bios_rindex(const char *s, int c);
char *bios_strchr(const char *s, int c);
char *bios_strrchr(const char *s, int c);
char *bios_strpbrk(const char *s, const char *set);
int bios_strspn(const char *s, const char *set);
int bios_strcspn(const char *s, const char *set);
/* Writes NULs into s and remembers its place between calls; later calls pass a null s to go on, so
   two strings cannot be split in turns. */
char *bios_strtok(char *s, const char *set);
char *bios_strstr(const char *s, const char *w);
int bios_toupper(int c);
int bios_tolower(int c);
/* Source first, the reverse of bios_memcpy and bios_memmove. */
void bios_bcopy(const void *src, void *dst, int n);
void bios_bzero(void *dst, int n);
int bios_bcmp(const void *a, const void *b, int n);
void *bios_memcpy(void *d, const void *s, int n);
void *bios_memset(void *d, int c, int n);
void *bios_memmove(void *d, const void *s, int n);
int bios_memcmp(const void *a, const void *b, int n);
void *bios_memchr(const void *s, int c, int n);
int bios_rand(void);
void bios_srand(uint32_t seed);
void bios_qsort(void *base, int n, int size, bios_cmp cmp);
void *bios_malloc(uint32_t n);
void bios_free(void *p);
void *bios_lsearch(const void *key, void *base, int *n, int size, bios_cmp cmp);
/* The array must already be sorted by the same cmp. n is a plain count here, but a pointer to the
   count in bios_lsearch. */
void *bios_bsearch(const void *key, const void *base, int n, int size, bios_cmp cmp);
void *bios_calloc(uint32_t count, uint32_t size);
void *bios_realloc(void *p, uint32_t n);
/* Gives the allocator its memory, so it must run before the first bios_malloc, bios_calloc or
   bios_realloc. */
void bios_init_heap(void *addr, uint32_t size);
int bios_printf(const char *fmt, ...);
void *bios_alloc_kernel_memory(uint32_t n);
uint32_t bios_init_timer(uint32_t t, uint32_t reload, uint32_t flags);
uint32_t bios_get_timer(uint32_t t);
uint32_t bios_enable_timer_irq(uint32_t t);
uint32_t bios_disable_timer_irq(uint32_t t);
uint32_t bios_restart_timer(uint32_t t);
/* The kernel goes on writing pad data into both buffers after bios_start_pad, so they must outlive
   this call. */
uint32_t bios_init_pad(void *buf1, uint32_t len1, void *buf2, uint32_t len2);
uint32_t bios_start_pad(void);
void bios_stop_pad(void);
void bios_change_clear_pad(uint32_t flag);
uint32_t bios_deliver_event(uint32_t ev_class, uint32_t specifier);
/* The handler is an address passed as a number, used with mode 1000h; mode 2000h only marks the
   event for bios_test_event. The result is the handle the calls below take, or -1 when none is
   free. */
uint32_t bios_open_event(uint32_t ev_class, uint32_t specifier, uint32_t mode, uint32_t handler);
uint32_t bios_close_event(uint32_t event);
uint32_t bios_wait_event(uint32_t event);
/* Gives 1 once per occurrence and clears the mark, so two pollers of one event would take results
   from each other. */
uint32_t bios_test_event(uint32_t event);
uint32_t bios_enable_event(uint32_t event);
uint32_t bios_disable_event(uint32_t event);
uint32_t bios_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
uint32_t bios_close_thread(uint32_t thread);
uint32_t bios_change_thread(uint32_t thread);
/* Resumes the interrupted thread from the registers the kernel saved, so locals and stack of the
   calling handler are dropped. dispatch in irqhook.c ends this way. */
void bios_return_from_exception(void) __attribute__((noreturn));
void bios_set_default_exit(void);
/* buf has the bios_setjmp layout and is used at later exceptions, so it and the stack it names
   must stay in place; irqhook.c keeps both static. */
void bios_set_custom_exit(uint32_t *buf);
void bios_undeliver_event(uint32_t ev_class, uint32_t specifier);
/* The kernel links the record itself into its chain, so it must stay in memory until
   bios_sys_deq_int_rp removes it with the same priority. */
uint32_t bios_sys_enq_int_rp(int priority, uint32_t *record);
uint32_t bios_sys_deq_int_rp(int priority, uint32_t *record);
/* Counter 3 stands for the vertical blank. With flag 0 the kernel leaves it pending, which
   irqhook_reset needs for its own dispatcher to see it. */
uint32_t bios_change_clear_rcnt(int counter, int flag);
/* The TTY (descriptors 0 and 1), devices and system calls. */
int bios_ioctl(int fd, uint32_t cmd, uint32_t arg);
int bios_isatty(int fd);
int bios_getc(int fd);
int bios_putc(int c, int fd);
int bios_getchar(void);
char *bios_gets(char *buf);
void bios_add_nullcon_driver(void);
void bios_set_mem(uint32_t megabytes);
void bios_enqueue_cd_intr(void);
void bios_dequeue_cd_intr(void);
uint32_t bios_get_system_info(uint32_t index);
int bios_cd(const char *path);
int bios_add_drv(const void *dcb);
int bios_del_drv(const char *name);
void bios_list_drv(void);
uint32_t bios_get_errno(void);
/* The error of one descriptor, where bios_get_errno gives the latest one overall. */
int bios_get_error(int fd);
uint32_t bios_card_chan(void);
void bios_install_exception_handlers(void);
void bios_sys_init_memory(void *address, uint32_t size);
/* Any call with up to two arguments: vector 0xA0, 0xB0 or 0xC0. */
uint32_t bios_call(uint32_t vector, uint32_t number, uint32_t a0, uint32_t a1);

#endif
