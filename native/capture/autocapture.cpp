// Overlay autocapture: sampling, the capture moment, the writer thread and
// the compile request with its futility back-off.
#include "native/capture/autocapture.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "core/cpu/interpreter.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/dispatch/dirty_dispatch.h"
#include "media/cdrom/cdrom.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/overlay/overlay_loader.h"

extern "C" {
// Declared weak so that a program without this counter still links; its address is then null,
// which real_frame tests before reading it.
extern uint64_t s_frame_count __attribute__((weak));  // the frame loop's counter
}

namespace {

// Names the stage at which the latest tick stopped, in the order the tick tests them. kGateNames
// is indexed by these values, so both lists must keep the same order, and the upper bound in
// overlay_autocapture_gate_name must follow a new entry. kNone also covers ticks that sampled but
// then held the capture back.
enum Gate { kNone = 0, kWriteJoin, kWriteRetry, kProviderPending, kDisabled, kWriteBusy, kInterval };
const char* const kGateNames[] = {"none", "write-join", "write-retry", "provider-pending", "disabled", "write-busy",
                                  "interval"};

// Frames and milliseconds are alternatives here: reaching either one is enough. At 60 frames a
// second both limits meet at two seconds; a slower machine gets there by the clock, with fewer
// frames done.
constexpr uint64_t kSampleFrames = 120, kSampleMs = 2000;
constexpr uint64_t kCaptureFrames = 300, kCaptureMs = 5000;
constexpr uint64_t kMinDispatches = 128, kMinInsns = 100000;

uint64_t real_frame() { return &s_frame_count ? s_frame_count : 0; }
uint64_t real_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Carries one capture from sample to compile request. pending owns the snapshot while it is
// written and retried; after a successful write request_hash takes over until the provider accepts
// or the request proves futile. While either is set the tick starts no new capture.
struct Auto {
    bool enabled = false;
    // 0 is idle, 1 running, 2 finished but not yet joined. The writer thread only stores 2; the
    // other changes are made by the side that starts and joins it.
    std::atomic<int> writer_state{0};
    std::thread writer;
    OverlayCaptureSnapshot* pending = nullptr;
    uint64_t request_hash = 0, request_not_before = 0;
    uint32_t request_retries = 0;
    uint64_t last_accepted = 0;
    int32_t shards_at_accept = -1;
    uint32_t multiplier = 1, futile = 0, accepted = 0;
    uint64_t last_sample_frame = 0, last_sample_ms = 0, sample_ms = 0;
    uint64_t last_dispatches = 0, last_insns = 0, dispatch_delta = 0, insns_delta = 0;
    // What ran since the evidence was last taken: it adds up over samples
    // until a capture takes it, so code that ran while the compiler was
    // busy, inside the capture interval or a CD load, or spread thinly over
    // the short samples of a slow machine, is captured later, not dropped.
    uint64_t owed_dispatches = 0, owed_insns = 0;
    uint64_t next_frame = 0, next_ms = 0;
    int gate = kNone;
    uint64_t (*frame)() = real_frame;
    uint64_t (*ms)() = real_ms;
};

// Kept on the heap and never destroyed, because destroying a std::thread that is still joinable at
// process exit would terminate the program.
Auto& A() {
    static Auto* a = new Auto();
    return *a;
}

int32_t shard_count() {
    OverlayLoaderStats st{};
    overlay_loader_get_stats(&st);
    return int32_t(st.registered);
}

// Delay in frames: 6 per retry, capped at 60. Retry 1 waits 6 frames, retry 3 waits 18, retry 10
// and later wait 60.
uint64_t retry_delay(uint32_t retries) { return std::min<uint64_t>(6ull * std::max(retries, 1u), 60); }

// Ends in one of four ways: not due or provider busy (nothing changes), futile (dropped with a
// longer capture interval), accepted (back-off reset), or refused (kept for a later frame).
void try_request(uint64_t frame) {
    Auto& a = A();
    if (!a.request_hash || frame < a.request_not_before) return;
    const CodeProvider* p = code_provider_active();
    if (p && p->busy && p->busy()) return;
    const int32_t shards = shard_count();
    // The same hash with an unchanged shard count means the last accepted compile of this very
    // text registered nothing new. The first such case raises the multiplier to 2, so the next
    // capture waits 600 frames or 10 seconds; at 64 it is 19200 frames or 320 seconds.
    if (a.request_hash == a.last_accepted && shards == a.shards_at_accept) {
        ++a.futile;
        if (a.multiplier <= 63) a.multiplier *= 2;
        a.next_frame = frame + uint64_t(a.multiplier) * kCaptureFrames;
        a.next_ms = a.ms() + uint64_t(a.multiplier) * kCaptureMs;
        a.request_hash = a.request_not_before = 0;
        a.request_retries = 0;
        return;
    }
    // A missing provider, a provider without a request function and a refusal all fall through to
    // the retry below.
    if (p && p->request && p->request()) {
        a.last_accepted = a.request_hash;
        a.multiplier = 1;
        a.shards_at_accept = shards;
        ++a.accepted;
        a.request_hash = a.request_not_before = 0;
        a.request_retries = 0;
        return;
    }
    ++a.request_retries;
    a.request_not_before = frame + retry_delay(a.request_retries);
}

void writer_main(OverlayCaptureSnapshot* snap) {
    pthread_setname_np(pthread_self(), "overlay-capture");
    // On Linux this id of 0 means the calling thread, so the lower priority applies to the writer
    // alone.
    setpriority(PRIO_PROCESS, 0, 10);
    snap->result = overlay_capture_snapshot_commit(snap, "autocap");
    // The release store publishes snap->result; the tick reads the result only after its acquire
    // load has seen 2.
    A().writer_state.store(2, std::memory_order_release);
}

bool start_thread(OverlayCaptureSnapshot* snap) {
    Auto& a = A();
    // Must be stored before the thread exists. A quick writer could otherwise store 2 first, and a
    // late 1 would hide that it had finished.
    a.writer_state.store(1, std::memory_order_release);
    try {
        a.writer = std::thread(writer_main, snap);
    } catch (...) {
        a.writer_state.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

void postpone(OverlayCaptureSnapshot* snap, uint64_t frame) {
    ++snap->write_retries;
    snap->retry_frame = frame + retry_delay(snap->write_retries);
}

// Copies RAM and evidence on the calling thread, so the writer works on a fixed image while the
// guest runs on. On failure nothing stays pending.
bool start_write() {
    Auto& a = A();
    OverlayCaptureSnapshot* snap = overlay_capture_snapshot_create(0, g_psx_ram_size);
    if (!snap) return false;
    snap->result = 0;
    a.pending = snap;
    if (!start_thread(snap)) {
        a.pending = nullptr;
        overlay_capture_snapshot_free(snap);
        return false;
    }
    return true;
}

void join_writer() {
    Auto& a = A();
    if (a.writer.joinable()) a.writer.join();
}

}  // namespace

extern "C" {

// Both arguments count bitmap words, not addresses. Clipping count against the remaining words
// avoids an overflowing first_word + count.
void dirty_ram_dispatch_evidence_clear(uint32_t first_word, uint32_t count) {
    if (first_word >= DIRTY_RAM_PC_BITMAP_WORDS) return;
    const uint32_t n = std::min(count, uint32_t(DIRTY_RAM_PC_BITMAP_WORDS) - first_word);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[first_word], 0, n * 4);
    for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) std::memset(&plane[first_word], 0, n * 4);
}

void overlay_autocapture_set_enabled(int on) { A().enabled = on != 0; }

// Work already begun comes first: a finished writer, then a snapshot waiting for a write, then an
// open request. Those stages stand before the enabled test, so switching capture off does not
// strand them.
void overlay_autocapture_tick(void) {
    Auto& a = A();
    const uint64_t frame = a.frame();
    if (a.writer_state.load(std::memory_order_acquire) == 2) {
        a.gate = kWriteJoin;
        join_writer();
        a.writer_state.store(0, std::memory_order_release);
        OverlayCaptureSnapshot* snap = a.pending;
        if (!snap) return;
        // A zero result means the commit failed. The snapshot then stays pending and is written
        // again later, since its evidence is already gone from the live bitmaps.
        if (snap->result) {
            a.pending = nullptr;
            a.request_hash = snap->result;
            a.request_not_before = frame;
            a.request_retries = 0;
            try_request(frame);
            overlay_capture_snapshot_free(snap);
        } else {
            postpone(snap, frame);
        }
        return;
    }
    if (a.pending) {
        a.gate = kWriteRetry;
        if (a.writer_state.load(std::memory_order_acquire) == 0 && frame >= a.pending->retry_frame) {
            a.pending->result = 0;
            if (!start_thread(a.pending)) postpone(a.pending, frame);
        }
        return;
    }
    if (a.request_hash) {
        a.gate = kProviderPending;
        try_request(frame);
        return;
    }
    if (!a.enabled || !overlay_capture_armed()) {
        a.gate = kDisabled;
        return;
    }
    if (a.writer_state.load(std::memory_order_acquire) != 0) {
        a.gate = kWriteBusy;
        return;
    }
    const uint64_t now = a.ms();
    // Skips only while both limits are unmet. The last clause lets the very first tick sample at
    // once, when both stored times are still 0.
    if (frame - a.last_sample_frame < kSampleFrames && now - a.last_sample_ms < kSampleMs &&
        (a.last_sample_frame || a.last_sample_ms)) {
        a.gate = kInterval;
        return;
    }
    a.last_sample_frame = frame;
    a.last_sample_ms = a.sample_ms = now;
    a.gate = kNone;
    a.dispatch_delta = g_dirty_window_dispatches - a.last_dispatches;
    a.insns_delta = g_dirty_ram_insns_run - a.last_insns;
    a.last_dispatches = g_dirty_window_dispatches;
    a.last_insns = g_dirty_ram_insns_run;
    a.owed_dispatches += a.dispatch_delta;
    a.owed_insns += a.insns_delta;
    if (a.owed_dispatches < kMinDispatches && a.owed_insns < kMinInsns) return;
    if (cdrom_load_in_progress()) return;
    const CodeProvider* p = code_provider_active();
    if (p && p->busy && p->busy()) return;
    if (frame < a.next_frame && now < a.next_ms) return;
    // Set before the start is tried, so a failed start also waits out the interval; the owed
    // counts stay and bring the capture back.
    a.next_frame = frame + kCaptureFrames;
    a.next_ms = now + kCaptureMs;
    if (start_write()) {
        a.owed_dispatches = a.owed_insns = 0;
        // The snapshot holds copies; later snapshots carry only what ran afterwards.
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        dirty_ram_dispatch_evidence_clear(0, DIRTY_RAM_PC_BITMAP_WORDS);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        psx_interp_forget_marks();
    }
}

// Joining first makes snap->result final. A committed snapshot is just freed; a failed one changes
// owner when the queue accepts it and is freed here when it does not.
void overlay_autocapture_shutdown(void) {
    Auto& a = A();
    join_writer();
    a.writer_state.store(0, std::memory_order_release);
    OverlayCaptureSnapshot* snap = a.pending;
    a.pending = nullptr;
    if (!snap) return;
    // A snapshot whose write failed goes to the store's preserve writer,
    // which retries it at shutdown, instead of being dropped here.
    if (snap->result || !overlay_capture_snapshot_queue(snap)) {
        if (!snap->result)
            std::fprintf(stderr, "fennrel: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
        overlay_capture_snapshot_free(snap);
    }
}

void overlay_autocapture_get_status(int* enabled, uint32_t* accepted, uint64_t* dispatch_delta) {
    if (enabled) *enabled = A().enabled ? 1 : 0;
    if (accepted) *accepted = A().accepted;
    if (dispatch_delta) *dispatch_delta = A().dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return A().insns_delta; }

void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile) {
    if (multiplier) *multiplier = A().multiplier;
    if (futile) *futile = A().futile;
}

const char* overlay_autocapture_gate_name(void) {
    const int g = A().gate;
    return g >= 1 && g <= 6 ? kGateNames[g] : "none";
}

// Returns 0 both before the first sample and when the clock reads earlier than the sample, as it
// can after a change of clock.
uint64_t overlay_autocapture_ms_since_sample(void) {
    const Auto& a = A();
    if (!a.sample_ms) return 0;
    const uint64_t now = a.ms();
    return now < a.sample_ms ? 0 : now - a.sample_ms;
}

void overlay_autocapture_get_gates(int* armed, int* writer_state, int* pending, uint32_t* write_retries,
                                   int* request_pending, uint32_t* request_retries) {
    const Auto& a = A();
    if (armed) *armed = overlay_capture_armed();
    if (writer_state) *writer_state = a.writer_state.load(std::memory_order_acquire);
    if (pending) *pending = a.pending ? 1 : 0;
    if (write_retries) *write_retries = a.pending ? a.pending->write_retries : 0;
    if (request_pending) *request_pending = a.request_hash ? 1 : 0;
    if (request_retries) *request_retries = a.request_retries;
}

void overlay_autocapture_set_clock(uint64_t (*frame)(void), uint64_t (*now_ms)(void)) {
    A().frame = frame ? frame : real_frame;
    A().ms = now_ms ? now_ms : real_ms;
}

void overlay_autocapture_wait_writer(void) {
    while (A().writer_state.load(std::memory_order_acquire) == 1) std::this_thread::yield();
}

// The writer must be joined before its snapshot is freed and before the destructor runs on the
// thread object. The clocks are carried over, so a test keeps the ones it installed.
void overlay_autocapture_reset(void) {
    Auto& a = A();
    overlay_autocapture_wait_writer();
    join_writer();
    overlay_capture_snapshot_free(a.pending);
    auto* frame = a.frame;
    auto* ms = a.ms;
    a.~Auto();
    new (&a) Auto();
    a.frame = frame;
    a.ms = ms;
}

}  // extern "C"
