/* The small library every guest program links with: TTY output through the
 * kernel's putchar, PASS/FAIL reporting, exit, and the memory and string
 * routines the compiler may call. */
#ifndef FENNREL_GUEST_H
#define FENNREL_GUEST_H

#include <stddef.h>
#include <stdint.h>

#include "kernel.h"

/* Hardware registers. */
#define IO(addr) (*(volatile uint32_t *)(addr))
#define I_STAT IO(0x1F801070)
#define I_MASK IO(0x1F801074)
#define MADR(n) IO(0x1F801080 + 16 * (n))     /* DMA channel n */
#define BCR(n) IO(0x1F801084 + 16 * (n))
#define CHCR(n) IO(0x1F801088 + 16 * (n))
#define DPCR IO(0x1F8010F0)
#define DICR IO(0x1F8010F4)
#define T_COUNT(n) IO(0x1F801100 + 16 * (n))  /* timer n */
#define T_MODE(n) IO(0x1F801104 + 16 * (n))
#define T_TARGET(n) IO(0x1F801108 + 16 * (n))
#define GP0 IO(0x1F801810)     /* GPU: command port (write) */
#define GPUREAD IO(0x1F801810) /* GPU: data read port (read) */
#define GP1 IO(0x1F801814)     /* GPU: control port (write) */
#define GPUSTAT IO(0x1F801814) /* GPU: status (read) */
#define IO16(addr) (*(volatile uint16_t *)(addr))
#define SPU_VOICE(v, reg) IO16(0x1F801C00 + 16 * (v) + (reg)) /* reg: SPU_V_... */
#define SPU_V_VOL_L 0x0
#define SPU_V_VOL_R 0x2
#define SPU_V_PITCH 0x4
#define SPU_V_START 0x6
#define SPU_V_ADSR_LO 0x8
#define SPU_V_ADSR_HI 0xA
#define SPU_V_ENV 0xC
#define SPU_V_REPEAT 0xE
#define SPU_MAIN_VOL_L IO16(0x1F801D80)
#define SPU_MAIN_VOL_R IO16(0x1F801D82)
#define SPU_CUR_MAIN_VOL_L IO16(0x1F801DB8) /* the level a sweep has reached */
#define SPU_KON_LO IO16(0x1F801D88)
#define SPU_KON_HI IO16(0x1F801D8A)
#define SPU_KOFF_LO IO16(0x1F801D8C)
#define SPU_KOFF_HI IO16(0x1F801D8E)
#define SPU_PMON_LO IO16(0x1F801D90)
#define SPU_NON_LO IO16(0x1F801D94)
#define SPU_EON_LO IO16(0x1F801D98)
#define SPU_ENDX_LO IO16(0x1F801D9C)
#define SPU_ENDX_HI IO16(0x1F801D9E)
#define SPU_REVERB_BASE IO16(0x1F801DA2)
#define SPU_IRQ_ADDR IO16(0x1F801DA4)
#define SPU_TRANSFER_ADDR IO16(0x1F801DA6)
#define SPU_FIFO IO16(0x1F801DA8)
#define SPU_CNT IO16(0x1F801DAA)
#define SPU_TRANSFER_CTRL IO16(0x1F801DAC)
#define SPU_STAT IO16(0x1F801DAE)

/* Sound (lib/spu.c). spu_setup: SPU on with the given SPUCNT bits (at least
 * enable), voices keyed off, main volume at half, sound RAM addresses in
 * bytes. Transfers switch SPUCNT's transfer mode as a game does and wait
 * until SPUSTAT follows. wait_vblanks polls I_STAT bit 0 (interrupts off). */
void spu_setup(uint16_t cnt);
void spu_set_cnt(uint16_t cnt);
/* Voice v's sample start (a byte address), pitch, volumes and ADSR. */
void spu_voice(int v, uint32_t start, uint16_t pitch, uint16_t vol_l, uint16_t vol_r, uint16_t adsr_lo,
               uint16_t adsr_hi);
void spu_write_fifo(uint32_t spu_address, const void *data, uint32_t bytes);
void spu_write_dma(uint32_t spu_address, const void *data, uint32_t bytes); /* bytes: multiple of 16 */
void spu_read_dma(uint32_t spu_address, void *data, uint32_t bytes);        /* bytes: multiple of 16 */
void wait_vblanks(int n);

/* TTY output (A0h:3Ch per character). */
void tty_putc(int c);
void tty_puts(const char *text);        /* no line end added */
void tty_puthex(uint32_t value);        /* 8 upper-case hex digits */
void tty_putdec(int32_t value);         /* signed decimal */
void tty_putudec(uint32_t value);       /* unsigned decimal */

/* Test reporting. Each call prints one line:
 *   "PASS <name>"  or  "FAIL <name>"
 *   check_eq: "FAIL <name> got=XXXXXXXX want=XXXXXXXX"
 * and returns whether it passed. check_done() prints
 * "DONE passed=<n> failed=<m>" and returns the number of failures, so that
 * "return check_done();" makes it the exit status. */
int check(const char *name, int cond);
int check_eq(const char *name, uint32_t got, uint32_t want);
int check_done(void);
unsigned check_failures(void);

/* Ends the program with a status: returns to the loader (address 0 when
 * started by the boot ROM) with the status in v0. Returning from main does
 * the same. */
void exit(int status) __attribute__((noreturn));

/* The RA and SP the program was started with: {0, 0x801FFFF0} under the
 * boot ROM with a header that names no stack. */
extern uint32_t crt0_loader_regs[2];

/* Exceptions handled in C. After exc_set_handler(fn), every exception calls
 * fn(frame) on a stack of its own, frame holding the interrupted registers
 * (r[0], r[26] and r[27] are not saved), HI, LO, EPC, CAUSE, SR and BadVaddr.
 * When fn returns, the registers, HI, LO and SR are loaded from the frame and
 * execution resumes at frame->epc (add 4 to step over the faulting
 * instruction). Not reentrant: fn must not cause exceptions itself.
 * exc_set_handler writes its own vector stub at 0x80000080 (a LUI/ADDIU/JR
 * into this program), so that BREAK reaches fn too: the runtime hands BREAK
 * only to a stub that jumps into RAM above the kernel. exc_clear_handler()
 * puts the kernel's stub back. */
typedef struct exc_frame {
    uint32_t r[32];
    uint32_t hi, lo;
    uint32_t epc, cause, sr, badvaddr;
} exc_frame;
void exc_set_handler(void (*fn)(exc_frame *frame));
void exc_clear_handler(void);
/* The CD-ROM controller's interrupts taken by fn, as a game takes them: fn
 * set as the handler, I_STAT cleared, only line 2 in I_MASK, every
 * controller interrupt enabled, and interrupts on in SR. */
void exc_take_cd_interrupts(void (*fn)(exc_frame *frame));

/* A raw handler (see kernel.h) that counts vertical blanks: with line 0
 * pending it acknowledges line 0 and adds one to vblank_fields; any other
 * exception adds one to vblank_other. Returns to EPC; touches only k0, k1. */
void vblank_count_handler(void);
extern volatile uint32_t vblank_fields;
extern volatile uint32_t vblank_other;

/* CRC-32 of n bytes, as zlib's crc32(0, data, n). */
uint32_t crc32_buf(const void *data, uint32_t n);

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);

/* Display set-up most programs start with: GPU reset, `mode` (GP1 08h
 * word, e.g. 0x08000001 for 320 x 240 NTSC 15-bit), the usual NTSC ranges,
 * the display area at (0, 0) and the display on. */
void display_setup(uint32_t mode);

#endif
