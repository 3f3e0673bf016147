// Host fibers for the guest-thread model that runs each guest thread on a
// host stack of its own, and the table that ties guest thread-control blocks
// to those fibers. Fibers are cooperative: exactly one runs at a time, and
// every switch happens inside the system-call service or a fiber's body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct PsxFiber;  // machine context, stack block and size, entry and argument
typedef void (*PsxFiberEntry)(void* arg);

enum : size_t { PSX_FIBER_MIN_STACK = 128u * 1024u };

// Gives the calling thread (the main thread) a fiber record once and returns
// the same record thereafter; null when no record can be had.
PsxFiber* psx_fiber_convert_thread(void);
// The running fiber; null before psx_fiber_convert_thread.
PsxFiber* psx_fiber_current(void);
// A fiber that will run entry(arg) on a stack of `stack_bytes` (at least
// PSX_FIBER_MIN_STACK). The process aborts if the entry ever returns. Null
// when memory or the context cannot be had.
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* arg);
// Makes `fiber` the running one and continues it. Nothing for null or the
// running fiber.
void psx_fiber_switch(PsxFiber* fiber);
// Frees the stack and the record (never the running fiber's or the main
// thread's record).
void psx_fiber_destroy(PsxFiber* fiber);
// Stack size of a fiber as allocated (0 for the main thread's record).
size_t psx_fiber_stack_size(const PsxFiber* fiber);

// Host thread table: which fiber runs which guest thread.
enum { PSX_HOST_THREAD_MAX = 32 };
struct PsxHostThread {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;  // the fiber that switched to this one
    uint32_t return_tcb;     // and its guest thread
    CPUState* cpu;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
    // The resume PC and SP this thread saved into its TCB when it switched
    // away (`saved` 1 once it has): a TCB that no longer holds them was made
    // a new thread by the guest (CloseThread, then OpenThread on the slot)
    // and starts afresh instead of resuming the old fiber.
    uint32_t saved;
    uint32_t saved_pc;
    uint32_t saved_sp;
};

// The in-use entry for `tcb`, or null.
PsxHostThread* psx_find_host_thread(uint32_t tcb);
// The first free entry, cleared and marked in use; halts with "BIOS thread
// fiber table full" when all are taken.
PsxHostThread* psx_alloc_host_thread(void);
// Body of a guest-thread fiber; `thread` is its PsxHostThread.
void psx_thread_fiber_entry(void* thread);
// Forgets every entry and frees the fibers the entries own (a new boot).
void psx_host_threads_reset(void);

}  // extern "C"
