/* The end-to-end disc's first program (PSX.EXE of the kdisc image): finds
 * the kernel's tables sized from SYSTEM.CNF, reads a data file through
 * cdrom:, waits on VBlank events, reads the pad through the InitPad
 * buffers, saves to bu00: and starts SECOND.EXE with LoadExec, all through
 * the kernel's vectors. Run with a pad on port 1 and a card in slot 1. */
#include "bios.h"
#include "guest.h"

static uint8_t data[12288];
static uint8_t pad1[34], pad2[34];
static uint8_t save[200], back[200];
static bios_direntry dir;

static void data_file(void) {
    int fd = bios_open("cdrom:\\DATA\\HELLO.TXT;1", 1);
    check("open cdrom:\\DATA\\HELLO.TXT;1", fd >= 0);
    int size = bios_lseek(fd, 0, 2);
    bios_lseek(fd, 0, 0);
    int got = bios_read(fd, data, sizeof data);
    check_eq("read the whole file", got, size);
    tty_puts("data size ");
    tty_putudec(size);
    tty_puts(" crc ");
    tty_puthex(crc32_buf(data, got));
    tty_putc('\n');
    /* A read from the middle, across a sector boundary. */
    uint8_t part[100];
    bios_lseek(fd, 2000, 0);
    check_eq("read at an offset", bios_read(fd, part, sizeof part), sizeof part);
    check("the same bytes", memcmp(part, data + 2000, sizeof part) == 0);
    check_eq("close", bios_close(fd), fd);
    check("a missing file", bios_open("cdrom:\\NOFILE.BIN;1", 1) < 0);
}

static void vblanks_and_pad(void) {
    enter_critical_section();
    uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    exit_critical_section();
    uint32_t n = 0;
    for (int i = 0; i < 10; ++i) n += bios_wait_event(vb);
    check_eq("ten VBlank events", n, 10);
    tty_puts("pad ");
    tty_puthex(pad1[0] << 24 | pad1[1] << 16 | pad1[3] << 8 | pad1[2]);
    tty_putc('\n');
    bios_stop_pad();
}

static void card(void) {
    bios_init_card(1);
    bios_start_card();
    for (int i = 0; i < (int)sizeof save; ++i) save[i] = (uint8_t)(i * 7 + 3);
    int fd = bios_open("bu00:BESLUS-00000KDISC", 0x200 | (1 << 16));
    check("create bu00:BESLUS-00000KDISC", fd >= 0);
    check_eq("write the save", bios_write(fd, save, sizeof save), sizeof save);
    bios_close(fd);
    fd = bios_open("bu00:BESLUS-00000KDISC", 1);
    check_eq("read it back", bios_read(fd, back, sizeof back), sizeof back);
    check("the same bytes", memcmp(save, back, sizeof save) == 0);
    bios_close(fd);
    bios_direntry *e = bios_firstfile("bu00:*", &dir);
    check("firstfile finds it", e && strcmp(e->name, "BESLUS-00000KDISC") == 0 && e->size == 8192);
    check("and nothing else", bios_nextfile(&dir) == 0);
}

int main(void) {
    tty_puts("kernel disc\n");
    /* SYSTEM.CNF says TCB = 4, EVENT = 10 (hexadecimal): the kernel made the
     * tables before the program started. */
    check("SYSTEM.CNF's 16 events before the program",
          *(volatile uint32_t *)0x80000120u != 0 && *(volatile uint32_t *)0x80000124u == 16 * 28);
    check("SYSTEM.CNF's 4 threads before the program",
          *(volatile uint32_t *)0x80000110u != 0 && *(volatile uint32_t *)0x80000114u == 4 * 192);
    data_file();
    vblanks_and_pad();
    card();
    if (check_failures()) return check_done();
    check_done();
    tty_puts("loading SECOND.EXE\n");
    bios_load_exec("cdrom:\\SECOND.EXE;1", 0x801FFF00, 0);
    tty_puts("LoadExec returned\n");
    return 1;
}
