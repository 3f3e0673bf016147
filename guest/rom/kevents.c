/* Events and threads (B0h 07h-10h, 20h). They act on the console's tables:
 * event control blocks of 28 bytes at the word 120h (table size in bytes at
 * 124h), thread control blocks of 192 bytes at 110h (size at 114h) and the
 * process control block at 108h, whose first word is the current TCB. A
 * program may build the tables itself; when there is no table the first
 * OpenEvent or OpenThread makes one from kernel memory (16 events, 4
 * threads with thread 0 the caller's), as SYSTEM.CNF's counts would.
 *
 * The runtime's own event services answer these calls the same way and
 * leave them to this code when the table is missing, so either can serve. */
#include "kvars.h"

#define EV_BYTES 28
#define EV_MAX_BLOCKS 4096
#define EV_CLASS 0
#define EV_STATUS 1
#define EV_KIND 2
#define EV_MODE 3
#define EV_HANDLER 4
#define ST_FREE 0
#define ST_DISABLED 0x1000
#define ST_ENABLED 0x2000
#define ST_OCCURRED 0x4000
#define MODE_CALL 0x1000
#define MODE_MARK 0x2000
#define TCB_BYTES 192
#define TCB_FREE 0x1000
#define TCB_OPEN 0x4000
#define DEFAULT_EVENTS 16
#define DEFAULT_THREADS 4

void *k_alloc_kernel_memory(uint32_t n);
void *k_memset(void *dst, int c, int n);
void k_call_event_handler(uint32_t handler);

/* The event table, or 0 when the words do not describe one. */
static volatile uint32_t *ev_table(uint32_t *blocks) {
    uint32_t base = KWORD(KW_EVCB_BASE), size = KWORD(KW_EVCB_SIZE);
    if (base == 0 || size < EV_BYTES || size >= EV_MAX_BLOCKS * EV_BYTES + EV_BYTES) return 0;
    *blocks = size / EV_BYTES;
    return (volatile uint32_t *)base;
}

static volatile uint32_t *ev_block(volatile uint32_t *t, uint32_t index) {
    return (volatile uint32_t *)((uint32_t)t + index * EV_BYTES);
}

/* The block an event handle names (index in its low half). */
static volatile uint32_t *ev_handle(uint32_t ev) {
    uint32_t n = 0;
    volatile uint32_t *t = ev_table(&n);
    return t ? ev_block(t, ev & 0xFFFF) : 0;
}

uint32_t k_deliver_event(uint32_t ev_class, uint32_t kind) {
    uint32_t n = 0;
    volatile uint32_t *t = ev_table(&n);
    if (!t) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        volatile uint32_t *b = ev_block(t, i);
        if (b[EV_STATUS] != ST_ENABLED || b[EV_CLASS] != ev_class || b[EV_KIND] != kind) continue;
        if (b[EV_MODE] == MODE_CALL && b[EV_HANDLER] != 0) k_call_event_handler(b[EV_HANDLER]);
        else if (b[EV_MODE] == MODE_MARK) b[EV_STATUS] = ST_OCCURRED;
    }
    return 0;
}

void k_undeliver_event(uint32_t ev_class, uint32_t kind) {
    uint32_t n = 0;
    volatile uint32_t *t = ev_table(&n);
    if (!t) return;
    for (uint32_t i = 0; i < n; ++i) {
        volatile uint32_t *b = ev_block(t, i);
        if (b[EV_STATUS] == ST_OCCURRED && b[EV_CLASS] == ev_class && b[EV_KIND] == kind &&
            b[EV_MODE] == MODE_MARK)
            b[EV_STATUS] = ST_ENABLED;
    }
}

uint32_t k_open_event(uint32_t ev_class, uint32_t kind, uint32_t mode, uint32_t handler) {
    uint32_t n = 0;
    volatile uint32_t *t = ev_table(&n);
    if (!t) {
        void *mem = k_alloc_kernel_memory(DEFAULT_EVENTS * EV_BYTES);
        if (!mem) return 0xFFFFFFFFu;
        k_memset(mem, 0, DEFAULT_EVENTS * EV_BYTES);
        KWORD(KW_EVCB_BASE) = (uint32_t)mem;
        KWORD(KW_EVCB_SIZE) = DEFAULT_EVENTS * EV_BYTES;
        t = ev_table(&n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        volatile uint32_t *b = ev_block(t, i);
        if (b[EV_STATUS] != ST_FREE) continue;
        b[EV_CLASS] = ev_class;
        b[EV_KIND] = kind;
        b[EV_MODE] = mode;
        b[EV_HANDLER] = handler;
        b[EV_STATUS] = ST_DISABLED;
        return 0xF1000000u | i;
    }
    return 0xFFFFFFFFu;
}

uint32_t k_close_event(uint32_t ev) {
    volatile uint32_t *b = ev_handle(ev);
    if (b) b[EV_STATUS] = ST_FREE;
    return 1;
}

uint32_t k_test_event(uint32_t ev) {
    volatile uint32_t *b = ev_handle(ev);
    if (!b || b[EV_STATUS] != ST_OCCURRED) return 0;
    b[EV_STATUS] = ST_ENABLED;
    return 1;
}

uint32_t k_enable_event(uint32_t ev) {
    volatile uint32_t *b = ev_handle(ev);
    if (b && b[EV_STATUS] != ST_FREE) b[EV_STATUS] = ST_ENABLED;
    return 1;
}

uint32_t k_disable_event(uint32_t ev) {
    volatile uint32_t *b = ev_handle(ev);
    if (b && b[EV_STATUS] != ST_FREE) b[EV_STATUS] = ST_DISABLED;
    return 1;
}

/* WaitEvent: waits while the event is enabled and has not occurred; takes
 * the occurrence (back to enabled) and returns 1, or returns 0 at once for
 * an event that is not enabled, where the wait could never end. */
uint32_t k_wait_event(uint32_t ev) {
    volatile uint32_t *b = ev_handle(ev);
    if (!b) return 0;
    for (;;) {
        uint32_t st = b[EV_STATUS];
        if (st == ST_OCCURRED) {
            b[EV_STATUS] = ST_ENABLED;
            return 1;
        }
        if (st != ST_ENABLED) return 0;
    }
}

/* The thread table, made on first use: thread 0 is the caller. */
static volatile uint32_t *tcb_table(uint32_t *count) {
    uint32_t base = KWORD(KW_TCB_BASE), size = KWORD(KW_TCB_SIZE);
    if (base == 0 || size < TCB_BYTES) {
        uint8_t *mem = k_alloc_kernel_memory(4 + DEFAULT_THREADS * TCB_BYTES);
        if (!mem) return 0;
        k_memset(mem, 0, 4 + DEFAULT_THREADS * TCB_BYTES);
        base = (uint32_t)mem + 4;
        size = DEFAULT_THREADS * TCB_BYTES;
        for (uint32_t i = 0; i < DEFAULT_THREADS; ++i) KWORD(base + i * TCB_BYTES) = i ? TCB_FREE : TCB_OPEN;
        KWORD((uint32_t)mem) = base;
        KWORD(KW_PCB) = (uint32_t)mem;
        KWORD(KW_TCB_BASE) = base;
        KWORD(KW_TCB_SIZE) = size;
    }
    *count = size / TCB_BYTES;
    return (volatile uint32_t *)base;
}

/* The boot makes the thread table at once, as the console's kernel does:
 * the word at 108h names the process control block, whose first word is
 * the running thread (thread 0) from the program's first instruction on. */
void k_init_threads(void) {
    uint32_t n = 0;
    tcb_table(&n);
}

uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
    uint32_t n = 0;
    volatile uint32_t *t = tcb_table(&n);
    if (!t) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        volatile uint32_t *tcb = (volatile uint32_t *)((uint32_t)t + i * TCB_BYTES);
        if (tcb[0] == TCB_OPEN) continue;
        tcb[0] = TCB_OPEN;
        tcb[2 + 28] = gp;
        tcb[2 + 29] = sp;
        tcb[2 + 30] = sp;
        tcb[2 + 31] = 0;
        tcb[34] = pc;  /* PC */
        tcb[37] = 0x404; /* SR after the switch: interrupts on (IEp, IM2) */
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}

uint32_t k_close_thread(uint32_t th) {
    uint32_t n = 0;
    volatile uint32_t *t = tcb_table(&n);
    if (t && (th & 0xFFFF) < n) KWORD((uint32_t)t + (th & 0xFFFF) * TCB_BYTES) = TCB_FREE;
    return 1;
}
