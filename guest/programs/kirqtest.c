/* The kernel's interrupt path through the B0h/C0h vectors: VBlank and root
 * counter events, a handler chain of SysEnqIntRP/SysDeqIntRP,
 * ChangeClearRCnt, SetCustomExitFromException with ReturnFromException, and
 * the pad buffers of InitPad/StartPad (run with a digital pad on port 1
 * holding buttons FFFEh ... as set by the host, nothing on port 2). */
#include "bios.h"
#include "guest.h"

static volatile uint32_t vblank_calls, rcnt_seen_pending, rcnt_events, hook_runs;
static uint32_t rec[4];
static uint32_t hook_buf[12];
static uint32_t hook_stack[256];
static uint8_t pad1[34], pad2[34];

/* The first function of our chain record: counts the vertical blanks seen
 * and whether counter 2 was still pending (not acknowledged by the kernel). */
static uint32_t chain_first(void) {
    uint32_t st = I_STAT;
    if (st & 1) ++vblank_calls;
    if (st & 0x40) {
        ++rcnt_seen_pending;
        I_STAT = ~0x40u;
    }
    return 0;
}

static void on_rcnt(void) { ++rcnt_events; }

/* A long root-counter handler (about 10,000 cycles), and a VBlank handler
 * counting the fields. */
static volatile uint32_t vblank_events;
static void slow_rcnt(void) {
    for (volatile int i = 0; i < 400; ++i) {
    }
    ++rcnt_events;
}
static void on_vblank(void) { ++vblank_events; }

/* Entered by the kernel's longjmp after the handlers, on its own stack.
 * The kernel leaves what it did not take pending for this exit (the
 * vertical blank, which ChangeClearPad(0) gave to the program), so it
 * acknowledges what is pending, as a library's dispatcher does. */
static void hook_exit(void) {
    ++hook_runs;
    I_STAT = ~(I_STAT & I_MASK);
    bios_return_from_exception();
}

static uint32_t wait_vblank_event(uint32_t ev, int n) {
    uint32_t ok = 0;
    for (int i = 0; i < n; ++i) ok += bios_wait_event(ev);
    return ok;
}

int main(void) {
    tty_puts("kernel irq test\n");
    enter_critical_section();
    uint32_t vb = bios_open_event(0xF2000003, 2, EVENT_MODE_MARK, 0);
    bios_enable_event(vb);
    rec[2] = (uint32_t)chain_first;
    bios_sys_enq_int_rp(0, rec);
    I_STAT = 0;
    I_MASK = 1;
    exit_critical_section();

    check_eq("five VBlank waits", wait_vblank_event(vb, 5), 5);
    check_eq("the kernel acknowledged the vertical blanks before the chain", vblank_calls, 0);
    bios_change_clear_pad(0);
    wait_vblank_event(vb, 3);
    check_eq("after ChangeClearPad(0) the chain sees each one", vblank_calls, 3);

    /* Root counter 2 on the system clock / 8, interrupt at 4096: one every
     * 32,768 cycles, about 17 per NTSC field. */
    uint32_t rc = bios_open_event(0xF2000002, 2, EVENT_MODE_CALL, (uint32_t)on_rcnt);
    bios_enable_event(rc);
    bios_init_timer(2, 4096, 0x1001);
    bios_enable_timer_irq(2);
    wait_vblank_event(vb, 1);
    rcnt_events = 0;
    wait_vblank_event(vb, 4);
    uint32_t per4 = rcnt_events;
    check("root counter events at the counter's rate", per4 >= 66 && per4 <= 71);
    check("acknowledged by the kernel (but for one raised while the handlers ran)", rcnt_seen_pending <= 2);
    check_eq("ChangeClearRCnt gives the old flag", bios_change_clear_rcnt(2, 0), 1);
    wait_vblank_event(vb, 2);
    check("left to the program's handler", rcnt_seen_pending > 20);
    bios_change_clear_rcnt(2, 1);
    bios_disable_timer_irq(2);
    bios_close_event(rc);

    /* The program's own exit from the interrupt path. */
    hook_buf[0] = (uint32_t)hook_exit;
    hook_buf[1] = (uint32_t)&hook_stack[252];
    bios_set_custom_exit(hook_buf);
    wait_vblank_event(vb, 2);
    bios_set_default_exit();
    uint32_t hooks = hook_runs;
    check("the custom exit ran at each interrupt", hooks >= 2 && hooks <= 3);
    wait_vblank_event(vb, 2);
    check_eq("and no more after SetDefaultExitFromException", hook_runs, hooks);

    /* A vertical blank raised while a long handler runs is delivered after
     * it, not acknowledged away: 12 fields of lines (root counter 1 on the
     * horizontal blank, 263 a field) give 12 VBlank events. */
    enter_critical_section();
    uint32_t slow = bios_open_event(0xF2000002, 2, EVENT_MODE_CALL, (uint32_t)slow_rcnt);
    uint32_t vcall = bios_open_event(0xF2000003, 2, EVENT_MODE_CALL, (uint32_t)on_vblank);
    bios_enable_event(slow);
    bios_enable_event(vcall);
    bios_init_timer(2, 4096, 0x1001);
    bios_enable_timer_irq(2);
    *(volatile uint32_t *)0x1F801114u = 0x0100; /* counter 1: horizontal blanks */
    *(volatile uint32_t *)0x1F801110u = 0;
    exit_critical_section();
    wait_vblank_event(vb, 1);
    uint32_t line0 = *(volatile uint32_t *)0x1F801110u & 0xFFFF;
    vblank_events = 0;
    for (;;) {
        uint32_t lines = ((*(volatile uint32_t *)0x1F801110u & 0xFFFF) - line0) & 0xFFFF;
        if (lines >= 12 * 263) break;
    }
    uint32_t seen = vblank_events;
    check("no vertical blank lost while a long handler ran", seen >= 11 && seen <= 13);
    enter_critical_section();
    bios_disable_timer_irq(2);
    bios_close_event(slow);
    bios_close_event(vcall);
    exit_critical_section();

    bios_sys_deq_int_rp(0, rec);
    uint32_t before = vblank_calls;
    wait_vblank_event(vb, 2);
    check_eq("a dequeued record is not called", vblank_calls, before);
    bios_change_clear_pad(1);

    /* Pads. */
    bios_init_pad(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_start_pad();
    wait_vblank_event(vb, 2);
    tty_puts("pad1 ");
    for (int i = 0; i < 4; ++i) tty_puthex(pad1[i]), tty_putc(' ');
    tty_puts("pad2 ");
    tty_puthex(pad2[0]);
    tty_putc('\n');
    check_eq("pad 1 answered", pad1[0], 0);
    check_eq("pad 1 is digital", pad1[1], 0x41);
    check_eq("pad 2 is missing", pad2[0], 0xFF);
    bios_stop_pad();
    pad1[2] = 0x55;
    wait_vblank_event(vb, 2);
    check_eq("no refresh after StopPad", pad1[2], 0x55);

    enter_critical_section();
    I_MASK = 0;
    return check_done();
}
