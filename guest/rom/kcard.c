/* Memory cards: frames of 128 bytes through the serial port, the low-level
 * calls (InitCard, StartCard, StopCard, read_card_sector,
 * write_card_sector) with their completion events, and the `bu00:` /
 * `bu10:` file device (open with create, read, write, close, erase,
 * firstfile/nextfile, format) on the card's directory: frame 0 "MC",
 * frames 1-15 one entry per 8 KiB block (state 51h first, 52h middle, 53h
 * last block of a file, A0h free; size; next block; name; XOR checksum).
 * The calls finish before they return; the events follow at once. */
#include "kvars.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040u)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044u)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048u)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104Au)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104Eu)
#define I_STAT KWORD(0x1F801070u)
#define FRAME_BUF ((uint8_t *)0x8000CF00u)   /* one frame */
#define DIR_BUF ((uint8_t *)0x8000D000u)     /* frames 0-15 */
#define FIND_STATE ((uint32_t *)0x8000D800u) /* firstfile: port, next entry, pattern[24] */

#define EV_HWCARD 0xF0000011u
#define EV_SWCARD 0xF4000001u
#define EV_DONE 0x0004
#define EV_ERROR 0x8000
#define EV_TIMEOUT 0x0100
#define EV_NEWCARD 0x2000

#define CARD_READY 0x01
#define CARD_TIMEOUT 0x11
#define CARD_ERROR 0x21

typedef struct fcb {
    uint32_t device, mode, lba, size, pos, port, first, dirty;
} fcb;

typedef struct direntry {
    char name[20];
    uint32_t attr, size;
    struct direntry *next;
    uint32_t head;
    char system[4];
} direntry;

uint32_t kernel_deliver_event_call(uint32_t ev_class, uint32_t specifier);
void *k_memcpy(void *dst, const void *src, int n);
void *k_memset(void *dst, int c, int n);
void kernel_pad_quiesce(void);

static int card_xfer(uint8_t out, uint8_t *in, int last) {
    SIO_DATA = out;
    uint32_t spins = 0;
    while (!(SIO_STAT & 2))
        if (++spins > 4000) return 0;
    *in = SIO_DATA;
    if (last) return 1;
    spins = 0;
    while (!(I_STAT & 0x80))
        if (++spins > 2000) return 0;
    I_STAT = ~0x80u;
    SIO_CTRL = SIO_CTRL | 0x10;
    return 1;
}

static void sio_reset(void) {
    SIO_CTRL = 0x40;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
}

/* 0 on success, -1 no card / timeout, -2 a bad reply or checksum. */
static int frame_read_port(uint32_t port, uint32_t frame, uint8_t *data, uint8_t *flag) {
    uint8_t in[140];
    uint8_t out[140];
    k_memset(out, 0, sizeof out);
    out[0] = 0x81, out[1] = 0x52, out[4] = frame >> 8, out[5] = frame;
    SIO_CTRL = 0x1003u | (port ? 0x2000u : 0);
    int ok = 1;
    for (int i = 0; i < 140 && ok; ++i) ok = card_xfer(out[i], &in[i], i == 139);
    SIO_CTRL = 0;
    if (!ok) return -1;
    if (flag) *flag = in[1];
    if (in[2] != 0x5A || in[3] != 0x5D || in[6] != 0x5C || in[7] != 0x5D || in[139] != 0x47) return -2;
    uint8_t x = in[8] ^ in[9];
    for (int i = 0; i < 128; ++i) x ^= (data[i] = in[10 + i]);
    return x == in[138] ? 0 : -2;
}

static int frame_write_port(uint32_t port, uint32_t frame, const uint8_t *data) {
    uint8_t out[138], in[138];
    k_memset(out, 0, sizeof out);
    out[0] = 0x81, out[1] = 0x57, out[4] = frame >> 8, out[5] = frame;
    uint8_t x = out[4] ^ out[5];
    for (int i = 0; i < 128; ++i) x ^= (out[6 + i] = data[i]);
    out[134] = x;
    SIO_CTRL = 0x1003u | (port ? 0x2000u : 0);
    int ok = 1;
    for (int i = 0; i < 138 && ok; ++i) ok = card_xfer(out[i], &in[i], i == 137);
    SIO_CTRL = 0;
    if (!ok) return -1;
    if (in[2] != 0x5A || in[3] != 0x5D || in[135] != 0x5C || in[136] != 0x5D) return -2;
    return in[137] == 0x47 ? 0 : -2;
}

/* A frame moves with interrupts off and the pads' exchange stopped: the
 * pads' vertical-blank work must not select a port in the middle of a
 * frame, nor take the acknowledges the transfer waits for (irq_off,
 * irq_restore). */

/* flag (may be 0): the card's FLAG byte, 08h while it has not been
 * written since it was inserted. */
static int frame_read_flag(uint32_t port, uint32_t frame, uint8_t *data, uint8_t *flag) {
    uint32_t sr = irq_off();
    kernel_pad_quiesce();
    int rc = frame_read_port(port, frame, data, flag);
    irq_restore(sr);
    return rc;
}

static int frame_read(uint32_t port, uint32_t frame, uint8_t *data) { return frame_read_flag(port, frame, data, 0); }

static int frame_write(uint32_t port, uint32_t frame, const uint8_t *data) {
    uint32_t sr = irq_off();
    kernel_pad_quiesce();
    int rc = frame_write_port(port, frame, data);
    irq_restore(sr);
    return rc;
}

/* ---- Low-level calls ---- */

/* The port of a chan (00h, 10h), remembered for _card_chan. */
static uint32_t port_of(uint32_t chan) {
    KVARS->card_chan = chan;
    return (chan >> 4) & 1;
}

void k_init_card(uint32_t pad_enable) {
    (void)pad_enable;
    kernel_pad_quiesce();
    sio_reset();
}
uint32_t k_start_card(void) { return 1; }
uint32_t k_stop_card(void) { return 1; }

/* The card callbacks (A0h A7h-AAh, AEh): each tells a card operation's end
 * with the SwCARD event (F4000001h) a program's card library waits on:
 * done, an error, no card (time-out), a new card; the fifth an error too. */
void k_bufs_cb_0(void) { kernel_deliver_event_call(EV_SWCARD, EV_DONE); }
void k_bufs_cb_1(void) { kernel_deliver_event_call(EV_SWCARD, EV_ERROR); }
void k_bufs_cb_2(void) { kernel_deliver_event_call(EV_SWCARD, EV_TIMEOUT); }
void k_bufs_cb_3(void) { kernel_deliver_event_call(EV_SWCARD, EV_NEWCARD); }
void k_bufs_cb_4(void) { kernel_deliver_event_call(EV_SWCARD, EV_ERROR); }

enum { END_DONE, END_ERROR, END_TIMEOUT, END_NEWCARD };

/* The end of a card operation on a port: its status for get_card_status,
 * the HwCARD event (F0000011h) of the transfer, then the callback's SwCARD
 * event, the same specifier in both classes. */
static void card_end(uint32_t port, int end) {
    static const uint16_t event_of_end[4] = {EV_DONE, EV_ERROR, EV_TIMEOUT, EV_NEWCARD};
    KVARS->card_status[port] = end == END_TIMEOUT ? CARD_TIMEOUT : end == END_ERROR ? CARD_ERROR : CARD_READY;
    kernel_deliver_event_call(EV_HWCARD, event_of_end[end]);
    if (end == END_DONE) k_bufs_cb_0();
    else if (end == END_ERROR) k_bufs_cb_1();
    else if (end == END_TIMEOUT) k_bufs_cb_2();
    else k_bufs_cb_3();
}

/* A transfer's result (0, -1 no card, -2 a bad reply) as its end. */
static int end_of(int rc) { return rc == 0 ? END_DONE : rc == -1 ? END_TIMEOUT : END_ERROR; }

/* read_card_sector(chan, frame, dst) / write_card_sector(chan, frame, src):
 * 1 when the call was taken; the card events tell the end: specifier 4
 * done, 100h no card, 8000h an error. The frame moves whatever the card's
 * FLAG says; _card_info tells a new card. */
uint32_t k_read_card_sector(uint32_t chan, uint32_t frame, uint8_t *dst) {
    if (frame > 1023 || !dst) return 0;
    card_end(port_of(chan), end_of(frame_read(port_of(chan), frame, dst)));
    return 1;
}

uint32_t k_write_card_sector(uint32_t chan, uint32_t frame, const uint8_t *src) {
    if (frame > 1023 || !src) return 0;
    card_end(port_of(chan), end_of(frame_write(port_of(chan), frame, src)));
    return 1;
}

/* _card_info(chan) (A0h ABh, B0h 4Dh): whether a card is there and usable:
 * done, no card, an error, or new card when its FLAG says it has not been
 * written since it was inserted (until _card_clear or a write). */
uint32_t k_card_info(uint32_t chan) {
    uint8_t flag = 0;
    int rc = frame_read_flag(port_of(chan), 0, FRAME_BUF, &flag);
    card_end(port_of(chan), rc == 0 && (flag & 0x08) ? END_NEWCARD : end_of(rc));
    return 1;
}

/* _card_clear (card_write_test, A0h AFh): a write that clears the new-card
 * FLAG. The frame written is the card's test frame (3Fh), put back as it
 * was read, so the card's contents stay as they are. */
uint32_t k_card_clear(uint32_t chan) {
    uint32_t port = port_of(chan);
    int rc = frame_read(port, 0x3F, FRAME_BUF);
    if (rc == 0) rc = frame_write(port, 0x3F, FRAME_BUF);
    card_end(port, end_of(rc));
    return 1;
}

/* _bu_init (A0h 55h, 70h): the card device keeps nothing between calls (the
 * directory is read at each), so there is nothing to set up. */
void k_bu_init(void) {}

/* allow_new_card (B0h 50h): the sector calls never refuse a new card, so
 * there is nothing to allow. */
void k_allow_new_card(void) {}

/* set_card_auto_format(flag) (A0h ADh): _card_load formats a card that has
 * no "MC" header when it is on. */
void k_set_card_auto_format(uint32_t flag) { KVARS->card_auto_format = flag & 1; }

/* get_card_status(slot) / wait_card_status(slot) (B0h 5Ch/5Dh): 01h ready,
 * 11h no card, 21h an error at the last operation. The calls finish before
 * they return, so a card is never busy and the wait returns at once. The
 * slot is the port, 0 or 1, or the chan (00h, 10h). */
uint32_t k_get_card_status(uint32_t slot) {
    uint32_t st = KVARS->card_status[slot >= 0x10 ? port_of(slot) : slot & 1];
    return st ? st : CARD_READY;
}

/* ---- Directory ---- */

static uint8_t *dir_entry(uint32_t i) { return DIR_BUF + i * 128; } /* i = 1..15 */

static void seal(uint8_t *f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

static int dir_load(uint32_t port) {
    for (uint32_t i = 0; i < 16; ++i)
        if (frame_read(port, i, dir_entry(i)) != 0) return -1;
    return dir_entry(0)[0] == 'M' && dir_entry(0)[1] == 'C' ? 0 : -1;
}

static int dir_store(uint32_t port, uint32_t i) { return frame_write(port, i, dir_entry(i)); }

static int name_eq(const uint8_t *e, const char *name) {
    for (int i = 0; i < 20; ++i) {
        if ((char)e[10 + i] != name[i]) return 0;
        if (!name[i]) return 1;
    }
    return name[20] == 0;
}

/* '?' matches one character, '*' the rest. */
static int name_match(const uint8_t *e, const char *pat) {
    for (int i = 0; i < 21; ++i) {
        if (pat[i] == '*') return 1;
        char c = i < 20 ? (char)e[10 + i] : 0;
        if (pat[i] != '?' && pat[i] != c) return 0;
        if (!c) return !pat[i] || pat[i] == '?' ? !pat[i] : 0;
    }
    return 1;
}

static uint32_t entry_u32(const uint8_t *e, int at) { return e[at] | e[at + 1] << 8 | e[at + 2] << 16 | (uint32_t)e[at + 3] << 24; }

static uint32_t find_file(const char *name) {
    for (uint32_t i = 1; i < 16; ++i)
        if (dir_entry(i)[0] == 0x51 && name_eq(dir_entry(i), name)) return i;
    return 0;
}

/* The card block (1-15) that holds the file's n-th 8 KiB. */
static uint32_t nth_block(uint32_t first, uint32_t n) {
    uint32_t b = first;
    while (n-- && b) {
        uint32_t next = dir_entry(b)[8] | dir_entry(b)[9] << 8;
        b = next < 15 ? next + 1 : 0;
    }
    return b;
}

static int create_file(uint32_t port, const char *name, uint32_t blocks) {
    uint32_t got[15], n = 0;
    for (uint32_t i = 1; i < 16 && n < blocks; ++i)
        if ((dir_entry(i)[0] & 0xF0) == 0xA0) got[n++] = i;
    if (n < blocks || blocks == 0) return 0;
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t *e = dir_entry(got[k]);
        k_memset(e, 0, 128);
        e[0] = k == 0 ? 0x51 : k + 1 == n ? 0x53 : 0x52;
        if (k == 0) {
            uint32_t size = blocks * 8192;
            e[4] = size, e[5] = size >> 8, e[6] = size >> 16, e[7] = size >> 24;
            for (int c = 0; c < 20 && name[c]; ++c) e[10 + c] = name[c];
        }
        uint32_t next = k + 1 < n ? got[k + 1] - 1 : 0xFFFF;
        e[8] = next, e[9] = next >> 8;
        seal(e);
        if (dir_store(port, got[k]) != 0) return 0;
    }
    return got[0];
}

static uint32_t name_len(const char *s);

/* A name holds at most 20 characters: a longer one would be stored cut
 * short, never found again, and each create would take another block. */
int kcard_open(fcb *f, const char *name, uint32_t port, uint32_t mode) {
    if (!name || !*name || name_len(name) > 20 || dir_load(port) != 0) return -1;
    uint32_t first = find_file(name);
    if (!first && (mode & 0x200)) first = create_file(port, name, mode >> 16 ? mode >> 16 : 1);
    if (!first) return -1;
    f->port = port;
    f->first = first;
    f->size = entry_u32(dir_entry(first), 4);
    return 0;
}

/* Reads or writes n bytes at the file position, frame by frame. */
static int card_io(fcb *f, uint8_t *buf, uint32_t n, int write) {
    if (dir_load(f->port) != 0) return -1;
    if (f->pos >= f->size) return 0;
    if (n > f->size - f->pos) n = f->size - f->pos;
    uint32_t done = 0;
    while (done < n) {
        uint32_t block = nth_block(f->first, f->pos / 8192);
        if (!block) break;
        uint32_t frame = block * 64 + (f->pos % 8192) / 128, at = f->pos % 128;
        uint32_t take = 128 - at;
        if (take > n - done) take = n - done;
        if (take != 128 || !write) {
            if (frame_read(f->port, frame, FRAME_BUF) != 0) break;
        }
        if (write) {
            k_memcpy(FRAME_BUF + at, buf + done, take);
            if (frame_write(f->port, frame, FRAME_BUF) != 0) break;
        } else {
            k_memcpy(buf + done, FRAME_BUF + at, take);
        }
        done += take;
        f->pos += take;
    }
    return done;
}

int kcard_read(fcb *f, uint8_t *buf, uint32_t n) { return card_io(f, buf, n, 0); }
int kcard_write(fcb *f, const uint8_t *buf, uint32_t n) { return card_io(f, (uint8_t *)buf, n, 1); }
void kcard_close(fcb *f) { (void)f; }

/* "bu00:NAME" or "bu10:NAME": the port and the name after the prefix. */
static const char *card_path(const char *path, uint32_t *port) {
    if (!path || (path[0] | 32) != 'b' || (path[1] | 32) != 'u' || path[2] < '0' || path[2] > '1' || path[3] != '0' ||
        path[4] != ':')
        return 0;
    *port = path[2] == '1';
    return path + 5;
}

/* erase(path): the file's entries become deleted ones (A1h, A2h, A3h), as
 * the console marks them; 1 when it was there. */
uint32_t k_erase(const char *path) {
    uint32_t port;
    const char *name = card_path(path, &port);
    if (!name || dir_load(port) != 0) return 0;
    uint32_t b = find_file(name);
    if (!b) return 0;
    int ok = 1;
    for (uint32_t guard = 0; b && guard < 15; ++guard) {
        uint8_t *e = dir_entry(b);
        uint32_t next = e[8] | e[9] << 8;
        e[0] = (e[0] & 0x0F) | 0xA0;
        seal(e);
        ok &= dir_store(port, b) == 0;
        b = next < 15 ? next + 1 : 0;
    }
    return ok;
}

/* format(path): a fresh card's first block (header, free entries, the
 * empty broken-frame list, the test frame). */
static uint32_t format_port(uint32_t port) {
    uint8_t *f = FRAME_BUF;
    for (uint32_t i = 0; i < 64; ++i) {
        k_memset(f, 0, 128);
        if (i == 0 || i == 63) {
            f[0] = 'M', f[1] = 'C';
            seal(f);
        } else if (i <= 15) {
            f[0] = 0xA0;
            f[8] = f[9] = 0xFF;
            seal(f);
        } else if (i <= 35) {
            f[0] = f[1] = f[2] = f[3] = 0xFF;
            f[8] = f[9] = 0xFF;
            seal(f);
        }
        if (frame_write(port, i, f) != 0) return 0;
    }
    return 1;
}

uint32_t k_format(const char *path) {
    uint32_t port;
    return card_path(path, &port) ? format_port(port) : 0;
}

static direntry *next_match(direntry *out) {
    uint32_t port = FIND_STATE[0];
    const char *pat = (const char *)&FIND_STATE[2];
    for (uint32_t i = FIND_STATE[1]; i < 16; ++i) {
        const uint8_t *e = dir_entry(i);
        if (e[0] != 0x51 || !name_match(e, pat)) continue;
        FIND_STATE[1] = i + 1;
        k_memset(out, 0, sizeof *out);
        k_memcpy(out->name, e + 10, 20);
        out->name[19] = 0;
        out->attr = 0x50; /* a file in use, as the entry's upper state digit says */
        out->size = entry_u32(e, 4);
        out->head = i;
        (void)port;
        return out;
    }
    FIND_STATE[1] = 16;
    return 0;
}

/* firstfile(pattern, entry) / nextfile(entry): the card's files whose
 * names match ("bu00:*" all of them); 0 after the last. */
direntry *kcard_firstfile(const char *path, direntry *out) {
    uint32_t port;
    const char *pat = card_path(path, &port);
    if (!pat || !out || dir_load(port) != 0) return 0;
    FIND_STATE[0] = port;
    FIND_STATE[1] = 1;
    char *p = (char *)&FIND_STATE[2];
    int n = 0;
    for (; n < 21 && pat[n]; ++n) p[n] = pat[n];
    p[n] = 0;
    if (n == 0) p[0] = '*', p[1] = 0;
    return next_match(out);
}

direntry *kcard_nextfile(direntry *out) {
    if (!out || FIND_STATE[1] == 0 || FIND_STATE[1] >= 16 || dir_load(FIND_STATE[0]) != 0) return 0;
    return next_match(out);
}

/* _card_load(chan) (A0h ACh): the card's directory read, as before the file
 * calls; done, no card, or an error for a card without the "MC" header
 * (formatted first when set_card_auto_format is on) or a bad directory. */
uint32_t k_card_load(uint32_t chan) {
    uint32_t port = port_of(chan);
    int rc = frame_read(port, 0, dir_entry(0));
    if (rc == 0 && !(dir_entry(0)[0] == 'M' && dir_entry(0)[1] == 'C'))
        rc = KVARS->card_auto_format && format_port(port) ? 0 : -2;
    if (rc == 0 && dir_load(port) != 0) rc = -2;
    card_end(port, end_of(rc));
    return 1;
}

static uint32_t name_len(const char *s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

/* rename(old, new) (B0h 44h): "bu00:OLD" to "bu00:NEW" on the same card; 1
 * when renamed, 0 when the old file is missing, the new name is taken or
 * longer than 20 characters, or the devices differ. */
uint32_t k_rename(const char *old_path, const char *new_path) {
    uint32_t port, new_port;
    const char *from = card_path(old_path, &port), *to = card_path(new_path, &new_port);
    if (!from || !to || port != new_port || !*from || !*to || name_len(to) > 20 || dir_load(port) != 0) return 0;
    uint32_t b = find_file(from);
    if (!b || find_file(to)) return 0;
    uint8_t *e = dir_entry(b);
    k_memset(e + 10, 0, 21);
    k_memcpy(e + 10, to, name_len(to));
    seal(e);
    return dir_store(port, b) == 0;
}

/* undelete(path) (B0h 46h): an erased file (A1h, with its A2h/A3h blocks)
 * whose blocks have not been taken since becomes a file again; 1 when it
 * did, 0 when there is none or a file of that name exists. */
uint32_t k_undelete(const char *path) {
    uint32_t port;
    const char *name = card_path(path, &port);
    if (!name || !*name || dir_load(port) != 0 || find_file(name)) return 0;
    for (uint32_t first = 1; first < 16; ++first) {
        if (dir_entry(first)[0] != 0xA1 || !name_eq(dir_entry(first), name)) continue;
        uint32_t chain[15], n = 0, b = first, whole = 0;
        while (b && n < 15) {
            const uint8_t *e = dir_entry(b);
            uint32_t next = e[8] | e[9] << 8;
            uint8_t want_end = n == 0 ? 0xA1 : 0xA3;
            if (next == 0xFFFF) {
                whole = e[0] == want_end;
                chain[n++] = b;
                break;
            }
            if (e[0] != (n == 0 ? 0xA1 : 0xA2) || next >= 15) break;
            chain[n++] = b;
            b = next + 1;
        }
        if (!whole) continue;
        int ok = 1;
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t *e = dir_entry(chain[k]);
            e[0] = (e[0] & 0x0F) | 0x50;
            seal(e);
            ok &= dir_store(port, chain[k]) == 0;
        }
        return ok;
    }
    return 0;
}
