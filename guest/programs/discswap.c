/* Reads a data file of each disc of a two-disc set through the CD-ROM (the
 * kernel's cdrom: device): its own disc's DATA\ONE.TXT, then, once it has
 * asked for disc 2 and the drive holds it, DATA\TWO.TXT of disc 2, and
 * prints the text of each, so that a mod that changes disc 2 shows in what
 * the program prints.
 *
 * It asks for disc 2 as a game's "insert disc 2" screen does, by a state a
 * mod can recognise: the word DISCSWAP_ASK in the scratchpad. */
#include "bios.h"
#include "guest.h"

#define DISCSWAP_WORD (*(volatile uint32_t *)0x1F800000u)
#define DISCSWAP_ASK 0x32534944u /* "DIS2" */

static char data[4096];

/* The file's text on the TTY; 0 when it cannot be opened or read. */
static int print_file(const char *name) {
    int fd = bios_open(name, 1);
    if (fd < 0) return 0;
    int size = bios_lseek(fd, 0, 2);
    bios_lseek(fd, 0, 0);
    int got = bios_read(fd, data, sizeof data - 1);
    bios_close(fd);
    if (size <= 0 || got <= 0 || got > size) return 0;
    data[size < (int)sizeof data ? size : (int)sizeof data - 1] = 0;
    tty_puts("file text ");
    tty_puts(data);
    tty_putc('\n');
    return 1;
}

int main(void) {
    tty_puts("discswap\n");
    DISCSWAP_WORD = 0;
    if (!print_file("cdrom:\\DATA\\ONE.TXT;1")) tty_puts("discswap: disc 1 file unreadable\n");
    tty_puts("discswap: asking for disc 2\n");
    DISCSWAP_WORD = DISCSWAP_ASK;
    /* The lid opens and closes again with the new disc; until the drive
     * reads it, opening the file fails and the drive is started afresh. */
    int ok = 0;
    for (int tries = 0; tries < 300 && !ok; ++tries) {
        wait_vblanks(2);
        ok = print_file("cdrom:\\DATA\\TWO.TXT;1");
        if (!ok) bios_cd_init();
    }
    DISCSWAP_WORD = 0;
    tty_puts(ok ? "discswap done\n" : "discswap: disc 2 file unreadable\n");
    return 0;
}
