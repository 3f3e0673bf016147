/* Reads the pad on port 1 once through the serial port, as a game polls it,
 * and prints what it sees: "pad id XXXXXXXX buttons XXXXXXXX" and the name
 * of every pressed button ("pressed cross"). The host puts its input into
 * the port before the program starts. Exit status 0 when the pad answered. */
#include "guest.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104A)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104E)

static uint8_t xfer(uint8_t byte) {
    SIO_DATA = byte;
    for (int spin = 0; spin < 20000 && !(SIO_STAT & 2); ++spin) {
    }
    const uint8_t reply = SIO_DATA;
    for (int spin = 0; spin < 20000 && !(I_STAT & 0x80); ++spin) {
    }
    I_STAT = ~0x80u;
    SIO_CTRL = SIO_CTRL | 0x10;
    return reply;
}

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
