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
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0x1003;
    uint8_t r[5];
    static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (int i = 0; i < 5; ++i) r[i] = xfer(poll[i]);
    SIO_CTRL = 0;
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
