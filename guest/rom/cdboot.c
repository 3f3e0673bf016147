/* The boot ROM's CD start-up: a small polling driver over the CD-ROM
 * controller's ports, interrupt line 2 and DMA channel 3, the ISO9660 lookup
 * of SYSTEM.CNF and of the executable its BOOT line names, and the loading
 * of that PS-X EXE. Interrupts stay off (SR.IEc clear); the driver waits on
 * I_STAT bit 2 and acknowledges at the controller and in I_STAT.
 *
 * The ROM has no data or BSS: buffers live in kernel RAM below the stack. */
#include <stdint.h>

#include "kernel.h"

void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack);

#define IO8(addr) (*(volatile uint8_t *)(addr))
#define IO32(addr) (*(volatile uint32_t *)(addr))
#define CD_INDEX IO8(0x1F801800)
#define CD_REG1 IO8(0x1F801801)
#define CD_REG2 IO8(0x1F801802)
#define CD_REG3 IO8(0x1F801803)
#define ISTAT IO32(0x1F801070)
#define DMA3_MADR IO32(0x1F8010B0)
#define DMA3_BCR IO32(0x1F8010B4)
#define DMA3_CHCR IO32(0x1F8010B8)
#define DMA_DPCR IO32(0x1F8010F0)

#define CD_SECTOR_BUF 0x8000C000u /* one 2,048-byte sector */
#define CD_TEXT_BUF 0x8000C800u   /* SYSTEM.CNF, 2,048 bytes */
#define RAM_SIZE 0x200000u

extern void rom_putchar(int c);

typedef struct {
    uint8_t code;
    uint8_t count;
    uint8_t bytes[16];
} cd_reply;

static void say(const char *s) {
    while (*s) rom_putchar((unsigned char)*s++);
}

static uint32_t rd32(const volatile uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Waits for the controller's interrupt, reads the code and the response and
 * acknowledges both ends. Returns 0 when nothing came. */
static int cd_wait(cd_reply *r) {
    uint32_t spins = 0;
    while (!(ISTAT & 4)) {
        if (++spins > 40000000u) return 0;
    }
    CD_INDEX = 1;
    r->code = CD_REG3 & 7;
    r->count = 0;
    while ((CD_INDEX & 0x20) && r->count < 16) r->bytes[r->count++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    ISTAT = ~4u;
    return r->code != 0;
}

/* Waits for a response other than a late data-ready report of a stream
 * being stopped. */
static int cd_wait_reply(cd_reply *r) {
    for (int i = 0; i < 8; i++) {
        if (!cd_wait(r)) return 0;
        if (r->code != 1) return 1;
    }
    return 0;
}

static int cd_command(uint8_t cmd, const uint8_t *params, int n, cd_reply *r) {
    CD_INDEX = 0;
    for (int i = 0; i < n; i++) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return cd_wait_reply(r);
}

/* A command with a second response: the first must be code 3, the second 2. */
static int cd_command2(uint8_t cmd, const uint8_t *params, int n) {
    cd_reply r;
    if (!cd_command(cmd, params, n, &r) || r.code != 3) return 0;
    return cd_wait_reply(&r) && r.code == 2;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

/* Reads `count` 2,048-byte sectors from `lba` into RAM at `dst` through DMA
 * channel 3, then pauses the drive. */
static int cd_read(uint32_t lba, uint32_t count, uint32_t dst) {
    uint32_t a = lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    cd_reply r;
    if (!cd_command(0x02, loc, 3, &r) || r.code != 3) return 0;
    CD_INDEX = 0;
    CD_REG1 = 0x06; /* ReadN: its first response comes before any sector */
    if (!cd_wait(&r) || r.code != 3) return 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!cd_wait(&r) || r.code != 1) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* want data */
        DMA3_MADR = (dst + i * 2048) & 0x00FFFFFF;
        DMA3_BCR = 0x00010200; /* one block of 512 words */
        DMA3_CHCR = 0x11000000; /* to RAM, start */
        while (DMA3_CHCR & 0x01000000) {
        }
        CD_INDEX = 0;
        CD_REG3 = 0x00;
    }
    return cd_command2(0x09, 0, 0);
}

static int name_is(const volatile uint8_t *rec, const char *want, int want_len) {
    int len = rec[32];
    if (len < want_len) return 0;
    for (int i = 0; i < want_len; i++) {
        char c = (char)rec[33 + i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c != want[i]) return 0;
    }
    return len == want_len || rec[33 + want_len] == ';';
}

/* Finds a name in the directory at (lba, size); 1 with its extent. */
static int find_entry(uint32_t dir_lba, uint32_t dir_size, const char *name, int name_len, uint32_t *lba,
                      uint32_t *size) {
    uint32_t sectors = (dir_size + 2047) / 2048;
    if (sectors > 16) sectors = 16;
    for (uint32_t s = 0; s < sectors; s++) {
        if (!cd_read(dir_lba + s, 1, CD_SECTOR_BUF)) return 0;
        const volatile uint8_t *p = (const volatile uint8_t *)CD_SECTOR_BUF;
        uint32_t off = 0;
        while (off + 33 < 2048 && p[off] != 0) {
            const volatile uint8_t *rec = p + off;
            if (rec[0] < 34 || off + rec[0] > 2048) break;
            if (name_is(rec, name, name_len)) {
                *lba = rd32(rec + 2);
                *size = rd32(rec + 10);
                return 1;
            }
            off += rec[0];
        }
    }
    return 0;
}

/* Looks a path "DIR\NAME.EXE" or "NAME.EXE" up from the root. */
static int find_path(const char *path, uint32_t *lba, uint32_t *size) {
    if (!cd_read(16, 1, CD_SECTOR_BUF)) return 0;
    const volatile uint8_t *pvd = (const volatile uint8_t *)CD_SECTOR_BUF;
    if (pvd[0] != 1 || pvd[1] != 'C' || pvd[2] != 'D' || pvd[3] != '0' || pvd[4] != '0' || pvd[5] != '1') return 0;
    uint32_t dir_lba = rd32(pvd + 156 + 2), dir_size = rd32(pvd + 156 + 10);
    for (;;) {
        int n = 0;
        while (path[n] && path[n] != '\\' && path[n] != '/') n++;
        if (!find_entry(dir_lba, dir_size, path, n, lba, size)) return 0;
        if (!path[n]) return 1;
        path += n + 1;
        dir_lba = *lba;
        dir_size = *size;
    }
}

static int is_space(char c) { return c == ' ' || c == '\t'; }

static char upper_char(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

/* The value after "KEY" and '=' on a line of the text, copied upper-cased up
 * to the line end; 0 when the key is absent. The key is matched in any case
 * (the host's disc check reads it so too), and a line ends at CR or LF. */
static int cnf_value(const char *text, const char *key, char *out, int out_len) {
    const char *p = text;
    /* A text editor's UTF-8 byte order mark before the first line. */
    if ((uint8_t)p[0] == 0xEF && (uint8_t)p[1] == 0xBB && (uint8_t)p[2] == 0xBF) p += 3;
    while (*p) {
        while (*p == '\r' || *p == '\n' || is_space(*p)) p++;
        const char *k = key;
        const char *q = p;
        while (*k && upper_char(*q) == *k) {
            q++;
            k++;
        }
        if (!*k) {
            while (is_space(*q)) q++;
            if (*q == '=') {
                q++;
                while (is_space(*q)) q++;
                int n = 0;
                while (*q && *q != '\r' && *q != '\n' && n < out_len - 1) {
                    out[n++] = upper_char(*q++);
                }
                while (n > 0 && is_space(out[n - 1])) n--;
                out[n] = 0;
                return 1;
            }
        }
        while (*p && *p != '\r' && *p != '\n') p++;
    }
    return 0;
}

static uint32_t parse_hex(const char *s) {
    uint32_t v = 0;
    if (s[0] == '0' && (s[1] == 'X')) s += 2;
    for (;; s++) {
        char c = *s;
        if (c >= '0' && c <= '9') v = v << 4 | (uint32_t)(c - '0');
        else if (c >= 'A' && c <= 'F') v = v << 4 | (uint32_t)(c - 'A' + 10);
        else break;
    }
    return v;
}

/* 1 when a disc is in the drive and the motor runs. */
static int cd_present(void) {
    cd_reply r;
    ISTAT = ~4u;
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* all controller interrupts */
    CD_REG3 = 0x5F; /* acknowledge anything left, clear the parameters */
    if (!cd_command(0x01, 0, 0, &r) || r.code != 3 || r.count < 1) return 0;
    if (r.bytes[0] & 0x10) { /* shell open: ask once more, a closed lid reports it once */
        if (!cd_command(0x01, 0, 0, &r) || r.code != 3 || (r.bytes[0] & 0x10)) return 0;
    }
    return 1;
}

/* The CD start-up. 1 with out = {pc, sp, gp} when the disc's executable is
 * loaded; 0 when there is no disc or nothing to boot on it (the caller
 * starts the ROM's own payload); -1 when the disc's boot failed. */
int cd_boot(uint32_t *out) {
    if (!cd_present()) return 0;
    say("boot: disc found\n");
    DMA_DPCR |= 0x8000; /* channel 3 */
    if (!cd_command2(0x0A, 0, 0)) return -1; /* Init */
    uint8_t mode = 0x80; /* double speed, 2,048-byte sectors */
    cd_reply r;
    if (!cd_command(0x0E, &mode, 1, &r) || r.code != 3) return -1;

    uint32_t lba, size;
    if (!find_path("SYSTEM.CNF", &lba, &size)) {
        say("boot: no SYSTEM.CNF on the disc\n");
        return 0;
    }
    if (!cd_read(lba, 1, CD_TEXT_BUF)) return -1;
    char *text = (char *)CD_TEXT_BUF;
    text[size < 2047 ? size : 2047] = 0;
    char boot[64], stack[32];
    if (!cnf_value(text, "BOOT", boot, sizeof boot)) {
        say("boot: SYSTEM.CNF has no BOOT line\n");
        return 0;
    }
    /* The drive's device, "cdrom:" or with its unit number "cdrom0:". */
    const char *path = boot;
    if (path[0] == 'C' && path[1] == 'D' && path[2] == 'R' && path[3] == 'O' && path[4] == 'M') {
        const char *colon = path + 5 + (path[5] == '0');
        if (*colon == ':') path = colon + 1;
    }
    while (*path == '\\' || *path == '/') path++;
    char name[64];
    int n = 0;
    while (path[n] && path[n] != ';' && !is_space(path[n]) && n < 63) {
        name[n] = path[n];
        n++;
    }
    name[n] = 0;
    say("boot: ");
    say(name);
    say("\n");
    if (!find_path(name, &lba, &size) || size < 2048) {
        say("boot: executable not found on the disc\n");
        return -1;
    }
    if (!cd_read(lba, 1, CD_SECTOR_BUF)) return -1;
    const volatile uint8_t *exe = (const volatile uint8_t *)CD_SECTOR_BUF;
    if (rd32(exe) != 0x582D5350u || rd32(exe + 4) != 0x45584520u) {
        say("boot: not a PS-X EXE\n");
        return -1;
    }
    uint32_t pc = rd32(exe + 0x10), gp = rd32(exe + 0x14);
    uint32_t t_addr = rd32(exe + 0x18), t_size = rd32(exe + 0x1C);
    uint32_t b_addr = rd32(exe + 0x28), b_size = rd32(exe + 0x2C);
    uint32_t s_addr = rd32(exe + 0x30), s_size = rd32(exe + 0x34);
    uint32_t t_off = t_addr & 0x1FFFFFFF, b_off = b_addr & 0x1FFFFFFF;
    uint32_t seg = t_addr >> 29;
    if ((seg != 0 && seg != 4 && seg != 5) || t_off < 0x10000 || (t_addr & 3) || t_size > RAM_SIZE - t_off ||
        t_size > size - 2048) {
        say("boot: executable does not fit main RAM\n");
        return -1;
    }
    if (b_size != 0 && (b_off < 0x10000 || b_size > RAM_SIZE - b_off)) {
        say("boot: executable BSS lies outside main RAM\n");
        return -1;
    }
    /* The text, whole sectors straight into place; a partial last sector
     * goes through the buffer. */
    uint32_t whole = t_size / 2048, rest = t_size % 2048;
    if (whole && !cd_read(lba + 1, whole, 0x80000000u | t_off)) return -1;
    if (rest) {
        if (!cd_read(lba + 1 + whole, 1, CD_SECTOR_BUF)) return -1;
        volatile uint8_t *dst = (volatile uint8_t *)(0x80000000u | (t_off + whole * 2048));
        for (uint32_t i = 0; i < rest; i++) dst[i] = ((volatile uint8_t *)CD_SECTOR_BUF)[i];
    }
    /* The BSS: bytes up to a word boundary, whole words, then the bytes
     * left (as the payload's start-up clears it). */
    volatile uint8_t *bss = (volatile uint8_t *)(0x80000000u | b_off);
    uint32_t i = 0;
    for (; i < b_size && ((b_off + i) & 3); i++) bss[i] = 0;
    for (; i + 4 <= b_size; i += 4) *(volatile uint32_t *)(bss + i) = 0;
    for (; i < b_size; i++) bss[i] = 0;

    out[0] = pc;
    out[1] = s_addr != 0 ? s_addr + s_size : KERNEL_DEFAULT_SP;
    if (cnf_value(text, "STACK", stack, sizeof stack)) out[1] = parse_hex(stack);
    out[2] = gp;
    /* TCB and EVENT (hexadecimal counts): the kernel's thread and event
     * tables are made to their size before the program starts, as SetConf
     * makes them. A count that is missing (or 0) keeps the kernel's own
     * default (4 threads, 16 events). */
    char count[16];
    uint32_t threads = cnf_value(text, "TCB", count, sizeof count) ? parse_hex(count) : 0;
    uint32_t events = cnf_value(text, "EVENT", count, sizeof count) ? parse_hex(count) : 0;
    if (threads || events) k_set_conf(events ? events : 16, threads ? threads : 4, out[1]);
    return 1;
}
