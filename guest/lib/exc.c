/*
 * Routes CPU exceptions to a C function by replacing the kernel's four-word vector stub.
 * exc_set_handler saves the old stub and writes a jump to exc_c_entry, and exc_clear_handler
 * undoes it. The asserts pin the frame offsets that the assembly uses.
 */
#include <stddef.h>

#include "guest.h"

_Static_assert(offsetof(exc_frame, r) == 0, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, hi) == 128, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, epc) == 136, "frame layout is shared with exc.S");
_Static_assert(offsetof(exc_frame, badvaddr) == 148, "frame layout is shared with exc.S");
_Static_assert(sizeof(exc_frame) == 152, "frame layout is shared with exc.S");

extern void exc_c_entry(void);
exc_frame exc_frame_storage;
void (*exc_c_fn)(exc_frame *);

static uint32_t saved_stub[4];
static int stub_saved;

void exc_set_handler(void (*fn)(exc_frame *)) {
    volatile uint32_t *stub = (volatile uint32_t *)KERNEL_EXC_VECTOR;
    /* Saved only once: a second call would otherwise keep our own stub as the kernel's. */
    if (!stub_saved) {
        for (int i = 0; i < 4; ++i) saved_stub[i] = stub[i];
        stub_saved = 1;
    }
    exc_c_fn = fn;
    /* Our own vector stub straight into exc_c_entry, which lies in RAM above
     * the kernel: LUI k0, hi; ADDIU k0, k0, lo; JR k0; NOP. */
    uint32_t entry = (uint32_t)exc_c_entry;
    /* ADDIU sign-extends its half, so the upper half is rounded up: 8001A000h becomes LUI 8002h
       and ADDIU -6000h. */
    stub[0] = 0x3C1A0000u | ((entry + 0x8000u) >> 16);
    stub[1] = 0x275A0000u | (entry & 0xFFFFu);
    stub[2] = 0x03400008u;
    stub[3] = 0;
}

void exc_clear_handler(void) {
    if (!stub_saved) return;
    volatile uint32_t *stub = (volatile uint32_t *)KERNEL_EXC_VECTOR;
    for (int i = 0; i < 4; ++i) stub[i] = saved_stub[i];
    stub_saved = 0;
}

void exc_take_cd_interrupts(void (*fn)(exc_frame *)) {
    exc_set_handler(fn);
    I_STAT = 0;
    I_MASK = 4;
    *(volatile uint8_t *)0x1F801800 = 1;
    *(volatile uint8_t *)0x1F801802 = 0x1F;
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    /* IEc and IM2, set last, once the handler and masks are ready. */
    sr |= 0x401;
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}
