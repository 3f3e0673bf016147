// The render thread's command ring, its hand-back and the present thread's
// slots, driven with fake execute and context callbacks (no OpenGL). The
// fake context checks ownership: it may be taken only while nobody holds
// it and released only by its holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gl/thread/present_slots.h"
#include "render/gl/thread/render_ring.h"

namespace {

using namespace std::chrono_literals;

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    void close() {
        std::lock_guard<std::mutex> lk(mu);
        open = false;
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu);
        open = true;
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return open; });
    }
};

struct Fake {
    std::mutex mu;
    std::thread::id owner{};
    bool owned = false;
    int violations = 0;
    std::vector<RenderCommandHeader> seen;
    std::vector<uint32_t> first_words;
    Gate gate;
    std::atomic<int> ticks{0};
};

Fake* g_fake = nullptr;

void fake_exec(void*, const RenderCommandHeader* h, const void* payload) {
    g_fake->gate.pass();
    std::lock_guard<std::mutex> lk(g_fake->mu);
    g_fake->seen.push_back(*h);
    uint32_t w = 0;
    if (h->payload_len >= 4) std::memcpy(&w, payload, 4);
    g_fake->first_words.push_back(w);
}

void fake_context(void*, int32_t take) {
    std::lock_guard<std::mutex> lk(g_fake->mu);
    if (take) {
        if (g_fake->owned) ++g_fake->violations;
        g_fake->owned = true;
        g_fake->owner = std::this_thread::get_id();
    } else {
        if (!g_fake->owned || g_fake->owner != std::this_thread::get_id()) ++g_fake->violations;
        g_fake->owned = false;
    }
}

uint64_t fake_tick(void*, uint64_t) {
    ++g_fake->ticks;
    return 0;
}

class RenderRing : public ::testing::Test {
protected:
    Fake fake;
    void SetUp() override {
        g_fake = &fake;
        fake_context(nullptr, 1);  // this thread owns the context to start with
    }
    void TearDown() override {
        fake.gate.release();
        rt_stop();
        EXPECT_EQ(fake.violations, 0);
        g_fake = nullptr;
    }
    static RenderThreadConfig config(uint64_t size = RT_RING_MIN, int32_t frames = 2) {
        RenderThreadConfig c{};
        c.ring_size = size;
        c.frames_ahead = frames;
        c.exec = fake_exec;
        c.context = fake_context;
        c.tick = fake_tick;
        return c;
    }
    bool caller_owns() {
        std::lock_guard<std::mutex> lk(fake.mu);
        return fake.owned && fake.owner == std::this_thread::get_id();
    }
    void record(uint16_t id, uint32_t len, uint32_t word = 0) {
        void* p = rt_cmd_begin(id, 0, len);
        ASSERT_NE(p, nullptr);
        if (len >= 4) std::memcpy(p, &word, 4);
        rt_cmd_commit();
    }
};

TEST_F(RenderRing, StartRefusesBadSizesAndCallbacks) {
    RenderThreadConfig c = config(RT_RING_MIN - 16);
    EXPECT_EQ(rt_start(&c), 0);
    c = config(3 * RT_RING_MIN);
    EXPECT_EQ(rt_start(&c), 0);
    c = config();
    c.exec = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    c = config();
    c.context = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_start(nullptr), 0);
    EXPECT_TRUE(caller_owns());  // nothing refused took the context
    c = config();
    ASSERT_EQ(rt_start(&c), 1);
    EXPECT_FALSE(caller_owns());
    EXPECT_EQ(rt_start(&c), 0);  // already running
    EXPECT_EQ(rt_running(), 1);
    EXPECT_EQ(rt_on_render_thread(), 0);
    rt_stop();
    EXPECT_TRUE(caller_owns());
    EXPECT_EQ(rt_running(), 0);
}

TEST_F(RenderRing, RecordSizesSequenceAndOrder) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    const uint32_t lens[] = {0, 1, 16, 17};
    const uint32_t sizes[] = {16, 32, 32, 48};
    for (int i = 0; i < 4; ++i) record(uint16_t(i + 1), lens[i], uint32_t(100 + i));
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);  // id 0 is the ring's own
    rt_drain();
    std::lock_guard<std::mutex> lk(fake.mu);
    ASSERT_EQ(fake.seen.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fake.seen[i].size, sizes[i]) << lens[i];
        EXPECT_EQ(fake.seen[i].id, i + 1);
        EXPECT_EQ(fake.seen[i].payload_len, lens[i]);
        EXPECT_EQ(fake.seen[i].seq, uint32_t(i));
    }
    EXPECT_EQ(fake.first_words[2], 102u);
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 4u);
    EXPECT_EQ(st.bytes, 128u);
}

TEST_F(RenderRing, HalfRingLimitOpenRecordAndPadding) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    const uint32_t N = uint32_t(RT_RING_MIN), half = N / 2;
    auto begin = [](uint16_t id, uint32_t len) { return static_cast<uint8_t*>(rt_cmd_begin(id, 0, len)); };
    uint8_t* p = begin(1, half - 16);  // a record of exactly half the ring
    ASSERT_NE(p, nullptr);
    uint8_t* const base = p - 16;      // ring offset 0
    EXPECT_EQ(rt_cmd_begin(2, 0, 4), nullptr);  // one open record at a time
    rt_cmd_commit();
    EXPECT_EQ(begin(9, half), nullptr);  // half + 16
    RenderThreadStats st{};
    EXPECT_EQ(rt_get_stats(&st)->oversize, 1u);
    // A record that ends exactly at the physical end needs no padding ...
    ASSERT_EQ(begin(2, half - 48), base + half + 16);  // half - 32 bytes
    rt_cmd_commit();
    ASSERT_EQ(begin(3, 16), base + N - 32 + 16);
    rt_cmd_commit();
    ASSERT_EQ(begin(4, 0), base + 16);  // ... and the next starts at offset 0
    rt_cmd_commit();
    ASSERT_EQ(begin(5, half - 16), base + 16 + 16);
    rt_cmd_commit();
    ASSERT_EQ(begin(6, half - 80), base + half + 16 + 16);  // ends 48 bytes before the end
    rt_cmd_commit();
    // 64 bytes do not fit in the last 48: padding, then the record at offset 0.
    ASSERT_EQ(begin(7, 33), base + 16);
    rt_cmd_commit();
    rt_drain();
    std::lock_guard<std::mutex> lk(fake.mu);
    ASSERT_EQ(fake.seen.size(), 7u);  // the padding record is never executed
    for (size_t i = 0; i < fake.seen.size(); ++i) {
        EXPECT_EQ(fake.seen[i].seq, uint32_t(i));
        EXPECT_EQ(fake.seen[i].id, i + 1);
    }
    EXPECT_EQ(fake.seen[6].size, 64u);
}

TEST_F(RenderRing, FramesAheadThrottleAndCount) {
    RenderThreadConfig c = config(RT_RING_MIN, 0);  // below 1: a limit of 1
    ASSERT_EQ(rt_start(&c), 1);
    RenderThreadStats st{};
    EXPECT_EQ(rt_get_stats(&st)->max_frames, 1);
    EXPECT_EQ(rt_frames_ahead(), 0u);  // nothing queued: 0, not negative
    fake.gate.close();                 // the render thread stalls in the first record
    record(1, 4);
    std::atomic<int> step{0};
    std::thread producer([&] {
        rt_frame_end();  // 1 produced, 0 consumed: within the limit
        step = 1;
        EXPECT_EQ(rt_frames_ahead(), 0u);  // one frame in flight
        rt_frame_end();  // 2 - 0 > 1: waits for the first frame end
        step = 2;
    });
    while (step.load() < 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(step.load(), 1);
    fake.gate.release();
    producer.join();
    EXPECT_EQ(step.load(), 2);
    rt_get_stats(&st);
    EXPECT_GE(st.frames_consumed, 1u);
    EXPECT_EQ(st.backpressure_waits, 1u);
    EXPECT_GE(rt_backpressure_events(), 1u);
}

TEST_F(RenderRing, AcquireReleaseIdempotentAndEvents) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    rt_release();  // not held: nothing
    record(1, 8);
    rt_acquire("vram_read");
    EXPECT_TRUE(caller_owns());
    EXPECT_EQ(rt_held(), 1);
    {
        std::lock_guard<std::mutex> lk(fake.mu);
        EXPECT_EQ(fake.seen.size(), 1u);  // drained before the hand-back
    }
    rt_acquire("again");  // already held: nothing
    EXPECT_EQ(rt_cmd_begin(1, 0, 4) != nullptr, true);  // the ring itself still takes records ...
    rt_cmd_commit();
    rt_frame_end();  // ... but a frame end while held counts as consumed at once
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, st.frames_consumed);
    rt_release();
    rt_release();
    EXPECT_FALSE(caller_owns());
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 1u);
    EXPECT_EQ(st.releases, 1u);
    for (int i = 0; i < 70; ++i) {
        rt_acquire(i == 69 ? nullptr : "x");
        rt_release();
    }
    RenderAcquireEvent ev[100];
    EXPECT_EQ(rt_acquire_events(ev, 100), 64);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "x");
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    EXPECT_EQ(rt_acquire_events(ev, 3), 3);
}

TEST_F(RenderRing, StopWhileHeldKeepsTheContext) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    record(1, 4);
    rt_acquire("test");
    ASSERT_TRUE(caller_owns());
    rt_stop();
    EXPECT_TRUE(caller_owns());
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_held(), 0);
    // Started again, everything published is replayed before a plain stop.
    ASSERT_EQ(rt_start(&c), 1);
    fake.seen.clear();
    fake.first_words.clear();
    for (int i = 0; i < 1000; ++i) record(uint16_t(1 + i % 43), uint32_t(i % 80), uint32_t(i));
    rt_stop();
    EXPECT_TRUE(caller_owns());
    std::lock_guard<std::mutex> lk(fake.mu);
    ASSERT_EQ(fake.seen.size(), 1000u);
    for (int i = 0; i < 1000; i += 97) EXPECT_EQ(fake.first_words[size_t(i)], uint32_t(i % 80 >= 4 ? i : 0));
}

TEST_F(RenderRing, TickAtOnlyFromTheRenderThread) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    rt_tick_at(rt_now_ns());  // not the render thread: no deadline
    record(1, 4);
    rt_frame_end();
    rt_drain();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fake.ticks.load(), 0);
}

// A full ring blocks the producer until the render thread catches up; every
// record arrives in order.
TEST_F(RenderRing, FullRingWaitsAndLosesNothing) {
    RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    fake.gate.close();
    std::thread producer([&] {
        for (int i = 0; i < 40; ++i) record(1, 100000, uint32_t(i));
    });
    std::this_thread::sleep_for(30ms);
    fake.gate.release();
    producer.join();
    rt_drain();
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_GE(st.ring_full_waits, 1u);
    EXPECT_LE(st.ring_high_water, RT_RING_MIN);
    std::lock_guard<std::mutex> lk(fake.mu);
    ASSERT_EQ(fake.first_words.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(fake.first_words[i], i);
}

// ---- Present thread slots ------------------------------------------------------

struct PresentFake {
    Gate gate;
    std::atomic<int> inits{0}, ends{0}, presents{0}, released{0};
    std::atomic<uint64_t> last_payload{0};
    int32_t init_result = 1;
};
PresentFake* g_pf = nullptr;

int32_t pf_init(void*, int32_t start) {
    if (start) {
        ++g_pf->inits;
        return g_pf->init_result;
    }
    ++g_pf->ends;
    return 1;
}
uint64_t pf_present(void*, int32_t slot, uint64_t payload) {
    g_pf->gate.pass();
    g_pf->last_payload = payload;
    ++g_pf->presents;
    return 1000 + uint64_t(slot);
}
void pf_release(void*, uint64_t) { ++g_pf->released; }

class PresentSlots : public ::testing::Test {
protected:
    PresentFake pf;
    void SetUp() override { g_pf = &pf; }
    void TearDown() override {
        pf.gate.release();
        pt_stop();
        g_pf = nullptr;
    }
    static PresentThreadConfig config(int32_t slots) {
        return PresentThreadConfig{slots, pf_init, pf_present, pf_release, nullptr};
    }
};

TEST_F(PresentSlots, SlotCountsAndFailedInit) {
    for (int32_t n : {1, 5}) {
        PresentThreadConfig c = config(n);
        EXPECT_EQ(pt_start(&c), 0) << n;
    }
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    EXPECT_EQ(pt_current(), -1);
    for (int32_t n : {2, 3, 4}) {
        PresentThreadConfig c = config(n);
        ASSERT_EQ(pt_start(&c), 1) << n;
        EXPECT_EQ(pt_current(), 0);
        PresentThreadStats st{};
        pt_get_stats(&st);
        EXPECT_EQ(st.slots, n);
        pt_stop();
        EXPECT_EQ(pt_running(), 0);
    }
    pf.init_result = 0;
    PresentThreadConfig c = config(2);
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_running(), 0);
}

TEST_F(PresentSlots, TwoSlotsWaitForThePresentingOne) {
    PresentThreadConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    pf.gate.close();
    uint64_t handle = 7, wait = 7;
    EXPECT_EQ(pt_submit(11, &handle, &wait), 1);  // slot 1 was free
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(wait, 0u);
    std::thread opener([&] {
        std::this_thread::sleep_for(30ms);
        pf.gate.release();
    });
    EXPECT_EQ(pt_submit(12, &handle, &wait), 0);
    opener.join();
    pt_drain();
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_GE(st.presents, 1u);
    EXPECT_EQ(handle, 1000u);  // slot 0's fence came back with it
    EXPECT_EQ(st.waits, 1u);
    EXPECT_GT(wait, 0u);
    EXPECT_EQ(st.wait_ns, wait);
}

TEST_F(PresentSlots, StopPresentsEveryQueuedSlot) {
    PresentThreadConfig c = config(3);
    ASSERT_EQ(pt_start(&c), 1);
    pf.gate.close();
    pt_submit(21, nullptr, nullptr);
    pt_submit(22, nullptr, nullptr);
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        pf.gate.release();
    });
    pt_stop();
    opener.join();
    EXPECT_EQ(pf.presents.load(), 2);
    EXPECT_EQ(pf.last_payload.load(), 22u);
    EXPECT_EQ(pf.ends.load(), 1);
    EXPECT_GE(pf.released.load(), 1);  // handles nobody collected are released
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_GE(st.queued_high, 1);
}

}  // namespace

#include "render/gl/thread/gl_thread.h"

namespace {

// The widescreen tag a draw record carries: 0 without a wide width or
// backdrop stretching; in backdrop phase mode 1 + 4 x the backdrop class;
// else 3 for a HUD-tagged primitive and 1 for the rest.
TEST(RenderDrawTag, FollowsTheWidescreenState) {
    struct Case {
        int32_t width, stretch, phase, backdrop, tagged;
        uint16_t sub;
    } cases[] = {
        {0, 1, 1, 2, 1, 0}, {-5, 1, 0, 0, 1, 0}, {426, 0, 1, 2, 1, 0}, {426, 1, 1, 2, 0, 9},
        {426, 1, 1, 3, 1, 13}, {426, 1, 1, 0, 1, 1}, {426, 1, 0, 2, 1, 3}, {426, 1, 0, 2, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glr::rtb_draw_tag(c.width, c.stretch, c.phase, c.backdrop, c.tagged), c.sub)
            << c.width << " " << c.stretch << " " << c.phase << " " << c.backdrop << " " << c.tagged;
}

}  // namespace
