/* The kernel's CD calls as a program calls them: directory listings of
 * cdrom: through firstfile/nextfile, the A0h drive calls (CdInit,
 * CdGetStatus, CdGetLbn, CdReadSector, CdRemove) and the asynchronous ones
 * with their events (CdAsyncSeekL, CdAsyncReadSector, CdAsyncGetStatus,
 * CdAsyncSetMode). Booted as PSX.EXE from a disc that holds, in this order:
 *   ONE.BIN (5,000 bytes), TWO.TXT (100), SYSTEM.CNF, PSX.EXE,
 *   DATA/MOVIE.STR (3,000), DATA/A.BIN (4,096), DATA/B.BIN (10).
 * The listings and the files' CRCs go to the TTY for the host to compare
 * with the image. */
#include "bios.h"
#include "guest.h"

#define EV_CDROM 0xF0000003u

static bios_direntry dir;
static uint8_t a[3 * 2048], b[3 * 2048 + 4];
static uint8_t raw[0x924];
static uint32_t ev_done, ev_end, ev_error;

static void put_entry(const bios_direntry *e) {
    tty_puts("entry ");
    tty_puts(e->name);
    tty_putc(' ');
    tty_puthex(e->attr);
    tty_putc(' ');
    tty_putudec(e->size);
    tty_putc(' ');
    tty_putudec(e->head);
    tty_putc('\n');
}

/* Prints every entry the pattern lists; the number of them. */
static int list(const char *pattern) {
    tty_puts("list ");
    tty_puts(pattern);
    tty_putc('\n');
    int n = 0, theirs = 1;
    for (bios_direntry *e = bios_firstfile(pattern, &dir); e; e = bios_nextfile(&dir)) {
        theirs &= e == &dir;
        put_entry(e);
        ++n;
    }
    check("the entries are the caller's", theirs);
    return n;
}

/* The first sector of the file as the listing of its directory gives it. */
static uint32_t listed_head(const char *pattern) {
    bios_direntry *e = bios_firstfile(pattern, &dir);
    return e ? e->head : 0xFFFFFFFFu;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

static void msf_of(uint32_t lba, uint8_t out[3]) {
    uint32_t x = lba + 150;
    out[0] = bcd(x / 4500);
    out[1] = bcd(x / 75 % 60);
    out[2] = bcd(x % 75);
}

/* Which of the CD events occurred since the last look: "C", "E", "R" for
 * complete, data end and error, '-' for each that did not. */
static void check_events(const char *name, const char *want) {
    char got[4] = {bios_test_event(ev_done) ? 'C' : '-', bios_test_event(ev_end) ? 'R' : '-',
                   bios_test_event(ev_error) ? 'E' : '-', 0};
    int ok = strcmp(got, want) == 0;
    check(name, ok);
    if (!ok) {
        tty_puts("  events ");
        tty_puts(got);
        tty_putc('\n');
    }
}

static void listings(void) {
    check_eq("the root: 5 entries", list("cdrom:\\*"), 5);
    check_eq("DATA\\*.STR: 1 entry", list("cdrom:\\DATA\\*.STR"), 1);
    check_eq("data\\?.bin;1 (any case): 2 entries", list("cdrom:\\data\\?.bin;1"), 2);
    check_eq("a name with no wildcard", list("cdrom:TWO.TXT"), 1);
    check("a missing directory lists nothing", bios_firstfile("cdrom:\\NODIR\\*", &dir) == 0);
    check("nextfile after it: nothing", bios_nextfile(&dir) == 0);
    check("no match", bios_firstfile("cdrom:\\*.XYZ", &dir) == 0);
    check("a file is not a directory to list", bios_firstfile("cdrom:\\ONE.BIN\\*", &dir) == 0);
}

static void sync_calls(void) {
    int lbn = bios_cd_get_lbn("\\DATA\\MOVIE.STR;1");
    check_eq("CdGetLbn equals the listing's first sector", lbn, listed_head("cdrom:\\DATA\\MOVIE.STR"));
    check_eq("CdGetLbn with cdrom: in front", bios_cd_get_lbn("cdrom:\\DATA\\MOVIE.STR"), lbn);
    check_eq("CdGetLbn with the drive's unit number, cdrom0:", bios_cd_get_lbn("cdrom0:\\DATA\\MOVIE.STR"), lbn);
    check_eq("CdGetLbn of a missing file", bios_cd_get_lbn("\\NOFILE.BIN;1"), 0xFFFFFFFFu);

    int one = bios_cd_get_lbn("\\ONE.BIN;1");
    int fd = bios_open("cdrom:\\ONE.BIN;1", 1);
    check_eq("ONE.BIN through cdrom:", bios_read(fd, a, 5000), 5000);
    bios_close(fd);
    fd = bios_open("CDROM0:\\ONE.BIN;1", 1);
    check_eq("ONE.BIN through cdrom0:", bios_read(fd, b, 5000), 5000);
    bios_close(fd);
    check("the same bytes through cdrom0:", memcmp(a, b, 5000) == 0);
    check_eq("CdReadSector: 3 sectors", bios_cd_read_sector(3, one, b), 3);
    check("the same bytes as the file device", memcmp(a, b, 5000) == 0);
    tty_puts("crc ONE.BIN ");
    tty_puthex(crc32_buf(b, 5000));
    tty_putc('\n');
    memset(b, 0, sizeof b);
    check_eq("CdReadSector into an odd address", bios_cd_read_sector(2, one, b + 1), 2);
    check("the same bytes", memcmp(a, b + 1, 4096) == 0);
    check_eq("CdReadSector of 0 sectors", bios_cd_read_sector(0, one, b), 0);
    check_eq("CdReadSector of -1 sectors", bios_cd_read_sector(-1, one, b), 0xFFFFFFFFu);
    int st = bios_cd_get_status();
    check("CdGetStatus: the motor runs", st >= 0 && (st & 0x02));
}

static void async_calls(void) {
    enter_critical_section();
    ev_done = bios_open_event(EV_CDROM, 0x0020, EVENT_MODE_MARK, 0);
    ev_end = bios_open_event(EV_CDROM, 0x0080, EVENT_MODE_MARK, 0);
    ev_error = bios_open_event(EV_CDROM, 0x8000, EVENT_MODE_MARK, 0);
    bios_enable_event(ev_done);
    bios_enable_event(ev_end);
    bios_enable_event(ev_error);
    exit_critical_section();

    int one = bios_cd_get_lbn("cdrom:\\ONE.BIN");
    uint8_t msf[3];
    msf_of(one, msf);
    check_eq("CdAsyncSeekL", bios_cd_async_seek_l(msf), 1);
    check_events("seek: complete", "C--");
    memset(b, 0, sizeof b);
    check_eq("CdAsyncReadSector: 1 sector", bios_cd_async_read_sector(1, b, 0x80), 1);
    check_events("read: data end", "-R-");
    check_eq("CdAsyncReadSector: the next one", bios_cd_async_read_sector(1, b + 2048, 0x80), 1);
    check("both are the file's first two sectors", memcmp(a, b, 4096) == 0);
    check_events("read: data end again", "-R-");

    /* Whole raw sectors (mode bit 5): the header, subheader, then the data. */
    msf_of(one + 1, msf);
    bios_cd_async_seek_l(msf);
    check_eq("CdAsyncReadSector of a 924h-byte sector", bios_cd_async_read_sector(1, raw, 0xA0), 1);
    check("its header names the sector, mode 2",
          raw[0] == msf[0] && raw[1] == msf[1] && raw[2] == msf[2] && raw[3] == 2);
    check("its data after the subheader", memcmp(raw + 12, a + 2048, 2048) == 0);
    check_events("seek and read", "CR-");
    int fd2 = bios_open("cdrom:\\TWO.TXT", 1);
    check_eq("cdrom: reads 800h sectors again afterwards", bios_read(fd2, b, 100), 100);
    bios_close(fd2);
    tty_puts("crc TWO.TXT ");
    tty_puthex(crc32_buf(b, 100));
    tty_putc('\n');

    uint8_t status = 0xEE;
    check_eq("CdAsyncGetStatus", bios_cd_async_get_status(&status), 1);
    check("its byte: the motor runs", status != 0xEE && (status & 0x02));
    check_eq("CdAsyncSetMode", bios_cd_async_set_mode(0x80), 1);
    check_events("status and mode: complete", "C--");
    static const uint8_t before_the_disc[3] = {0, 0, 0};
    check_eq("CdAsyncSeekL before the first sector", bios_cd_async_seek_l(before_the_disc), 0);
    check_events("its error event", "--E");
    check_eq("CdAsyncReadSector into an odd address", bios_cd_async_read_sector(1, b + 1, 0x80), 0);
    check_events("its error event too", "--E");
}

int main(void) {
    tty_puts("kernel cd calls\n");
    check_eq("CdInit", bios_cd_init(), 1);
    listings();
    sync_calls();
    async_calls();
    check_eq("CdRemove", bios_cd_remove(), 1);
    return check_done();
}
