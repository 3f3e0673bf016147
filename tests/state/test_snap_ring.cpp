// The snapshot ring: depth limits, replacement by tick, eviction of the
// oldest, drops, and buffer reuse on capture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "state/snap_ring.h"

namespace {

// The block comes from malloc because a store hands it over to the ring, which frees it. The
// caller must not free or write to it afterwards.
uint8_t* blob(uint8_t v, size_t n = 8) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, v, n);
    return p;
}

TEST(SnapRing, DepthIsClampedAndNullRingsAreHarmless) {
    RbeSnapRing* a = rbe_snap_ring_create(0);
    RbeSnapRing* b = rbe_snap_ring_create(1000);
    // A depth of 0 selects 40, and 1000 is cut to the ceiling of 512.
    EXPECT_EQ(rbe_snap_ring_depth(a), 40u);
    EXPECT_EQ(rbe_snap_ring_depth(b), 512u);
    // An empty ring answers 0 for both ends, so a 0 here does not prove that a snapshot of tick 0
    // is held.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(a), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(a), 0u);
    rbe_snap_ring_destroy(a);
    rbe_snap_ring_destroy(b);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(nullptr, 1));
    EXPECT_FALSE(rbe_snap_ring_store(nullptr, 1, blob(1), 8));  // frees it (no leak under ASan)
    rbe_snap_ring_destroy(nullptr);
}

TEST(SnapRing, StoreReplacesByTickEvictsTheOldestAndDrops) {
    RbeSnapRing* r = rbe_snap_ring_create(3);
    ASSERT_TRUE(rbe_snap_ring_store(r, 7, blob(1), 8));
    // The second block for tick 7 takes the first one's place: the count stays 1 and the first
    // byte reads 2.
    ASSERT_TRUE(rbe_snap_ring_store(r, 7, blob(2), 8));
    EXPECT_EQ(rbe_snap_ring_count(r), 1u);
    size_t n = 0;
    EXPECT_EQ(rbe_snap_ring_peek(r, 7, &n)[0], 2);
    rbe_snap_ring_clear(r);
    // With a depth of 3, the fourth store pushes out tick 10 and leaves 20, 30 and 40.
    for (uint32_t t : {10u, 20u, 30u, 40u}) ASSERT_TRUE(rbe_snap_ring_store(r, t, blob(uint8_t(t)), 8));
    EXPECT_FALSE(rbe_snap_ring_has(r, 10));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 20u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 40u);
    rbe_snap_ring_destroy(r);

    r = rbe_snap_ring_create(4);
    for (uint32_t t : {10u, 20u, 30u, 40u}) ASSERT_TRUE(rbe_snap_ring_store(r, t, blob(uint8_t(t)), 8));
    // The named tick itself is kept: dropping after 20 removes 30 and 40 and returns 2.
    EXPECT_EQ(rbe_snap_ring_drop_after(r, 20), 2u);
    EXPECT_TRUE(rbe_snap_ring_has(r, 10));
    EXPECT_TRUE(rbe_snap_ring_has(r, 20));
    EXPECT_EQ(rbe_snap_ring_count(r), 2u);
    EXPECT_TRUE(rbe_snap_ring_drop_tick(r, 10));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(r, 10));
    rbe_snap_ring_destroy(r);
}

struct Capturer {
    uint8_t value;
    std::set<uint8_t*> buffers;  // every buffer the ring has handed us
    int allocations = 0;
};

// The buffer and its capacity go both ways: the ring offers what it has, and the callback grows it
// when it is too small and reports the new pointer and size. The length tells how many bytes were
// filled.
bool capture(void* user, uint32_t, uint8_t** buffer, size_t* capacity, size_t* length) {
    Capturer* c = static_cast<Capturer*>(user);
    // A recycled buffer already has capacity 64 and skips the realloc, so the counter moves only
    // when a buffer has to grow.
    if (*capacity < 64) {
        *buffer = static_cast<uint8_t*>(std::realloc(*buffer, 64));
        *capacity = 64;
        ++c->allocations;
    }
    std::memset(*buffer, c->value, 64);
    // The address is noted after the realloc, which may have moved the block.
    c->buffers.insert(*buffer);
    *length = 64;
    return true;
}

bool fail_capture(void*, uint32_t, uint8_t**, size_t*, size_t* length) {
    *length = 0;
    return false;
}

TEST(SnapRing, CaptureReusesEvictedBuffersAndFillsFreedSlotsFirst) {
    RbeSnapRing* r = rbe_snap_ring_create(3);
    Capturer c{0, {}, 0};
    for (uint32_t t = 1; t <= 20; ++t) {
        c.value = uint8_t(t);
        ASSERT_TRUE(rbe_snap_ring_capture(r, t, capture, &c));
    }
    // A ring of depth n holds at most n + 1 buffers.
    EXPECT_EQ(c.allocations, 4);
    EXPECT_LE(c.buffers.size(), 4u);
    // After ticks 1 to 20 a ring of depth 3 holds 18, 19 and 20.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 18u);
    size_t n = 0;
    EXPECT_EQ(rbe_snap_ring_peek(r, 19, &n)[0], 19);
    EXPECT_EQ(n, 64u);
    // A drop in the middle: the next capture takes the free slot, evicting nothing.
    ASSERT_TRUE(rbe_snap_ring_drop_tick(r, 19));
    ASSERT_TRUE(rbe_snap_ring_capture(r, 21, capture, &c));
    EXPECT_TRUE(rbe_snap_ring_has(r, 18));
    EXPECT_TRUE(rbe_snap_ring_has(r, 20));
    // Ticks 18, 20 and 21 now fill the three slots.
    EXPECT_EQ(rbe_snap_ring_count(r), 3u);
    // A failed capture leaves the slots as they were.
    EXPECT_FALSE(rbe_snap_ring_capture(r, 22, fail_capture, nullptr));
    EXPECT_EQ(rbe_snap_ring_count(r), 3u);
    EXPECT_FALSE(rbe_snap_ring_has(r, 22));
    rbe_snap_ring_destroy(r);
}

}  // namespace
