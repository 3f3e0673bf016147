/* The boot's CD driver once more, for the kernel's `cdrom:` file device
 * (kfile.c), its directory listing and the A0h CD calls: this file compiles cdboot.c's code a second time, so that the
 * boot path itself stays exactly as it is built there. Its copy of cd_boot
 * is renamed and left out by the linker. */
#include "kvars.h"

#define cd_boot kcd_boot_copy_unused
#include "cdboot.c"
#undef cd_boot

int kcd_read(uint32_t lba, uint32_t count, uint32_t dst) { return cd_read(lba, count, dst); }
int kcd_find_path(const char *path, uint32_t *lba, uint32_t *size) { return find_path(path, lba, size); }

/* Brings the drive up as the boot does: 1 with a disc ready to read. */
int kcd_start(void) {
    if (!cd_present()) return 0;
    DMA_DPCR |= 0x8000;
    if (!cd_command2(0x0A, 0, 0)) return 0;
    uint8_t mode = 0x80;
    cd_reply r;
    return cd_command(0x0E, &mode, 1, &r) && r.code == 3;
}

/* The drive's calls leave interrupts off while they poll the controller:
 * the kernel installs no CD interrupt handler, so the interrupt line is
 * waited on in I_STAT (irq_off, irq_restore). */

/* ---- cdrom: directory listing (firstfile/nextfile) ---- */

typedef struct direntry {
    char name[20];
    uint32_t attr, size;
    struct direntry *next;
    uint32_t head;
    char system[4];
} direntry;
_Static_assert(sizeof(direntry) == 40, "DIRENTRY layout");

/* The listing in progress: the directory's first sector and its sector
 * count, the sector and byte offset of the next record, the pattern. */
typedef struct cd_find {
    uint32_t dir_lba, sectors, sector, offset;
    char pattern[32];
} cd_find;
#define CD_FIND ((cd_find *)0x8000D840u)

static char cd_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

/* '?' is one character, '*' any run of them (also none). */
static int glob_match(const char *p, const char *s) {
    const char *star = 0, *back = 0;
    while (*s) {
        if (*p == '*') {
            star = ++p;
            back = s;
        } else if (*p && (*p == '?' || *p == *s)) {
            ++p;
            ++s;
        } else if (star) {
            p = star;
            s = ++back;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    return !*p;
}

/* The root directory's extent from the primary volume descriptor. */
static int root_dir(uint32_t *lba, uint32_t *size) {
    if (!cd_read(16, 1, CD_SECTOR_BUF)) return 0;
    const volatile uint8_t *pvd = (const volatile uint8_t *)CD_SECTOR_BUF;
    if (pvd[0] != 1 || pvd[1] != 'C' || pvd[2] != 'D' || pvd[3] != '0' || pvd[4] != '0' || pvd[5] != '1') return 0;
    *lba = rd32(pvd + 156 + 2);
    *size = rd32(pvd + 156 + 10);
    return 1;
}

/* A directory's extent; 0 when the path is missing or names a file (a
 * directory's first record is "." with the directory's own extent). */
static int find_dir(const char *dir, uint32_t *lba, uint32_t *size) {
    if (!(dir[0] ? find_path(dir, lba, size) : root_dir(lba, size))) return 0;
    if (!cd_read(*lba, 1, CD_SECTOR_BUF)) return 0;
    const volatile uint8_t *p = (const volatile uint8_t *)CD_SECTOR_BUF;
    return p[0] >= 34 && p[32] == 1 && p[33] == 0 && rd32(p + 2) == *lba;
}

/* The next record of the listing whose name (without its ";1") matches;
 * 0 after the last. The entry: the name as the directory records it, the
 * record's flags as the attribute (2: a directory), the size and the first
 * sector. The "." and ".." records are not listed. */
static direntry *cd_next(direntry *out) {
    cd_find *st = CD_FIND;
    for (; st->sector < st->sectors; ++st->sector, st->offset = 0) {
        if (!cd_read(st->dir_lba + st->sector, 1, CD_SECTOR_BUF)) break;
        const volatile uint8_t *p = (const volatile uint8_t *)CD_SECTOR_BUF;
        while (st->offset + 33 < 2048 && p[st->offset] != 0) {
            const volatile uint8_t *rec = p + st->offset;
            if (rec[0] < 34 || st->offset + rec[0] > 2048) break;
            st->offset += rec[0];
            uint32_t len = rec[32];
            if (len == 1 && rec[33] <= 1) continue;
            if (len > 31) len = 31;
            char name[32];
            uint32_t n = 0;
            while (n < len && rec[33 + n] != ';') {
                name[n] = cd_upper((char)rec[33 + n]);
                ++n;
            }
            name[n] = 0;
            if (!glob_match(st->pattern, name)) continue;
            for (uint32_t i = 0; i < sizeof *out; ++i) ((uint8_t *)out)[i] = 0;
            for (uint32_t i = 0; i < len && i < 19; ++i) out->name[i] = (char)rec[33 + i];
            out->attr = rec[25];
            out->size = rd32(rec + 10);
            out->head = rd32(rec + 2);
            return out;
        }
    }
    st->sector = st->sectors;
    return 0;
}

/* firstfile on cdrom: (path after the device): "\DIR\PATTERN", the
 * pattern any case, its ";1" optional, "*" when empty. */
direntry *kcd_firstfile(const char *path, direntry *out) {
    cd_find *st = CD_FIND;
    char dir[64];
    int n = 0, last = -1;
    while (*path == '\\' || *path == '/') ++path;
    for (; path[n] && n < 63; ++n) {
        dir[n] = cd_upper(path[n]);
        if (dir[n] == '/') dir[n] = '\\';
        if (dir[n] == '\\') last = n;
    }
    dir[n] = 0;
    const char *pat = last >= 0 ? dir + last + 1 : dir;
    int k = 0;
    while (pat[k] && pat[k] != ';' && k < 31) {
        st->pattern[k] = pat[k];
        ++k;
    }
    if (k == 0) st->pattern[k++] = '*';
    st->pattern[k] = 0;
    if (last >= 0) dir[last] = 0;
    else dir[0] = 0;
    uint32_t lba, size;
    uint32_t sr = irq_off();
    int ok = find_dir(dir, &lba, &size) || (kcd_start() && find_dir(dir, &lba, &size));
    direntry *got = 0;
    if (ok) {
        st->dir_lba = lba;
        st->sectors = size / 2048 ? (size + 2047) / 2048 : 1;
        if (st->sectors > 64) st->sectors = 64;
        st->sector = 0;
        st->offset = 0;
        got = cd_next(out);
    } else {
        st->sector = st->sectors = 0;
    }
    irq_restore(sr);
    return got;
}

direntry *kcd_nextfile(direntry *out) {
    uint32_t sr = irq_off();
    direntry *got = cd_next(out);
    irq_restore(sr);
    return got;
}

/* ---- The A0h CD calls ----
 * Each finishes before it returns. The asynchronous ones (CdAsyncSeekL,
 * CdAsyncGetStatus, CdAsyncSetMode, CdAsyncReadSector) then deliver their
 * event on the CD class F0000003h: 20h a command completed, 80h the end of
 * the data read, 8000h an error. */

#define EV_CDROM 0xF0000003u
#define EV_CD_COMPLETE 0x0020u
#define EV_CD_DATA_END 0x0080u
#define EV_CD_ERROR 0x8000u

uint32_t kernel_deliver_event_call(uint32_t ev_class, uint32_t specifier);

/* CdInit (A0h 54h, 71h): the drive reset and set to double speed with
 * 2,048-byte sectors; 1 with a disc ready. */
int k_cd_init(void) {
    uint32_t sr = irq_off();
    int ok = kcd_start();
    irq_restore(sr);
    return ok;
}

/* CdRemove (A0h 56h, 72h): the kernel has no CD handler in the interrupt
 * chain to take out; the drive is left as it is. */
int k_cd_remove(void) { return 1; }

/* CdGetStatus (A0h A6h): the drive's status byte (Getstat), or -1. */
int k_cd_get_status(void) {
    uint32_t sr = irq_off();
    cd_reply r;
    int st = cd_command(0x01, 0, 0, &r) && r.code == 3 && r.count >= 1 ? r.bytes[0] : -1;
    irq_restore(sr);
    return st;
}

/* Reads count sectors of `bytes` each (800h or 924h, as the drive's mode
 * says) from lba into dst through DMA channel 3, then pauses the drive. */
static int read_sized(uint32_t lba, uint32_t count, uint32_t dst, uint32_t bytes) {
    uint32_t a = lba + 150;
    uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
    cd_reply r;
    if (!cd_command(0x02, loc, 3, &r) || r.code != 3) return 0;
    CD_INDEX = 0;
    CD_REG1 = 0x06;
    if (!cd_wait(&r) || r.code != 3) return 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!cd_wait(&r) || r.code != 1) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x80;
        DMA3_MADR = (dst + i * bytes) & 0x00FFFFFF;
        DMA3_BCR = 0x00010000u | (bytes / 4);
        DMA3_CHCR = 0x11000000;
        while (DMA3_CHCR & 0x01000000) {
        }
        CD_INDEX = 0;
        CD_REG3 = 0x00;
    }
    return cd_command2(0x09, 0, 0);
}

/* CdReadSector(count, sector, buffer) (A0h A5h): count 2,048-byte sectors
 * from the sector (an LBA) into the buffer; count when read, else -1. A
 * buffer that is not word-aligned is filled through the kernel's sector
 * buffer. */
int k_cd_read_sector(int count, uint32_t sector, uint8_t *buffer) {
    if (count < 0 || !buffer) return -1;
    if (count == 0) return 0;
    uint32_t sr = irq_off();
    int ok;
    if (((uint32_t)buffer & 3) == 0) {
        ok = cd_read(sector, count, (uint32_t)buffer) || (kcd_start() && cd_read(sector, count, (uint32_t)buffer));
    } else {
        ok = 1;
        for (int i = 0; i < count && ok; ++i) {
            ok = cd_read(sector + i, 1, CD_SECTOR_BUF) || (kcd_start() && cd_read(sector + i, 1, CD_SECTOR_BUF));
            for (uint32_t b = 0; ok && b < 2048; ++b) buffer[i * 2048 + b] = ((volatile uint8_t *)CD_SECTOR_BUF)[b];
        }
    }
    irq_restore(sr);
    return ok ? count : -1;
}

static int cd_finish(int ok, uint32_t done_specifier) {
    kernel_deliver_event_call(EV_CDROM, ok ? done_specifier : EV_CD_ERROR);
    return ok;
}

static uint32_t from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

/* CdAsyncSeekL(position) (A0h 78h): three BCD bytes, minute, second and
 * sector; the drive seeks there and CdAsyncReadSector starts there. 1 when
 * done. */
int k_cd_async_seek_l(const uint8_t *pos) {
    if (!pos) return 0;
    uint32_t a = from_bcd(pos[0]) * 4500 + from_bcd(pos[1]) * 75 + from_bcd(pos[2]);
    if (a < 150) return cd_finish(0, 0);
    uint8_t loc[3] = {pos[0], pos[1], pos[2]};
    uint32_t sr = irq_off();
    cd_reply r;
    int ok = cd_command(0x02, loc, 3, &r) && r.code == 3 && cd_command2(0x15, 0, 0);
    irq_restore(sr);
    if (ok) KVARS->cd_seek_lba = a - 150;
    return cd_finish(ok, EV_CD_COMPLETE);
}

/* CdAsyncGetStatus(dst) (A0h 7Ch): the status byte into dst; 1 when done. */
int k_cd_async_get_status(uint8_t *dst) {
    int st = k_cd_get_status();
    if (st >= 0 && dst) *dst = (uint8_t)st;
    return cd_finish(st >= 0 && dst, EV_CD_COMPLETE);
}

static int set_mode(uint32_t mode) {
    uint8_t m = (uint8_t)mode;
    cd_reply r;
    return cd_command(0x0E, &m, 1, &r) && r.code == 3;
}

/* CdAsyncSetMode(mode) (A0h 81h): the drive's mode byte; 1 when done. The
 * kernel's own reads set the mode they need (80h) again. */
int k_cd_async_set_mode(uint32_t mode) {
    uint32_t sr = irq_off();
    int ok = set_mode(mode);
    irq_restore(sr);
    return cd_finish(ok, EV_CD_COMPLETE);
}

/* CdAsyncReadSector(count, dst, mode) (A0h 7Eh): count sectors from the
 * CdAsyncSeekL position into dst (word-aligned) with the drive in `mode`
 * (bit 5: 924h-byte sectors, else 800h), the position moved past them; 1
 * when read. The drive goes back to the kernel's mode (80h) afterwards. */
int k_cd_async_read_sector(uint32_t count, uint8_t *dst, uint32_t mode) {
    if (!dst || ((uint32_t)dst & 3)) return cd_finish(0, 0);
    uint32_t sr = irq_off();
    int ok = set_mode(mode) && read_sized(KVARS->cd_seek_lba, count, (uint32_t)dst, (mode & 0x20) ? 0x924 : 0x800);
    ok = set_mode(0x80) && ok;
    irq_restore(sr);
    if (ok) KVARS->cd_seek_lba += count;
    return cd_finish(ok, EV_CD_DATA_END);
}

/* cd's check (ktty.c): a directory of the disc ("DIR", upper case; "" the
 * root), bringing the drive up once if the first look fails. */
int kcd_dir_exists(const char *dir) {
    uint32_t lba, size;
    return find_dir(dir, &lba, &size) || (kcd_start() && find_dir(dir, &lba, &size));
}
