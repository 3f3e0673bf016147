/* A CD program written the way the common PS1 CD library works: the drive
 * driven through its ports, its interrupt (line 2) a callback of the
 * program's own dispatcher behind HookEntryInt (irqhook.h), sectors moved
 * by DMA channel 3; a file found through the volume's path table: the
 * primary volume descriptor gives the L path table, its record for the
 * directory gives the directory's extent, the directory the file's. The M
 * path table must name the same directories. Booted from its disc
 * (hookcd.cue, written by psxexe disc) on the built-in ROM.
 *
 * Prints "hook cd", then "path table <records> records, M table agrees",
 * "dir DATA lba <n>", "file DATA\FILE.BIN size <bytes> crc <CRC-32>", and
 * "vsync frames 10 timeouts 0"; returns 0, or 1 when a step failed (a line
 * "cd: <what>" says which). */
#include "cdrom_ports.h"
#include "guest.h"
#include "irqhook.h"

static volatile uint32_t irq_count;
static volatile uint8_t last_code, last_stat;
static volatile uint32_t want_sector;    /* the callback takes the next data-ready sector */
static volatile uint32_t sector_taken;
static uint8_t *sector_dst;

static uint8_t sector[2048] __attribute__((aligned(4)));
static uint8_t table[2048] __attribute__((aligned(4)));
static uint8_t file_buf[128 * 1024] __attribute__((aligned(4)));

static void take_sector(void) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    MADR(3) = (uint32_t)sector_dst & 0x00FFFFFF;
    BCR(3) = 0x00010200; /* 512 words */
    CHCR(3) = 0x11000000;
    for (uint32_t spins = 0; (CHCR(3) & 0x01000000) && spins < 1000000; ++spins) {
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    want_sector = 0;
    sector_taken++;
}

/* Line 2: the controller's interrupt code and the status byte of its
 * answer; a data-ready sector when one is wanted. */
static void on_cd(void) {
    CD_INDEX = 1;
    uint8_t code = CD_REG3 & 7;
    uint8_t stat = 0;
    if (CD_INDEX & 0x20) stat = CD_REG1;
    while (CD_INDEX & 0x20) (void)CD_REG1;
    if (code == 1 && want_sector) take_sector();
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    last_code = code;
    last_stat = stat;
    irq_count++;
}

static uint8_t wait_irq(void) {
    uint32_t seen = irq_count;
    for (uint32_t spins = 0; irq_count == seen; ++spins)
        if (spins > 20000000) return 0;
    return last_code;
}

/* The next interrupt that is not a data-ready one (a read stream still
 * running delivers those until a Pause takes effect). */
static uint8_t wait_answer(void) {
    for (int n = 0; n < 64; ++n) {
        uint8_t code = wait_irq();
        if (code != 1) return code;
    }
    return 0;
}

static uint8_t command(uint8_t cmd, const uint8_t *params, int n) {
    CD_INDEX = 0;
    for (int i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return wait_answer();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* One 2,048-byte sector into dst (word-aligned): SetLoc, ReadN, the first
 * data-ready sector by DMA, Pause. */
static int read_sector(uint32_t lba, uint8_t *dst) {
    uint32_t a = lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    if (command(0x02, loc, 3) != 3) return 0;
    sector_dst = dst;
    uint32_t before = sector_taken;
    want_sector = 1;
    if (command(0x06, 0, 0) != 3) return 0;
    for (uint32_t spins = 0; sector_taken == before; ++spins)
        if (spins > 50000000) return 0;
    if (command(0x09, 0, 0) != 3 || wait_answer() != 2) return 0;
    return 1;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
static uint32_t be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

static int fail(const char *what) {
    tty_puts("cd: ");
    tty_puts(what);
    tty_putc('\n');
    return 1;
}

static int same_name(const uint8_t *id, uint32_t len, const char *name) {
    uint32_t i = 0;
    for (; i < len && name[i]; ++i)
        if (id[i] != (uint8_t)name[i]) return 0;
    return i == len && !name[i];
}

/* The directory's extent from a path table (big: the M table's byte
 * order); 0 when no record of the root's children has that name. *records
 * gets the table's record count. */
static uint32_t dir_from_table(const uint8_t *t, uint32_t size, int big, const char *name, uint32_t *records) {
    uint32_t found = 0, n = 0;
    for (uint32_t at = 0; at + 8 <= size && t[at];) {
        uint32_t len = t[at];
        uint32_t extent = big ? be32(t + at + 2) : le32(t + at + 2);
        uint32_t parent = big ? be16(t + at + 6) : le16(t + at + 6);
        if (parent == 1 && same_name(t + at + 8, len, name)) found = extent;
        ++n;
        at += 8 + len + (len & 1);
    }
    *records = n;
    return found;
}

int main(void) {
    tty_puts("hook cd\n");
    cd_hook_drive(on_cd);
    if (command(0x01, 0, 0) != 3) return fail("no answer to Getstat");
    uint8_t mode = 0x80; /* double speed, 2,048-byte sectors */
    if (command(0x0E, &mode, 1) != 3) return fail("SetMode refused");

    if (!read_sector(16, sector)) return fail("volume descriptor unread");
    if (sector[0] != 1 || sector[1] != 'C' || sector[5] != '1') return fail("no primary volume descriptor");
    uint32_t pt_size = le32(sector + 132), l_lba = le32(sector + 140), m_lba = be32(sector + 148);
    if (pt_size == 0 || l_lba == 0 || m_lba == 0) return fail("the volume has no path table");
    if (pt_size > sizeof table) return fail("path table too big");

    if (!read_sector(l_lba, table)) return fail("L path table unread");
    uint32_t records = 0, m_records = 0;
    uint32_t dir = dir_from_table(table, pt_size, 0, "DATA", &records);
    if (!dir) return fail("DATA is not in the L path table");
    if (!read_sector(m_lba, table)) return fail("M path table unread");
    if (dir_from_table(table, pt_size, 1, "DATA", &m_records) != dir || m_records != records)
        return fail("the M path table disagrees");
    tty_puts("path table ");
    tty_putudec(records);
    tty_puts(" records, M table agrees\ndir DATA lba ");
    tty_putudec(dir);
    tty_putc('\n');

    if (!read_sector(dir, sector)) return fail("directory unread");
    uint32_t lba = 0, size = 0;
    for (uint32_t at = 0; at + 33 < 2048 && sector[at];) {
        uint32_t len = sector[at];
        if (len < 34 || at + len > 2048) break;
        if (same_name(sector + at + 33, sector[at + 32], "FILE.BIN;1")) {
            lba = le32(sector + at + 2);
            size = le32(sector + at + 10);
        }
        at += len;
    }
    if (!lba) return fail("FILE.BIN is not in DATA");
    if (size > sizeof file_buf) return fail("FILE.BIN too big");
    for (uint32_t s = 0; s * 2048 < size; ++s)
        if (!read_sector(lba + s, file_buf + s * 2048)) return fail("file sector unread");
    tty_puts("file DATA\\FILE.BIN size ");
    tty_putudec(size);
    tty_puts(" crc ");
    tty_puthex(crc32_buf(file_buf, size));
    tty_putc('\n');

    sprite_setup();
    irqhook_vsync(0);
    uint32_t first = irqhook_vsync(-1);
    for (uint32_t f = 0; f < 10; ++f) {
        sprite_frame(f, (int)(f * 8), 112);
        irqhook_vsync(0);
    }
    tty_puts("vsync frames ");
    tty_putudec(irqhook_vsync(-1) - first);
    tty_puts(" timeouts ");
    tty_putudec(irqhook_timeouts);
    tty_putc('\n');
    irqhook_set(2, 0);
    return irqhook_timeouts ? 1 : 0;
}
