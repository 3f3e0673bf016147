/* The CD-ROM drive seen from a game: commands through the ports with the
 * controller's interrupt taken on line 2 by the exception handler, and a
 * read stream whose sectors the handler moves into RAM with DMA channel 3,
 * as game loaders do.
 *
 * Reads CD_SECTORS sectors from LBA CD_FIRST into CD_BUFFER (double speed,
 * 2,048-byte sectors), then pauses the drive. The host test compares the
 * buffer with the disc image it built.
 *
 * Expected output: "cd test", PASS lines, "DONE passed=N failed=0". */
#include "cdrom_ports.h"
#include "guest.h"

#define CD_FIRST 16
#define CD_SECTORS 100
#define CD_BUFFER 0x80100000u

static volatile uint32_t irq_count;    /* controller interrupts taken */
static volatile uint8_t last_code;      /* code of the newest one */
static volatile uint8_t last_reply[16]; /* its response */
static volatile uint32_t last_count;
static volatile uint32_t sectors;       /* sectors moved into the buffer */
static volatile uint32_t reading;       /* the handler takes data-ready sectors */
static volatile uint32_t dma_waits;     /* DMA transfers that did not finish */
static volatile uint8_t codes[32];      /* the code of each interrupt, by its count */
static volatile uint32_t pause_at;      /* irq_count when the Pause was written */
static volatile uint8_t entry_status;   /* the status register as the handler came in */
static volatile uint8_t drained_status; /* and once it had read the response */
static volatile uint32_t raw_reading;   /* the handler reads one whole sector through the data port */
static volatile uint32_t raw_bytes;     /* the bytes that sector gave */
static volatile uint8_t raw_head[16];   /* its first bytes */
static volatile uint8_t raw_before, raw_after; /* data FIFO bit before and after */
static volatile uint8_t raw_stat;       /* the status its interrupt came with */
static volatile uint8_t raw_at920;      /* its byte at 920h */
static volatile uint8_t raw_past[2];    /* two reads past its end */
static volatile uint8_t dma_past[2];    /* the same past the first DMA sector */
static volatile uint32_t dma_madr;      /* MADR3 after the first DMA sector */
static volatile uint32_t overread;      /* the handler reads on past the response */
static volatile uint8_t over[18];       /* what those reads gave */
static volatile uint8_t over_status;    /* the status register after them */

static void take_sector(void) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    MADR(3) = (CD_BUFFER + sectors * 2048) & 0x00FFFFFF;
    BCR(3) = 0x00010200; /* one block of 512 words */
    CHCR(3) = 0x11000000;
    uint32_t spins = 0;
    while (CHCR(3) & 0x01000000)
        if (++spins > 1000000) {
            dma_waits++;
            break;
        }
    if (sectors == 0) {
        dma_madr = MADR(3);
        dma_past[0] = CD_REG2;
        dma_past[1] = CD_REG2;
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    sectors++;
    if (sectors == CD_SECTORS) {
        reading = 0;
        pause_at = irq_count + 1;
        CD_INDEX = 0;
        CD_REG1 = 0x09; /* Pause; its answer arrives after this acknowledge */
    }
}

/* One sector through the data port, byte by byte, as long as the
 * controller says its data FIFO holds any. */
static void take_raw_sector(void) {
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    raw_before = CD_INDEX & 0x40;
    /* The header by two halfword reads of the data port, then bytes. */
    for (int i = 0; i < 2; i++) {
        const uint16_t h = *(volatile uint16_t *)0x1F801802;
        raw_head[2 * i] = (uint8_t)h;
        raw_head[2 * i + 1] = (uint8_t)(h >> 8);
    }
    uint32_t n = 4;
    while ((CD_INDEX & 0x40) && n < 4000) {
        const uint8_t b = CD_REG2;
        if (n < 16) raw_head[n] = b;
        if (n == 0x920) raw_at920 = b;
        n++;
    }
    raw_bytes = n;
    raw_after = CD_INDEX & 0x40;
    raw_past[0] = CD_REG2;
    raw_past[1] = CD_REG2;
    CD_REG3 = 0x00;
    raw_reading = 0;
    pause_at = irq_count + 1;
    CD_REG1 = 0x09;
}

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) != 0 || !(I_STAT & 4)) return;
    CD_INDEX = 1;
    entry_status = CD_INDEX;
    uint8_t code = CD_REG3 & 7;
    uint32_t n = 0;
    while ((CD_INDEX & 0x20) && n < 16) last_reply[n++] = CD_REG1;
    drained_status = CD_INDEX;
    if (overread) {
        for (uint32_t i = 0; i < sizeof over; i++) over[i] = CD_REG1;
        over_status = CD_INDEX;
        overread = 0;
    }
    last_count = n;
    last_code = code;
    codes[irq_count & 31] = code;
    if (code == 1 && reading) take_sector();
    if (code == 1 && raw_reading) {
        raw_stat = last_reply[0];
        take_raw_sector();
    }
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* acknowledge at the controller, then the line */
    I_STAT = ~4u;
    irq_count++;
}

/* Writes a command and waits for its next interrupt; returns its code. */
static uint8_t wait_irq(void) {
    uint32_t seen = irq_count;
    for (uint32_t spins = 0; irq_count == seen; spins++)
        if (spins > 50000000) return 0;
    return last_code;
}

/* The code of the interrupt counted n (the first is 0), once it came: the
 * Pause's answers may come while the program is still printing. */
static uint8_t code_of(uint32_t n) {
    for (uint32_t spins = 0; irq_count <= n; spins++)
        if (spins > 50000000) return 0;
    return codes[n & 31];
}

static uint8_t command(uint8_t cmd, const uint8_t *params, int n) {
    CD_INDEX = 0;
    for (int i = 0; i < n; i++) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return wait_irq();
}

/* Run without a disc (the status reports the shell open): the commands
 * that need one are refused at once, INT5 with the status and its error bit
 * (and, for the seeks, the seek error bit), then 80h, and nothing follows. */
static int empty_drive(void) {
    static const struct {
        const char *name;
        uint8_t cmd;
        uint8_t status;
    } refused[] = {
        {"ReadN without a disc: code 5, 11h 80h", 0x06, 0x11}, {"ReadS without a disc: code 5, 11h 80h", 0x1B, 0x11},
        {"SeekL without a disc: code 5, 15h 80h", 0x15, 0x15}, {"SeekP without a disc: code 5, 15h 80h", 0x16, 0x15},
        {"Play without a disc: code 5, 11h 80h", 0x03, 0x11},  {"GetID without a disc: code 5, 11h 80h", 0x1A, 0x11},
        {"GetlocL without a disc: code 5, 11h 80h", 0x10, 0x11},
    };
    tty_puts("no disc\n");
    const uint8_t loc[3] = {0x00, 0x02, 0x16};
    check_eq("SetLoc without a disc answers with code 3", command(0x02, loc, 3), 3);
    for (uint32_t i = 0; i < sizeof refused / sizeof refused[0]; i++) {
        const uint8_t code = command(refused[i].cmd, 0, 0);
        check(refused[i].name,
              code == 5 && last_count == 2 && last_reply[0] == refused[i].status && last_reply[1] == 0x80);
    }
    check_eq("Getstat after them answers with code 3", command(0x01, 0, 0), 3);
    check_eq("... the shell open", last_count == 1 ? last_reply[0] : 0xFFu, 0x10);
    const uint32_t seen = irq_count;
    for (uint32_t spins = 0; spins < 2000000 && irq_count == seen; spins++) {
    }
    check_eq("... and no interrupt after it", irq_count - seen, 0);
    I_MASK = 0;
    return check_done();
}

int main(void) {
    tty_puts("cd test\n");
    DPCR |= 0x8000; /* channel 3 */
    exc_take_cd_interrupts(on_exception);

    check_eq("Getstat answers with code 3", command(0x01, 0, 0), 3);
    if (last_count == 1 && last_reply[0] == 0x10) return empty_drive();
    check("a disc is in the drive", (last_reply[0] & 0x12) == 0x02);
    check_eq("Init answers with code 3", command(0x0A, 0, 0), 3);
    check_eq("Init completes with code 2", wait_irq(), 2);
    check_eq("GetParam after Init answers with code 3", command(0x0F, 0, 0), 3);
    check_eq("... Init set the mode to 20h", last_reply[1], 0x20);
    uint8_t mode = 0x80;
    check_eq("SetMode double speed", command(0x0E, &mode, 1), 3);
    uint8_t loc[3] = {0x00, 0x02, 0x16}; /* LBA 16 */
    check_eq("SetLoc", command(0x02, loc, 3), 3);
    reading = 1;
    check_eq("ReadN answers with code 3", command(0x06, 0, 0), 3);
    check("ReadN reports the motor on", (last_reply[0] & 0x02) != 0);
    uint32_t spins = 0;
    while (sectors < CD_SECTORS && spins++ < 200000000) {
    }
    check_eq("sectors moved by DMA channel 3", sectors, CD_SECTORS);
    check_eq("every transfer finished", dma_waits, 0);
    check_eq("a sector in one burst leaves MADR3 at its start", dma_madr, CD_BUFFER & 0x00FFFFFF);
    {
        const volatile uint8_t *first = (const volatile uint8_t *)CD_BUFFER;
        check("the data port past a 2,048-byte sector repeats its byte at 7F8h",
              dma_past[0] == first[0x7F8] && dma_past[1] == first[0x7F8]);
    }
    check_eq("Pause answers with code 3", code_of(pause_at), 3);
    check_eq("Pause completes with code 2", code_of(pause_at + 1), 2);
    check("the drive stopped reading", (last_reply[0] & 0x20) == 0);

    /* The status register around a command with a parameter: the parameter
     * FIFO empty and not full, then holding one, then emptied by the
     * command; the response FIFO flag as the answer waits and once read. */
    CD_INDEX = 0;
    const uint8_t idle = CD_INDEX;
    CD_REG2 = 0x20;
    const uint8_t one = CD_INDEX;
    check_eq("status: parameter FIFO empty and not full", idle & 0x18, 0x18);
    check_eq("status: one parameter, not full", one & 0x18, 0x10);
    CD_REG1 = 0x19; /* Test 20h: the controller's date and version */
    const uint8_t sending = CD_INDEX;
    check_eq("Test 20h answers with code 3", wait_irq(), 3);
    /* The busy bit: clear before the command, set from its write until its
     * answer comes, as a library's command routine polls it. */
    check_eq("status: not busy before the command", idle & 0x80, 0);
    check_eq("status: busy as the command goes in", sending & 0x80, 0x80);
    check_eq("status: not busy once its answer came", entry_status & 0x80, 0);
    check("Test 20h gives 94 09 19 C0", last_count == 4 && last_reply[0] == 0x94 && last_reply[1] == 0x09 &&
                                             last_reply[2] == 0x19 && last_reply[3] == 0xC0);
    check_eq("status: the command took its parameter", CD_INDEX & 0x18, 0x18);
    check_eq("status: a response waits as the interrupt comes", entry_status & 0x20, 0x20);
    check_eq("status: no response once it was read", drained_status & 0x20, 0);
    /* The interrupt enable register reads back with its unused bits 5-7
     * set, at index 0 and at its mirror, index 2. */
    CD_INDEX = 1;
    CD_REG2 = 0x05;
    CD_INDEX = 0;
    const uint8_t enable0 = CD_REG3;
    CD_INDEX = 2;
    const uint8_t enable2 = CD_REG3;
    CD_INDEX = 1;
    CD_REG2 = 0x1F;
    check_eq("interrupt enable 05h reads E5h at index 0", enable0, 0xE5);
    check_eq("... and at index 2", enable2, 0xE5);

    check_eq("GetTN answers with code 3", command(0x13, 0, 0), 3);
    check("GetTN: tracks 01 to 01", last_count == 3 && (last_reply[0] & 0x02) && last_reply[1] == 0x01 &&
                                        last_reply[2] == 0x01);
    uint8_t track = 0x00;
    check_eq("GetTD answers with code 3", command(0x14, &track, 1), 3);
    check("GetTD 00: the lead-out at 00:03", last_count == 3 && last_reply[1] == 0x00 && last_reply[2] == 0x03);
    /* GetQ finds a track's entry in the lead-in: control and adr 41h (a
     * data track), track 00, the point, the lead-in's time, 00 and the
     * track's start as GetTD gives it, then the peak; the lead-out's entry
     * A2h; a point past the last track is not there. */
    track = 0x01;
    check_eq("GetTD 01 answers with code 3", command(0x14, &track, 1), 3);
    const uint8_t td_min = last_reply[1], td_sec = last_reply[2];
    uint8_t getq[2] = {0x01, 0x01};
    check_eq("GetQ 1, 01 answers with code 3", command(0x1D, getq, 2), 3);
    check("... the status, motor on", last_count == 1 && (last_reply[0] & 0x03) == 0x02);
    check_eq("GetQ 1, 01 completes with code 2", wait_irq(), 2);
    check("... ten bytes of the entry and the peak", last_count == 11);
    check("... 41 00 01, a data track's entry for track 01",
          last_reply[0] == 0x41 && last_reply[1] == 0x00 && last_reply[2] == 0x01 && last_reply[6] == 0x00);
    check("... its start as GetTD gives it, frame 00",
          last_reply[7] == td_min && last_reply[8] == td_sec && last_reply[9] == 0x00);
    getq[1] = 0xA2;
    check_eq("GetQ 1, A2 answers with code 3", command(0x1D, getq, 2), 3);
    check_eq("GetQ 1, A2 completes with code 2", wait_irq(), 2);
    check("... the lead-out at 00:03:55, as GetTD 00 gives it",
          last_count == 11 && last_reply[2] == 0xA2 && last_reply[7] == 0x00 && last_reply[8] == 0x03 &&
              last_reply[9] == 0x55);
    getq[1] = 0x02;
    check_eq("GetQ 1, 02, past the last track, answers with code 3", command(0x1D, getq, 2), 3);
    check_eq("... then fails with code 5", wait_irq(), 5);
    check("... the seek error bit and 40h", last_count == 2 && (last_reply[0] & 0x05) == 0x04 && last_reply[1] == 0x40);
    check_eq("the status after the failed GetQ", command(0x01, 0, 0), 3);
    check("... motor on, neither seeking nor in error", last_count == 1 && (last_reply[0] & 0xE7) == 0x02);
    /* Forward and Backward scan CD audio as it plays: with none playing
     * (this disc has no audio track) the drive refuses them. */
    check_eq("Forward while nothing plays: code 5", command(0x04, 0, 0), 5);
    check("... error bit and 80h", last_count == 2 && (last_reply[0] & 0x81) == 0x01 && last_reply[1] == 0x80);
    check_eq("Backward while nothing plays: code 5", command(0x05, 0, 0), 5);
    check("... error bit and 80h", last_count == 2 && (last_reply[0] & 0x81) == 0x01 && last_reply[1] == 0x80);
    track = 0x02;
    check_eq("GetTD 02, past the last track: code 5", command(0x14, &track, 1), 5);
    check("... error bit and 10h, invalid parameter",
          last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x10);
    check_eq("GetTD without its track: code 5", command(0x14, 0, 0), 5);
    check("... error bit and 20h, wrong number of parameters",
          last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x20);
    check_eq("SetLoc with two parameters: code 5", command(0x02, loc, 2), 5);
    check("... error bit and 20h", last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x20);
    check_eq("an unknown command: code 5", command(0x1F, 0, 0), 5);
    check("... error bit and 40h, invalid command",
          last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x40);
    /* Test subfunctions: one without a routine is a bad parameter, the
     * SCEx counter reset answers the status. */
    uint8_t sub = 0x1F;
    check_eq("Test 1Fh, no such subfunction: code 5", command(0x19, &sub, 1), 5);
    check("... error bit and 10h, invalid parameter",
          last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x10);
    sub = 0x80;
    check("Test 80h: code 5 with 10h", command(0x19, &sub, 1) == 5 && last_count == 2 && last_reply[1] == 0x10);
    sub = 0x04;
    check("Test 04h: code 3 with the status",
          command(0x19, &sub, 1) == 3 && last_count == 1 && (last_reply[0] & 0x03) == 0x02);
    /* The SCEx counters since 04h: a disc image has no SCEx string the
     * drive could see, so none seen and none read. */
    sub = 0x05;
    check_eq("Test 05h answers with code 3", command(0x19, &sub, 1), 3);
    check("... the two SCEx counts, 0 and 0", last_count == 2 && last_reply[0] == 0x00 && last_reply[1] == 0x00);

    /* SetSession on a single-session disc: session 1 seeks there and
     * completes, session 2 fails after its seek, session 0 at once. */
    uint8_t session = 0x01;
    check_eq("SetSession 1 answers with code 3", command(0x12, &session, 1), 3);
    check_eq("SetSession 1 completes with code 2", wait_irq(), 2);
    check_eq("... the status, motor on, no longer seeking", last_reply[0] & 0xE3, 0x02);
    session = 0x02;
    check_eq("SetSession 2 answers with code 3", command(0x12, &session, 1), 3);
    check_eq("SetSession 2 fails with code 5", wait_irq(), 5);
    check("... the seek error bit and 40h",
          last_count == 2 && (last_reply[0] & 0xE7) == 0x06 && last_reply[1] == 0x40);
    session = 0x00;
    check_eq("SetSession 0: code 5", command(0x12, &session, 1), 5);
    check("... error bit and 10h", last_count == 2 && (last_reply[0] & 0x01) && last_reply[1] == 0x10);

    /* Reset takes any parameters and answers the status, with no second
     * response: the next command's answer is the next interrupt. */
    check_eq("Reset with two parameters answers with code 3", command(0x1C, loc, 2), 3);
    check_eq("... Getstat's answer comes next", command(0x01, 0, 0), 3);
    check("... one byte, the motor on", last_count == 1 && (last_reply[0] & 0xE3) == 0x02);

    check_eq("the status after the errors", command(0x01, 0, 0), 3);
    check_eq("... has no error bit", last_reply[0] & 0x01, 0);

    check_eq("GetID answers with code 3", command(0x1A, 0, 0), 3);
    check_eq("GetID completes with code 2", wait_irq(), 2);
    check("GetID: a licensed data disc, SCE", last_count == 8 && (last_reply[0] & 0x02) && last_reply[1] == 0x00 &&
                                                  last_reply[2] == 0x20 && last_reply[3] == 0x00 &&
                                                  last_reply[4] == 'S' && last_reply[5] == 'C' &&
                                                  last_reply[6] == 'E');

    /* The response FIFO read past the answer (after GetID's eight bytes):
     * 00h up to its sixteenth byte, then the answer again from its start;
     * the status says no response waits all the while. */
    overread = 1;
    sub = 0x20;
    check_eq("Test 20h once more answers with code 3", command(0x19, &sub, 1), 3);
    int pad_zero = 1;
    for (int i = 0; i < 12; i++)
        if (over[i] != 0) pad_zero = 0;
    check("... read on: 00h to the FIFO's end", last_count == 4 && pad_zero);
    check("... then 94 09 19 C0 again, then 00h", over[12] == 0x94 && over[13] == 0x09 && over[14] == 0x19 &&
                                                       over[15] == 0xC0 && over[16] == 0x00 && over[17] == 0x00);
    check_eq("... no response waiting meanwhile", over_status & 0x20, 0);

    /* ReadS of whole 2,340-byte sectors after a SeekL, one sector taken
     * through the data port. */
    mode = 0xA0;
    check_eq("SetMode double speed, 2,340-byte sectors", command(0x0E, &mode, 1), 3);
    check_eq("SetLoc 00:02:16 again", command(0x02, loc, 3), 3);
    check_eq("SeekL answers with code 3", command(0x15, 0, 0), 3);
    check_eq("SeekL completes with code 2", wait_irq(), 2);
    check_eq("... motor on, no longer seeking", last_reply[0] & 0xE2, 0x02);
    /* The status polled while a long seek runs, as loaders wait for its end:
     * the seek goes on and still completes, then back for the ReadS. */
    const uint8_t far_loc[3] = {0x00, 0x02, 0x40}; /* LBA 40, far from the last read */
    check_eq("SetLoc 00:02:40", command(0x02, far_loc, 3), 3);
    check_eq("SeekL there answers with code 3", command(0x15, 0, 0), 3);
    check_eq("GetStat during the seek answers with code 3", command(0x01, 0, 0), 3);
    check_eq("... seeking", last_reply[0] & 0x40, 0x40);
    check_eq("the seek completes with code 2 after it", wait_irq(), 2);
    check_eq("... no longer seeking", last_reply[0] & 0xE2, 0x02);
    check_eq("SetLoc 00:02:16 once more", command(0x02, loc, 3), 3);
    check_eq("SeekL back answers with code 3", command(0x15, 0, 0), 3);
    check_eq("SeekL back completes with code 2", wait_irq(), 2);
    raw_reading = 1;
    const uint32_t before_read = irq_count;
    check_eq("ReadS answers with code 3", command(0x1B, 0, 0), 3);
    for (spins = 0; raw_reading && spins < 200000000; spins++) {
    }
    check_eq("ReadS delivered a sector", raw_reading, 0);
    check("... its interrupt says the drive reads", (raw_stat & 0x22) == 0x22);
    check_eq("... the data FIFO flag as the request came", raw_before, 0x40);
    check_eq("... 2,340 bytes through the data port", raw_bytes, 2340);
    check_eq("... and the flag down after them", raw_after, 0);
    check("... then reads repeat its byte at 920h", raw_past[0] == raw_at920 && raw_past[1] == raw_at920);
    check("... starting with the header 00:02:16 mode 2, read as two halfwords",
          raw_head[0] == 0x00 && raw_head[1] == 0x02 && raw_head[2] == 0x16 && raw_head[3] == 0x02);
    check_eq("Pause answers with code 3", code_of(pause_at), 3);
    check_eq("Pause completes with code 2", code_of(pause_at + 1), 2);
    check("the interrupts of the read came in order", irq_count > before_read + 2);
    I_MASK = 0;
    return check_done();
}
