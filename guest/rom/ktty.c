/* The TTY and the device-level calls: file descriptors 0 and 1 are the TTY
 * (standard input and output, as the console's kernel opens them at start),
 * so the files open() gives start at 2.
 *   A0h 05h ioctl, 07h isatty, 08h getc, 09h putc, 3Bh getchar, 3Dh gets,
 *   99h add_nullcon_driver; B0h 40h cd, 47h AddDrv, 48h DelDrv, 49h ListDrv,
 *   54h _get_errno, 55h _get_error.
 *
 * TTY input: getchar (A0h 3Bh) is answered by the runtime at the vector when
 * it has an input (the host's standard input in a headless run); the ROM's
 * own getchar is the end of input, -1, since the ROM has no input device.
 * Every TTY read of the kernel goes through the vector, as output does.
 * At the end of input getchar and getc give -1 and gets gives a null
 * pointer: where the console would wait for ever on its serial line, a
 * program's prompt learns that nothing more comes. */
#include "kvars.h"

#define TTY_FD(fd) ((fd) == 0 || (fd) == 1)
#define FIOCNBLOCK 0x6601u
#define FIOCSCAN 0x6602u
#define E_BADF 9
#define E_INVAL 22
#define GETS_MAX 127 /* characters gets keeps, the NUL after them */

int rom_getchar(void);
int k_read(int fd, void *dst, int n);
int k_write(int fd, const void *src, int n);
int kernel_fd_open(int fd);
int kcd_dir_exists(const char *dir);
int k_printf(const char *fmt, ...);

static void set_fd_error(int fd, uint32_t e) {
    KVARS->error = e;
    if (fd >= 0 && fd < 16) ((volatile uint8_t *)KFD_ERROR)[fd] = (uint8_t)e;
}

/* The ROM's own getchar (A0h 3Bh, B0h 3Ch): no input device. */
int k_getchar(void) { return -1; }

/* gets(buf) (A0h 3Dh, B0h 3Eh): one line of input into buf without its line
 * end, echoed, backspace taking back a character; at most GETS_MAX
 * characters are kept (the rest of a longer line is read and dropped).
 * Returns buf, or 0 when the input ended before a character came. */
char *k_gets(char *buf) {
    if (!buf) return 0;
    uint32_t n = 0, any = 0;
    for (;;) {
        int c = rom_getchar();
        if (c < 0) {
            if (!any) return 0;
            kputc('\n'); /* the echoed line ends as a typed one would */
            break;
        }
        any = 1;
        if (c == '\n' || c == '\r') {
            kputc('\n');
            break;
        }
        if (c == 8 || c == 0x7F) {
            if (n) {
                --n;
                kputc(8);
            }
            continue;
        }
        if (n < GETS_MAX) {
            buf[n++] = (char)c;
            kputc(c);
        }
    }
    buf[n] = 0;
    return buf;
}

/* getc(fd) (A0h 08h): one character of the TTY or one byte of a file; -1 at
 * the end. */
int k_getc(int fd) {
    if (TTY_FD(fd)) return rom_getchar();
    uint8_t b;
    return k_read(fd, &b, 1) == 1 ? b : -1;
}

/* putc(c, fd) (A0h 09h): to the TTY or a file; c, or -1. */
int k_putc(int c, int fd) {
    if (TTY_FD(fd)) {
        kputc(c);
        return c & 0xFF;
    }
    uint8_t b = (uint8_t)c;
    return k_write(fd, &b, 1) == 1 ? b : -1;
}

/* isatty(fd) (A0h 07h): 1 for the TTY, 0 for an open file, -1 (EBADF)
 * for a descriptor that is not open. */
int k_isatty(int fd) {
    if (TTY_FD(fd)) return 1;
    if (!kernel_fd_open(fd)) {
        set_fd_error(fd, E_BADF);
        return -1;
    }
    return 0;
}

/* ioctl(fd, cmd, arg) (A0h 05h): on the TTY, FIOCNBLOCK sets non-blocking
 * reads (arg non-zero) and FIOCSCAN tells whether input waits (the runtime
 * answers it at the vector when it has an input; the ROM knows none: 0).
 * Other commands, and any command on an open file, change nothing and
 * succeed (1); a descriptor that is not open gives -1 (EBADF). */
int k_ioctl(int fd, uint32_t cmd, uint32_t arg) {
    if (TTY_FD(fd)) {
        if (cmd == FIOCNBLOCK) KVARS->tty_nonblock = arg != 0;
        if (cmd == FIOCSCAN) return 0;
        return 1;
    }
    if (!kernel_fd_open(fd)) {
        set_fd_error(fd, E_BADF);
        return -1;
    }
    return 1;
}

/* _get_errno (B0h 54h): the error of the last file call that failed;
 * _get_error(fd) (B0h 55h): that of the last one on fd (-1 for a bad fd). */
uint32_t k_get_errno(void) { return KVARS->error; }
int k_get_error(int fd) {
    if (fd < 0 || fd >= 16) return -1;
    return ((volatile uint8_t *)KFD_ERROR)[fd];
}

/* ---- Devices ---- */

/* A device control block as AddDrv takes it: its name, flags, sector size,
 * description, then the driver's functions (init first). */
typedef struct dcb {
    const char *name;
    uint32_t flags, ssize;
    const char *desc;
    void (*init)(void);
} dcb;

static const char *const builtin_names[] = {"tty", "cdrom", "bu"};
static const char *const builtin_descs[] = {"CONSOLE", "CD-ROM", "MEMORY CARD"};
#define BUILTIN_COUNT 3

static int same_name(const char *a, const char *b) {
    if (!a || !b) return 0;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static volatile uint32_t *drv_table(void) { return (volatile uint32_t *)KDRV_TABLE; }

/* 1 when a device of that name is installed. */
static int drv_installed(const char *name) {
    for (uint32_t i = 0; i < BUILTIN_COUNT; ++i)
        if (!(KVARS->drv_removed & (1u << i)) && same_name(builtin_names[i], name)) return 1;
    for (uint32_t i = 0; i < KDRV_MAX; ++i) {
        const dcb *d = (const dcb *)drv_table()[i];
        if (d && same_name(d->name, name)) return 1;
    }
    return 0;
}

/* AddDrv(dcb) (B0h 47h): the device is listed and its init function runs;
 * 1, or 0 when the name is taken, the record has no name or the table (ten
 * devices) is full. The kernel's file calls serve their built-in devices
 * only: an added device is listed and can be removed, nothing more. */
int k_add_drv(const dcb *d) {
    if (!d || !d->name || drv_installed(d->name)) return 0;
    for (uint32_t i = 0; i < KDRV_MAX; ++i) {
        if (drv_table()[i]) continue;
        drv_table()[i] = (uint32_t)d;
        if (d->init) d->init();
        return 1;
    }
    return 0;
}

/* DelDrv(name) (B0h 48h): 1 when a device of that name was removed. */
int k_del_drv(const char *name) {
    if (!name) return 0;
    for (uint32_t i = 0; i < KDRV_MAX; ++i) {
        const dcb *d = (const dcb *)drv_table()[i];
        if (d && same_name(d->name, name)) {
            drv_table()[i] = 0;
            return 1;
        }
    }
    for (uint32_t i = 0; i < BUILTIN_COUNT; ++i) {
        if (!(KVARS->drv_removed & (1u << i)) && same_name(builtin_names[i], name)) {
            KVARS->drv_removed |= 1u << i;
            return 1;
        }
    }
    return 0;
}

/* ListDrv (B0h 49h): prints each installed device, its name and its
 * description, one line each. */
void k_list_drv(void) {
    k_printf("\n   Device   Description\n");
    for (uint32_t i = 0; i < BUILTIN_COUNT; ++i)
        if (!(KVARS->drv_removed & (1u << i))) k_printf("\t%s:\t%s\n", builtin_names[i], builtin_descs[i]);
    for (uint32_t i = 0; i < KDRV_MAX; ++i) {
        const dcb *d = (const dcb *)drv_table()[i];
        if (d) k_printf("\t%s:\t%s\n", d->name, d->desc ? d->desc : "");
    }
    kputc('\n');
}

/* add_nullcon_driver (A0h 99h): the console's dummy TTY in place of the
 * serial one. Output still reaches the runtime at the vector and input still
 * comes from it, so the TTY stays as it is. */
void k_add_nullcon_driver(void) { KVARS->drv_removed &= ~1u; }

/* cd(path) (B0h 40h): "cdrom:\DIR" (or "cdrom:" for the root) becomes the
 * disc's current directory, which an open of "cdrom:NAME" without a leading
 * backslash looks in. 1, or 0 when the device is not cdrom: or the
 * directory is missing (the current one stays). */
int k_cd(const char *path) {
    if (!path) return 0;
    const char *p = path, *dev = "cdrom:";
    while (*dev) {
        char c = *p >= 'A' && *p <= 'Z' ? (char)(*p + 32) : *p;
        if (*dev == ':' && c == '0') c = *++p; /* "cdrom0:", with the unit number */
        if (c != *dev) return 0;
        ++p, ++dev;
    }
    while (*p == '\\' || *p == '/') ++p;
    char dir[64];
    uint32_t n = 0;
    for (; p[n] && n < 63; ++n) dir[n] = p[n] >= 'a' && p[n] <= 'z' ? (char)(p[n] - 32) : (p[n] == '/' ? '\\' : p[n]);
    if (p[n]) return 0;
    while (n && dir[n - 1] == '\\') --n;
    dir[n] = 0;
    uint32_t sr = irq_off();
    int ok = kcd_dir_exists(dir);
    irq_restore(sr);
    if (!ok) return 0;
    char *cwd = (char *)KCD_CWD;
    for (uint32_t i = 0; i <= n; ++i) cwd[i] = dir[i];
    return 1;
}
