/* The kernel's TTY, device and system calls, as a program of the common
 * PS1 libraries makes them. Booted from its disc (ksyscalls.cue: DATA/ with
 * HELLO.TXT) on the built-in ROM; its TTY input is the host's standard
 * input in a headless run.
 *
 * Prints "sys calls", PASS lines, then each line gets() read as
 * "line <n> [<text>]" until the end of input ("input ended after <n>
 * lines"), then "DONE passed=<n> failed=0". */
#include "bios.h"
#include "guest.h"

/* Makes kernel calls one group at a time and compares each result with a fixed value, printing as
   it goes. The groups run in main's order and hand on state: the file group ends with the disc's
   root as current directory, and the system group puts the memory size back to 2 MiB. Reading the
   TTY comes last because it consumes the input to its end, which its final two checks rely on. */
static int driver_inits;
static void driver_init(void) { driver_inits++; }

/* A device control block as AddDrv takes it. */
static struct {
    const char *name;
    uint32_t flags, ssize;
    const char *desc;
    void (*init)(void);
    /* No driver function is supplied, so the device may be added, listed and deleted here but not
       opened. */
    uint32_t fns[15];
} null_drv = {"null", 0, 0, "NULL DEVICE", driver_init, {0}};

static void tty_calls(void) {
    check_eq("isatty(0)", bios_isatty(0), 1);
    check_eq("isatty(1)", bios_isatty(1), 1);
    check_eq("isatty of a closed descriptor", bios_isatty(9), (uint32_t)-1);
    /* Reads the error that the isatty call on descriptor 9 left, so no other failing call may come
       between them. */
    check_eq("_get_errno after it: EBADF", bios_get_errno(), 9);
    check_eq("_get_error(9)", bios_get_error(9), 9);
    /* The result is kept until the newline is out, so that the check's own line does not start
       behind the star. */
    uint32_t star = bios_putc('*', 1);
    bios_putc('\n', 1);
    check_eq("putc to the TTY", star, '*');
    check_eq("write to the TTY", bios_write(1, "tty write\n", 10), 10);
    check_eq("ioctl FIOCNBLOCK on the TTY", bios_ioctl(0, 0x6601, 1), 1);
    check_eq("ioctl on a closed descriptor", bios_ioctl(7, 0x6601, 0), (uint32_t)-1);
}

static void file_calls(void) {
    int fd = bios_open("cdrom:\\DATA\\HELLO.TXT;1", 1);
    check("open gives a descriptor past the TTY's", fd >= 2);
    check_eq("isatty of a file", bios_isatty(fd), 0);
    int c = bios_getc(fd);
    check("getc of a file", c > 0 && c < 0x100);
    check_eq("ioctl on a file", bios_ioctl(fd, 0x6601, 0), 1);
    bios_close(fd);
    check_eq("open of a missing file", bios_open("cdrom:\\NOPE.BIN;1", 1), (uint32_t)-1);
    check_eq("_get_errno: ENOENT", bios_get_errno(), 2);
    check_eq("cd to a missing directory", bios_cd("cdrom:\\NOPE"), 0);
    check_eq("cd cdrom:\\DATA", bios_cd("cdrom:\\DATA"), 1);
    /* Without a backslash after the colon the name is looked up in the directory cd set, here
       DATA. */
    fd = bios_open("cdrom:HELLO.TXT;1", 1);
    check("open relative to the current directory", fd >= 2);
    bios_close(fd);
    check_eq("cd back to the root", bios_cd("cdrom:\\"), 1);
    /* The same name must fail now, since HELLO.TXT is in DATA and not in the root; this shows that
       cd really moved back. */
    check_eq("open relative to the root", bios_open("cdrom:HELLO.TXT;1", 1), (uint32_t)-1);
    check_eq("cd cdrom0:\\DATA, with the drive's unit number", bios_cd("cdrom0:\\DATA"), 1);
    fd = bios_open("cdrom:HELLO.TXT;1", 1);
    check("cdrom0: sets the same directory", fd >= 2);
    bios_close(fd);
    check_eq("cd back to the root by cdrom0:", bios_cd("cdrom0:\\"), 1);
}

static void device_calls(void) {
    bios_add_nullcon_driver();
    check_eq("AddDrv", bios_add_drv(&null_drv), 1);
    check_eq("AddDrv ran the driver's init", driver_inits, 1);
    /* The name is still in the table from the first call, so the second is refused with 0. */
    check_eq("AddDrv of a name in the table", bios_add_drv(&null_drv), 0);
    bios_list_drv();
    check_eq("DelDrv", bios_del_drv("null"), 1);
    check_eq("DelDrv of a missing device", bios_del_drv("null"), 0);
}

static void system_calls(void) {
    /* The size comes back in KiB: 2 * 1024 = 2048, and 8 * 1024 = 8192 after SetMem(8). */
    check_eq("GetSystemInfo(5): 2 MiB", bios_get_system_info(5), 2048);
    const char *version = (const char *)bios_get_system_info(2);
    check("GetSystemInfo(2): the version text", version && version[0] == 'S');
    /* The shift leaves the topmost BCD digit, the year's thousands: 0x20000000 would give 2. */
    check("GetSystemInfo(0): a BCD date", (bios_get_system_info(0) >> 28) == 2);
    bios_set_mem(8);
    check_eq("SetMem(8)", bios_get_system_info(5), 8192);
    bios_set_mem(3);
    check_eq("SetMem(3) changes nothing", bios_get_system_info(5), 8192);
    bios_set_mem(2);
    check_eq("SetMem(2)", bios_get_system_info(5), 2048);
    bios_card_info(0x10);
    check_eq("_card_chan", bios_card_chan(), 0x10);
    /* Static, because the kernel's allocator keeps using this memory after the function returns.
       The check below expects the area's very start, so it has to be the first allocation from it. */
    static uint8_t area[256] __attribute__((aligned(4)));
    bios_sys_init_memory(area, sizeof area);
    check_eq("SysInitMemory: kernel memory from the area", (uint32_t)bios_alloc_kernel_memory(16), (uint32_t)area);
    uint32_t saved[4];
    /* Keeps the four words of the exception stub at 80000080h. Only the first is wiped below, and
       it has to be reinstalled at once, as exceptions enter there. */
    for (int i = 0; i < 4; ++i) saved[i] = IO(0x80000080 + 4 * i);
    IO(0x80000080) = 0;
    bios_install_exception_handlers();
    check("InstallExceptionHandlers puts the stub back",
          IO(0x80000080) == saved[0] && IO(0x8000008C) == saved[3]);
    bios_enqueue_cd_intr();
    bios_dequeue_cd_intr();
    /* The constant passes by itself; the test is that control gets here after both calls. */
    check("Enqueue/DequeueCdIntr come back", 1);
}

/* Lines from the TTY until its input ends. */
static void input(void) {
    char line[128];
    uint32_t n = 0;
    while (bios_gets(line)) {
        tty_puts("line ");
        /* Counted before printing, so lines are numbered from 1 and n ends as the total, 0 for
           empty input. */
        tty_putudec(++n);
        tty_puts(" [");
        tty_puts(line);
        tty_puts("]\n");
    }
    tty_puts("input ended after ");
    tty_putudec(n);
    tty_puts(" lines\n");
    check_eq("getchar at the end of input", bios_getchar(), (uint32_t)-1);
    check_eq("ioctl FIOCSCAN at the end of input", bios_ioctl(0, 0x6602, 0), 0);
}

int main(void) {
    tty_puts("sys calls\n");
    tty_calls();
    file_calls();
    device_calls();
    system_calls();
    input();
    return check_done();
}
