/* The kernel's interrupt work: the VBlank and root-counter events, the pad
 * refresh, the handler chains of SysEnqIntRP/SysDeqIntRP, ChangeClearPad,
 * ChangeClearRCnt and the root-counter calls of the B0h table. */
#include "kvars.h"

#define I_STAT KWORD(0x1F801070u)
#define I_MASK KWORD(0x1F801074u)
#define RCNT(t, reg) KWORD(0x1F801100u + (t) * 0x10 + (reg))

uint32_t kernel_deliver_event_call(uint32_t ev_class, uint32_t specifier);
uint32_t kernel_pad_vblank(void);
uint32_t kernel_pad_active(void);
void kernel_pad_irq(void);
void kernel_pad_finish(void);

#define SIO_IRQ 0x80u

typedef struct irq_rec {
    struct irq_rec *next;
    uint32_t (*second)(uint32_t);
    uint32_t (*first)(void);
    uint32_t unused;
} irq_rec;

static void ack(uint32_t bits) { I_STAT = ~bits; }

/* The kernel's own work, before the program's handlers: events for the
 * vertical blank (class F2000003h) and root counters 0-2 (F2000000h + n),
 * specifier 2, and the pad buffers. Each source is acknowledged unless
 * ChangeClearPad/ChangeClearRCnt asked to leave it to the program. The
 * flags are kept inverted, so that cleared kernel RAM means "acknowledge".
 * Returns the sources left for the handlers: without the vertical blank
 * while the pads' exchange holds it (kpad.c). */
static uint32_t kernel_builtin_irqs(uint32_t pending) {
    if (pending & 1) {
        /* The pads first, so that the event finds their buffers fresh. */
        uint32_t held = KVARS->pad_on && kernel_pad_vblank();
        if (held && (pending & ~1u)) {
            /* Other sources go to the handlers now: the exchange that just
             * started is polled at once, so that none runs while they do. */
            kernel_pad_finish();
            held = kernel_pad_vblank();
        }
        if (held) {
            pending &= ~1u;
        } else {
            kernel_deliver_event_call(0xF2000003u, 2);
            if (!KVARS->clear_pad && !KVARS->clear_rcnt[3]) ack(1);
        }
    }
    for (uint32_t t = 0; t < 3; ++t) {
        if (!(pending & (0x10u << t))) continue;
        kernel_deliver_event_call(0xF2000000u + t, 2);
        if (!KVARS->clear_rcnt[t]) ack(0x10u << t);
    }
    return pending;
}

/* The interrupt path's handlers, in this order: the pads' exchange (its
 * byte, or the rest of it at once when any other source is pending), the
 * kernel's own work (events, pads, the
 * acknowledges the program left to the kernel), then the SysEnqIntRP
 * chains by priority. What is still pending afterwards is left alone when
 * the program set an exit with SetCustomExitFromException (HookEntryInt):
 * that exit is the program's own dispatcher, which reads I_STAT & I_MASK
 * and acknowledges what it handles, so a source it asked the kernel not to
 * clear (ChangeClearPad(0), ChangeClearRCnt(n, 0)) or that no kernel
 * handler took must still be pending there. Without such an exit nothing
 * would take it and it would interrupt again at once, so the kernel
 * acknowledges it (a console would hang in the interrupt). Returns 0 when
 * nothing is left for the program (a byte of the pads' exchange, or the
 * vertical blank it holds): the interrupted code resumes at once. */
uint32_t kernel_irq_dispatch(void) {
    uint32_t exchange = kernel_pad_active();
    if (exchange) {
        if (I_STAT & I_MASK & SIO_IRQ) kernel_pad_irq();
        /* Any other source (the vertical blank the program enabled, a root
         * counter, the CD): the rest of the exchange polled now, so that no
         * exchange is in flight once program code runs with the kernel's
         * masks in place. Its handlers and exit may then leave any way they
         * like (their own rfe included) and acknowledge what they find. */
        if (kernel_pad_active() && (I_STAT & I_MASK & ~SIO_IRQ & 0x7FFu)) kernel_pad_finish();
    }
    /* Still running: only its byte was pending, nothing for the program. */
    if (kernel_pad_active()) return 0;
    uint32_t pending = I_STAT & I_MASK;
    if (!pending && exchange) return 0;
    uint32_t rest = kernel_builtin_irqs(pending);
    if (!rest && pending) return 0;
    pending = rest;
    for (int prio = 0; prio < 4; ++prio) {
        for (irq_rec *r = (irq_rec *)KVARS->irq_chain[prio]; r; r = r->next) {
            if (!r->first) continue;
            uint32_t v = r->first();
            if (v && r->second) r->second(v);
        }
    }
    if (KVARS->custom_exit) return 1;
    /* Only those pending when the handlers began: one raised while they ran
     * (a vertical blank during a long event handler) interrupts again after
     * the return and gets its turn, where acknowledging it here lost it (a
     * VBlank event gone). */
    uint32_t left = I_STAT & I_MASK & pending;
    if (left) ack(left);
    return 1;
}

uint32_t k_sys_enq_int_rp(uint32_t prio, irq_rec *r) {
    if (prio > 3 || !r) return 0;
    for (irq_rec *e = (irq_rec *)KVARS->irq_chain[prio]; e; e = e->next)
        if (e == r) return 0; /* already queued: a loop would never end */
    r->next = (irq_rec *)KVARS->irq_chain[prio];
    KVARS->irq_chain[prio] = (uint32_t)r;
    return 0;
}

uint32_t k_sys_deq_int_rp(uint32_t prio, irq_rec *r) {
    if (prio > 3 || !r) return 0;
    irq_rec **link = (irq_rec **)&KVARS->irq_chain[prio];
    for (; *link; link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            break;
        }
    }
    return 0;
}

/* ChangeClearPad(flag): 1 (the default) = the kernel acknowledges the
 * vertical blank after its pad work, 0 = the program's handler does. */
void k_change_clear_pad(uint32_t flag) { KVARS->clear_pad = flag ? 0 : 1; }

/* ChangeClearRCnt(t, flag): the same for root counter t (3 = the vertical
 * blank); returns the previous flag. */
uint32_t k_change_clear_rcnt(uint32_t t, uint32_t flag) {
    if (t > 3) return 0;
    uint32_t old = KVARS->clear_rcnt[t] ? 0 : 1;
    KVARS->clear_rcnt[t] = flag ? 0 : 1;
    return old;
}

/* Root counters (B0h 02h-06h); t is 0-2, or F2000000h + t. init_timer's
 * flags: 1000h interrupt at the target (repeating), 10h gate, 1 the other
 * clock source (the dot clock, the horizontal blank or the system clock / 8
 * for counters 0, 1, 2). The counter restarts at the target. */
static uint32_t timer_index(uint32_t t) { return t & 0xFFFF; }

uint32_t k_init_timer(uint32_t t, uint32_t reload, uint32_t flags) {
    t = timer_index(t);
    if (t > 2) return 0;
    uint32_t mode = 0x0008;
    if (flags & 0x10) mode |= 0x0001;
    if (flags & 0x1) mode |= t == 2 ? 0x0200 : 0x0100;
    if (flags & 0x1000) mode |= 0x0050;
    RCNT(t, 4) = mode;
    RCNT(t, 8) = reload & 0xFFFF;
    RCNT(t, 0) = 0;
    return 1;
}

uint32_t k_get_timer(uint32_t t) {
    t = timer_index(t);
    return t > 2 ? 0 : RCNT(t, 0) & 0xFFFF;
}

uint32_t k_enable_timer_irq(uint32_t t) {
    t = timer_index(t);
    if (t > 3) return 0;
    I_MASK |= t == 3 ? 1u : 0x10u << t;
    return 1;
}

uint32_t k_disable_timer_irq(uint32_t t) {
    t = timer_index(t);
    if (t > 3) return 0;
    I_MASK &= ~(t == 3 ? 1u : 0x10u << t);
    return 1;
}

uint32_t k_restart_timer(uint32_t t) {
    t = timer_index(t);
    if (t > 2) return 0;
    RCNT(t, 0) = 0;
    return 1;
}
