/* A long CD-ROM read, for save states taken while it runs: SetLoc to LBA 16,
 * ReadN at single speed, and each of CD_SECTORS sectors moved by DMA channel
 * 3 from the interrupt handler into a 64-sector ring at 0x80100000, folded
 * into a running CRC-32; then Pause.
 *
 * Output: "cd long read", then "cd long crc XXXXXXXX sectors N waits W". */
#include "cdrom_ports.h"
#include "guest.h"

#define CD_FIRST 16
#define CD_SECTORS 2400
#define CD_RING 64
#define CD_BUFFER 0x80100000u

static volatile uint32_t irq_count;
static volatile uint8_t last_code;
static volatile uint32_t sectors;
static volatile uint32_t reading;
static volatile uint32_t dma_waits;
static volatile uint32_t running_crc;

static void take_sector(void) {
    uint8_t *slot = (uint8_t *)(CD_BUFFER + (sectors % CD_RING) * 2048);
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    MADR(3) = (uint32_t)slot & 0x00FFFFFF;
    BCR(3) = 0x00010200;
    CHCR(3) = 0x11000000;
    uint32_t spins = 0;
    while (CHCR(3) & 0x01000000)
        if (++spins > 1000000) {
            dma_waits++;
            break;
        }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    running_crc = crc32_buf(slot, 2048) ^ (running_crc * 31u);
    sectors++;
    if (sectors == CD_SECTORS) {
        reading = 0;
        CD_INDEX = 0;
        CD_REG1 = 0x09;
    }
}

static void on_exception(exc_frame *f) {
    if (((f->cause >> 2) & 0x1F) != 0 || !(I_STAT & 4)) return;
    CD_INDEX = 1;
    uint8_t code = CD_REG3 & 7;
    while (CD_INDEX & 0x20) (void)CD_REG1;
    last_code = code;
    if (code == 1 && reading) take_sector();
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    I_STAT = ~4u;
    irq_count++;
}

static uint8_t wait_irq(void) {
    uint32_t seen = irq_count;
    for (uint32_t spins = 0; irq_count == seen; spins++)
        if (spins > 50000000) return 0;
    return last_code;
}

static uint8_t command(uint8_t cmd, const uint8_t *params, int n) {
    CD_INDEX = 0;
    for (int i = 0; i < n; i++) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return wait_irq();
}

int main(void) {
    tty_puts("cd long read\n");
    DPCR |= 0x8000;
    exc_take_cd_interrupts(on_exception);

    command(0x01, 0, 0);
    uint8_t mode = 0x00;
    command(0x0E, &mode, 1);
    uint8_t loc[3] = {0x00, 0x02, 0x16};
    command(0x02, loc, 3);
    reading = 1;
    command(0x06, 0, 0);
    while (sectors < CD_SECTORS) {
    }
    wait_irq(); /* Pause: first answer */
    wait_irq(); /* and its completion */
    I_MASK = 0;
    tty_puts("cd long crc ");
    tty_puthex(running_crc);
    tty_puts(" sectors ");
    tty_putudec(sectors);
    tty_puts(" waits ");
    tty_putudec(dma_waits);
    tty_puts("\n");
    return 0;
}
