/* Pads (B0h 12h InitPad, 13h StartPad, 14h StopPad): at each vertical
 * blank the kernel reads both ports through the serial port and writes each
 * reply into the program's receive buffer: byte 0 is 00h with a pad and FFh
 * without one, then the pad's ID byte and its data (the buttons, active
 * low), as many as fit.
 *
 * The exchange runs inside the kernel's vertical-blank work, with
 * interrupts off, by polling the serial port's status: a byte goes out, its
 * reply byte is waited for (receive ready), then the pad's acknowledge (the
 * status's interrupt request bit, raised by the acknowledge while the
 * control register enables it). Nothing depends on interrupt 7 reaching
 * the kernel: a program that dispatches its own interrupts (HookEntryInt)
 * and acknowledges every pending source takes nothing from the exchange.
 * The kernel acknowledges in I_STAT the interrupt 7 its exchange raised.
 *
 * A port that did not answer last time is only probed: its first byte goes
 * out after the answering ports are read, nothing waits for it, and the
 * acknowledge (or its absence) is looked at the next vertical blank, whose
 * exchange goes on from there when a pad did answer. With both ports empty
 * they are probed at alternate fields. The VBlank event is delivered after
 * the exchange, so a program woken by it finds the buffers fresh. */
#include "kvars.h"

#define SIO_DATA (*(volatile uint8_t *)0x1F801040u)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044u)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048u)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104Au)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104Eu)
#define I_STAT KWORD(0x1F801070u)
#define I_MASK KWORD(0x1F801074u)

#define SIO_IRQ 0x80u
#define STAT_RX_READY 0x0002u
#define STAT_ACK_IRQ 0x0200u
#define REPLY_MAX 34 /* 00h, the ID and up to 32 data bytes */
/* Status polls before a byte or an acknowledge counts as missing: a byte
 * and its acknowledge take about 1,260 cycles, a poll some ten. */
#define POLL_LIMIT 2000u

/* The exchange's state, in kernel RAM (cleared at reset). */
struct pad_xchg {
    uint32_t probing;    /* a probe's first byte is on the wire to `port` */
    uint32_t port;       /* the port probed */
    uint32_t absent[2];  /* the port did not answer at its last exchange */
    uint32_t probe_next; /* with both ports empty, the one probed next */
    uint32_t written[2]; /* bytes of each buffer past which it holds FFh */
    uint32_t got;        /* reply bytes of the buffer's layout received (00h, ID, data) */
    uint8_t reply[REPLY_MAX + 2];
};

#define PADX ((volatile struct pad_xchg *)0x80000A00u) /* after the B0h table */
_Static_assert(sizeof(struct pad_xchg) <= 0x100, "pad exchange state overruns its page");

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

static void select_port(uint32_t port) {
    SIO_CTRL = 0x1003u | (port ? 0x2000u : 0); /* select, transmit, acknowledge request */
}

/* Deselects the port, drops a byte that came but was not taken and
 * acknowledges an interrupt the port requested, so that the next exchange,
 * a card transfer or the program's own driver starts clean. */
static void deselect(void) {
    SIO_CTRL = 0x10;
    (void)SIO_DATA;
    I_STAT = ~SIO_IRQ;
}

static uint32_t wait_stat(uint32_t bit) {
    for (uint32_t spins = 0; spins < POLL_LIMIT; ++spins)
        if (SIO_STAT & bit) return 1;
    return 0;
}

/* The acknowledge that came: cleared at the port and in I_STAT. */
static void take_ack(void) {
    SIO_CTRL = SIO_CTRL | 0x10;
    I_STAT = ~SIO_IRQ;
}

/* One byte out and its reply back (-1 when none came). */
static int32_t exchange_byte(uint8_t out) {
    SIO_DATA = out;
    if (!wait_stat(STAT_RX_READY)) return -1;
    return SIO_DATA;
}

/* A port's reply after its first byte was acknowledged: 42h, the ID, then
 * the data the ID announces. The last byte is never acknowledged; a pad
 * that stops acknowledging earlier ends the reply there. */
static void read_reply(void) {
    PADX->got = 0;
    int32_t id = exchange_byte(0x42);
    if (id < 0 || !wait_stat(STAT_ACK_IRQ)) return;
    take_ack();
    uint32_t n = (id & 0x0F) * 2; /* data half-words (0: 16) */
    if (n == 0) n = 32;
    if (n > REPLY_MAX - 2) n = REPLY_MAX - 2;
    PADX->reply[0] = 0;
    PADX->reply[1] = (uint8_t)id;
    PADX->got = 2;
    if (exchange_byte(0) < 0 || !wait_stat(STAT_ACK_IRQ)) return; /* 5Ah */
    take_ack();
    for (uint32_t i = 0; i < n; ++i) {
        int32_t in = exchange_byte(0);
        if (in < 0) return;
        PADX->reply[2 + i] = (uint8_t)in;
        PADX->got = 3 + i;
        if (i + 1 == n) return;
        if (!wait_stat(STAT_ACK_IRQ)) return;
        take_ack();
    }
}

/* Reads one port (`started`: its first byte is already out, a probe). */
static void read_port(uint32_t port, uint32_t started) {
    uint32_t answered;
    if (started) {
        (void)SIO_DATA;
        answered = (SIO_STAT & STAT_ACK_IRQ) != 0;
    } else {
        select_port(port);
        answered = exchange_byte(0x01) >= 0 && wait_stat(STAT_ACK_IRQ);
    }
    PADX->got = 0;
    if (answered) {
        take_ack();
        read_reply();
    }
    deselect();
    PADX->absent[port] = PADX->got == 0;
    write_buffer(port);
}

/* A probe's first byte to `port`, left on the wire until the next field. */
static void start_probe(uint32_t port) {
    I_STAT = ~SIO_IRQ;
    PADX->port = port;
    PADX->probing = 1;
    select_port(port);
    SIO_DATA = 0x01;
}

/* Ends a probe in progress (a card transfer needs the port, or the pads
 * stop): the buffers keep their last replies. */
void kernel_pad_quiesce(void) {
    if (PADX->probing) {
        deselect();
        PADX->probing = 0;
    }
}

/* At a vertical blank while the pads run: the probe of the last field, the
 * answering ports, then the probe of this one. */
void kernel_pad_vblank(void) {
    uint32_t done = 0;
    if (PADX->probing) {
        PADX->probing = 0;
        read_port(PADX->port, 1);
        done = 1u << PADX->port;
    }
    for (uint32_t port = 0; port < 2; ++port)
        if (!(done & (1u << port)) && !PADX->absent[port]) read_port(port, 0);
    uint32_t empty = (PADX->absent[0] ? 1u : 0) | (PADX->absent[1] ? 2u : 0);
    if (empty == 3) {
        /* Both empty: one per field, in turn. */
        start_probe(PADX->probe_next);
        PADX->probe_next ^= 1;
    } else if (empty) {
        start_probe(empty == 1 ? 0 : 1);
    }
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
