/* The controller port as the test programs poll it: the serial port's
 * registers and one byte exchange with the device on the selected port,
 * waiting for the byte and then for the device's acknowledge interrupt. */
#ifndef FENNREL_GUEST_PAD_SIO_H
#define FENNREL_GUEST_PAD_SIO_H

#include "guest.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104A)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104E)

/* Sends `byte`, answers the device's reply byte. A plain static function
 * (not inline): each program keeps the code its own copy compiled to. */
__attribute__((unused)) static uint8_t xfer(uint8_t byte) {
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

/* Serial port set-up for the pads: 8-bit words, the pads' baud rate. */
__attribute__((unused)) static void pad_sio_setup(void) {
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
}

/* One digital-pad poll of port 1 (01 42 00 00 00); the five reply bytes go
 * to `r`: r[1] the pad's id, r[2] 0x5A, r[3..4] the buttons (low active). */
__attribute__((unused)) static void pad_poll(uint8_t r[5]) {
    static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    SIO_CTRL = 0x1003;
    for (int i = 0; i < 5; ++i) r[i] = xfer(poll[i]);
    SIO_CTRL = 0;
}

#endif
