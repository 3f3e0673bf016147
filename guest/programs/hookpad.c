/* Pads under a program that dispatches its own interrupts (irqhook.h, as
 * the common PS1 libraries do: ChangeClearPAD(0), ChangeClearRCnt(3, 0), a
 * dispatcher behind HookEntryInt acknowledging every pending enabled
 * source), read two ways for FRAMES frames each while a sprite moves:
 *   kernel  through the kernel's InitPAD/StartPAD buffers, while root
 *           counter 2 interrupts every 2,000 cycles and its callback holds
 *           the dispatcher some 1,500 cycles (so the pads' exchange runs
 *           while the program's handlers do),
 *   own     through the program's own serial-port driver: the VBlank
 *           callback selects port 1 and sends 01h, each acknowledge
 *           (interrupt 7, a callback of the dispatcher) takes the byte that
 *           came and sends the next.
 * Booted from its disc (hookpad.cue) on the built-in ROM, with a digital
 * pad in port 1. Prints "hook pad", then per way
 *   "<way> pads frames <n> good <frames with a digital pad's reply>
 *    pad1 <status> <ID> <buttons>" (the last reply; the buttons as a
 *   16-bit word, active low, in hexadecimal),
 * after the kernel's way "kernel dispatcher seen <the sources it found
 * pending, hexadecimal> counter2 <callbacks>" (the exchange's interrupt 7
 * is never among them), then the kernel's buffers again for FRAMES frames
 * under an exit that leaves with its own rfe while root counter 2
 * interrupts inside every exchange:
 *   "rfe exit pads frames <frames that came> good <of them with the pad's
 *    reply in the buffer> seen <sources the exit found, hexadecimal>
 *    counter2 <its interrupts>"
 * (a vertical blank that stops coming ends the run there, counted among
 * the timeouts),
 * and "timeouts <VSync waits that gave up>"; returns the latter. */
#include "bios.h"
#include "guest.h"
#include "irqhook.h"
#include "kernel.h"
#include "pad_sio.h"

#define FRAMES 60

static uint8_t buf1[34], buf2[34];
static int sprite_x;

static void frame(uint32_t f) {
    sprite_x = (sprite_x + 4) % 304;
    sprite_frame(f, sprite_x, 112);
    irqhook_vsync(0);
}

static void report(const char *way, uint32_t good, uint32_t status, uint32_t id, uint32_t word) {
    tty_puts(way);
    tty_puts(" pads frames ");
    tty_putudec(FRAMES);
    tty_puts(" good ");
    tty_putudec(good);
    tty_puts(" pad1 ");
    const char *hex = "0123456789ABCDEF";
    tty_putc(hex[(status >> 4) & 15]);
    tty_putc(hex[status & 15]);
    tty_putc(' ');
    tty_putc(hex[(id >> 4) & 15]);
    tty_putc(hex[id & 15]);
    tty_putc(' ');
    for (int s = 12; s >= 0; s -= 4) tty_putc(hex[(word >> s) & 15]);
    tty_putc('\n');
}

/* ---- The kernel's buffers ---- */

static volatile uint32_t counter2_calls;

/* Root counter 2's callback: a long one, as a sound driver's can be. */
static void counter2(void) {
    counter2_calls++;
    for (volatile uint32_t spin = 0; spin < 150; ++spin) {
    }
}

static void kernel_pads(void) {
    bios_change_clear_rcnt(2, 0); /* root counter 2 is the dispatcher's */
    T_TARGET(2) = 250;
    irqhook_seen = 0;
    irqhook_set(6, counter2);
    /* The counter starts just after a vertical blank, so the fields it
     * takes from the kernel's probe do not hang on how long the start-up
     * took. */
    irqhook_vsync(0);
    T_MODE(2) = 0x0258; /* system clock / 8, interrupt at the target, repeated */
    bios_init_pad(buf1, sizeof buf1, buf2, sizeof buf2);
    bios_start_pad();
    bios_change_clear_pad(0); /* StartPAD's vertical blank stays the dispatcher's too */
    uint32_t good = 0;
    for (uint32_t f = 0; f < FRAMES; ++f) {
        frame(f);
        if (buf1[0] == 0 && buf1[1] == 0x41) good++;
    }
    irqhook_set(6, 0);
    T_MODE(2) = 0;
    bios_change_clear_rcnt(2, 1);
    const uint32_t seen = irqhook_seen;
    bios_stop_pad();
    report("kernel", good, buf1[0], buf1[1], buf1[2] | (uint32_t)buf1[3] << 8);
    tty_puts("kernel dispatcher seen ");
    tty_puthex(seen);
    tty_puts(" counter2 ");
    tty_putudec(counter2_calls);
    tty_putc('\n');
}

/* ---- The kernel's buffers under an exit that leaves with its own rfe ---- */

/* Some programs' exits do not call ReturnFromException: they take the
 * interrupted registers back from the current thread's TCB (the process
 * control block at 108h points at it) and leave with their own rfe. Root
 * counter 2 interrupts every 2,000 cycles, so it lands inside the pads'
 * exchange of every field. */
static uint32_t rfe_buf[12];
static uint32_t rfe_stack[512];
static volatile uint32_t rfe_frames, rfe_counter2, rfe_seen;

void rfe_leave(void) __attribute__((noreturn));
__asm__(".text\n"
        ".set push\n.set noreorder\n.set noat\n"
        ".globl rfe_leave\n"
        "rfe_leave:\n"
        "  lui $k0, 0x8000\n"
        "  lw $k0, 0x108($k0)\n"
        "  nop\n"
        "  lw $k0, 0($k0)\n"
        "  nop\n"
        "  lw $k1, 140($k0)\n  nop\n  mthi $k1\n"
        "  lw $k1, 144($k0)\n  nop\n  mtlo $k1\n"
        "  lw $1, 12($k0)\n  lw $2, 16($k0)\n  lw $3, 20($k0)\n  lw $4, 24($k0)\n"
        "  lw $5, 28($k0)\n  lw $6, 32($k0)\n  lw $7, 36($k0)\n  lw $8, 40($k0)\n"
        "  lw $9, 44($k0)\n  lw $10, 48($k0)\n  lw $11, 52($k0)\n  lw $12, 56($k0)\n"
        "  lw $13, 60($k0)\n  lw $14, 64($k0)\n  lw $15, 68($k0)\n  lw $16, 72($k0)\n"
        "  lw $17, 76($k0)\n  lw $18, 80($k0)\n  lw $19, 84($k0)\n  lw $20, 88($k0)\n"
        "  lw $21, 92($k0)\n  lw $22, 96($k0)\n  lw $23, 100($k0)\n  lw $24, 104($k0)\n"
        "  lw $25, 108($k0)\n  lw $28, 120($k0)\n  lw $29, 124($k0)\n  lw $30, 128($k0)\n"
        "  lw $31, 132($k0)\n"
        "  lw $k1, 136($k0)\n"
        "  nop\n"
        "  jr $k1\n"
        "  rfe\n"
        ".set pop\n");

/* The exit: every pending enabled source acknowledged, then out. */
static void rfe_dispatch(void) {
    uint32_t pending = I_STAT & I_MASK & 0x7FF;
    rfe_seen |= pending;
    I_STAT = ~pending;
    if (pending & 0x01) rfe_frames++;
    if (pending & 0x40) rfe_counter2++;
    rfe_leave();
}

/* Ten fields of a spin that reads RAM before a frame counts as lost. */
#define RFE_GIVE_UP 600000u

static void rfe_pads(void) {
    const uint32_t *pcb = *(uint32_t *volatile *)0x80000108u;
    if (!pcb || !*pcb) {
        tty_puts("rfe exit no thread\n");
        irqhook_timeouts++;
        return;
    }
    uint32_t gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    enter_critical_section();
    for (int i = 0; i < 12; ++i) rfe_buf[i] = 0;
    rfe_buf[0] = (uint32_t)rfe_dispatch;
    rfe_buf[1] = (uint32_t)&rfe_stack[sizeof rfe_stack / 4 - 4];
    rfe_buf[11] = gp;
    bios_set_custom_exit(rfe_buf);
    bios_start_pad();
    bios_change_clear_pad(0);
    bios_change_clear_rcnt(2, 0);
    T_TARGET(2) = 250;
    T_MODE(2) = 0x0258; /* system clock / 8, interrupt at the target, repeated */
    I_MASK = 0x41;
    exit_critical_section();
    volatile uint8_t *pad1 = buf1; /* written by the kernel meanwhile */
    pad1[0] = 0xFF;
    uint32_t good = 0, frames = 0, lost = 0;
    for (; frames < FRAMES; ++frames) {
        uint32_t want = rfe_frames + 1;
        uint32_t spins = 0;
        while ((int32_t)(rfe_frames - want) < 0 && ++spins < RFE_GIVE_UP) {
        }
        if (spins >= RFE_GIVE_UP) {
            lost = 1; /* the vertical blank stopped coming */
            break;
        }
        if (pad1[0] == 0 && pad1[1] == 0x41) good++;
    }
    enter_critical_section();
    T_MODE(2) = 0;
    I_MASK = 0;
    I_STAT = 0;
    exit_critical_section();
    bios_change_clear_rcnt(2, 1);
    bios_stop_pad();
    irqhook_reset(); /* the library's dispatcher again */
    irqhook_timeouts += lost;
    tty_puts("rfe exit pads frames ");
    tty_putudec(frames);
    tty_puts(" good ");
    tty_putudec(good);
    tty_puts(" seen ");
    tty_puthex(rfe_seen);
    tty_puts(" counter2 ");
    tty_putudec(rfe_counter2);
    tty_putc('\n');
}

/* ---- The program's own driver ---- */

static const uint8_t request[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
static volatile uint8_t reply[5];
static volatile uint32_t got, sent, exchanges;

static void own_vblank(void) {
    got = 0;
    sent = 1;
    SIO_CTRL = 0x1003; /* port 1 selected, transmit, acknowledge interrupt */
    SIO_DATA = request[0];
}

static void own_ack(void) {
    if (!sent || got >= sent) return;
    reply[got++] = SIO_DATA;
    SIO_CTRL = SIO_CTRL | 0x10;
    if (sent < 4) {
        SIO_DATA = request[sent++];
        return;
    }
    /* The last byte: the pad sends it without an acknowledge. */
    SIO_DATA = request[sent++];
    for (uint32_t spins = 0; !(SIO_STAT & 2) && spins < 20000; ++spins) {
    }
    reply[got++] = SIO_DATA;
    SIO_CTRL = 0;
    sent = 0;
    exchanges++;
}

static void own_pads(void) {
    SIO_CTRL = 0x40; /* reset */
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = 0;
    irqhook_set(7, own_ack);
    irqhook_set(0, own_vblank);
    uint32_t good = 0;
    for (uint32_t f = 0; f < FRAMES; ++f) {
        uint32_t before = exchanges;
        frame(f);
        /* The exchange the frame's vertical blank started ends within it. */
        for (uint32_t spins = 0; exchanges == before && spins < 100000; ++spins) {
        }
        if (exchanges != before && reply[1] == 0x41 && reply[2] == 0x5A) good++;
    }
    irqhook_set(0, 0);
    irqhook_set(7, 0);
    report("own", good, got == 5 ? 0 : 0xFF, reply[1], reply[3] | (uint32_t)reply[4] << 8);
}

int main(void) {
    tty_puts("hook pad\n");
    sprite_setup();
    irqhook_reset();
    kernel_pads();
    rfe_pads();
    own_pads();
    tty_puts("timeouts ");
    tty_putudec(irqhook_timeouts);
    tty_putc('\n');
    return (int)irqhook_timeouts;
}
