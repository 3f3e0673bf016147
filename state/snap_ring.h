// A fixed-depth store of machine snapshots keyed by a tick. Rewind keeps its
// history here. Snapshots are opaque byte buffers; the capture path swaps a
// spare buffer into the ring, so steady-state capturing allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct RbeSnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t* data;
    uint64_t length;
    uint64_t capacity;
};

struct RbeSnapRing {
    RbeSnapSlot* slots;
    uint32_t depth;  // 1..512
    uint32_t count;
    uint32_t next;   // where the search for a free slot starts
    RbeSnapSlot spare;
};

// Callbacks. save: a new malloc'd snapshot for the tick. capture: fills the
// spare buffer (which it may reallocate) and reports the length. load: uses
// the stored snapshot.
struct RbeSnapSaveCallback {
    void* user;
    bool (*save)(void* user, uint32_t tick, uint8_t** out, size_t* length);
};
struct RbeSnapLoadCallback {
    void* user;
    bool (*load)(void* user, uint32_t tick, const uint8_t* data, size_t length);
};
typedef bool (*RbeSnapCaptureFn)(void* user, uint32_t tick, uint8_t** buffer, size_t* capacity, size_t* length);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* length);
// Takes ownership of the malloc'd buffer (freed when it cannot be stored).
bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t length);
bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSaveCallback* cb);
bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user);
bool rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapLoadCallback* cb);
bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
// Captures a raw machine snapshot of `cpu` into the ring.
bool psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios, uint32_t entry);

}  // extern "C"
