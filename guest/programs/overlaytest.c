/* Overlay test: copies a function into RAM at run time (through the host's
 * CD-ROM DMA path when a runner answers host_load, else by a CPU copy) and
 * calls it in a loop, one host_frame between calls (each call runs over
 * 100,000 instructions: enough interpreter load for one autocapture sample). Prints the mixed result.
 * Without a runner: "overlay test", "result <hex>", returns 0. */
#include "guest.h"

extern char ov_code_start[], ov_code_end[];
int host_load(void *dst, const void *src, uint32_t len);
int host_frame(int i);

typedef int (*mix_fn)(int n, int seed);

#define OVERLAY_ADDR 0x80100000u
#define CALLS 8

int main(void) {
    tty_puts("overlay test\n");
    const uint32_t len = (uint32_t)(ov_code_end - ov_code_start);
    void *dst = (void *)OVERLAY_ADDR;
    if (!host_load(dst, ov_code_start, len)) memcpy(dst, ov_code_start, len);
    mix_fn mix = (mix_fn)dst;
    uint32_t acc = 0;
    for (int i = 0; i < CALLS; ++i) {
        acc ^= (uint32_t)mix(17000, (int)(acc + (uint32_t)i));
        host_frame(i);
    }
    tty_puts("result ");
    tty_puthex(acc);
    tty_putc('\n');
    return 0;
}
