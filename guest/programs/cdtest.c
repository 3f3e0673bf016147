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

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) != 0 || !(I_STAT & 4)) return;
    CD_INDEX = 1;
    uint8_t code = CD_REG3 & 7;
    uint32_t n = 0;
    while ((CD_INDEX & 0x20) && n < 16) last_reply[n++] = CD_REG1;
    last_count = n;
    last_code = code;
    codes[irq_count & 31] = code;
    if (code == 1 && reading) take_sector();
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

int main(void) {
    tty_puts("cd test\n");
    DPCR |= 0x8000; /* channel 3 */
    exc_take_cd_interrupts(on_exception);

    check_eq("Getstat answers with code 3", command(0x01, 0, 0), 3);
    check("a disc is in the drive", (last_reply[0] & 0x12) == 0x02);
    check_eq("Init answers with code 3", command(0x0A, 0, 0), 3);
    check_eq("Init completes with code 2", wait_irq(), 2);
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
    check_eq("Pause answers with code 3", code_of(pause_at), 3);
    check_eq("Pause completes with code 2", code_of(pause_at + 1), 2);
    check("the drive stopped reading", (last_reply[0] & 0x20) == 0);
    I_MASK = 0;
    return check_done();
}
