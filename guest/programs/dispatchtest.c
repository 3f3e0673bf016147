/* Dirty-RAM dispatch: interpreted calls into "compiled" code and back, the
 * call/return contract with its bails, the dispatch depth and the game-start
 * mark. The runner (tests/core/test_dirty_dispatch_guest.cpp) marks the
 * program dirty, except the pages of dispatchtest.S between cp_start and
 * cp_end, and answers the host_* calls through the function-override hook.
 * Without the runner the host parts are skipped. */
#include "guest.h"

int host_param(int n);
int host_longjmp(uint32_t sp, uint32_t ra, int v0);
int host_probe(void);
int cp_call(int (*fn)(int), int arg, int slot);
int cp_add1(int x);
extern uint32_t cp_jb_ra[4];
extern uint32_t cp_jb_sp[4];

enum { PARAM_BAIL = 1, PARAM_RECURSE = 2, PARAM_GAME = 3 };

/* Keeps a call a call (no tail jump): the result is used after it. */
#define KEEP(x) __asm__ volatile("" : "+r"(x))

static volatile int after_longjmp;

static int __attribute__((noinline)) twice(int x) { return 2 * x; }
static int __attribute__((noinline)) via_compiled(int x) {
    int r = cp_call(twice, x, 3);
    KEEP(r);
    return r + 1;
}

/* Returns into cp_call's frame of slot 0, skipping its own end. */
static int __attribute__((noinline)) victim(int arg) {
    int r = host_longjmp(cp_jb_sp[0], cp_jb_ra[0], 0x77 + arg);
    after_longjmp = 1;
    return r;
}

/* Returns into the frame of slot 1, two host frames further out. */
static int __attribute__((noinline)) victim2(int arg) {
    int r = host_longjmp(cp_jb_sp[1], cp_jb_ra[1], 0x99 + arg);
    after_longjmp = 2;
    return r;
}
static int __attribute__((noinline)) outer(int arg) {
    int r = cp_call(victim2, arg, 2);
    after_longjmp = 3;
    KEEP(r);
    return r;
}

static int __attribute__((noinline)) rec(int n) {
    int r = n == 0 ? host_probe() : cp_call(rec, n - 1, 0);
    KEEP(r);
    return r;
}

static volatile uint32_t *const low_ram = (volatile uint32_t *)0x80000000u;
static int game_entries;
static int __attribute__((noinline)) game_entry(int x) {
    ++game_entries;
    return x;
}

int main(void) {
    tty_puts("dispatch test\n");
    int (*volatile fp)(int) = twice;
    check_eq("interpreted call", (uint32_t)twice(21), 42);
    check_eq("call through a register", (uint32_t)fp(8), 16);
    check_eq("call into compiled code", (uint32_t)cp_add1(41), 42);
    check_eq("compiled code calls back", (uint32_t)via_compiled(10), 21);
    check_eq("nested", (uint32_t)cp_call(via_compiled, 5, 1), 11);

    if (host_param(PARAM_BAIL)) {
        after_longjmp = 0;
        check_eq("bail resolved by the calling frame", (uint32_t)cp_call(victim, 1, 0), 0x78);
        check_eq("the callee's end was skipped", (uint32_t)after_longjmp, 0);
        check_eq("bail resolved two frames out", (uint32_t)cp_call(outer, 2, 1), 0x9B);
        check_eq("both callees' ends were skipped", (uint32_t)after_longjmp, 0);
    }
    int depth = host_param(PARAM_RECURSE);
    if (depth) check_eq("recursion", (uint32_t)rec(depth), 0x5A);
    if (host_param(PARAM_GAME)) {
        low_ram[0] = 0x11111111u;
        cp_call(game_entry, 1, 3);
        low_ram[0] = 0x22222222u;
        cp_call(game_entry, 2, 3);
        check_eq("game entry ran twice", (uint32_t)game_entries, 2);
    }
    return check_done();
}
