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

#endif
