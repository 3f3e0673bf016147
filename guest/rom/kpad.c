/* Pads (B0h 12h InitPad, 13h StartPad, 14h StopPad): at each vertical
 * blank the kernel polls both ports through the serial port and writes
 * each reply into the program's receive buffer: byte 0 is 00h with a pad
 * and FFh without one, then the pad's ID byte and its data (the buttons,
 * active low), as many as fit. */
#include "kvars.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040u)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044u)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048u)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104Au)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104Eu)
#define I_STAT KWORD(0x1F801070u)
#define I_MASK KWORD(0x1F801074u)

/* One byte out and in; 1 when the device acknowledged it. A device
 * acknowledges within about 200 cycles of the reply, and the last byte of a
 * reply is not acknowledged at all: the wait stays short, as it runs at
 * every vertical blank. */
static int pad_xfer(uint8_t out, uint8_t *in, int last) {
    SIO_DATA = out;
    uint32_t spins = 0;
    while (!(SIO_STAT & 2))
        if (++spins > 2000) return 0;
    *in = SIO_DATA;
    if (last) return 1;
    spins = 0;
    while (!(I_STAT & 0x80))
        if (++spins > 80) return 0;
    I_STAT = ~0x80u;
    SIO_CTRL = SIO_CTRL | 0x10;
    return 1;
}

static void pad_poll(uint32_t port, uint8_t *buf, uint32_t len) {
    uint8_t reply[36];
    uint32_t got = 0;
    SIO_CTRL = 0x1003u | (port ? 0x2000u : 0);
    uint8_t in;
    if (pad_xfer(0x01, &in, 0) && pad_xfer(0x42, &reply[0], 0)) {
        /* The ID's low nibble counts the data half-words. */
        uint32_t n = (reply[0] & 0x0F) * 2;
        if (n == 0) n = 32;
        if (n > sizeof reply - 1) n = sizeof reply - 1;
        got = 1;
        int ok = pad_xfer(0, &in, 0); /* 5Ah */
        for (uint32_t i = 0; ok && i < n; ++i) {
            ok = pad_xfer(0, &reply[1 + i], i + 1 == n);
            if (ok) got = 2 + i;
        }
    }
    SIO_CTRL = 0;
    if (!buf || len == 0) return;
    if (!got) {
        buf[0] = 0xFF;
        for (uint32_t i = 1; i < len; ++i) buf[i] = 0xFF;
        return;
    }
    buf[0] = 0;
    for (uint32_t i = 1; i < len; ++i) buf[i] = i <= got ? reply[i - 1] : 0xFF;
}

/* Called from the interrupt path at a vertical blank while the pads run. */
void kernel_pad_vblank(void) {
    for (uint32_t port = 0; port < 2; ++port) pad_poll(port, (uint8_t *)KVARS->pad_buf[port], KVARS->pad_len[port]);
}

uint32_t k_init_pad(uint8_t *buf1, uint32_t len1, uint8_t *buf2, uint32_t len2) {
    KVARS->pad_buf[0] = (uint32_t)buf1;
    KVARS->pad_len[0] = buf1 ? len1 : 0;
    KVARS->pad_buf[1] = (uint32_t)buf2;
    KVARS->pad_len[1] = buf2 ? len2 : 0;
    for (uint32_t i = 0; buf1 && i < len1; ++i) buf1[i] = 0xFF;
    for (uint32_t i = 0; buf2 && i < len2; ++i) buf2[i] = 0xFF;
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
    return 2;
}

/* StartPad: the refresh runs from the vertical blank, which it enables. */
uint32_t k_start_pad(void) {
    KVARS->pad_on = 1;
    I_MASK |= 1;
    return 1;
}

void k_stop_pad(void) { KVARS->pad_on = 0; }
