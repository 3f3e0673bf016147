// The present thread and its slots. Every slot, FIFO and statistics field is
// touched only under one mutex; one condition serves both directions (work
// for the present thread; free slots and the end of the start-up for the
// producer). Queued slots are always shown before a stop is honoured.
#include "render/gl/thread/present_slots.h"

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Present {
    std::mutex mu;
    std::condition_variable cv;
    PresentThreadConfig cfg{};
    int32_t state[4] = {};
    // Both are indexed by slot, with 0 for none: the payload goes from the producer to the present
    // thread, and the handle comes back the other way.
    uint64_t payload[4] = {}, handle[4] = {};
    // Slot numbers in the order they are to be shown. Four entries are enough, as a slot is queued
    // at most once at a time.
    int32_t fifo[4] = {}, fifo_head = 0, fifo_count = 0;
    int32_t current = -1;
    bool stop = false, init_done = false, init_ok = false, running = false;
    PresentThreadStats st{};
    std::thread thread;
};

// Never destroyed (see the ring's state).
Present& p() {
    static Present* pres = new Present;
    return *pres;
}

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void present_main() {
    Present& P = p();
    const int32_t ok = P.cfg.init(P.cfg.ctx, 1);
    {
        std::lock_guard<std::mutex> lk(P.mu);
        P.init_done = true;
        P.init_ok = ok != 0;
        P.cv.notify_all();
    }
    // A failed init gets no closing init(ctx, 0); pt_start sees init_ok and joins this thread.
    if (!ok) return;
    std::unique_lock<std::mutex> lk(P.mu);
    for (;;) {
        while (P.fifo_count == 0 && !P.stop) P.cv.wait(lk);
        if (P.fifo_count == 0) break;
        const int32_t slot = P.fifo[P.fifo_head];
        P.fifo_head = (P.fifo_head + 1) % 4;
        --P.fifo_count;
        // Set before the mutex is let go: the FIFO may be empty by now, and this state is what
        // keeps pt_drain waiting.
        P.state[slot] = PT_PRESENTING;
        const uint64_t payload = P.payload[slot];
        P.payload[slot] = 0;
        // The callback may block for long, so it runs unlocked and the producer can go on
        // submitting.
        lk.unlock();
        const uint64_t t0 = now_ns();
        const uint64_t h = P.cfg.present(P.cfg.ctx, slot, payload);
        const uint64_t dt = now_ns() - t0;
        lk.lock();
        ++P.st.presents;
        P.st.swap_ns_total += dt;
        if (dt > P.st.swap_ns_max) P.st.swap_ns_max = dt;
        // Stored under the same lock that frees the slot, so whoever takes the slot finds its
        // handle.
        P.handle[slot] = h;
        P.state[slot] = PT_FREE;
        P.cv.notify_all();
    }
    // Handles that no later pt_submit collected are released here, before the closing init call.
    for (int i = 0; i < 4; ++i) {
        if (P.handle[i] && P.cfg.release) P.cfg.release(P.cfg.ctx, P.handle[i]);
        P.handle[i] = 0;
    }
    lk.unlock();
    P.cfg.init(P.cfg.ctx, 0);
}

}  // namespace

extern "C" {

int32_t pt_start(const PresentThreadConfig* config) {
    Present& P = p();
    if (!config || P.running || !config->init || !config->present || config->slots < 2 || config->slots > 4)
        return 0;
    if (P.thread.joinable()) P.thread.join();
    {
        std::lock_guard<std::mutex> lk(P.mu);
        P.cfg = *config;
        for (int i = 0; i < 4; ++i) P.state[i] = PT_FREE, P.payload[i] = 0, P.handle[i] = 0, P.fifo[i] = 0;
        // The producer owns slot 0 from the start, so the first frame has a target before any
        // submit.
        P.state[0] = PT_HELD;
        P.current = 0;
        P.fifo_head = P.fifo_count = 0;
        P.stop = P.init_done = P.init_ok = false;
        P.st = PresentThreadStats{};
        P.st.slots = config->slots;
    }
    try {
        // Default scheduling: Linux has no "user-interactive" class.
        P.thread = std::thread(present_main);
    } catch (...) {
        P.current = -1;
        return 0;
    }
    std::unique_lock<std::mutex> lk(P.mu);
    while (!P.init_done) P.cv.wait(lk);
    if (!P.init_ok) {
        lk.unlock();
        P.thread.join();
        P.current = -1;
        return 0;
    }
    P.running = true;
    return 1;
}

// Queues the held slot, then blocks until another can be taken. With 2 slots and slot 0 held, it
// queues 0 and takes 1, or waits while 1 is still being presented.
int32_t pt_submit(uint64_t payload, uint64_t* out_handle, uint64_t* out_wait_ns) {
    Present& P = p();
    if (out_handle) *out_handle = 0;
    if (out_wait_ns) *out_wait_ns = 0;
    std::unique_lock<std::mutex> lk(P.mu);
    if (!P.running || P.current < 0) return -1;
    const int32_t n = P.st.slots;
    const int32_t cur = P.current;
    P.payload[cur] = payload;
    P.state[cur] = PT_QUEUED;
    // The write position wraps like the head: head 3 with 1 queued gives (3 + 1) % 4 = 0.
    P.fifo[(P.fifo_head + P.fifo_count) % 4] = cur;
    ++P.fifo_count;
    ++P.st.submits;
    if (P.fifo_count > P.st.queued_high) P.st.queued_high = P.fifo_count;
    P.cv.notify_all();
    uint64_t t0 = 0;
    int32_t found = -1;
    for (;;) {
        // Starts after the slot just queued and ends with that slot: n = 3 and cur = 1 tries 2, 0,
        // 1. It may itself be free again after a wait.
        for (int32_t k = 1; k <= n && found < 0; ++k) {
            const int32_t c = (cur + k) % n;
            if (P.state[c] == PT_FREE) found = c;
        }
        if (found >= 0) break;
        // A non-zero t0 marks a wait under way, so several wake-ups count as one wait.
        if (!t0) {
            t0 = now_ns();
            ++P.st.waits;
        }
        P.cv.wait(lk);
    }
    if (t0) {
        const uint64_t dt = now_ns() - t0;
        P.st.wait_ns += dt;
        if (out_wait_ns) *out_wait_ns = dt;
    }
    P.state[found] = PT_HELD;
    P.current = found;
    // The handle passes to the caller, or is released here if the caller takes none. The mutex is
    // held, so the release callback must not call back into these functions.
    if (out_handle) *out_handle = P.handle[found];
    else if (P.handle[found] && P.cfg.release) P.cfg.release(P.cfg.ctx, P.handle[found]);
    P.handle[found] = 0;
    return found;
}

// Waits for queued and presenting slots; the slot the producer holds does not count.
void pt_drain(void) {
    Present& P = p();
    std::unique_lock<std::mutex> lk(P.mu);
    if (!P.running) return;
    auto busy = [&] {
        if (P.fifo_count) return true;
        for (int i = 0; i < 4; ++i)
            if (P.state[i] == PT_PRESENTING) return true;
        return false;
    };
    while (busy()) P.cv.wait(lk);
}

void pt_stop(void) {
    Present& P = p();
    {
        std::lock_guard<std::mutex> lk(P.mu);
        if (!P.running) return;
        P.stop = true;
        P.cv.notify_all();
    }
    // Joined without the mutex, which the present thread needs to show what is still queued.
    P.thread.join();
    std::lock_guard<std::mutex> lk(P.mu);
    P.running = false;
    P.current = -1;
}

int32_t pt_running(void) {
    std::lock_guard<std::mutex> lk(p().mu);
    return p().running ? 1 : 0;
}

int32_t pt_current(void) {
    std::lock_guard<std::mutex> lk(p().mu);
    return p().running ? p().current : -1;
}

// The figures stay readable after pt_stop; the next pt_start clears them.
void pt_get_stats(PresentThreadStats* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lk(p().mu);
    *out = p().st;
}

// Slots beyond the configured count read as PT_FREE.
int32_t pt_slot_state(int32_t i) {
    if (i < 0 || i > 3) return -1;
    std::lock_guard<std::mutex> lk(p().mu);
    return p().state[i];
}

}  // extern "C"
