/* CD audio and the drive's lid, as a game that plays a music track and
 * watches the lid: Play of track 2, then one Getstat a frame. It prints each
 * status that differs from the one before, each lid-open interrupt (code 5
 * with 08h), and ends once the lid has opened and closed and the motor runs
 * again, or after 40 seconds.
 *
 * Output: "cd lid play XX" (the Play's answer code), "cd lid stat XX",
 * "cd lid irq XX 08", then "cd lid done" or "cd lid timeout". */
#include "guest.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800)
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)

static volatile uint32_t replies;   /* answers with code 3 */
static volatile uint8_t reply_stat; /* the first byte of the last one */
static volatile uint32_t lid_irqs;
static volatile uint8_t lid_stat;
static volatile uint32_t errors;

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) != 0 || !(I_STAT & 4)) return;
    CD_INDEX = 1;
    uint8_t code = CD_REG3 & 7;
    uint8_t bytes[16];
    uint32_t n = 0;
    while (CD_INDEX & 0x20) {
        uint8_t b = CD_REG1;
        if (n < sizeof bytes) bytes[n++] = b;
    }
    if (code == 3 && n > 0) {
        reply_stat = bytes[0];
        replies++;
    } else if (code == 5 && n == 2 && bytes[1] == 0x08) {
        lid_stat = bytes[0];
        lid_irqs++;
    } else if (code == 5) {
        errors++;
    }
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    I_STAT = ~4u;
}

/* Sends a command and waits for its first answer; 0 when none came. */
static int command(uint8_t cmd, const uint8_t *params, int n) {
    uint32_t seen = replies, errs = errors;
    CD_INDEX = 0;
    for (int i = 0; i < n; i++) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    for (uint32_t spins = 0; replies == seen && errors == errs; spins++)
        if (spins > 50000000) return 0;
    return replies != seen;
}

static void put_hex2(uint8_t v) {
    static const char digits[] = "0123456789ABCDEF";
    tty_putc(digits[v >> 4]);
    tty_putc(digits[v & 15]);
}

int main(void) {
    tty_puts("cd lid\n");
    exc_take_cd_interrupts(on_exception);

    command(0x01, 0, 0);
    uint8_t mode = 0x00;
    command(0x0E, &mode, 1);
    uint8_t track = 0x02;
    tty_puts("cd lid play ");
    put_hex2(command(0x03, &track, 1) ? 3 : 5);
    tty_putc('\n');

    int last = -1, opened = 0, done = 0;
    uint32_t lids = 0;
    for (int frame = 0; frame < 2400 && !done; frame++) {
        wait_vblanks(1);
        if (lid_irqs != lids) {
            lids = lid_irqs;
            tty_puts("cd lid irq ");
            put_hex2(lid_stat);
            tty_puts(" 08\n");
        }
        if (!command(0x01, 0, 0)) continue;
        const uint8_t stat = reply_stat;
        if (stat != last) {
            last = stat;
            tty_puts("cd lid stat ");
            put_hex2(stat);
            tty_putc('\n');
        }
        if (stat & 0x10) opened = 1;
        done = opened && !(stat & 0x10) && (stat & 0x02);
    }
    I_MASK = 0;
    tty_puts(done ? "cd lid done\n" : "cd lid timeout\n");
    return 0;
}
