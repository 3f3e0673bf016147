/* Pads (B0h 12h InitPad, 13h StartPad, 14h StopPad): at each vertical
 * blank the kernel reads both ports through the serial port and writes each
 * reply into the program's receive buffer: byte 0 is 00h with a pad and FFh
 * without one, then the pad's ID byte and its data (the buttons, active
 * low), as many as fit.
 *
 * The exchange runs on the serial port's receive interrupt (7): the
 * vertical blank sends a port's first byte; each reply byte interrupts, the
 * kernel waits the few cycles to the pad's acknowledge (status bit 7), keeps
 * the byte and sends the next (reset.S's fast path, which saves three
 * registers), so the program runs while a byte is on the wire (1,088
 * cycles each) instead of the kernel waiting for it. A byte always comes
 * back, with a pad or without one, so the exchange always ends: a pad that
 * stops acknowledging ends its reply there.
 *
 * What the program's handlers see stays as it was: the vertical blank that
 * started the exchange is held (masked in I_MASK, still pending in I_STAT)
 * until the answering ports are read, then taken as before: the VBlank
 * event, the acknowledge the program left to the kernel, the SysEnqIntRP
 * chains and the program's exit (HookEntryInt) all come after fresh
 * buffers. Interrupt 7 is enabled in I_MASK only while the exchange runs
 * and acknowledged by the kernel inside its handler. Any other interrupt
 * reaching the kernel while the exchange runs (a root counter, the CD, the
 * vertical blank the program enabled by writing I_MASK) gets the rest of
 * the exchange polled at once, before the kernel's handlers, the chains and
 * the program's exit run; so does a card transfer or StopPad needing the
 * port. No exchange is in flight while program handlers run: an exit that
 * leaves with its own rfe, or a dispatcher that acknowledges every pending
 * enabled source, cannot stall it or take its byte, and the masks it finds
 * are the program's own. What the program can still tell: code outside its
 * handlers reading I_MASK in the exchange's window (some 6,000 cycles
 * after the vertical blank with a digital pad) sees bit 7 set and bit 0
 * clear, and a program that masks or acknowledges interrupt 7 there stops
 * the exchange until another interrupt, or its enabling the vertical
 * blank, ends it.
 *
 * A port that did not answer last time is only probed: its first byte goes
 * out after the answering ports are read, nothing waits for it, and the
 * acknowledge (or its absence) is looked at the next vertical blank, whose
 * exchange goes on from there when a pad did answer. With both ports empty
 * they are probed at alternate fields, and the vertical blank is not held. */
#include "kvars.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040u)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044u)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048u)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104Au)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104Eu)
#define I_STAT KWORD(0x1F801070u)
#define I_MASK KWORD(0x1F801074u)

#define SIO_IRQ 0x80u
#define VBLANK_IRQ 0x01u
#define STAT_RX_READY 0x0002u
#define STAT_ACK 0x0080u
#define STAT_ACK_IRQ 0x0200u
#define CTRL_SELECT_RX_IRQ 0x0803u /* select, transmit, interrupt at each received byte */
#define CTRL_SELECT_ACK_IRQ 0x1003u /* select, transmit, acknowledge request */
#define CTRL_PORT2 0x2000u
#define CTRL_ACK 0x0010u
#define REPLY_MAX 34 /* 00h, the ID and up to 32 data bytes */
#define NO_LAST 0xFFu /* `last` before the ID told the reply's length */
/* Status polls before a byte counts as missing: a byte takes 1,088
 * cycles, a poll some ten. */
#define POLL_LIMIT 2000u

/* The exchange's state, in kernel RAM (cleared at reset). The first words
 * and `reply` are the fast path's (kvars_asm.h). */
struct pad_xchg {
    uint32_t active;     /* a byte of the exchange is on the wire */
    uint32_t index;      /* the byte on the wire: 0 = 01h, 1 = 42h, 2 = the 5Ah byte, 3.. data */
    uint32_t last;       /* index of the reply's last byte, once the ID told it */
    uint32_t got;        /* reply bytes of the buffer's layout received (00h, ID, data) */
    uint32_t port;       /* the port being read or probed */
    uint32_t probing;    /* a probe's first byte is on the wire to `port` */
    uint32_t absent[2];  /* the port did not answer at its last exchange */
    uint32_t probe_next; /* with both ports empty, the one probed next */
    uint32_t written[2]; /* bytes of each buffer past which it holds FFh */
    uint32_t todo;       /* ports still to read this field (bit n = port n) */
    uint32_t mask_set;   /* interrupt 7 was enabled by the exchange */
    uint32_t vblank_read; /* the pending vertical blank's ports are read */
    uint32_t save[3];    /* the fast path's t0-t2 */
    uint8_t reply[REPLY_MAX + 2];
};

#define PADX ((volatile struct pad_xchg *)0x80000A00u) /* after the B0h table */
_Static_assert(sizeof(struct pad_xchg) <= 0x100, "pad exchange state overruns its page");
_Static_assert(offsetof(struct pad_xchg, active) == PADX_ACTIVE - 0xA00, "PADX_ACTIVE moved");
_Static_assert(offsetof(struct pad_xchg, index) == PADX_INDEX - 0xA00, "PADX_INDEX moved");
_Static_assert(offsetof(struct pad_xchg, last) == PADX_LAST - 0xA00, "PADX_LAST moved");
_Static_assert(offsetof(struct pad_xchg, got) == PADX_GOT - 0xA00, "PADX_GOT moved");
_Static_assert(offsetof(struct pad_xchg, save) == PADX_SAVE - 0xA00, "PADX_SAVE moved");
_Static_assert(offsetof(struct pad_xchg, reply) == PADX_REPLY - 0xA00, "PADX_REPLY moved");

/* The reply into the buffer, FFh after it (without a reply: FFh in byte 0).
 * Bytes past the last reply's end already hold FFh (InitPad filled the
 * buffer), so only those the last reply wrote are put back. */
static void write_buffer(uint32_t port) {
    uint8_t *buf = (uint8_t *)KVARS->pad_buf[port];
    uint32_t len = KVARS->pad_len[port], got = PADX->got, upto = PADX->written[port];
    if (!buf || len == 0) return;
    if (got > len) got = len;
    if (upto < 1) upto = 1;
    if (upto > len) upto = len;
    uint32_t i = 0;
    for (; i < got; ++i) buf[i] = PADX->reply[i];
    for (; i < upto; ++i) buf[i] = 0xFF;
    PADX->written[port] = got;
}

/* Deselects the port, drops a byte that came but was not taken and
 * acknowledges an interrupt the port requested, so that the next exchange,
 * a card transfer or the program's own driver starts clean. */
static void deselect(void) {
    SIO_CTRL = 0x10;
    (void)SIO_DATA;
    I_STAT = ~SIO_IRQ;
}

static uint32_t wait_stat(uint32_t bit, uint32_t polls) {
    for (uint32_t spins = 0; spins < polls; ++spins)
        if (SIO_STAT & bit) return 1;
    return 0;
}

/* A port's exchange from its first byte, or (`answered`: a probe's 01h was
 * acknowledged, the port is still selected) from the 42h. */
static void start_port(uint32_t port, uint32_t answered) {
    PADX->todo &= ~(1u << port);
    PADX->port = port;
    PADX->got = 0;
    PADX->last = NO_LAST;
    PADX->index = answered ? 1 : 0;
    SIO_CTRL = CTRL_SELECT_RX_IRQ | CTRL_ACK | (port ? CTRL_PORT2 : 0);
    (void)SIO_DATA;
    I_STAT = ~SIO_IRQ;
    SIO_DATA = answered ? 0x42 : 0x01;
}

/* A probe's first byte to `port`, left on the wire until the next field. */
static void start_probe(uint32_t port) {
    I_STAT = ~SIO_IRQ;
    PADX->port = port;
    PADX->probing = 1;
    SIO_CTRL = CTRL_SELECT_ACK_IRQ | (port ? CTRL_PORT2 : 0);
    SIO_DATA = 0x01;
}

/* This field's probe of a port that did not answer. */
static void start_probes(void) {
    uint32_t empty = (PADX->absent[0] ? 1u : 0) | (PADX->absent[1] ? 2u : 0);
    if (empty == 3) {
        /* Both empty: one per field, in turn. */
        start_probe(PADX->probe_next);
        PADX->probe_next ^= 1;
    } else if (empty) {
        start_probe(empty == 1 ? 0 : 1);
    }
}

/* The answering ports are read: the vertical blank goes to the handlers,
 * interrupt 7 back as the program had it, then this field's probe. */
static void finish_exchange(void) {
    PADX->active = 0;
    PADX->vblank_read = 1;
    uint32_t mask = I_MASK | VBLANK_IRQ;
    if (PADX->mask_set) mask &= ~SIO_IRQ;
    PADX->mask_set = 0;
    I_MASK = mask;
    start_probes();
}

/* The port's exchange ended (answered or not): its buffer, then the next
 * port of the field or the end of the exchange. */
static void end_port(void) {
    uint32_t port = PADX->port;
    deselect();
    PADX->absent[port] = PADX->got == 0;
    write_buffer(port);
    uint32_t todo = PADX->todo;
    if (todo) start_port(todo & 1 ? 0 : 1, 0);
    else finish_exchange();
}

/* The byte on the wire came back (what the fast path does, and the ends it
 * leaves to this path): its acknowledge waited for, the byte kept, the next
 * one out. The last byte of a reply is never acknowledged; a pad that stops
 * acknowledging earlier ends the reply there. */
static void step(void) {
    uint32_t index = PADX->index, last = PADX->last;
    uint32_t acked = index != last && wait_stat(STAT_ACK, PADX_ACK_POLLS);
    uint8_t in = SIO_DATA;
    SIO_CTRL = SIO_CTRL | CTRL_ACK;
    I_STAT = ~SIO_IRQ;
    if (index == 1) {
        if (acked) {
            /* The ID: its low nibble counts the data half-words (0: 16). */
            uint32_t n = (in & 0x0F) * 2;
            if (n == 0) n = 32;
            PADX->last = 2 + n;
            PADX->reply[0] = 0;
            PADX->reply[1] = in;
            PADX->got = 2;
        }
    } else if (index >= 3) {
        PADX->reply[index - 1] = in;
        PADX->got = index;
    }
    if (index == last || !acked) {
        end_port();
        return;
    }
    PADX->index = ++index;
    SIO_DATA = index == 1 ? 0x42 : 0;
}

uint32_t kernel_pad_active(void) { return PADX->active; }

/* Interrupt 7 pending while the exchange runs, on the full path (the fast
 * path left it: another source pending too, or an end). */
void kernel_pad_irq(void) {
    if (SIO_STAT & STAT_RX_READY) {
        step();
        return;
    }
    /* Not the exchange's byte: the request taken, so that the byte's own
     * interrupt can come. */
    SIO_CTRL = SIO_CTRL | CTRL_ACK;
    I_STAT = ~SIO_IRQ;
}

/* The rest of the exchange at once, by polling (interrupts off). */
void kernel_pad_finish(void) {
    while (PADX->active) {
        if (wait_stat(STAT_RX_READY, POLL_LIMIT)) step();
        else end_port(); /* no byte came back: the reply ends with what came */
    }
}

/* Ends the exchange and a probe in progress (a card transfer needs the
 * port, or the pads stop): the buffers keep their last replies. */
void kernel_pad_quiesce(void) {
    uint32_t sr = irq_off();
    kernel_pad_finish();
    if (PADX->probing) {
        deselect();
        PADX->probing = 0;
    }
    irq_restore(sr);
}

/* A vertical blank pending for the handlers (kirq.c): 1 when it is held
 * while the exchange runs, 0 when it goes to the handlers now (the ports of
 * this vertical blank are read, or no port answers). */
uint32_t kernel_pad_vblank(void) {
    if (PADX->vblank_read) {
        PADX->vblank_read = 0;
        return 0;
    }
    uint32_t todo = (PADX->absent[0] ? 0 : 1u) | (PADX->absent[1] ? 0 : 2u);
    uint32_t answered = 0;
    if (PADX->probing) {
        /* The probe of the last field. */
        uint32_t port = PADX->port;
        PADX->probing = 0;
        (void)SIO_DATA;
        if (SIO_STAT & STAT_ACK_IRQ) {
            todo |= 1u << port;
            answered = 1;
        } else {
            deselect();
            PADX->absent[port] = 1;
            PADX->got = 0;
            write_buffer(port);
        }
    }
    if (!todo) {
        start_probes();
        return 0;
    }
    PADX->todo = todo;
    PADX->active = 1;
    uint32_t mask = I_MASK;
    PADX->mask_set = !(mask & SIO_IRQ);
    I_MASK = (mask & ~VBLANK_IRQ) | SIO_IRQ;
    if (answered) start_port(PADX->port, 1);
    else start_port(todo & 1 ? 0 : 1, 0);
    return 1;
}

uint32_t k_init_pad(uint8_t *buf1, uint32_t len1, uint8_t *buf2, uint32_t len2) {
    kernel_pad_quiesce();
    KVARS->pad_buf[0] = (uint32_t)buf1;
    KVARS->pad_len[0] = buf1 ? len1 : 0;
    KVARS->pad_buf[1] = (uint32_t)buf2;
    KVARS->pad_len[1] = buf2 ? len2 : 0;
    for (uint32_t i = 0; buf1 && i < len1; ++i) buf1[i] = 0xFF;
    for (uint32_t i = 0; buf2 && i < len2; ++i) buf2[i] = 0xFF;
    PADX->absent[0] = PADX->absent[1] = 1; /* probed first */
    PADX->written[0] = PADX->written[1] = 0;
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
    return 2;
}

/* StartPad: the refresh runs from the vertical blank, which it enables. */
uint32_t k_start_pad(void) {
    KVARS->pad_on = 1;
    PADX->vblank_read = 0;
    I_MASK |= 1;
    return 1;
}

void k_stop_pad(void) {
    KVARS->pad_on = 0;
    kernel_pad_quiesce();
}
