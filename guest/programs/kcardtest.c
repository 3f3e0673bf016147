/* Memory cards through the kernel: files on bu00: created, written, listed
 * and erased, the low-level frame calls with their SwCARD event, and
 * bu10: formatted after a save. Run with two fresh cards; the host compares
 * both card files byte for byte afterwards. */
#include "bios.h"
#include "guest.h"

static uint8_t buf[300];
static uint8_t frame[128];
static bios_direntry dir;

static int save(const char *name, int blocks, uint8_t seed, int n) {
    int fd = bios_open(name, 0x200 | (blocks << 16));
    if (fd < 0) return -1;
    for (int i = 0; i < n; ++i) buf[i] = (uint8_t)(seed + i);
    int w = bios_write(fd, buf, n);
    bios_close(fd);
    return w;
}

int main(void) {
    tty_puts("kernel card test\n");
    bios_init_card(1);
    bios_start_card();
    check_eq("save A (1 block)", save("bu00:BESLUS-00001AAAA", 1, 0x10, 300), 300);
    check_eq("save B (2 blocks)", save("bu00:BESLUS-00002BBBB", 2, 0x40, 200), 200);
    check("a second create of A opens it", bios_open("bu00:BESLUS-00001AAAA", 0x200 | (1 << 16)) >= 0);
    bios_close(0);
    bios_direntry *e = bios_firstfile("bu00:BESLUS-*", &dir);
    check("firstfile: A", e && strcmp(e->name, "BESLUS-00001AAAA") == 0 && e->size == 8192 && e->head == 1);
    e = bios_nextfile(&dir);
    check("nextfile: B", e && strcmp(e->name, "BESLUS-00002BBBB") == 0 && e->size == 16384 && e->head == 2);
    check("nextfile: no more", bios_nextfile(&dir) == 0);
    check_eq("erase A", bios_erase("bu00:BESLUS-00001AAAA"), 1);
    check_eq("erase a missing file", bios_erase("bu00:NOSUCHFILE"), 0);
    e = bios_firstfile("bu00:*", &dir);
    check("only B is left", e && e->head == 2 && bios_nextfile(&dir) == 0);
    check("an erased file cannot be opened", bios_open("bu00:BESLUS-00001AAAA", 1) < 0);
    int fd = bios_open("bu00:BESLUS-00002BBBB", 1);
    bios_lseek(fd, 100, 0);
    uint8_t part[8];
    check_eq("read B at 100", bios_read(fd, part, 8), 8);
    check_eq("B's byte 100", part[0], (uint8_t)(0x40 + 100));
    bios_close(fd);

    /* The low-level calls end with the SwCARD event. */
    enter_critical_section();
    uint32_t done = bios_open_event(0xF4000001, 0x0004, EVENT_MODE_MARK, 0);
    uint32_t fail = bios_open_event(0xF4000001, 0x0100, EVENT_MODE_MARK, 0);
    bios_enable_event(done);
    bios_enable_event(fail);
    exit_critical_section();
    check_eq("read_card_sector taken", bios_read_card_sector(0x00, 0, frame), 1);
    check_eq("done event", bios_test_event(done), 1);
    check("frame 0 is the card header", frame[0] == 'M' && frame[1] == 'C');
    for (int i = 0; i < 128; ++i) frame[i] = (uint8_t)(0xC0 ^ i);
    check_eq("write_card_sector taken", bios_write_card_sector(0x00, 0x3F0, frame), 1);
    check_eq("done event after the write", bios_test_event(done), 1);
    check_eq("no error event", bios_test_event(fail), 0);

    /* bu10: a save, then a format: the directory is fresh again. */
    check_eq("save on bu10:", save("bu10:BESLUS-00003CCCC", 1, 0x77, 128), 128);
    check_eq("format bu10:", bios_format("bu10:"), 1);
    check("bu10: is empty", bios_firstfile("bu10:*", &dir) == 0);
    return check_done();
}
