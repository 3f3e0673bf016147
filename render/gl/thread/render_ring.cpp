// The render thread's command ring and the render thread itself. One
// producer (the emulation thread) reserves, writes and publishes records;
// the render thread replays them in order. `head` and `tail` count bytes
// ever reserved and consumed (unmasked); each side stores its own counter
// with release order and reads the other's with acquire order; a full fence
// stands between a publish and the producer's read of the sleeping flag
// (and the sleeper sets its flag before its re-test in one total order), so
// a publish either is seen by the sleeper's re-test or sees its flag. The
// producer keeps its last reading of `tail` and reads the shared counter
// again only when that reading says the ring is full: the render thread
// writes `tail` after every record, and reading it on every record would
// move its cache line between the two cores each time.
#include "render/gl/thread/render_ring.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint64_t kWakeBytes = 128 * 1024;
constexpr uint32_t kWakeRecords = 256;
constexpr int kSpins = 4096;

struct Ring {
    uint8_t* buf = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t frames_limit = 1;
    RenderThreadConfig cfg{};
    uint64_t tick_deadline = 0;  // render thread only
    std::atomic<uint64_t> head{0}, tail{0};
    std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};
    std::atomic<int32_t> consumer_sleeping{0}, producer_waiting{0}, running{0}, parked{0}, held{0};
    std::mutex mu;
    std::condition_variable work, space;
    bool park_request = false, stop_request = false;  // under mu
    // Set with either request, so that the consumer's spin ends at once
    // instead of after its 4096 yields (which take long on a busy machine).
    std::atomic<int32_t> request{0};
    // The open record (producer only).
    uint64_t open_start = 0;
    uint32_t open_size = 0;
    uint64_t tail_seen = 0;
    bool open = false;
    uint64_t pending_bytes = 0;
    uint32_t pending_records = 0;
    uint32_t seq = 0;
    std::thread thread;
    // Statistics: producer-only fields, and the atomics the render thread adds to.
    RenderThreadStats st{};
    std::atomic<uint64_t> busy_ns{0}, idle_ns{0}, bp_events{0};
    RenderAcquireEvent events[RT_ACQUIRE_EVENTS]{};
    uint64_t events_written = 0;
};

// Never destroyed: an exit that did not stop the thread must not end in
// std::thread's destructor.
Ring& r() {
    static Ring* ring = new Ring;
    return *ring;
}

thread_local bool t_render = false;

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void wake_consumer() {
    Ring& R = r();
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the publish before the flag's read
    if (!R.consumer_sleeping.load()) return;
    std::lock_guard<std::mutex> lk(R.mu);
    R.work.notify_all();
}

void zero_wake_counters() {
    r().pending_bytes = 0;
    r().pending_records = 0;
}

// Waits, as the producer, until `ok()` holds.
template <typename Ok>
void producer_wait(Ok ok) {
    Ring& R = r();
    zero_wake_counters();
    wake_consumer();
    std::unique_lock<std::mutex> lk(R.mu);
    R.producer_waiting.store(1);
    while (!ok()) R.space.wait(lk);
    R.producer_waiting.store(0);
}

void render_main() {
    Ring& R = r();
    t_render = true;
    R.cfg.context(R.cfg.ctx, 1);
    bool holds = true;
    uint64_t tail = R.tail.load(std::memory_order_relaxed);
    for (;;) {
        // The tick.
        if (R.cfg.tick && R.tick_deadline) {
            const uint64_t now = now_ns();
            if (now >= R.tick_deadline) {
                R.tick_deadline = 0;
                const uint64_t next = R.cfg.tick(R.cfg.ctx, now);
                if (next && (!R.tick_deadline || next < R.tick_deadline)) R.tick_deadline = next;
                R.busy_ns.fetch_add(now_ns() - now);
            }
        }
        // One record.
        if (R.head.load(std::memory_order_acquire) != tail) {
            const uint64_t t0 = now_ns();
            const auto* h = reinterpret_cast<const RenderCommandHeader*>(R.buf + (tail & R.mask));
            const uint32_t size = h->size;
            if (h->id != 0) R.cfg.exec(R.cfg.ctx, h, reinterpret_cast<const uint8_t*>(h) + 16);
            else if (h->sub & RT_SUB_FRAME_END) R.frames_consumed.fetch_add(1);
            tail += size;
            R.tail.store(tail);
            R.busy_ns.fetch_add(now_ns() - t0);
            if (R.producer_waiting.load()) {
                std::lock_guard<std::mutex> lk(R.mu);
                R.space.notify_all();
            }
            continue;
        }
        // A short gap: spin.
        bool got = false;
        for (int i = 0; i < kSpins && !got; ++i) {
            if (R.request.load(std::memory_order_relaxed)) break;
            sched_yield();
            got = R.head.load(std::memory_order_acquire) != tail;
        }
        if (got) continue;
        // Sleep.
        const uint64_t s0 = now_ns();
        std::unique_lock<std::mutex> lk(R.mu);
        R.consumer_sleeping.store(1);
        while (R.head.load() == tail && !R.stop_request && !R.park_request) {
            if (R.cfg.tick && R.tick_deadline) {
                const uint64_t now = now_ns();
                if (now >= R.tick_deadline) break;
                R.work.wait_for(lk, std::chrono::nanoseconds(R.tick_deadline - now));
                if (now_ns() >= R.tick_deadline) break;
            } else {
                R.work.wait(lk);
            }
        }
        R.consumer_sleeping.store(0);
        // Park: the context goes to whoever asked for it.
        if (R.park_request && R.head.load() == tail) {
            lk.unlock();
            R.cfg.context(R.cfg.ctx, 0);
            holds = false;
            lk.lock();
            R.parked.store(1);
            R.space.notify_all();
            while (R.park_request && !R.stop_request) R.work.wait(lk);
            R.parked.store(0);
            if (!R.stop_request) {
                lk.unlock();
                R.cfg.context(R.cfg.ctx, 1);
                holds = true;
                lk.lock();
            }
        }
        const bool stop = R.stop_request && R.head.load() == tail;
        lk.unlock();
        R.idle_ns.fetch_add(now_ns() - s0);
        if (stop) break;
    }
    if (holds) R.cfg.context(R.cfg.ctx, 0);
    t_render = false;
}

}  // namespace

extern "C" {

int32_t rt_start(const RenderThreadConfig* config) {
    Ring& R = r();
    if (!config || R.running.load() || !config->exec || !config->context) return 0;
    const uint64_t n = config->ring_size;
    if (n < RT_RING_MIN || (n & (n - 1)) != 0) return 0;
    auto* buf = static_cast<uint8_t*>(std::aligned_alloc(64, size_t(n)));
    if (!buf) return 0;
    // Touched once now, so that recording never waits on a first-touch
    // page fault.
    std::memset(buf, 0, size_t(n));
    if (R.thread.joinable()) R.thread.join();
    R.buf = buf;
    R.size = n;
    R.mask = n - 1;
    R.frames_limit = std::max(config->frames_ahead, 1);
    R.cfg = *config;
    R.tick_deadline = 0;
    R.head.store(0);
    R.tail.store(0);
    R.frames_produced.store(0);
    R.frames_consumed.store(0);
    R.consumer_sleeping.store(0);
    R.producer_waiting.store(0);
    R.parked.store(0);
    R.held.store(0);
    R.park_request = R.stop_request = false;
    R.request.store(0);
    R.open = false;
    R.open_start = 0, R.open_size = 0;
    R.tail_seen = 0;
    zero_wake_counters();
    R.seq = 0;
    R.st = RenderThreadStats{};
    R.busy_ns.store(0), R.idle_ns.store(0), R.bp_events.store(0);
    R.events_written = 0;
    R.cfg.context(R.cfg.ctx, 0);  // the render thread takes the context
    R.running.store(1);
    try {
        // Linux has no "user-interactive" class: the render thread runs at
        // default scheduling.
        R.thread = std::thread(render_main);
    } catch (...) {
        R.running.store(0);
        R.cfg.context(R.cfg.ctx, 1);
        std::free(R.buf);
        R.buf = nullptr;
        return 0;
    }
    return 1;
}

void* rt_cmd_begin(uint16_t id, uint16_t sub, uint32_t payload_len) {
    Ring& R = r();
    if (id == 0 || !R.running.load() || R.open) return nullptr;
    const uint64_t size = (uint64_t(payload_len) + 31) & ~uint64_t(15);
    if (size > R.size / 2) {
        ++R.st.oversize;
        return nullptr;
    }
    uint64_t head = R.head.load(std::memory_order_relaxed);
    const uint64_t h = head & R.mask;
    const uint64_t pad = h + size > R.size ? R.size - h : 0;
    const uint64_t end = head + pad + size;
    if (end - R.tail_seen > R.size) {
        R.tail_seen = R.tail.load(std::memory_order_acquire);
        if (end - R.tail_seen > R.size) {
            const uint64_t t0 = now_ns();
            ++R.st.ring_full_waits;
            producer_wait([&] { return end - R.tail.load() <= R.size; });
            R.tail_seen = R.tail.load(std::memory_order_acquire);
            R.st.ring_full_ns += now_ns() - t0;
            R.bp_events.fetch_add(1);
        }
    }
    if (pad) {
        auto* p = reinterpret_cast<RenderCommandHeader*>(R.buf + h);
        *p = RenderCommandHeader{uint32_t(pad), 0, 0, 0, 0};
        head += pad;
    }
    auto* hd = reinterpret_cast<RenderCommandHeader*>(R.buf + (head & R.mask));
    *hd = RenderCommandHeader{uint32_t(size), id, sub, payload_len, R.seq++};
    R.open_start = head;
    R.open_size = uint32_t(size);
    R.open = true;
    return reinterpret_cast<uint8_t*>(hd) + 16;
}

void rt_cmd_commit(void) {
    Ring& R = r();
    if (!R.open) return;
    R.open = false;
    const uint64_t head = R.open_start + R.open_size;
    R.head.store(head, std::memory_order_release);  // publishes the payload and any padding before it
    ++R.st.records;
    R.st.bytes += R.open_size;
    const uint64_t used = head - R.tail_seen;  // from the last tail seen: at least the true use
    if (used > R.st.ring_high_water) R.st.ring_high_water = used;
    R.pending_bytes += R.open_size;
    ++R.pending_records;
    if (R.pending_bytes >= kWakeBytes || R.pending_records >= kWakeRecords) {
        zero_wake_counters();
        wake_consumer();
    }
}

void rt_frame_end(void) {
    Ring& R = r();
    if (!R.running.load()) return;
    R.frames_produced.fetch_add(1);
    if (R.held.load()) {
        R.frames_consumed.fetch_add(1);
        return;
    }
    uint64_t head = R.head.load(std::memory_order_relaxed);
    if (head + 16 - R.tail.load(std::memory_order_acquire) > R.size)
        producer_wait([&] { return head + 16 - R.tail.load() <= R.size; });
    auto* hd = reinterpret_cast<RenderCommandHeader*>(R.buf + (head & R.mask));
    *hd = RenderCommandHeader{16, 0, RT_SUB_FRAME_END, 0, R.seq++};
    R.head.store(head + 16);
    zero_wake_counters();
    wake_consumer();
    auto over = [&] { return R.frames_produced.load() - R.frames_consumed.load() > uint64_t(R.frames_limit); };
    if (over()) {
        const uint64_t t0 = now_ns();
        ++R.st.backpressure_waits;
        if (over()) producer_wait([&] { return !over(); });
        R.st.backpressure_ns += now_ns() - t0;
        R.bp_events.fetch_add(1);
    }
}

void rt_drain(void) {
    Ring& R = r();
    if (!R.running.load() || R.held.load()) return;
    const uint64_t head = R.head.load(std::memory_order_relaxed);
    if (head == R.tail.load(std::memory_order_acquire)) return;
    producer_wait([&] { return R.tail.load() == head; });
}

void rt_acquire(const char* reason) {
    Ring& R = r();
    if (!R.running.load() || R.held.load()) return;
    const uint64_t t0 = now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> lk(R.mu);
        R.park_request = true;
        R.request.store(1);
        R.work.notify_all();
    }
    if (!R.parked.load()) producer_wait([&] { return R.parked.load() != 0; });
    R.cfg.context(R.cfg.ctx, 1);
    R.held.store(1);
    ++R.st.acquires;
    const uint64_t dt = now_ns() - t0;
    R.st.acquire_ns += dt;
    RenderAcquireEvent& e = R.events[R.events_written % RT_ACQUIRE_EVENTS];
    e.frame = R.frames_produced.load();
    e.wait_ns = dt;
    std::snprintf(e.reason, sizeof e.reason, "%s", reason && *reason ? reason : "?");
    ++R.events_written;
}

void rt_release(void) {
    Ring& R = r();
    if (!R.running.load() || !R.held.load()) return;
    R.cfg.context(R.cfg.ctx, 0);
    {
        std::lock_guard<std::mutex> lk(R.mu);
        R.park_request = false;
        R.request.store(0);
        R.work.notify_all();
    }
    R.held.store(0);
    ++R.st.releases;
}

void rt_stop(void) {
    Ring& R = r();
    if (!R.running.load()) return;
    const bool held = R.held.load() != 0;
    if (!held) rt_drain();
    {
        std::lock_guard<std::mutex> lk(R.mu);
        R.stop_request = true;
        R.park_request = false;
        R.request.store(1);
        R.work.notify_all();
    }
    if (R.thread.joinable()) R.thread.join();
    R.running.store(0);
    R.held.store(0);
    // Not held: the render thread let the context go as it ended.
    if (!held) R.cfg.context(R.cfg.ctx, 1);
    std::free(R.buf);
    R.buf = nullptr;
}

int32_t rt_running(void) { return r().running.load(); }
int32_t rt_on_render_thread(void) { return t_render ? 1 : 0; }
int32_t rt_held(void) { return r().held.load(); }

uint32_t rt_frames_ahead(void) {
    const uint64_t p = r().frames_produced.load(), c = r().frames_consumed.load();
    return p > c + 1 ? uint32_t(p - c - 1) : 0;
}

uint64_t rt_backpressure_events(void) { return r().bp_events.load(); }
uint64_t rt_render_idle_ns(void) { return r().idle_ns.load(); }

void rt_tick_at(uint64_t deadline_ns) {
    if (!t_render || deadline_ns == 0) return;
    Ring& R = r();
    if (!R.tick_deadline || deadline_ns < R.tick_deadline) R.tick_deadline = deadline_ns;
}

uint64_t rt_now_ns(void) { return now_ns(); }

RenderThreadStats* rt_get_stats(RenderThreadStats* out) {
    if (!out) return out;
    Ring& R = r();
    *out = R.st;
    out->frames_produced = R.frames_produced.load();
    out->frames_consumed = R.frames_consumed.load();
    out->render_busy_ns = R.busy_ns.load();
    out->render_idle_ns = R.idle_ns.load();
    out->max_frames = R.frames_limit;
    out->active = R.running.load();
    out->held = R.held.load();
    return out;
}

int32_t rt_acquire_events(RenderAcquireEvent* out, int32_t max) {
    Ring& R = r();
    if (!out || max < 1 || R.events_written == 0) return 0;
    const uint64_t n = std::min<uint64_t>({uint64_t(max), uint64_t(RT_ACQUIRE_EVENTS), R.events_written});
    for (uint64_t i = 0; i < n; ++i) out[i] = R.events[(R.events_written - 1 - i) % RT_ACQUIRE_EVENTS];
    return int32_t(n);
}

}  // extern "C"
