/* Reads a data file of its disc through the CD-ROM (the kernel's cdrom:
 * device) and prints its bytes, so that a mod that replaces the file shows
 * in what the program prints; then the count its code gives (modfile.S), so
 * that a mod's write to that code shows too. */
#include "bios.h"
#include "guest.h"

static uint8_t data[4096];

int modfile_stars(void);

int main(void) {
    tty_puts("modfile\n");
    int fd = bios_open("cdrom:\\DATA\\HELLO.TXT;1", 1);
    if (fd < 0) {
        tty_puts("modfile open failed\n");
        return 0;
    }
    int size = bios_lseek(fd, 0, 2);
    bios_lseek(fd, 0, 0);
    int got = bios_read(fd, data, sizeof data - 1);
    bios_close(fd);
    tty_puts("file size ");
    tty_putudec((uint32_t)size);
    tty_puts(" read ");
    tty_putudec((uint32_t)got);
    tty_putc('\n');
    if (got > 0 && got <= size) {
        data[size < (int)sizeof data ? size : (int)sizeof data - 1] = 0;
        tty_puts("file text ");
        tty_puts((const char *)data);
        tty_putc('\n');
    }
    tty_puts("stars ");
    tty_putudec((uint32_t)modfile_stars());
    tty_putc('\n');
    tty_puts("modfile done\n");
    return 0;
}
