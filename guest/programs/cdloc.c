/* Where the CD-ROM drive says it is: Init, SeekL, GetlocL and GetlocP
 * through the ports, each answer polled in the controller's interrupt flag
 * register with the CPU's interrupts off. Booted from its own disc
 * (cdloc.cue) on the built-in ROM.
 *
 * What the console answers, and what this drive answers where its own
 * rules differ (docs/limitations.md, CD-ROM):
 *   - the first SeekL after Init completes (INT2) with status 02h, motor on;
 *     both agree;
 *   - GetlocL after Init or a SeekL: the console gives the header of the
 *     sector under the head (e.g. [00:02:16] mode 2), this drive INT5 with
 *     80h until a sector has been read; after a read both give the last
 *     sector's header;
 *   - GetlocP after a seek to 00:00:30 (the first track's pregap): the
 *     console gives index 00 and the time counting down to the track's start
 *     ([00:01:41], absolute [00:00:33], the head a few sectors on), this drive
 *     index 01, relative [00:00:00], absolute [00:00:30];
 *   - SeekL to 70:00:00, past the disc's end: both complete with INT5 and
 *     status 04h (seek error).
 *
 * Expected output: "cd location test", "seek after boot: int 3 2 status 02",
 * PASS lines and the lines "getlocl [00:02:16] mode 02", "getlocp track 01 index 01 [00:00:00]
 *   absolute [00:00:30]", then "DONE passed=10 failed=0". */
#include "cdrom_ports.h"
#include "guest.h"

static uint8_t resp[16];
static int resp_len;

static void put_hex2(uint32_t v) {
    static const char hex[] = "0123456789ABCDEF";
    tty_putc(hex[(v >> 4) & 15]);
    tty_putc(hex[v & 15]);
}

/* The next interrupt of the controller: its code (0 when none came), the
 * response bytes in resp, then acknowledged. */
static int wait_int(void) {
    CD_INDEX = 1;
    int code = 0;
    for (uint32_t spins = 0; spins < 4000000 && !code; ++spins) code = CD_REG3 & 7;
    resp_len = 0;
    while ((CD_INDEX & 0x20) && resp_len < 16) resp[resp_len++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return code;
}

static int command(uint8_t cmd, const uint8_t *params, int n) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_REG3 = 0x40; /* clear the parameter FIFO */
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return wait_int();
}

static void setloc(uint8_t m, uint8_t s, uint8_t f) {
    const uint8_t p[3] = {m, s, f};
    command(0x02, p, 3);
}

static void msf(const uint8_t *b) {
    tty_putc('[');
    put_hex2(b[0]);
    tty_putc(':');
    put_hex2(b[1]);
    tty_putc(':');
    put_hex2(b[2]);
    tty_putc(']');
}

int main(void) {
    tty_puts("cd location test\n");
    I_MASK = 0;
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* every controller interrupt enabled */

    /* The drive as the boot left it: the first SeekL of the program. */
    setloc(0x00, 0x02, 0x20);
    const int boot_first = command(0x15, 0, 0);
    const int boot_second = wait_int();
    tty_puts("seek after boot: int ");
    tty_putudec((uint32_t)boot_first);
    tty_putc(' ');
    tty_putudec((uint32_t)boot_second);
    tty_puts(" status ");
    put_hex2(resp_len ? resp[0] : 0xFF);
    tty_putc('\n');

    check_eq("Init first response", command(0x0A, 0, 0), 3);
    check_eq("Init second response", wait_int(), 2);
    check_eq("GetlocL after Init: INT5 until a sector is read", command(0x10, 0, 0), 5);

    setloc(0x00, 0x02, 0x16);
    const int first = command(0x15, 0, 0);
    const int second = wait_int();
    check("first SeekL: INT3 then INT2", first == 3 && second == 2);
    check_eq("first SeekL completes with the motor on", resp_len ? resp[0] : 0xFFu, 0x02);

    /* One sector read, then paused: GetlocL names it. */
    check_eq("ReadN", command(0x06, 0, 0), 3);
    check_eq("a sector arrives", wait_int(), 1);
    command(0x09, 0, 0);
    wait_int();
    check_eq("GetlocL after a read", command(0x10, 0, 0), 3);
    tty_puts("getlocl ");
    msf(resp);
    tty_puts(" mode ");
    put_hex2(resp[3]);
    tty_putc('\n');

    setloc(0x00, 0x00, 0x30);
    command(0x15, 0, 0);
    wait_int();
    check_eq("GetlocP", command(0x11, 0, 0), 3);
    tty_puts("getlocp track ");
    put_hex2(resp[0]);
    tty_puts(" index ");
    put_hex2(resp[1]);
    tty_putc(' ');
    msf(resp + 2);
    tty_puts(" absolute ");
    msf(resp + 5);
    tty_putc('\n');

    setloc(0x70, 0x00, 0x00);
    command(0x15, 0, 0);
    const int past = wait_int();
    check("SeekL past the end: INT5, status 04h", past == 5 && resp_len == 1 && resp[0] == 0x04);
    return check_done();
}
