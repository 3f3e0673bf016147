/* Controller and memory card through the serial port, as a game drives it
 * without BIOS help: register writes, STAT polling, interrupt 7 for every
 * acknowledge (polled in I_STAT, and once through the exception handler),
 * the acknowledge timing measured with root counter 1 on the system clock.
 *
 * The host connects a digital pad with buttons 0x7FFE and inserts two
 * fresh cards. Expected output: "pad card test", PASS lines, then
 * "DONE passed=N failed=0". Card 1 ends with frame 0x40 written (bytes
 * i * 3 + 1) and frame 0x140 (bytes 0xA5 ^ i), frame 0x41 unchanged. */
#include "guest.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104A)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104E)

#define CTRL_SELECT 0x1003u /* transmit enable, select, acknowledge interrupt enable */
#define CTRL_PORT2 0x2000u

static void stopwatch_start(void) { T_MODE(1) = 0; }
static uint32_t stopwatch(void) { return T_COUNT(1) & 0xFFFF; }

static uint32_t ack_cycles; /* write to interrupt 7 of the last acknowledged byte */

/* One byte: 1 when the device acknowledged it (interrupt 7 within 2000
 * cycles of the reply), the reply in *reply. */
static int xfer(uint8_t byte, uint8_t *reply) {
    stopwatch_start();
    SIO_DATA = byte;
    while (!(SIO_STAT & 2)) {
        if (stopwatch() > 4000) {
            *reply = 0;
            return 0;
        }
    }
    *reply = SIO_DATA;
    while (!(I_STAT & 0x80)) {
        if (stopwatch() > 3500) return 0;
    }
    ack_cycles = stopwatch();
    I_STAT = ~0x80u;
    SIO_CTRL = SIO_CTRL | 0x10;
    return 1;
}

/* A select of `n` bytes on a port: replies and acknowledge flags. */
static void run(uint32_t port, const uint8_t *out, uint8_t *in, uint8_t *acks, int n) {
    SIO_CTRL = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    for (int i = 0; i < n; ++i) acks[i] = (uint8_t)xfer(out[i], &in[i]);
    SIO_CTRL = 0;
}

static uint8_t cmd[160], rep[160], ack[160];

static int card_read(uint32_t port, uint32_t frame, uint8_t *data) {
    memset(cmd, 0, sizeof cmd);
    cmd[0] = 0x81, cmd[1] = 0x52, cmd[4] = (uint8_t)(frame >> 8), cmd[5] = (uint8_t)frame;
    run(port, cmd, rep, ack, 140);
    if (rep[2] != 0x5A || rep[3] != 0x5D || rep[6] != 0x5C || rep[7] != 0x5D) return -1;
    uint8_t x = rep[8] ^ rep[9];
    for (int i = 0; i < 128; ++i) x ^= (data[i] = rep[10 + i]);
    if (x != rep[138]) return -2;
    return rep[139];
}

/* Returns the end status (0x47 written) or a negative step that failed. */
static int card_write(uint32_t port, uint32_t frame, const uint8_t *data, uint8_t checksum_delta) {
    memset(cmd, 0, sizeof cmd);
    cmd[0] = 0x81, cmd[1] = 0x57, cmd[4] = (uint8_t)(frame >> 8), cmd[5] = (uint8_t)frame;
    uint8_t x = cmd[4] ^ cmd[5];
    for (int i = 0; i < 128; ++i) x ^= (cmd[6 + i] = data[i]);
    cmd[134] = (uint8_t)(x + checksum_delta);
    run(port, cmd, rep, ack, 138);
    if (rep[2] != 0x5A || rep[3] != 0x5D || rep[135] != 0x5C || rep[136] != 0x5D) return -1;
    return rep[137];
}

static volatile uint32_t handler_hits;

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) == 0 && (I_STAT & 0x80)) {
        handler_hits++;
        I_STAT = ~0x80u;
        SIO_CTRL = SIO_CTRL | 0x10;
    }
}

int main(void) {
    tty_puts("pad card test\n");
    I_MASK = 0;
    I_STAT = 0;
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;

    /* Pad poll: FF 41 5A FE 7F, acknowledged after the first four bytes. */
    {
        static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
        uint8_t r[5], a[5];
        run(0, poll, r, a, 5);
        check_eq("pad reply 1", r[0], 0xFF);
        check_eq("pad identifier", r[1], 0x41);
        check_eq("pad 5A", r[2], 0x5A);
        check_eq("pad buttons", (uint32_t)r[3] | (uint32_t)r[4] << 8, 0x7FFE);
        check("pad acknowledges the first four bytes", a[0] && a[1] && a[2] && a[3] && !a[4]);
        run(0, poll, r, a, 1);
        /* The acknowledge: 1088 cycles on the wire, 170 more to interrupt 7. */
        check("pad acknowledge after 1258 cycles", ack_cycles >= 1258 && ack_cycles < 1258 + 60);
        if (ack_cycles < 1258 || ack_cycles >= 1258 + 60) {
            tty_puts("  got ");
            tty_putudec(ack_cycles);
            tty_puts("\n");
        }
        run(1, poll, r, a, 2);
        check("port 2 has no pad", r[0] == 0xFF && r[1] == 0xFF && !a[0]);
    }

    /* Card 1: frame 0 of a fresh card. */
    {
        uint8_t f[128];
        check_eq("card read frame 0 ends 47", card_read(0, 0, f), 0x47);
        check("frame 0 starts MC", f[0] == 'M' && f[1] == 'C');
        check_eq("fresh card FLAG 08", rep[1], 0x08);
        check_eq("card acknowledges 139 bytes", ack[138] && !ack[139], 1);
    }

    /* Write frame 0x40, read it back; a bad checksum leaves frame 0x41 alone. */
    {
        uint8_t d[128], back[128];
        for (int i = 0; i < 128; ++i) d[i] = (uint8_t)(i * 3 + 1);
        check_eq("card write ends 47", card_write(0, 0x40, d, 0), 0x47);
        check_eq("card read back ends 47", card_read(0, 0x40, back), 0x47);
        check("frame read back equals the frame written", memcmp(d, back, 128) == 0);
        check_eq("card 1 FLAG after a write", rep[1], 0x00);
        check_eq("bad checksum ends 4E", card_write(0, 0x41, d, 1), 0x4E);
        check_eq("card 2 still FLAG 08", (card_read(1, 0, back), rep[1]), 0x08);
    }

    /* Interrupt 7 through the exception handler during a poll. */
    {
        static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
        exc_set_handler(on_exception);
        handler_hits = 0;
        I_STAT = 0;
        I_MASK = 0x80;
        uint32_t sr;
        __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
        __asm__ volatile("mtc0 %0, $12" : : "r"(sr | 0x401));
        SIO_CTRL = CTRL_SELECT;
        for (int i = 0; i < 5; ++i) {
            const uint32_t before = handler_hits;
            stopwatch_start();
            SIO_DATA = poll[i];
            while (handler_hits == before && stopwatch() < 3000) {
            }
        }
        SIO_CTRL = 0;
        __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
        I_MASK = 0;
        exc_clear_handler();
        check_eq("interrupt handler ran for four acknowledges", handler_hits, 4);
    }

    /* The status bits a pad driver polls, one byte at a time. */
    {
        SIO_CTRL = 0x40;
        SIO_CTRL = 0;
        SIO_BAUD = 0x0088;
        check_eq("status after a reset: transmitter ready and finished", SIO_STAT & 0x387, 0x05);
        check_eq("the baud reload reads back", SIO_BAUD, 0x0088);
        SIO_CTRL = CTRL_SELECT;
        stopwatch_start();
        SIO_DATA = 0x01;
        const uint32_t sending = SIO_STAT;
        while (!(SIO_STAT & 2) && stopwatch() < 4000) {
        }
        const uint32_t received = SIO_STAT;
        const uint8_t first = SIO_DATA;
        uint32_t ack_seen = 0;
        while (!(I_STAT & 0x80) && stopwatch() < 3500) ack_seen |= SIO_STAT & 0x80;
        ack_seen |= SIO_STAT & 0x80;
        const uint32_t raised = SIO_STAT;
        check_eq("a byte on the wire: not finished, nothing received", sending & 0x06, 0);
        check_eq("the reply in: received, transmitter finished", received & 0x07, 0x07);
        check_eq("the pad answers its address byte with FF", first, 0xFF);
        check("the acknowledge shows on the input level", ack_seen != 0);
        check_eq("interrupt 7 sets the status interrupt bit", raised & 0x200, 0x200);
        I_STAT = ~0x80u;
        SIO_CTRL = CTRL_SELECT | 0x10;
        check_eq("the control acknowledge clears it", SIO_STAT & 0x200, 0);
        check_eq("the control acknowledge bit reads back 0", SIO_CTRL, CTRL_SELECT);

        /* A driver's read-modify-write of CTRL between two bytes
         * acknowledges nothing: the pad's next acknowledge stays in bit 9. */
        stopwatch_start();
        SIO_DATA = 0x42;
        while (!(SIO_STAT & 2) && stopwatch() < 4000) {
        }
        (void)SIO_DATA;
        while (!(I_STAT & 0x80) && stopwatch() < 3500) {
        }
        SIO_CTRL = SIO_CTRL | 0x0002;
        check_eq("an OR into CTRL keeps the status interrupt bit", SIO_STAT & 0x200, 0x200);
        I_STAT = ~0x80u;
        SIO_CTRL = 0x40; /* reset */
        check_eq("the control reset bit reads back 0", SIO_CTRL, 0);
        SIO_CTRL = 0;

        /* Without control bit 12 the pad still acknowledges, but no
         * interrupt comes. */
        I_STAT = ~0x80u;
        SIO_CTRL = 0x0003;
        stopwatch_start();
        SIO_DATA = 0x01;
        while (!(SIO_STAT & 2) && stopwatch() < 4000) {
        }
        (void)SIO_DATA;
        uint32_t level = 0;
        while (stopwatch() < 3000) level |= SIO_STAT & 0x80;
        check("without bit 12: the acknowledge level, no interrupt 7", level && !(I_STAT & 0x80) &&
                                                                          !(SIO_STAT & 0x200));
        SIO_CTRL = 0;

        /* Transmitter ready (bit 0) and finished (bit 2) as a driver that
         * writes ahead sees them, on port 2 where nothing answers: a byte
         * written to an idle port goes on the wire at once and leaves the
         * buffer free; a second one written meanwhile waits in the buffer
         * until the first is out. */
        SIO_CTRL = 0x40;
        SIO_CTRL = 0;
        SIO_BAUD = 0x0088;
        SIO_CTRL = 0x0003 | CTRL_PORT2;
        stopwatch_start();
        SIO_DATA = 0x01;
        const uint32_t started = SIO_STAT;
        SIO_DATA = 0x42;
        const uint32_t buffered = SIO_STAT;
        while (!(SIO_STAT & 2) && stopwatch() < 4000) {
        }
        const uint32_t second_on = SIO_STAT;
        (void)SIO_DATA;
        while (!(SIO_STAT & 4) && stopwatch() < 8000) {
        }
        const uint32_t both_out = SIO_STAT;
        (void)SIO_DATA;
        SIO_CTRL = 0;
        check_eq("a byte on the wire: the buffer free, not finished", started & 0x05, 0x01);
        check_eq("a second byte waits in the buffer", buffered & 0x05, 0x00);
        check_eq("the first byte out: the second on the wire", second_on & 0x07, 0x03);
        check_eq("both out: ready and finished", both_out & 0x05, 0x05);
    }

    /* The card's identifier command, and the bytes each command answers
     * while it is sent the address and the frame: the byte before. */
    {
        memset(cmd, 0, sizeof cmd);
        cmd[0] = 0x81, cmd[1] = 0x53;
        run(0, cmd, rep, ack, 10);
        check("card identifier 5A 5D 5C 5D 04 00 00 80",
              rep[2] == 0x5A && rep[3] == 0x5D && rep[4] == 0x5C && rep[5] == 0x5D && rep[6] == 0x04 &&
                  rep[7] == 0x00 && rep[8] == 0x00 && rep[9] == 0x80);
        if (rep[4] != 0x5C) {
            tty_puts("  got");
            for (int i = 1; i < 10; ++i) {
                tty_puts(" ");
                tty_puthex(rep[i]);
            }
            tty_puts("\n");
        }
        check("card identifier acknowledged but for its last byte", ack[0] && ack[8] && !ack[9]);
        uint8_t f[128], d[128];
        card_read(0, 0x140, f);
        check_eq("a read answers the address low byte with the high byte", rep[5], 0x01);
        for (int i = 0; i < 128; ++i) d[i] = (uint8_t)(0xA5 ^ i);
        check_eq("card write of frame 0x140 ends 47", card_write(0, 0x140, d, 0), 0x47);
        int echoed = rep[5] == 0x01 && rep[6] == 0x40;
        for (int i = 0; i < 128; ++i) echoed &= rep[7 + i] == d[i];
        check("a write answers each address and frame byte with the one before", echoed);
        check_eq("a write past the card ends FF", card_write(0, 0x400, d, 0), 0xFF);

        /* A read past the card: the confirmed address FFFFh, and the card
         * stops acknowledging there (no data, checksum or end byte). */
        memset(cmd, 0, sizeof cmd);
        cmd[0] = 0x81, cmd[1] = 0x52, cmd[4] = 0x04, cmd[5] = 0x00;
        run(0, cmd, rep, ack, 12);
        check("a read past the card confirms FFFF and stops",
              rep[6] == 0x5C && rep[7] == 0x5D && rep[8] == 0xFF && rep[9] == 0xFF && ack[8] && !ack[9] &&
                  rep[10] == 0xFF && !ack[10]);
        if (rep[8] != 0xFF || ack[9]) {
            tty_puts("  got");
            for (int i = 6; i < 12; ++i) {
                tty_puts(" ");
                tty_puthex(rep[i]);
                tty_puts(ack[i] ? "+" : "");
            }
            tty_puts("\n");
        }
        check_eq("the card answers a read after it", card_read(0, 0x40, f), 0x47);

        /* A command byte the card does not know is answered with the FLAG
         * (shifted out while the command came in), without an acknowledge;
         * the card answers the next select. Card 2 still shows FLAG 08. */
        memset(cmd, 0, sizeof cmd);
        cmd[0] = 0x81, cmd[1] = 0x99;
        run(1, cmd, rep, ack, 3);
        check("an unknown command: the address acknowledged, FLAG 08, then silence",
              rep[0] == 0xFF && ack[0] && rep[1] == 0x08 && !ack[1] && rep[2] == 0xFF && !ack[2]);
        if (rep[1] != 0x08 || ack[1]) {
            tty_puts("  got");
            for (int i = 0; i < 3; ++i) {
                tty_puts(" ");
                tty_puthex(rep[i]);
                tty_puts(ack[i] ? "+" : "");
            }
            tty_puts("\n");
        }
        check_eq("card 2 answers a read after it", card_read(1, 0, f), 0x47);
    }

    return check_done();
}
