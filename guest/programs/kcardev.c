/* Memory-card events and the card calls around the file device: the card
 * library's four events in both classes (HwCARD F0000011h, SwCARD
 * F4000001h) after _card_info, _card_clear, _card_load and the sector
 * calls, get_card_status, rename and undelete on bu00:. Run with a fresh
 * card in slot 1 and, in slot 2, a card without the "MC" header (_card_load
 * fails, then formats it with set_card_auto_format on) or none (time-out).
 * The host compares the card files byte for byte afterwards. */
#include "bios.h"
#include "guest.h"

/* Issues card calls and checks two things for each: the return value, which says whether the call
   was taken, and the events it raised. card_events() opens eight events, one for each class and
   kind, and every look at them uses up the marks, so a check sees only what happened since the one
   before. It runs first because it expects slot 1 to still report a new card;
   rename_and_undelete() then works on that card's files, and its checks build on the blocks that
   earlier saves and erases left behind. */
#define HWCARD 0xF0000011u
#define SWCARD 0xF4000001u

/* The order is that of the letters in events() and of the columns of ev: done, error, time-out,
   new card. The three must change together. */
static const uint32_t event_kinds[4] = {0x0004, 0x8000, 0x0100, 0x2000};
static uint32_t ev[2][4]; /* [hw, sw][done, error, timeout, new card] */
/* Shared by save(), holds() and the sector reads. It holds one 128-byte card frame, so n must not
   exceed 128 in save() and holds(). */
static uint8_t buf[128];
static bios_direntry dir;

/* Which events occurred since the last look, as "hw dETN sw dETN" with a
 * letter for each that did and '-' for each that did not. */
static void events(char out[12]) {
    static const char letters[4] = {'D', 'E', 'T', 'N'};
    char *p = out;
    for (int c = 0; c < 2; ++c) {
        /* The result is four letters, a blank, four letters and the end mark, 10 of the 12 bytes.
           Index 2 is therefore the HwCARD time-out, which card_events() reads directly. */
        for (int s = 0; s < 4; ++s) *p++ = bios_test_event(ev[c][s]) ? letters[s] : '-';
        if (c == 0) *p++ = ' ';
    }
    *p = 0;
}

static void check_events(const char *name, const char *want) {
    char got[12];
    /* Looks once and keeps the text: a second call for the message would find the marks already
       used up. */
    events(got);
    int ok = strcmp(got, want) == 0;
    check(name, ok);
    if (!ok) {
        tty_puts("  events ");
        tty_puts(got);
        tty_puts(" want ");
        tty_puts(want);
        tty_putc('\n');
    }
}

/* Creates a file and writes n bytes counting up from seed, modulo 256. Returns the number written,
   or -1 if the file could not be created. */
static int save(const char *name, int blocks, uint8_t seed, int n) {
    /* The create flag is 200h and the upper half holds the size in blocks: 2 blocks give 20200h. */
    int fd = bios_open(name, 0x200 | (blocks << 16));
    if (fd < 0) return -1;
    for (int i = 0; i < n; ++i) buf[i] = (uint8_t)(seed + i);
    int w = bios_write(fd, buf, n);
    bios_close(fd);
    return w;
}

static int holds(const char *name, uint8_t seed, int n) {
    int fd = bios_open(name, 1);
    if (fd < 0) return 0;
    /* A short read has to fail here, since buf may still hold the bytes of an earlier save(). */
    int ok = bios_read(fd, buf, n) == n;
    bios_close(fd);
    for (int i = 0; ok && i < n; ++i) ok = buf[i] == (uint8_t)(seed + i);
    return ok;
}

static void card_events(void) {
    /* Interrupts stay off until all eight events are open and enabled. */
    enter_critical_section();
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s) {
            /* Mark mode with no handler: an event is only noted, for events() to poll. */
            ev[c][s] = bios_open_event(c ? SWCARD : HWCARD, event_kinds[s], EVENT_MODE_MARK, 0);
            bios_enable_event(ev[c][s]);
        }
    exit_critical_section();

    check_eq("_card_info taken", bios_card_info(0x00), 1);
    /* The card is ready and yet reports as new, until _card_clear below; after that the same
       _card_info ends with done. */
    check_events("a fresh card is a new card", "---N ---N");
    check_eq("its status: ready", bios_get_card_status(0), 1);
    check_eq("_card_clear taken", bios_card_clear(0x00), 1);
    check_events("_card_clear done", "D--- D---");
    bios_card_info(0x00);
    check_events("after the clear, _card_info: done", "D--- D---");
    bios_card_info_subfunc(0x00);
    check_events("_card_info_subfunc: done", "D--- D---");
    bios_card_load(0x00);
    check_events("_card_load: done", "D--- D---");
    check_eq("read_card_sector taken", bios_read_card_sector(0x00, 0, buf), 1);
    check_events("read_card_sector: done", "D--- D---");
    /* A card has 1024 frames, 0 to 1023, so this is the first number out of range. The call
       returns 0 and starts nothing, hence no event of either class. */
    check_eq("a frame past the card is refused", bios_read_card_sector(0x00, 1024, buf), 0);
    check_events("and ends with no event", "---- ----");
    bios_bufs_cb_3();
    check_events("the new-card callback: SwCARD only", "---- ---N");

    /* Slot 2: a card without a header, or none. */
    bios_card_info(0x10);
    char got[12];
    /* Read directly and not through check_events(), because the result also chooses the case: 'T'
       at index 2 means slot 2 is empty. */
    events(got);
    if (got[2] == 'T') {
        tty_puts("card2 none\n");
        check("no card: time-out in both classes", strcmp(got, "--T- --T-") == 0);
        /* Slot 2 is named both as 10h and as 1 in the status calls, and both forms must give the
           same answer. */
        check_eq("no card: status 11h", bios_get_card_status(0x10), 0x11);
        check_eq("wait_card_status: the same", bios_wait_card_status(1), 0x11);
        check_eq("its FLAG is not asked for slot 1", bios_get_card_status(0), 1);
        /* The load and format checks below need a card in the slot. */
        return;
    }
    tty_puts("card2 present\n");
    check("a new card in slot 2", strcmp(got, "---N ---N") == 0);
    /* Auto-format is still off here, so the missing header ends in an error and leaves status 21h.
       The same call succeeds once it is switched on. */
    bios_card_load(0x10);
    check_events("_card_load of a card without a header: error", "-E-- -E--");
    check_eq("status 21h", bios_get_card_status(1), 0x21);
    bios_set_card_auto_format(1);
    bios_card_load(0x10);
    check_events("with auto-format: formatted, done", "D--- D---");
    check_eq("status ready", bios_wait_card_status(0x10), 1);
    /* Switched off again so that a later load cannot format a card. */
    bios_set_card_auto_format(0);
    check("the formatted card has no files", bios_firstfile("bu10:*", &dir) == 0);
}

static void rename_and_undelete(void) {
    /* On the empty card A takes block 1 and B takes blocks 2 and 3; the checks on head at the end
       rely on this. */
    check_eq("save A", save("bu00:BESLUS-00001AAAA", 1, 0x10, 100), 100);
    check_eq("save B (2 blocks)", save("bu00:BESLUS-00002BBBB", 2, 0x40, 100), 100);
    check_eq("rename A to Z", bios_rename("bu00:BESLUS-00001AAAA", "bu00:BESLUS-00009ZZZZ"), 1);
    check("A is gone", bios_open("bu00:BESLUS-00001AAAA", 1) < 0);
    check("Z holds A's bytes", holds("bu00:BESLUS-00009ZZZZ", 0x10, 100));
    /* This and the next four renames must be refused with 0 and change nothing: the listing at the
       end still expects Z under its name in block 1. */
    check_eq("rename of a missing file", bios_rename("bu00:BESLUS-00001AAAA", "bu00:X"), 0);
    check_eq("rename onto a taken name", bios_rename("bu00:BESLUS-00009ZZZZ", "bu00:BESLUS-00002BBBB"), 0);
    check_eq("rename to the other card", bios_rename("bu00:BESLUS-00009ZZZZ", "bu10:BESLUS-00009ZZZZ"), 0);
    check_eq("rename to 21 characters", bios_rename("bu00:BESLUS-00009ZZZZ", "bu00:123456789012345678901"), 0);
    check_eq("rename from cdrom:", bios_rename("cdrom:\\A", "cdrom:\\B"), 0);

    check_eq("erase B", bios_erase("bu00:BESLUS-00002BBBB"), 1);
    /* Works because erasing leaves the data blocks as they were, and nothing has been saved over
       them yet. */
    check_eq("undelete B", bios_undelete("bu00:BESLUS-00002BBBB"), 1);
    check("B holds its bytes again", holds("bu00:BESLUS-00002BBBB", 0x40, 100));
    check_eq("undelete of a file that is there", bios_undelete("bu00:BESLUS-00002BBBB"), 0);
    check_eq("undelete of a name never saved", bios_undelete("bu00:NOSUCHFILE"), 0);
    check_eq("erase B again", bios_erase("bu00:BESLUS-00002BBBB"), 1);
    /* C needs one block and gets block 2, the first free one, where B began. B can then no longer
       be brought back, which the next check confirms. */
    check_eq("save C into B's first block", save("bu00:BESLUS-00003CCCC", 1, 0x70, 50), 50);
    check_eq("B's first block is taken: no undelete", bios_undelete("bu00:BESLUS-00002BBBB"), 0);

    /* One character over the limit of 20, so no file may appear; the listing below would show it. */
    int fd = bios_open("bu00:BESLUS-00004DDDDDDDDD", 0x200 | (1 << 16));
    check("a name of 21 characters is not created", fd < 0);
    if (fd >= 0) bios_close(fd);

    /* dir carries the position of the search, so the nextfile calls must pass the same entry. Only
       Z and C are left: B is erased and the 21-character name was refused. */
    bios_direntry *e = bios_firstfile("bu00:*", &dir);
    check("firstfile: Z in block 1, a file in use (50h)",
          e && strcmp(e->name, "BESLUS-00009ZZZZ") == 0 && e->head == 1 && e->attr == 0x50);
    e = bios_nextfile(&dir);
    check("nextfile: C in block 2", e && strcmp(e->name, "BESLUS-00003CCCC") == 0 && e->head == 2);
    check("nextfile: no more", bios_nextfile(&dir) == 0);
}

int main(void) {
    tty_puts("kernel card events\n");
    /* The card driver is set up and started before the file device on top of it, and both before
       any call on bu00:. */
    bios_init_card(1);
    bios_start_card();
    bios_bu_init(); /* as a card library starts the device */
    card_events();
    rename_and_undelete();
    return check_done();
}
