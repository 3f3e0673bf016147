/* Files (A0h 00h-04h, B0h 32h-36h): the `cdrom:` device reads the disc's
 * ISO9660 volume ("cdrom:\DIR\NAME.EXT;1", one directory level per '\',
 * the ";1" optional, any case). Reads go through the drive's ports, its
 * interrupt line and DMA channel 3 with interrupts held off, so a read is
 * done when the call returns. Any size and offset may be read, which the
 * console's own device does not allow.
 * Also program loading (Load, Exec, LoadExec), SetConf/GetConf and
 * FlushCache. */
#include "kvars.h"

#define FCB_BASE 0x80000E00u /* 16 file control blocks of 32 bytes */
#define FCB_COUNT 16
#define CD_SECTOR_BUF 0x8000C000u

enum { DEV_NONE = 0, DEV_CDROM = 1, DEV_CARD = 2 };

typedef struct fcb {
    uint32_t device;
    uint32_t mode;
    uint32_t lba;    /* CD: first sector; card: port << 8 | first block */
    uint32_t size;
    uint32_t pos;
    uint32_t extra[3];
} fcb;
_Static_assert(sizeof(fcb) == 32, "file control block layout");

int kcd_read(uint32_t lba, uint32_t count, uint32_t dst);
int kcd_find_path(const char *path, uint32_t *lba, uint32_t *size);
int kcd_start(void);
void *k_memcpy(void *dst, const void *src, int n);
void *k_memset(void *dst, int c, int n);
typedef struct direntry direntry;
direntry *kcd_firstfile(const char *path, direntry *out);
direntry *kcd_nextfile(direntry *out);
direntry *kcard_firstfile(const char *path, direntry *out);
direntry *kcard_nextfile(direntry *out);
int kcard_open(fcb *f, const char *name, uint32_t port, uint32_t mode);
int kcard_read(fcb *f, uint8_t *buf, uint32_t n);
int kcard_write(fcb *f, const uint8_t *buf, uint32_t n);
void kcard_close(fcb *f);

static fcb *fcbs(void) { return (fcb *)FCB_BASE; }

/* Descriptors 0 and 1 are the TTY (ktty.c); files start at 2. */
#define FIRST_FILE_FD 2
#define E_NOENT 2
#define E_BADF 9
#define E_INVAL 22
#define E_MFILE 24

static void set_error(int fd, uint32_t e) {
    KVARS->error = e;
    if (fd >= 0 && fd < FCB_COUNT) ((volatile uint8_t *)KFD_ERROR)[fd] = (uint8_t)e;
}

static fcb *fd_fcb(int fd) {
    if (fd < FIRST_FILE_FD || fd >= FCB_COUNT || !fcbs()[fd].device) {
        set_error(fd, E_BADF);
        return 0;
    }
    return &fcbs()[fd];
}

int kernel_fd_open(int fd) { return fd >= FIRST_FILE_FD && fd < FCB_COUNT && fcbs()[fd].device != DEV_NONE; }

int rom_getchar(void);
void kputc(int c);

static char upper(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* 1 when name starts with the device prefix (any case); *rest after it. */
static int has_prefix(const char *name, const char *prefix, const char **rest) {
    while (*prefix) {
        if (upper(*name) != upper(*prefix)) return 0;
        ++name, ++prefix;
    }
    *rest = name;
    return 1;
}

/* The disc's device, "cdrom:" or with its unit number "cdrom0:". */
static int cdrom_prefix(const char *name, const char **rest) {
    return has_prefix(name, "cdrom:", rest) || has_prefix(name, "cdrom0:", rest);
}

/* Looks a path up on the disc, bringing the drive up once if the first
 * look fails (a program started from the ROM's payload). */
static int cd_lookup(const char *path, uint32_t *lba, uint32_t *size) {
    char name[128];
    int n = 0;
    if (*path != '\\' && *path != '/') {
        /* Relative to the current directory that cd set. */
        const char *cwd = (const char *)KCD_CWD;
        while (cwd[n] && n < 63) name[n] = cwd[n], ++n;
        if (n) name[n++] = '\\';
    }
    while (*path == '\\' || *path == '/') ++path;
    for (int i = 0; path[i] && n < 127; ++i) name[n++] = upper(path[i]);
    name[n] = 0;
    if (n == 0) return 0;
    if (kcd_find_path(name, lba, size)) return 1;
    return kcd_start() && kcd_find_path(name, lba, size);
}

int k_open(const char *name, uint32_t mode) {
    if (!name) {
        set_error(-1, E_INVAL);
        return -1;
    }
    int fd = FIRST_FILE_FD;
    while (fd < FCB_COUNT && fcbs()[fd].device) ++fd;
    if (fd == FCB_COUNT) {
        set_error(-1, E_MFILE);
        return -1;
    }
    fcb *f = &fcbs()[fd];
    const char *rest;
    uint32_t sr = irq_off();
    int ok = 0;
    if (cdrom_prefix(name, &rest)) {
        uint32_t lba, size;
        if (cd_lookup(rest, &lba, &size)) {
            f->lba = lba;
            f->size = size;
            ok = 1;
            f->device = DEV_CDROM;
        }
    } else if (has_prefix(name, "bu00:", &rest) || has_prefix(name, "bu10:", &rest)) {
        uint32_t port = name[2] == '1';
        ok = kcard_open(f, rest, port, mode) == 0;
        if (ok) f->device = DEV_CARD;
    }
    irq_restore(sr);
    if (!ok) {
        k_memset(f, 0, sizeof *f);
        set_error(fd, E_NOENT);
        return -1;
    }
    set_error(fd, 0);
    KVARS->error = 0;
    f->mode = mode;
    f->pos = 0;
    return fd;
}

/* CdGetLbn(name) (A0h A4h): the first sector of a file on the disc
 * ("\DIR\NAME.EXT;1" with "cdrom:" in front or not), or -1. */
int k_cd_get_lbn(const char *name) {
    const char *rest;
    if (!name) return -1;
    if (!cdrom_prefix(name, &rest)) rest = name;
    uint32_t lba, size;
    uint32_t sr = irq_off();
    int ok = cd_lookup(rest, &lba, &size);
    irq_restore(sr);
    return ok ? (int)lba : -1;
}

/* firstfile(pattern, entry) / nextfile(entry) (B0h 42h/43h): "cdrom:" lists
 * a directory of the disc, "bu00:" and "bu10:" a card's files; nextfile goes
 * on with the device of the last firstfile. */
enum { FIND_CARD = 1, FIND_CDROM = 2 };

direntry *k_firstfile(const char *path, direntry *out) {
    const char *rest;
    KVARS->find_device = 0;
    if (!path || !out) return 0;
    if (cdrom_prefix(path, &rest)) {
        KVARS->find_device = FIND_CDROM;
        return kcd_firstfile(rest, out);
    }
    KVARS->find_device = FIND_CARD;
    return kcard_firstfile(path, out);
}

direntry *k_nextfile(direntry *out) {
    if (!out) return 0;
    if (KVARS->find_device == FIND_CDROM) return kcd_nextfile(out);
    if (KVARS->find_device == FIND_CARD) return kcard_nextfile(out);
    return 0;
}

int k_lseek(int fd, int offset, int whence) {
    fcb *f = fd_fcb(fd);
    if (!f) return -1;
    int base = whence == 0 ? 0 : whence == 1 ? (int)f->pos : whence == 2 ? (int)f->size : -1;
    if (base < 0 || base + offset < 0) return -1;
    f->pos = base + offset;
    return f->pos;
}

/* The TTY's read: characters until n, a line end (kept) or the end of the
 * input. */
static int tty_read(char *dst, int n) {
    int done = 0;
    while (done < n) {
        int c = rom_getchar();
        if (c < 0) break;
        dst[done++] = (char)c;
        if (c == '\n') break;
    }
    return done;
}

int k_read(int fd, void *dst, int n) {
    if ((fd == 0 || fd == 1) && dst && n >= 0) return tty_read(dst, n);
    fcb *f = fd_fcb(fd);
    if (!f || !dst || n < 0) return -1;
    if (f->pos >= f->size) return 0;
    if ((uint32_t)n > f->size - f->pos) n = f->size - f->pos;
    uint32_t sr = irq_off();
    int done = 0;
    if (f->device == DEV_CDROM) {
        uint8_t *out = dst;
        while (done < n) {
            uint32_t sector = f->pos / 2048, at = f->pos % 2048;
            uint32_t take = 2048 - at;
            if (take > (uint32_t)(n - done)) take = n - done;
            if (at == 0 && take == 2048 && ((uint32_t)out & 3) == 0) {
                /* Whole sectors straight to the caller's buffer. */
                uint32_t count = (n - done) / 2048;
                if (!kcd_read(f->lba + sector, count, (uint32_t)out)) break;
                take = count * 2048;
            } else {
                if (!kcd_read(f->lba + sector, 1, CD_SECTOR_BUF)) break;
                k_memcpy(out, (const uint8_t *)CD_SECTOR_BUF + at, take);
            }
            out += take;
            done += take;
            f->pos += take;
        }
    } else if (f->device == DEV_CARD) {
        done = kcard_read(f, dst, n);
    }
    irq_restore(sr);
    return done;
}

int k_write(int fd, const void *src, int n) {
    if ((fd == 0 || fd == 1) && src && n >= 0) {
        for (int i = 0; i < n; ++i) kputc(((const uint8_t *)src)[i]);
        return n;
    }
    fcb *f = fd_fcb(fd);
    if (!f || !src || n < 0) return -1;
    if (f->device != DEV_CARD) {
        set_error(fd, E_BADF); /* not open for writing */
        return -1;
    }
    uint32_t sr = irq_off();
    int done = kcard_write(f, src, n);
    irq_restore(sr);
    return done;
}

int k_close(int fd) {
    if (fd == 0 || fd == 1) return fd; /* the TTY stays */
    fcb *f = fd_fcb(fd);
    if (!f) return -1;
    if (f->device == DEV_CARD) {
        uint32_t sr = irq_off();
        kcard_close(f);
        irq_restore(sr);
    }
    k_memset(f, 0, sizeof *f);
    return fd;
}

/* ---- Program loading ---- */

typedef struct exec_info {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
} exec_info;

static uint32_t rd32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Load(name, info): the PS-X EXE's header into info and its text into
 * place; 1 on success, 0 when the file is missing or not a fitting
 * executable. */
int k_load(const char *name, exec_info *info) {
    uint8_t *hdr = (uint8_t *)(CD_SECTOR_BUF + 0x800); /* a second sector's room */
    int fd = k_open(name, 1);
    if (fd < 0) return 0;
    int ok = k_read(fd, hdr, 2048) == 2048 && rd32(hdr) == 0x582D5350u && rd32(hdr + 4) == 0x45584520u;
    if (ok) {
        const uint32_t *w = (const uint32_t *)(hdr + 0x10);
        uint32_t t_addr = w[2], t_size = w[3], seg = t_addr >> 29, off = t_addr & 0x1FFFFFFF;
        ok = (seg == 0 || seg == 4 || seg == 5) && off >= 0x10000 && off <= 0x200000 && t_size <= 0x200000 - off &&
             !(t_addr & 3);
        if (ok) {
            if (info) {
                k_memset(info, 0, sizeof *info);
                k_memcpy(info, hdr + 0x10, 10 * 4);
            }
            ok = k_read(fd, (void *)(0x80000000u | off), t_size) == (int)t_size;
        }
    }
    k_close(fd);
    return ok;
}

/* Runs info's program (reset.S): its v0 when it returns. */
int kernel_exec_call(exec_info *info, int argc, char **argv);

/* Exec(info, argc, argv): clears the BSS, runs the program on the stack the
 * header names (or the caller's), and returns 1 when it returns. */
int k_exec(exec_info *info, int argc, char **argv) {
    if (!info) return 0;
    if (info->b_size) k_memset((void *)(info->b_addr), 0, info->b_size);
    kernel_exec_call(info, argc, argv);
    return 1;
}

/* LoadExec(name, stack, stack_size): Load, then Exec on that stack; the
 * run ends when the program returns (v0 its status). */
void k_load_exec(const char *name, uint32_t stack, uint32_t stack_size) {
    exec_info *info = (exec_info *)(CD_SECTOR_BUF + 0x1000 - sizeof(exec_info));
    if (!k_load(name, info)) {
        kputs("kernel: LoadExec cannot load ");
        kputs(name ? name : "(null)");
        kputc('\n');
        kernel_end_run(-1);
    }
    info->s_addr = stack;
    info->s_size = stack_size;
    if (info->b_size) k_memset((void *)(info->b_addr), 0, info->b_size);
    kernel_end_run(kernel_exec_call(info, 0, 0));
}

/* SetConf(events, threads, stack): new, empty event and thread tables of
 * those sizes from kernel memory; GetConf gives the three back. */
void *k_alloc_kernel_memory(uint32_t n);
void k_set_conf(uint32_t events, uint32_t threads, uint32_t stack) {
    if (events > 512) events = 512;
    if (threads > 32) threads = 32;
    KVARS->conf_event = events;
    KVARS->conf_tcb = threads;
    KVARS->conf_stack = stack;
    KVARS->kmem_next = 0; /* the kernel's memory starts afresh */
    KWORD(KW_EVCB_BASE) = 0;
    KWORD(KW_EVCB_SIZE) = 0;
    KWORD(KW_TCB_BASE) = 0;
    KWORD(KW_TCB_SIZE) = 0;
    KWORD(KW_PCB) = 0;
    if (events) {
        void *ev = k_alloc_kernel_memory(events * 28);
        if (ev) {
            k_memset(ev, 0, events * 28);
            KWORD(KW_EVCB_BASE) = (uint32_t)ev;
            KWORD(KW_EVCB_SIZE) = events * 28;
        }
    }
    if (threads) {
        uint8_t *mem = k_alloc_kernel_memory(4 + threads * 192);
        if (mem) {
            k_memset(mem, 0, 4 + threads * 192);
            uint32_t base = (uint32_t)mem + 4;
            for (uint32_t i = 0; i < threads; ++i) KWORD(base + i * 192) = i ? 0x1000 : 0x4000;
            KWORD((uint32_t)mem) = base;
            KWORD(KW_PCB) = (uint32_t)mem;
            KWORD(KW_TCB_BASE) = base;
            KWORD(KW_TCB_SIZE) = threads * 192;
        }
    }
}

void k_get_conf(uint32_t *events, uint32_t *threads, uint32_t *stack) {
    if (events) *events = KVARS->conf_event ? KVARS->conf_event : 16;
    if (threads) *threads = KVARS->conf_tcb ? KVARS->conf_tcb : 4;
    if (stack) *stack = KVARS->conf_stack ? KVARS->conf_stack : KERNEL_DEFAULT_SP;
}

/* FlushCache: the ROM never turns the instruction cache on, so there is
 * nothing to write back; the runtime sees the call at the vector. */
void k_flush_cache(void) {}
