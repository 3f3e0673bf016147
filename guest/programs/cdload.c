/* A game's long load, for the turbo-loads gate: booted from its disc
 * (cdload.cue) on the built-in ROM, it streams CD_SECTORS sectors from LBA
 * 16 with one ReadN at single speed, each moved by DMA channel 3 from the
 * drive's interrupt (a callback behind HookEntryInt, irqhook.h) into a
 * 16-sector ring, then pauses. At 75 sectors a second every frame of the
 * load reads data.
 *
 * Prints "cd load", then "cd load done sectors N"; returns 0, or 1 with
 * "cd: <what>" when a step failed. */
#include "cdrom_ports.h"
#include "guest.h"
#include "irqhook.h"

#define CD_SECTORS 420
#define CD_RING 16

static volatile uint32_t irq_count;
static volatile uint8_t last_code;
static volatile uint32_t sectors;
static volatile uint32_t streaming;
static uint8_t ring[CD_RING][2048] __attribute__((aligned(4)));

static void take_sector(void) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    MADR(3) = (uint32_t)ring[sectors % CD_RING] & 0x00FFFFFF;
    BCR(3) = 0x00010200; /* 512 words */
    CHCR(3) = 0x11000000;
    for (uint32_t spins = 0; (CHCR(3) & 0x01000000) && spins < 1000000; ++spins) {
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    if (++sectors == CD_SECTORS) {
        streaming = 0;
        CD_INDEX = 0;
        CD_REG1 = 0x09; /* Pause */
    }
}

static void on_cd(void) {
    CD_INDEX = 1;
    uint8_t code = CD_REG3 & 7;
    while (CD_INDEX & 0x20) (void)CD_REG1;
    if (code == 1 && streaming) take_sector();
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    last_code = code;
    irq_count++;
}

static uint8_t wait_irq(void) {
    uint32_t seen = irq_count;
    for (uint32_t spins = 0; irq_count == seen; ++spins)
        if (spins > 50000000) return 0;
    return last_code;
}

static uint8_t command(uint8_t cmd, const uint8_t *params, int n) {
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return wait_irq();
}

static int fail(const char *what) {
    tty_puts("cd: ");
    tty_puts(what);
    tty_putc('\n');
    return 1;
}

int main(void) {
    tty_puts("cd load\n");
    cd_hook_drive(on_cd);
    if (command(0x01, 0, 0) != 3) return fail("no answer to Getstat");
    uint8_t mode = 0x00; /* single speed, 2,048-byte sectors */
    if (command(0x0E, &mode, 1) != 3) return fail("SetMode refused");
    uint8_t loc[3] = {0x00, 0x02, 0x16}; /* LBA 16 */
    if (command(0x02, loc, 3) != 3) return fail("SetLoc refused");
    streaming = 1;
    if (command(0x06, 0, 0) != 3) return fail("ReadN refused");
    for (uint32_t spins = 0; sectors < CD_SECTORS; ++spins)
        if (spins > 400000000u) return fail("the stream stopped");
    tty_puts("cd load done sectors ");
    tty_putudec(sectors);
    tty_putc('\n');
    return 0;
}
