// The phase sampler: a thread of the debug server that looks, once a
// millisecond, at which path the guest is on (interpreter, native shard,
// static code of the exception path, GPU work) and, for the two compiled
// paths, at which guest function. The counts are estimates: the sampler reads
// the machine without locks while the emulation thread runs it.
#include "debug/server/phase_sampler.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/diag/device_rings.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/irq/interrupts.h"
#include "debug/server/reply.h"
#include "native/overlay/overlay_loader.h"

namespace {

constexpr int kBuckets = 64;
constexpr uint32_t kHotSlots = 4096;

struct Bucket {
    uint64_t second;
    uint32_t all, interp, native, stat, gpu, exc;
};

struct HotSet {
    uint64_t phase_samples;
    uint64_t drops;
    uint32_t addr[kHotSlots];
    uint64_t count[kHotSlots];
};

// Plain arrays without destructors: the detached thread may still run while
// the process ends.
Bucket g_buckets[kBuckets];
uint64_t g_samples_total = 0;
uint64_t g_interp_total = 0;
HotSet g_native_hot;
HotSet g_static_hot;
bool g_started = false;
// The processor the emulation thread last said it runs on; -1 until then.
int g_emulation_cpu = -1;

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

template <class T>
T relaxed(const T& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

// One sample, at `now_ms` on the monotonic clock.
void sample_at(uint64_t now_ms) {
    const uint64_t s = now_ms / 1000;
    Bucket& b = g_buckets[s % kBuckets];
    if (b.second != s) b = Bucket{s, 0, 0, 0, 0, 0, 0};
    ++b.all;
    ++g_samples_total;
    switch (relaxed(g_exec_phase)) {
    case 1:
        ++b.interp;
        ++g_interp_total;
        break;
    case 2:
        ++b.native;
        ++g_native_hot.phase_samples;
        phase_hot_add(&g_native_hot.addr[0], &g_native_hot.count[0], &g_native_hot.drops,
                      overlay_loader_native_inprogress());
        break;
    case 3:
        ++b.stat;
        ++g_static_hot.phase_samples;
        // The function the static path is in: the machine core keeps the
        // current function's address for the diagnostics.
        phase_hot_add(&g_static_hot.addr[0], &g_static_hot.count[0], &g_static_hot.drops,
                      relaxed(g_debug_current_func_addr));
        break;
    case 4:
        ++b.gpu;
        break;
    default:
        break;
    }
    if (relaxed(g_psx_in_exception)) ++b.exc;
}

}  // namespace

void phase_sampler_sample_once(void) { sample_at(monotonic_ms()); }

namespace {

// Keeps the sampler off the emulation thread's processor. Each wake-up on a
// processor the game's thread runs on takes that thread off it twice (the
// sampler in, then out) and cools its caches: a thousand times a second,
// on a busy machine, a few percent of the game. Elsewhere the wake-ups
// cost the game nothing. So when the two meet, the sampler narrows its own
// processors to those it was given minus the game's, and widens them again
// when the game moves. With one processor there is nowhere else to go.
struct Placement {
    cpu_set_t allowed;  // as the thread started
    bool known = false;
    int avoided = -1;   // the processor left out of its set, -1 none

    void start() { known = sched_getaffinity(0, sizeof allowed, &allowed) == 0; }
    void keep_away() {
        const int emulation = relaxed(g_emulation_cpu);
        if (!known || emulation == avoided || !phase_sampler_should_move(sched_getcpu(), emulation, allowed)) return;
        cpu_set_t narrower = allowed;
        CPU_CLR(emulation, &narrower);
        if (sched_setaffinity(0, sizeof narrower, &narrower) == 0) avoided = emulation;
    }
};

void* sampler_main(void*) {
    pthread_setname_np(pthread_self(), "psx-dbg-phase");
    Placement placement;
    placement.start();
    // A batch thread: its wake-ups do not preempt a running thread. Where
    // it shares a core with the emulation thread it takes its samples when
    // the scheduler next switches instead of cutting into the game a
    // thousand times a second; elsewhere it samples as before.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    // And the lowest weight (nice 19). The scheduler shares a process's
    // processor time out among the processors its threads are runnable on
    // (all threads of a session form one group): at full weight, a sampler
    // waiting its turn on a busy processor a thousand times a second counts
    // as much as the game's thread, and the game's own processor got about
    // half the group's time on a loaded machine. At weight 15 it still gets
    // the few microseconds a sample takes, well within its share.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    // The samples keep to a 1 ms grid of the monotonic clock: each sleep
    // ends at the next point of the grid (the time a wake-up and a sample
    // take does not stretch the period), and the clock read at the wake-up
    // stamps the sample. A sampler held up past a point (a busy core) goes
    // on from the next point ahead rather than catching up in a burst.
    constexpr long kPeriodNs = 1000000;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += kPeriodNs;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t late = (int64_t(now.tv_sec) - int64_t(next.tv_sec)) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        if (late >= kPeriodNs) next = now;
        sample_at(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
        placement.keep_away();
    }
    return nullptr;
}

}  // namespace

void phase_hot_add(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t address) {
    if (address == 0) return;
    const uint32_t h = (address / 4) * 2481u;
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t slot = (h + k) % kHotSlots;
        if (addresses[slot] == address) {
            ++counts[slot];
            return;
        }
        if (addresses[slot] == 0) {
            addresses[slot] = address;
            counts[slot] = 1;
            return;
        }
    }
    ++*drops;
}

void phase_sampler_note_emulation_cpu(void) {
    __atomic_store_n(&g_emulation_cpu, sched_getcpu(), __ATOMIC_RELAXED);
}

bool phase_sampler_should_move(int own_cpu, int emulation_cpu, const cpu_set_t& allowed) {
    if (emulation_cpu < 0 || emulation_cpu >= CPU_SETSIZE || own_cpu != emulation_cpu) return false;
    cpu_set_t others = allowed;
    CPU_CLR(emulation_cpu, &others);
    return CPU_COUNT(&others) > 0;
}

void phase_sampler_start(void) {
    if (g_started) return;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    g_started = pthread_create(&t, &attr, sampler_main, nullptr) == 0;  // a failure only means no samples
    pthread_attr_destroy(&attr);
}

// The first request of either command starts the sampler: an idle server
// keeps no thread waking a thousand times a second.
void dbg_cmd_phase_profile(int32_t id, const char* line) {
    phase_sampler_start();
    long long window = json_get_int(line, "window", 10);
    if (window < 1) window = 1;
    if (window > 62) window = 62;
    const uint64_t s = monotonic_ms() / 1000;
    uint32_t all = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (long long k = 1; k <= window; ++k) {
        const uint64_t sec = s - uint64_t(k);
        const Bucket b = g_buckets[sec % kBuckets];
        if (b.second != sec) continue;
        all += b.all;
        interp += b.interp;
        native += b.native;
        stat += b.stat;
        gpu += b.gpu;
        exc += b.exc;
    }
    const uint32_t other = all - interp - native - stat - gpu;
    auto share = [&](uint32_t v) { return all ? double(v) / double(all) : 0.0; };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, int(window), all, interp, share(interp), native, share(native), stat, share(stat), gpu, share(gpu), other,
        share(other), exc, share(exc), static_cast<unsigned long long>(g_samples_total),
        static_cast<unsigned long long>(g_interp_total));
}

void dbg_cmd_phase_hot(int32_t id, const char* line) {
    phase_sampler_start();
    long long top = json_get_int(line, "top", 20);
    if (top < 1) top = 1;
    if (top > 64) top = 64;
    char set[16];
    const bool is_static = json_get_text(line, "set", set, sizeof set) && set[0] == 's';
    const HotSet& h = is_static ? g_static_hot : g_native_hot;
    uint32_t held_addr[64];
    uint64_t held_count[64];
    int held = 0;
    for (uint32_t i = 0; i < kHotSlots; ++i) {
        const uint32_t a = h.addr[i];
        const uint64_t c = h.count[i];
        if (a == 0) continue;
        if (held == top && c <= held_count[held - 1]) continue;
        int at = held < top ? held : held - 1;
        while (at > 0 && held_count[at - 1] < c) {
            held_addr[at] = held_addr[at - 1];
            held_count[at] = held_count[at - 1];
            --at;
        }
        held_addr[at] = a;
        held_count[at] = c;
        if (held < top) ++held;
    }
    char buf[4096];
    size_t pos = size_t(std::snprintf(buf, sizeof buf,
                                      "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                                      "\"hash_drops\":%llu,\"top\":[",
                                      id, is_static ? "static" : "native",
                                      static_cast<unsigned long long>(h.phase_samples),
                                      static_cast<unsigned long long>(h.drops)));
    for (int i = 0; i < held && pos < 4000; ++i) {
        const double share = h.phase_samples ? double(held_count[i]) / double(h.phase_samples) : 0.0;
        const int n = std::snprintf(buf + pos, sizeof buf - pos, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                                    i ? "," : "", held_addr[i], static_cast<unsigned long long>(held_count[i]), share);
        if (n < 0 || size_t(n) >= sizeof buf - pos) break;
        pos += size_t(n);
    }
    std::snprintf(buf + pos, sizeof buf - pos, "]}");
    debug_server_send_line(buf);
}
