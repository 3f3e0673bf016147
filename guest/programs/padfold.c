/* Reads the pad on port 1 once every field, as a game polls it, and folds
 * each word into RAM: a running hash and a ring of the last 1024 words, so
 * that one different word anywhere in a run leaves different RAM at its end.
 * Frames are counted by the vertical-blank interrupt (the library's counting
 * handler), so the runtime checks interrupts, and serves its save-state
 * polls, all along. Every 256 fields it prints "padfold frame <n> fold <hash>".
 * Ends with status 0 after 36,000 fields (ten minutes of play). */
#include "guest.h"
#include "pad_sio.h"

#define FIELDS 36000

static volatile uint32_t s_fold = 0x811C9DC5u;
static volatile uint32_t s_ring[1024];

static uint32_t poll_pad(void) {
    uint8_t r[5];
    pad_poll(r);
    return (uint32_t)r[3] | (uint32_t)r[4] << 8 | (uint32_t)r[1] << 16;
}

int main(void) {
    tty_puts("padfold: polling port 1 every field\n");
    pad_sio_setup();
    kernel_set_exception_handler(vblank_count_handler);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x401);
    for (uint32_t frame = 1; frame <= FIELDS; ++frame) {
        const uint32_t word = poll_pad();
        s_fold = (s_fold ^ word) * 16777619u + frame;
        s_ring[frame & 1023] = word ^ (frame << 20);
        if ((frame & 255) == 0) {
            tty_puts("padfold frame ");
            tty_putudec(frame);
            tty_puts(" fold ");
            tty_puthex(s_fold);
            tty_putc('\n');
        }
        const uint32_t seen = vblank_fields;
        while (vblank_fields == seen) {
        }
    }
    cop0_set_sr(0);
    I_MASK = 0;
    kernel_restore_default_handler();
    tty_puts("padfold done\n");
    return 0;
}
