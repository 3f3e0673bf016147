#include "core/bios/fibers.h"

#include <sys/mman.h>
#if !defined(__x86_64__)
#include <ucontext.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"

// Under AddressSanitizer every stack change is announced, so that its
// fake-stack and stack-bound bookkeeping follow the fibers.
#if defined(__SANITIZE_ADDRESS__)
#define FENNREL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FENNREL_FIBER_ASAN 1
#endif
#endif
#ifdef FENNREL_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// On x86-64 a switch saves the callee-saved registers on the running stack
// and swaps stack pointers (the swap below): no system call. ucontext's
// swapcontext also saves and restores the signal mask with a system call on
// every switch, which is why it is kept only for other hosts.
#if defined(__x86_64__)
#define FENNREL_FIBER_OWN_SWITCH 1
extern "C" void fennrel_fiber_swap(void** save_sp, void* load_sp);
// rbp, rbx, r12-r15 and the MXCSR and x87 control words (callee-saved too)
// go onto the old stack; the new stack gives them back in the same order.
asm(R"(
    .text
    .p2align 4
    .globl fennrel_fiber_swap
    .hidden fennrel_fiber_swap
    .type fennrel_fiber_swap, @function
fennrel_fiber_swap:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size fennrel_fiber_swap, .-fennrel_fiber_swap
)");
#endif

struct PsxFiber {
#ifdef FENNREL_FIBER_OWN_SWITCH
    void* sp;  // the saved stack pointer while the fiber is not running
#else
    ucontext_t ctx;
#endif
    void* map;  // guard page + stack; null for the main thread's record
    size_t map_size;
    void* stack;  // lowest usable stack address
    size_t stack_size;
    PsxFiberEntry entry;
    void* arg;
    const void* bounds_bottom;  // the stack as the sanitizer is told about it
    size_t bounds_size;
};

namespace {

PsxFiber s_main_fiber;
bool s_converted = false;
PsxFiber* s_current = nullptr;
PsxFiber* s_switch_from = nullptr;  // the fiber that made the latest switch

PsxHostThread s_threads[PSX_HOST_THREAD_MAX];

size_t page_size() {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : 4096u;
}

// Runs on the fiber that has just been switched to.
void finish_switch(void* fake_stack) {
#ifdef FENNREL_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    // The main thread's stack bounds are learnt from the first switch away
    // from it.
    if (s_switch_from && !s_switch_from->map) {
        s_switch_from->bounds_bottom = bottom;
        s_switch_from->bounds_size = size;
    }
#else
    (void)fake_stack;
#endif
}

// `final`: the running fiber is left for good (its fake stack can go).
void switch_to(PsxFiber* to, bool final) {
    if (!s_current) psx_fiber_convert_thread();
    if (!to || to == s_current || !s_current) return;
    PsxFiber* const from = s_current;
    s_switch_from = from;
    s_current = to;
#ifdef FENNREL_FIBER_ASAN
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(final ? nullptr : &fake_stack, to->bounds_bottom, to->bounds_size);
#else
    (void)final;
    void* fake_stack = nullptr;
#endif
#ifdef FENNREL_FIBER_OWN_SWITCH
    fennrel_fiber_swap(&from->sp, to->sp);
#else
    ::swapcontext(&from->ctx, &to->ctx);
#endif
    finish_switch(fake_stack);
}

void fiber_trampoline() {
    finish_switch(nullptr);
    PsxFiber* const self = s_current;
    self->entry(self->arg);
    std::fprintf(stderr, "fennrel: a host fiber's entry returned\n");
    std::abort();
}

[[noreturn]] void halt(const char* text) { trap_crash(text); }

}  // namespace

extern "C" {

PsxFiber* psx_fiber_convert_thread(void) {
    if (!s_converted) {
        std::memset(&s_main_fiber, 0, sizeof s_main_fiber);
        s_converted = true;
        s_current = &s_main_fiber;
    }
    return &s_main_fiber;
}

PsxFiber* psx_fiber_current(void) { return s_current; }

PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* arg) {
    if (!entry) return nullptr;
    const size_t page = page_size();
    size_t stack = stack_bytes < PSX_FIBER_MIN_STACK ? PSX_FIBER_MIN_STACK : stack_bytes;
    if (stack > (size_t(1) << 34)) return nullptr;
    stack = (stack + page - 1) / page * page;
    auto* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    const size_t map_size = stack + page;  // the lowest page stays a guard
    void* map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        std::free(f);
        return nullptr;
    }
    ::mprotect(map, page, PROT_NONE);
#ifdef FENNREL_FIBER_ASAN
    // A fresh mapping may lie where an earlier fiber's stack was unmapped; its
    // frames' redzones are still marked in the sanitizer's shadow, and the
    // first write below would be taken for a stack overflow.
    __asan_unpoison_memory_region(static_cast<char*>(map) + page, stack);
#endif
    f->map = map;
    f->map_size = map_size;
    f->stack = static_cast<char*>(map) + page;
    f->stack_size = stack;
    f->entry = entry;
    f->arg = arg;
    f->bounds_bottom = f->stack;
    f->bounds_size = stack;
#ifdef FENNREL_FIBER_OWN_SWITCH
    // The first switch "returns" into the trampoline as if it had been
    // called: a zero return address above it, the stack 16-byte aligned at
    // the call, the six registers zero, the control words of this thread.
    auto* top = reinterpret_cast<uint64_t*>(static_cast<char*>(f->stack) + stack);
    uint64_t* sp = top - 9;
    uint32_t control[2] = {0, 0};
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(control[0]), "=m"(control[1]));
    std::memcpy(&sp[0], control, sizeof control);
    for (int k = 1; k <= 6; ++k) sp[k] = 0;
    sp[7] = reinterpret_cast<uint64_t>(&fiber_trampoline);
    sp[8] = 0;
    f->sp = sp;
#else
    if (::getcontext(&f->ctx) != 0) {
        ::munmap(map, map_size);
        std::free(f);
        return nullptr;
    }
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = stack;
    f->ctx.uc_link = nullptr;
    ::makecontext(&f->ctx, fiber_trampoline, 0);
#endif
    return f;
}

void psx_fiber_switch(PsxFiber* fiber) { switch_to(fiber, false); }

void psx_fiber_destroy(PsxFiber* fiber) {
    if (!fiber || fiber == s_current || fiber == &s_main_fiber) return;
    if (fiber->map) {
#ifdef FENNREL_FIBER_ASAN
        __asan_unpoison_memory_region(fiber->stack, fiber->stack_size);
#endif
        ::munmap(fiber->map, fiber->map_size);
    }
    std::free(fiber);
}

size_t psx_fiber_stack_size(const PsxFiber* fiber) { return fiber ? fiber->stack_size : 0; }

PsxHostThread* psx_find_host_thread(uint32_t tcb) {
    for (PsxHostThread& t : s_threads) {
        if (t.in_use && t.tcb == tcb) return &t;
    }
    return nullptr;
}

PsxHostThread* psx_alloc_host_thread(void) {
    for (PsxHostThread& t : s_threads) {
        if (!t.in_use) {
            std::memset(&t, 0, sizeof t);
            t.in_use = 1;
            return &t;
        }
    }
    halt("BIOS thread fiber table full");
}

void psx_host_threads_reset(void) {
    // The fibers the table owns go with it: forgetting them would leak their
    // records and stacks at every new boot (the running fiber and the main
    // thread's record are kept by psx_fiber_destroy).
    for (uint32_t i = 0; i < PSX_HOST_THREAD_MAX; ++i) {
        PsxHostThread& t = s_threads[i];
        if (!t.in_use || !t.owns_fiber || !t.fiber) continue;
        bool seen = false;  // two entries may name one fiber: free it once
        for (uint32_t k = 0; k < i && !seen; ++k) {
            const PsxHostThread& o = s_threads[k];
            seen = o.in_use && o.owns_fiber && o.fiber == t.fiber;
        }
        if (!seen) psx_fiber_destroy(t.fiber);
    }
    std::memset(s_threads, 0, sizeof s_threads);
}

void psx_thread_fiber_entry(void* arg) {
    auto* const t = static_cast<PsxHostThread*>(arg);
    CPUState* const cpu = t->cpu;
    psx_sched_set_current_tcb(cpu, t->tcb);
    const uint32_t saved_pc = cpu->read_word(t->tcb + PSX_TCB_PC);
    if (saved_pc == PSX_EXCEPTION_RETURN_SENTINEL) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                      PSX_EXCEPTION_RETURN_SENTINEL, t->tcb, "thread_fiber_entry dispatch");
        halt(msg);
    }
    const uint32_t pc = psx_restore_context_from_tcb(cpu, t->tcb);
    g_pc0_reason = 0;
    // A fresh stack holds no dispatch frames yet.
    g_psx_dispatch_depth = 0;
    g_call_unit_depth = 0;
    if (pc != 0) {
        cpu->pc = pc;
        psx_dispatch(cpu, pc);
    }
    // The thread's code returned: hand control back to whoever started it.
    t->finished = 1;
    if (t->return_fiber) {
        if (psx_sched_tcb_valid(cpu, t->return_tcb)) {
            psx_sched_set_current_tcb(cpu, t->return_tcb);
            psx_restore_context_from_tcb(cpu, t->return_tcb);
        }
        switch_to(t->return_fiber, true);
    }
    halt("BIOS thread fiber returned with no scheduler target");
}

}  // extern "C"
