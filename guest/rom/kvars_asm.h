/* Kernel variable addresses for the assembly files (kvars.h). */
#define KVARS_EVENT_SP (0x80000400 + 51 * 4)
