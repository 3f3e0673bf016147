// The swap-gap histogram of the OpenGL renderer: with PSX_PRESENT_TIMING
// "1" (read once) every window swap counts the milliseconds since the
// previous one, bucket min(ms, 63). This file refers to nothing else of the
// renderer, so that the host's display-timing report links without it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "render/gl/gl_internal.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

constexpr int kBuckets = 64;

struct SwapGaps {
    std::atomic<int32_t> on{-1};  // -1 not read yet
    std::atomic<uint64_t> bucket[kBuckets]{};
    std::atomic<int64_t> last_ns{-1};
};
SwapGaps g;

bool timing_on() {
    int32_t on = g.on.load(std::memory_order_acquire);
    if (on < 0) {
        const char* v = std::getenv("PSX_PRESENT_TIMING");
        on = v && v[0] == '1' ? 1 : 0;
        g.on.store(on, std::memory_order_release);
    }
    return on != 0;
}

}  // namespace

void swap_gap_note() {
    if (!timing_on()) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t last = g.last_ns.exchange(now, std::memory_order_acq_rel);
    if (last < 0) return;
    const int64_t ms = std::max<int64_t>(now - last, 0) / 1000000;
    g.bucket[std::min<int64_t>(ms, kBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace glr

extern "C" int32_t gl_renderer_swap_timing_json(char* buf, size_t size) {
    using namespace glr;
    if (!buf || size == 0) return 0;
    size_t n = 0;
    auto advance = [&](int k) { n = k < 0 ? size : std::min(size, n + size_t(k)); };
    advance(std::snprintf(buf, size, "\"measured\":%d,\"gap_ms\":[", timing_on() ? 1 : 0));
    for (int i = 0; i < kBuckets && n < size; ++i)
        advance(std::snprintf(buf + n, size - n, "%s%llu", i ? "," : "",
                              static_cast<unsigned long long>(g.bucket[i].load(std::memory_order_relaxed))));
    if (n < size) advance(std::snprintf(buf + n, size - n, "]"));
    return int32_t(std::min(n, size - 1));
}
