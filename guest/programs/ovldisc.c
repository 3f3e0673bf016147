/* The overlay disc's program (PSX.EXE of ovldisc.cue): reads OVERLAY.BIN
 * through cdrom: into RAM at 0x80100000 (the kernel moves it with DMA
 * channel 3, as a game loads an overlay), then calls the function there
 * once a frame for CALLS frames and prints the mixed result. Then it waits,
 * a frame at a time without calling the overlay, until START is held on
 * the pad in port 1, and ends ("DONE passed=..."). Its output is the same
 * whether the overlay ran interpreted or natively. */
#include "bios.h"
#include "guest.h"

#define OVERLAY_ADDR 0x80100000u
#define CALLS 200

typedef int (*mix_fn)(int n, int seed);

static uint8_t pad1[34], pad2[34];

static int start_held(void) {
    const uint32_t buttons = pad1[2] | (uint32_t)pad1[3] << 8; /* active low */
    return pad1[0] == 0 && !(buttons & 0x0008u);
}

int main(void) {
    tty_puts("overlay disc\n");
    int fd = bios_open("cdrom:\\OVERLAY.BIN;1", 1);
    check("open cdrom:\\OVERLAY.BIN;1", fd >= 0);
    check_eq("read the overlay", bios_read(fd, (void *)OVERLAY_ADDR, 2048), 2048);
    bios_close(fd);
    bios_flush_cache();
    if (check_failures()) return check_done();

    enter_critical_section();
    uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    exit_critical_section();

    const mix_fn mix = (mix_fn)OVERLAY_ADDR;
    uint32_t acc = 0;
    for (int i = 0; i < CALLS; ++i) {
        acc ^= (uint32_t)mix(17000, (int)(acc + (uint32_t)i));
        bios_wait_event(vb);
    }
    tty_puts("result ");
    tty_puthex(acc);
    tty_putc('\n');
    tty_puts("waiting for START\n");
    while (!start_held()) bios_wait_event(vb);
    bios_stop_pad();
    return check_done();
}
