/* The kernel's variables. The ROM has no data or BSS: everything it keeps
 * between calls lives at fixed words of kernel RAM, cleared at reset. */
#ifndef FENNREL_ROM_KVARS_H
#define FENNREL_ROM_KVARS_H
#include <stddef.h>
#include <stdint.h>

#include "kernel.h"

struct kvars {
    uint32_t rand_seed;     /* rand/srand */
    char *strtok_next;      /* strtok's place in its string */
    uint32_t heap_first;    /* InitHeap: first block header (0: no heap) */
    uint32_t heap_end;      /* end of the heap (exclusive) */
    uint32_t kmem_next;     /* alloc_kernel_memory: next free byte */
    uint32_t kmem_end;
    uint32_t default_exit[12]; /* SetDefaultExitFromException's jmp_buf */
    uint32_t custom_exit;   /* SetCustomExitFromException's jmp_buf (0: none) */
    uint32_t irq_chain[4];  /* SysEnqIntRP: the first handler record per priority */
    uint32_t clear_pad;     /* ChangeClearPad: 1 = the VBlank handler acknowledges */
    uint32_t clear_rcnt[4]; /* ChangeClearRCnt per counter */
    uint32_t conf_tcb, conf_event, conf_stack; /* SetConf/GetConf */
    uint32_t irq_frame;     /* where the interrupted registers were saved */
    uint32_t pad_buf[2];    /* InitPad: the two receive buffers */
    uint32_t pad_len[2];    /*          and their sizes */
    uint32_t pad_on;        /* StartPad: refreshed at each vertical blank */
    uint32_t unused_b0;     /* (the call tables are in RAM from the start) */
    uint32_t unused_c0;
    uint32_t card_status[2]; /* get_card_status per port: 01h ready, 11h no card, 21h an error */
    uint32_t card_auto_format; /* set_card_auto_format: _card_load formats a card without "MC" */
    uint32_t cd_seek_lba;   /* CdAsyncSeekL's target, where CdAsyncReadSector starts */
    uint32_t find_device;   /* what nextfile goes on with: 1 a card, 2 the disc */
    uint32_t error;         /* _get_errno: the last file call's error (0: none) */
    uint32_t card_chan;     /* _card_chan: the channel of the last card call */
    uint32_t tty_nonblock;  /* ioctl FIOCNBLOCK on the TTY */
    uint32_t cd_intr_on;    /* EnqueueCdIntr: the kernel's CD record is in the chain */
    uint32_t drv_removed;   /* DelDrv: built-in devices taken out (bit n = device n) */
    uint32_t misc[2];
    uint32_t event_sp;      /* SP of the event handler call in progress (0: none) */
    uint32_t reserved[64 - 52];
};

/* Between the C0h and the B0h call tables. */
#define KVARS ((struct kvars *)0x80000700u)

/* More kernel state in the page after the B0h table. */
#define KUNBUILT_BITS 0x80000B00u  /* unbuilt calls reported: A0h, B0h, C0h numbers (0x140 bits) */
#define KUNBUILT_FAR 0x80000B28u   /* numbers past a table's end already reported (8 words) */
#define KCD_INTR_REC 0x80000B48u   /* EnqueueCdIntr's handler record (4 words) */
#define KCD_CWD 0x80000B58u        /* cd: the disc's current directory (64 bytes) */
#define KDRV_TABLE 0x80000BA0u     /* AddDrv: the added devices' records (10 words) */
#define KDRV_MAX 10
#define KFD_ERROR 0x80000BC8u      /* _get_error: each file descriptor's last error (16 bytes) */
#include "kvars_asm.h"

/* The kernel's table words in low RAM, as on the console. */
#define KWORD(a) (*(volatile uint32_t *)(a))
#define KW_PCB 0x80000108u  /* process control block: its first word is the current TCB */
#define KW_TCB_BASE 0x80000110u
#define KW_TCB_SIZE 0x80000114u
#define KW_EVCB_BASE 0x80000120u
#define KW_EVCB_SIZE 0x80000124u

_Static_assert(sizeof(struct kvars) <= 0x100, "kernel variables overrun their page");
_Static_assert(0x700 + sizeof(struct kvars) <= KERNEL_B0_TABLE - 0x80000000, "kernel variables reach the B0h table");

_Static_assert(offsetof(struct kvars, event_sp) == 51 * 4, "event_sp moved");
_Static_assert(offsetof(struct kvars, custom_exit) == 18 * 4, "custom_exit moved");
_Static_assert(offsetof(struct kvars, irq_frame) == 31 * 4, "irq_frame moved");

void kputc(int c);
void kputs(const char *s);
void kernel_end_run(int status) __attribute__((noreturn));

/* Interrupts off around work that must not be interrupted (a card frame, a
 * CD command polled in I_STAT, a file's control block): the status
 * register as it was, for irq_restore. */
static __attribute__((unused)) uint32_t irq_off(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr & ~1u));
    return sr;
}

static __attribute__((unused)) void irq_restore(uint32_t sr) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr)); }

#endif
