/* Pads (B0h 12h InitPad, 13h StartPad, 14h StopPad): after each vertical
 * blank the kernel polls both ports through the serial port and writes
 * each reply into the program's receive buffer: byte 0 is 00h with a pad
 * and FFh without one, then the pad's ID byte and its data (the buttons,
 * active low), as many as fit.
 *
 * The exchange runs on the serial port's acknowledge interrupt (7): the
 * vertical blank sends a port's first byte, and each acknowledge takes the
 * byte that arrived and sends the next, so the program runs while a byte is
 * on the wire (about 1,260 cycles each) instead of the kernel waiting for
 * it. Only a reply's last byte, which a pad never acknowledges, is waited
 * for (one byte time). The VBlank event (F2000003h) is delivered when the
 * ports that answered at the last exchange are read, so a program woken by
 * it finds the buffers as fresh as when the kernel polled in the interrupt.
 *
 * A port that did not answer last time is only probed: its first byte goes
 * out after the other port's reply, nothing waits for it, and an acknowledge
 * that never came is seen at the next vertical blank (the buffer says no
 * pad). With both ports empty they are probed at alternate fields. A port
 * that stops answering in the middle of a reply ends its exchange there at
 * the next vertical blank, which then delivers the VBlank event it held
 * back before its own. */
#include "kvars.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040u)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044u)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048u)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104Au)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104Eu)
#define I_STAT KWORD(0x1F801070u)
#define I_MASK KWORD(0x1F801074u)

#define SIO_IRQ 0x80u
#define REPLY_MAX 34 /* 00h, the ID and up to 32 data bytes */

/* The exchange in progress, in kernel RAM (cleared at reset). */
struct pad_xchg {
    uint32_t active;     /* 1 while a byte waits for its acknowledge */
    uint32_t port;       /* the port being read */
    uint32_t index;      /* the byte on the wire: 0 = 01h, 1 = 42h, 2 = the 5Ah byte, 3.. data */
    uint32_t last;       /* index of the reply's last byte, once the ID told it */
    uint32_t got;        /* reply bytes of the buffer's layout received (00h, ID, data) */
    uint32_t absent[2];  /* the port did not answer at its last exchange */
    uint32_t todo;       /* ports still to read this field (bit n = port n) */
    uint32_t event_owed; /* the VBlank event waits for the answering ports */
    uint32_t mask_set;   /* interrupt 7 was enabled by the exchange */
    uint32_t probe_next; /* with both ports empty, the one probed next */
    uint32_t written[2]; /* bytes of each buffer past which it holds FFh */
    uint8_t reply[REPLY_MAX + 2];
};

#define PADX ((volatile struct pad_xchg *)0x80000800u)
_Static_assert(sizeof(struct pad_xchg) <= PADX_SAVE - PADX_ACTIVE, "pad exchange state overruns its words");
/* The interrupt's fast path (reset.S) reads and writes these. */
_Static_assert(offsetof(struct pad_xchg, active) == PADX_ACTIVE - 0x800, "PADX_ACTIVE moved");
_Static_assert(offsetof(struct pad_xchg, index) == PADX_INDEX - 0x800, "PADX_INDEX moved");
_Static_assert(offsetof(struct pad_xchg, last) == PADX_LAST - 0x800, "PADX_LAST moved");
_Static_assert(offsetof(struct pad_xchg, got) == PADX_GOT - 0x800, "PADX_GOT moved");
_Static_assert(offsetof(struct pad_xchg, reply) == PADX_REPLY - 0x800, "PADX_REPLY moved");

uint32_t kernel_deliver_event_call(uint32_t ev_class, uint32_t specifier);

static void deliver_vblank(void) { kernel_deliver_event_call(0xF2000003u, 2); }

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

static void start_port(uint32_t port) {
    PADX->port = port;
    PADX->index = 0;
    PADX->last = 0;
    PADX->got = 0;
    PADX->todo &= ~(1u << port);
    PADX->active = 1;
    I_STAT = ~SIO_IRQ;
    if (!(I_MASK & SIO_IRQ)) {
        I_MASK |= SIO_IRQ;
        PADX->mask_set = 1;
    }
    SIO_CTRL = 0x1003u | (port ? 0x2000u : 0); /* select, transmit, acknowledge interrupt */
    SIO_DATA = 0x01;
}

/* Deselects the port, drops a byte that came but was not taken and
 * acknowledges an interrupt the port requested meanwhile (the port raises
 * no other until then), so that the next exchange or a card transfer starts
 * clean. */
static void deselect(void) {
    SIO_CTRL = 0x10;
    (void)SIO_DATA;
    I_STAT = ~SIO_IRQ;
}

/* The port's exchange ended (answered or not): its buffer, then the next
 * port of the field or the end of the exchange. */
static void end_port(void) {
    uint32_t port = PADX->port;
    deselect();
    PADX->active = 0;
    PADX->absent[port] = PADX->got == 0;
    write_buffer(port);
    uint32_t todo = PADX->todo;
    if (todo) {
        start_port(todo & 1 ? 0 : 1);
    } else if (PADX->mask_set) {
        I_MASK &= ~SIO_IRQ;
        PADX->mask_set = 0;
    }
    /* The answering ports are read: the field's event. A probe may still
     * be on the wire; its result is the next field's. */
    if (PADX->event_owed && !(todo & ~((PADX->absent[0] ? 1u : 0) | (PADX->absent[1] ? 2u : 0)))) {
        PADX->event_owed = 0;
        deliver_vblank();
    }
}

uint32_t kernel_pad_active(void) { return PADX->active; }

/* Stops an exchange in progress (a card transfer needs the port, or the pads
 * stop): the buffers keep their last replies, a held VBlank event goes out. */
void kernel_pad_quiesce(void) {
    if (PADX->active) {
        deselect();
        PADX->active = 0;
    }
    PADX->todo = 0;
    if (PADX->mask_set) {
        I_MASK &= ~SIO_IRQ;
        PADX->mask_set = 0;
    }
    if (PADX->event_owed) {
        PADX->event_owed = 0;
        deliver_vblank();
    }
}

/* At a vertical blank while the pads run: the last field's leftovers, then
 * this field's exchange. Returns 1 when the caller delivers the VBlank event
 * now, 0 when the exchange delivers it. */
uint32_t kernel_pad_vblank(void) {
    if (PADX->active) {
        PADX->todo = 0;
        end_port(); /* no acknowledge came: the reply ended there */
    }
    kernel_pad_quiesce();
    uint32_t todo = 0, answering = 0;
    for (uint32_t port = 0; port < 2; ++port) {
        if (!PADX->absent[port]) todo |= 1u << port, answering = 1;
    }
    if (!answering) {
        todo = 1u << PADX->probe_next;
        PADX->probe_next ^= 1;
    } else if (todo != 3) {
        todo = 3; /* the other port is probed after the answering one */
    }
    PADX->todo = todo;
    PADX->event_owed = answering;
    start_port(answering && PADX->absent[0] ? 1 : todo & 1 ? 0 : 1);
    return !answering;
}

/* Interrupt 7 while an exchange runs: the acknowledged byte's reply and the
 * next byte out. Returns 0 when the interrupt was not the exchange's. */
uint32_t kernel_pad_irq(void) {
    if (!PADX->active || !(SIO_STAT & 2)) return 0;
    uint8_t in = SIO_DATA;
    I_STAT = ~SIO_IRQ;
    SIO_CTRL = SIO_CTRL | 0x10;
    uint32_t index = PADX->index;
    if (index == 1) {
        /* The ID: its low nibble counts the data half-words. */
        uint32_t n = (in & 0x0F) * 2;
        if (n == 0) n = 32;
        if (n > REPLY_MAX - 2) n = REPLY_MAX - 2;
        PADX->last = 2 + n;
        PADX->reply[0] = 0;
        PADX->reply[1] = in;
        PADX->got = 2;
    } else if (index >= 3) {
        PADX->reply[index - 1] = in;
        PADX->got = index;
    }
    PADX->index = ++index;
    if (index != PADX->last) {
        SIO_DATA = index == 1 ? 0x42 : 0;
        return 1;
    }
    /* The reply's last byte is not acknowledged: its byte time is waited. */
    SIO_DATA = 0;
    for (uint32_t spins = 0; !(SIO_STAT & 2);)
        if (++spins > 2000) break;
    if (SIO_STAT & 2) {
        PADX->reply[index - 1] = SIO_DATA;
        PADX->got = index;
    }
    end_port();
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
    I_MASK |= 1;
    return 1;
}

void k_stop_pad(void) {
    KVARS->pad_on = 0;
    kernel_pad_quiesce();
}
