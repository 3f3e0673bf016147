/*
 * Keeps snapshots in a fixed array of slots and finds them by a linear search for their tick.
 * Storing and capturing both ask choose() for a slot: the one that already has the tick, else a
 * free one, else the oldest. A capture is written to the spare buffer first and then trades
 * buffers with the chosen slot, so the displaced buffer serves the next capture. The ring owns its
 * buffers and releases them with std::free; count must equal the number of used slots. There is no
 * locking, so calls on one ring must not overlap.
 */
#include "state/snap_ring.h"

#include <cstdlib>

#include "state/boot_state.h"

namespace {

// Leaves count alone; a caller that empties a used slot has to lower it.
void free_slot(RbeSnapSlot* s) {
    std::free(s->data);
    *s = RbeSnapSlot{0, 0, nullptr, 0, 0};
}

// The slot a new tick goes to; *was_free tells whether count grows.
RbeSnapSlot* choose(RbeSnapRing* ring, uint32_t tick, bool* was_free) {
    *was_free = false;
    // Looking for the tick first keeps ticks unique, which the lookups and rbe_snap_ring_drop_tick
    // rely on when they stop at the first match.
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    if (ring->count < ring->depth) {
        for (uint32_t k = 0; k < ring->depth; ++k) {
            // Wraps around: with depth 4 and next at 3, the slots are tried in the order 3, 0, 1,
            // 2.
            const uint32_t i = (ring->next + k) % ring->depth;
            if (!ring->slots[i].used) {
                ring->next = (i + 1) % ring->depth;
                *was_free = true;
                return &ring->slots[i];
            }
        }
    }
    // The ring is full, so the smallest tick gives way. Its slot is returned with the old buffer
    // still in it, which the caller must free or take over.
    uint32_t pick = 0;
    bool found = false;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        if (!ring->slots[i].used) continue;
        if (!found || ring->slots[i].tick <= ring->slots[pick].tick) pick = i;
        found = true;
    }
    if (!found) return nullptr;
    ring->next = (pick + 1) % ring->depth;
    return &ring->slots[pick];
}

struct CaptureArgs {
    CPUState* cpu;
    uint32_t bios, entry;
};

bool capture_machine(void* user, uint32_t, uint8_t** buffer, size_t* capacity, size_t* length) {
    const CaptureArgs* a = static_cast<const CaptureArgs*>(user);
    return boot_state_capture_raw(a->cpu, a->bios, a->entry, buffer, capacity, length);
}

}  // namespace

extern "C" {

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    // A depth of 0 means the default of 40.
    if (depth == 0) depth = 40;
    if (depth > 512) depth = 512;
    RbeSnapRing* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring) return nullptr;
    ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) free_slot(&ring->slots[i]);
    // The spare goes too, so the next capture starts with a null buffer and capacity 0.
    free_slot(&ring->spare);
    ring->count = ring->next = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) {
    size_t n = 0;
    return rbe_snap_ring_peek(ring, tick, &n) != nullptr;
}

// The pointer is borrowed: it holds only until the slot is replaced, dropped or cleared. After a
// capture replaces it, the same memory becomes the spare and is overwritten later.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* length) {
    if (length) *length = 0;
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        const RbeSnapSlot& s = ring->slots[i];
        if (s.used && s.tick == tick) {
            if (length) *length = size_t(s.length);
            return s.data;
        }
    }
    return nullptr;
}

bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t length) {
    bool was_free = false;
    RbeSnapSlot* s = ring && buffer ? choose(ring, tick, &was_free) : nullptr;
    if (!s) {
        std::free(buffer);
        return false;
    }
    // The new buffer must not already belong to the ring, or this would free the memory about to
    // be stored.
    std::free(s->data);
    *s = RbeSnapSlot{1, tick, buffer, length, length};
    if (was_free) ++ring->count;
    return true;
}

bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSaveCallback* cb) {
    if (!ring || !cb || !cb->save) return false;
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!cb->save(cb->user, tick, &data, &length) || !data) {
        std::free(data);
        return false;
    }
    return rbe_snap_ring_store(ring, tick, data, length);
}

bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user) {
    if (!ring || !capture) return false;
    RbeSnapSlot& sp = ring->spare;
    uint8_t* buffer = sp.data;
    size_t capacity = size_t(sp.capacity);
    size_t length = 0;
    const bool ok = capture(user, tick, &buffer, &capacity, &length);
    // Taken back before success is checked, because the callback may have reallocated the buffer
    // even when it failed. The slots are still untouched, so a failed capture loses no stored
    // snapshot.
    sp.data = buffer;
    sp.capacity = buffer ? capacity : 0;
    sp.length = 0;
    if (!ok || !buffer || length == 0 || length > capacity) return false;
    bool was_free = false;
    RbeSnapSlot* s = choose(ring, tick, &was_free);
    if (!s) return false;
    // With depth 2 holding ticks 5 and 6, capturing 7 puts the new buffer in the slot of 5, and
    // the old buffer of 5 becomes the spare.
    RbeSnapSlot old = *s;
    *s = RbeSnapSlot{1, tick, sp.data, length, sp.capacity};
    sp = RbeSnapSlot{0, 0, old.data, 0, old.data ? old.capacity : 0};
    if (was_free) ++ring->count;
    return true;
}

bool rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapLoadCallback* cb) {
    size_t length = 0;
    const uint8_t* data = rbe_snap_ring_peek(ring, tick, &length);
    if (!data || !cb || !cb->load) return false;
    return cb->load(cb->user, tick, data, length);
}

bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return false;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        if (ring->slots[i].used && ring->slots[i].tick == tick) {
            free_slot(&ring->slots[i]);
            --ring->count;
            return true;
        }
    }
    return false;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        // The given tick itself stays: with 10 to 15 stored, 12 removes 13, 14 and 15 and returns
        // 3.
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            free_slot(&ring->slots[i]);
            --ring->count;
            ++n;
        }
    }
    return n;
}

// An empty ring gives 0, as does a stored tick 0; rbe_snap_ring_count tells them apart.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    bool found = false;
    uint32_t t = 0;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && (!found || ring->slots[i].tick < t)) t = ring->slots[i].tick, found = true;
    return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    if (!ring) return 0;
    uint32_t t = 0;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
    return t;
}

bool psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios, uint32_t entry) {
    CaptureArgs args{cpu, bios, entry};
    return rbe_snap_ring_capture(ring, tick, capture_machine, &args);
}

}  // extern "C"
