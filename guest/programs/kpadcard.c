/* Memory-card frames through the kernel's low-level calls while the pads
 * are refreshed at each vertical blank, with interrupts on: each transfer
 * takes about a third of a field, so vertical blanks fall inside them; no
 * frame may be lost to the pads' exchange, and the pads go on afterwards.
 * Run with a digital pad on port 1 and a card in slot 1. */
#include "bios.h"
#include "guest.h"

#define FRAMES 12
#define FIRST 0x3E0

static uint8_t pad1[34], pad2[34];
static uint8_t frame[128], back[128];

int main(void) {
    tty_puts("kernel pads and cards\n");
    bios_init_card(1);
    bios_start_card();
    enter_critical_section();
    uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    uint32_t done = bios_open_event(0xF4000001, 0x0004, EVENT_MODE_MARK, 0);
    uint32_t lost = bios_open_event(0xF4000001, 0x0100, EVENT_MODE_MARK, 0);
    uint32_t bad = bios_open_event(0xF4000001, 0x8000, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    bios_enable_event(done);
    bios_enable_event(lost);
    bios_enable_event(bad);
    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    exit_critical_section();
    bios_wait_event(vb);
    bios_wait_event(vb);

    int written = 0, read = 0, same = 0, failed = 0;
    for (int f = 0; f < FRAMES; ++f) {
        for (int i = 0; i < 128; ++i) frame[i] = (uint8_t)(f * 37 + i);
        if (bios_write_card_sector(0x00, FIRST + f, frame) == 1 && bios_test_event(done) == 1) ++written;
        failed += bios_test_event(lost) + bios_test_event(bad);
    }
    for (int f = 0; f < FRAMES; ++f) {
        if (bios_read_card_sector(0x00, FIRST + f, back) == 1 && bios_test_event(done) == 1) ++read;
        failed += bios_test_event(lost) + bios_test_event(bad);
        int ok = 1;
        for (int i = 0; i < 128; ++i) ok &= back[i] == (uint8_t)(f * 37 + i);
        same += ok;
    }
    check_eq("frames written", written, FRAMES);
    check_eq("frames read", read, FRAMES);
    check_eq("frames read back equal", same, FRAMES);
    check_eq("no timeout or error event", failed, 0);

    pad1[0] = pad1[1] = 0x55;
    bios_wait_event(vb);
    bios_wait_event(vb);
    check_eq("the pads go on: pad 1 answered", pad1[0], 0);
    check_eq("pad 1 is digital", pad1[1], 0x41);
    check_eq("pad 2 is missing", pad2[0], 0xFF);
    bios_stop_pad();
    enter_critical_section();
    I_MASK = 0;
    return check_done();
}
