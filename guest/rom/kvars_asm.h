/* Kernel variable addresses for the assembly files (kvars.h). */
#define KVARS_EVENT_SP (0x80000700 + 51 * 4)
#define KVARS_CUSTOM_EXIT (0x80000700 + 18 * 4)
#define KVARS_IRQ_FRAME (0x80000700 + 31 * 4)
/* Registers of interrupted code when there is no current thread (a TCB's
 * layout: r at +8 + 4 * r, EPC +136, HI +140, LO +144, SR +148, CAUSE +152). */
#define KERNEL_IRQ_FRAME 0x80000500
