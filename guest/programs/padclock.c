/* Polls the pad on port 1 once every field, as a game polls it, and takes
 * each answer as a game takes an input update: it stores the buttons in its
 * input-update word (RAM 0x000F0000, a halfword) right after the poll. Its
 * gate word (RAM 0x000F0004) stays 0, the game always open for the next
 * update. Each time the buttons differ from the last answer it prints
 * "padclock field <n> buttons XXXXXXXX". Ends with status 0 after 120
 * fields. */
#include "guest.h"
#include "pad_sio.h"

#define UPDATE_WORD (*(volatile uint16_t *)0x800F0000)
#define GATE_WORD (*(volatile uint32_t *)0x800F0004)
#define FIELDS 120

static uint32_t poll_pad(void) {
    uint8_t r[5];
    pad_poll(r);
    return (uint32_t)r[3] | (uint32_t)r[4] << 8;
}

int main(void) {
    pad_sio_setup();
    GATE_WORD = 0;
    uint32_t last = 0xFFFF;
    for (int field = 1; field <= FIELDS; ++field) {
        wait_vblanks(1);
        const uint32_t buttons = poll_pad();
        UPDATE_WORD = (uint16_t)buttons;
        if (buttons != last) {
            tty_puts("padclock field ");
            tty_putudec((uint32_t)field);
            tty_puts(" buttons ");
            tty_puthex(buttons);
            tty_puts("\n");
            last = buttons;
        }
    }
    return 0;
}
