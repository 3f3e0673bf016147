/* Kernel variable addresses for the assembly files (kvars.h). */
#define KVARS_EVENT_SP (0x80000700 + 51 * 4)
#define KVARS_CUSTOM_EXIT (0x80000700 + 18 * 4)
#define KVARS_IRQ_FRAME (0x80000700 + 31 * 4)
/* Registers of interrupted code when there is no current thread (a TCB's
 * layout: r at +8 + 4 * r, EPC +136, HI +140, LO +144, SR +148, CAUSE +152). */
#define KERNEL_IRQ_FRAME 0x80000500
/* The pads' exchange (kpad.c's struct pad_xchg at 0x80000A00), as offsets
 * from 0x80000000: the words the interrupt's fast path (reset.S) keeps. */
#define PADX_ACTIVE 0xA00
#define PADX_INDEX 0xA04
#define PADX_LAST 0xA08
#define PADX_GOT 0xA0C
#define PADX_SAVE 0xA38
#define PADX_REPLY 0xA44
/* Status polls for a byte's acknowledge after its reply came: the
 * acknowledge follows the reply by about 170 cycles, a poll takes some ten. */
#define PADX_ACK_POLLS 64
