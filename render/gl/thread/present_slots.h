// The present thread's slot hand-over: the render thread draws each finished
// frame into one of 2 to 4 slots and submits it; the present thread shows
// the queued slots in order through its `present` callback and hands each
// slot's returned handle (a fence) back to the producer when the slot is
// next taken. Nothing here calls OpenGL: the callbacks do.
#pragma once

#include <cstdint>

extern "C" {

struct PresentThreadConfig {
    int32_t slots;                                 // 2..4
    int32_t (*init)(void* ctx, int32_t start);     // 1 before the loop (non-zero: ok), 0 at the end
    uint64_t (*present)(void* ctx, int32_t slot, uint64_t payload);  // a handle, 0 for none
    void (*release)(void* ctx, uint64_t handle);   // optional
    void* ctx;
};

// Slot states.
enum : int32_t { PT_FREE = 0, PT_HELD = 1, PT_QUEUED = 2, PT_PRESENTING = 3 };

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
    int32_t slots, queued_high;
};

int32_t pt_start(const PresentThreadConfig* config);
// Queues the current slot with `payload` and takes the next free one (the
// slot number, -1 when the thread does not run).
int32_t pt_submit(uint64_t payload, uint64_t* out_handle, uint64_t* out_wait_ns);
void pt_drain(void);
void pt_stop(void);
int32_t pt_running(void);
int32_t pt_current(void);
void pt_get_stats(PresentThreadStats* out);
// State of slot `i` (for diagnostics and tests), -1 outside 0..3.
int32_t pt_slot_state(int32_t i);

}  // extern "C"
