/* The library-style interrupt dispatcher and frame drawer (irqhook.h). */
#include "irqhook.h"

#include "bios.h"
#include "kernel.h"

volatile uint32_t irqhook_frames;
volatile uint32_t irqhook_timeouts;
volatile uint32_t irqhook_dispatches;
volatile uint32_t irqhook_seen;

static void (*callbacks[11])(void);
static uint32_t hook_buf[12];
static uint32_t hook_stack[1024];

/* The kernel's exit lands here (a longjmp to hook_buf), on hook_stack with
 * the interrupted registers in the kernel's keeping: each pending enabled
 * source acknowledged and its callback run, then back through
 * ReturnFromException. */
static void dispatch(void) {
    irqhook_dispatches++;
    for (int round = 0; round < 4; ++round) {
        uint32_t pending = I_STAT & I_MASK & 0x7FF;
        if (!pending) break;
        irqhook_seen |= pending;
        for (int irq = 0; irq < 11; ++irq) {
            uint32_t bit = 1u << irq;
            if (!(pending & bit)) continue;
            I_STAT = ~bit;
            if (irq == 0) irqhook_frames++;
            if (callbacks[irq]) callbacks[irq]();
        }
    }
    bios_return_from_exception();
}

void irqhook_reset(void) {
    enter_critical_section();
    I_MASK = 0;
    I_STAT = 0;
    for (int i = 0; i < 11; ++i) callbacks[i] = 0;
    for (int i = 0; i < 12; ++i) hook_buf[i] = 0;
    uint32_t gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    hook_buf[0] = (uint32_t)dispatch;                             /* ra */
    hook_buf[1] = (uint32_t)&hook_stack[sizeof hook_stack / 4 - 4]; /* sp */
    hook_buf[11] = gp;
    bios_change_clear_pad(0);
    bios_change_clear_rcnt(3, 0);
    bios_set_custom_exit(hook_buf);
    I_MASK = 1;
    exit_critical_section();
}

void irqhook_set(int irq, void (*fn)(void)) {
    if (irq < 0 || irq > 10) return;
    enter_critical_section();
    callbacks[irq] = fn;
    if (fn || irq == 0) I_MASK |= 1u << irq;
    else I_MASK &= ~(1u << irq);
    exit_critical_section();
}

/* Ten fields of a spin that reads RAM: some 60,000 turns each. */
#define VSYNC_GIVE_UP 600000u

uint32_t irqhook_vsync(int mode) {
    if (mode < 0) return irqhook_frames;
    uint32_t want = irqhook_frames + (mode == 0 ? 1u : (uint32_t)mode);
    for (uint32_t spins = 0; (int32_t)(irqhook_frames - want) < 0; ++spins) {
        if (spins > VSYNC_GIVE_UP * (mode == 0 ? 1u : (uint32_t)mode)) {
            irqhook_timeouts++;
            break;
        }
    }
    return irqhook_frames;
}

static void gp0(uint32_t w) {
    for (uint32_t spins = 0; !(GPUSTAT & 0x04000000u) && spins < 100000; ++spins) {
    }
    GP0 = w;
}

void sprite_setup(void) {
    display_setup(0x08000001);    /* 320x240, NTSC, 15-bit */
    gp0(0xE1000400);              /* drawing to the displayed area allowed */
}

void sprite_frame(uint32_t n, int x, int y) {
    uint32_t top = (n & 1) ? 240 : 0;
    gp0(0xE3000000 | (top << 10));              /* drawing area: top left */
    gp0(0xE4000000 | ((top + 239) << 10) | 319); /* bottom right */
    gp0(0xE5000000 | (top << 11));              /* drawing offset */
    gp0(0x02302010);                            /* fill: a dark field */
    gp0(top << 16);
    gp0((240u << 16) | 320);
    gp0(0x6000C0F0);                            /* a 16x16 square */
    gp0(((uint32_t)y << 16) | ((uint32_t)x & 0xFFFF));
    gp0((16u << 16) | 16);
    GP1 = 0x05000000 | (top << 10);             /* show it */
}
