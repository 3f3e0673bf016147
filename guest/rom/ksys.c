/* System calls around the kernel's set-up:
 *   A0h 9Fh SetMem, A0h A0h _boot, A0h A2h/A3h EnqueueCdIntr/DequeueCdIntr,
 *   A0h B4h GetSystemInfo, B0h 58h _card_chan,
 *   C0h 07h InstallExceptionHandlers, C0h 08h SysInitMemory. */
#include "kvars.h"

#define RAM_SIZE_REG KWORD(0x1F801060u)
#define RAM_MEGABYTES KWORD(0x80000060u) /* the RAM size word, as on the console */
#define I_STAT KWORD(0x1F801070u)

extern const uint32_t kernel_vector_stubs[16];
extern void _reset(void);
uint32_t k_sys_enq_int_rp(uint32_t prio, void *r);
uint32_t k_sys_deq_int_rp(uint32_t prio, void *r);

/* SetMem(megabytes): 2 or 8 set the RAM size register's window and the
 * kernel's RAM size word; any other value changes nothing. */
void k_set_mem(uint32_t megabytes) {
    if (megabytes == 2) {
        RAM_SIZE_REG = (RAM_SIZE_REG & ~0x00000F00u) | 0x00000B00u;
    } else if (megabytes == 8) {
        RAM_SIZE_REG = (RAM_SIZE_REG & ~0x00000F00u) | 0x00000800u;
    } else {
        return;
    }
    RAM_MEGABYTES = megabytes;
}

/* _boot: the console starts over from its reset entry. */
void k_boot(void) {
    irq_off();
    _reset();
}

static const char system_version[] = "System ROM Version fennrel open boot ROM";

/* GetSystemInfo(index): 0 the kernel's date (BCD, YYYYMMDDh), 1 its flags
 * (0), 2 the address of its version text, 5 the RAM size in kilobytes; 0
 * for any other index. */
uint32_t k_get_system_info(uint32_t index) {
    switch (index) {
    case 0: return 0x20261217u;
    case 2: return (uint32_t)system_version;
    case 5: return (RAM_MEGABYTES ? RAM_MEGABYTES : 2) << 10;
    default: return 0;
    }
}

/* _card_chan: the chan (00h or 10h) of the last card call. */
uint32_t k_card_chan(void) { return KVARS->card_chan; }

/* InstallExceptionHandlers: the exception vector's stub at 80000080h again
 * (a program may have written its own there), jumping to the kernel's
 * exception entry. */
void k_install_exception_handlers(void) {
    for (int i = 0; i < 4; ++i) KWORD(KERNEL_EXC_VECTOR + 4 * i) = kernel_vector_stubs[i];
    __asm__ volatile("" ::: "memory");
}

/* SysInitMemory(address, size): alloc_kernel_memory hands out that range
 * from now on. A null address or a size under 4 bytes changes nothing. */
void k_sys_init_memory(uint32_t address, uint32_t size) {
    if (!address || size < 4) return;
    address = (address + 3) & ~3u;
    KVARS->kmem_next = address;
    KVARS->kmem_end = address + (size & ~3u);
}

/* EnqueueCdIntr/DequeueCdIntr: the kernel's CD-ROM interrupt record in the
 * SysEnqIntRP chain (priority 0). The kernel's CD calls finish with
 * interrupts held off, so its handler has nothing to take: it leaves the
 * controller's interrupt to whoever drives the drive. */
static uint32_t cd_intr_first(void) { return 0; }

void k_enqueue_cd_intr(void) {
    volatile uint32_t *rec = (volatile uint32_t *)KCD_INTR_REC;
    rec[1] = 0;
    rec[2] = (uint32_t)cd_intr_first;
    rec[3] = 0;
    KVARS->cd_intr_on = 1;
    k_sys_enq_int_rp(0, (void *)KCD_INTR_REC);
}

void k_dequeue_cd_intr(void) {
    KVARS->cd_intr_on = 0;
    k_sys_deq_int_rp(0, (void *)KCD_INTR_REC);
}
