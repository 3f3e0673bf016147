/* Reads the pad on port 1 once through the serial port, as a game polls it,
 * and prints what it sees: "pad id XXXXXXXX buttons XXXXXXXX" and the name
 * of every pressed button ("pressed cross"). The host puts its input into
 * the port before the program starts. Exit status 0 when the pad answered. */
#include "guest.h"
#include "pad_sio.h"

static const char *const names[16] = {"select", "l3",    "r3",     "start",    "up",     "right",
                                      "down",   "left",  "l2",     "r2",       "l1",     "r1",
                                      "triangle", "circle", "cross", "square"};

int main(void) {
    pad_sio_setup();
    uint8_t r[5];
    pad_poll(r);
    const uint32_t buttons = (uint32_t)r[3] | (uint32_t)r[4] << 8;
    tty_puts("pad id ");
    tty_puthex(r[1]);
    tty_puts(" buttons ");
    tty_puthex(buttons);
    tty_puts("\n");
    for (int b = 0; b < 16; ++b) {
        if (buttons & (1u << b)) continue;
        tty_puts("pressed ");
        tty_puts(names[b]);
        tty_puts("\n");
    }
    return r[2] == 0x5A ? 0 : 1;
}
