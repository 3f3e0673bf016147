// The OpenGL renderer's VRAM coherence ring and present ring: records the
// drawing, upload and present code writes on the GL owner thread, read by
// the debug server. This file refers to nothing else of the renderer by a
// strong reference (the hand-back is weak), so that a reader of the rings
// does not link the whole renderer.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "render/gl/gl_internal.h"
#include "render/gl_renderer.h"

extern "C" uint64_t s_frame_count __attribute__((weak));
extern "C" void gl_rth_acquire(const char* reason) __attribute__((weak));

namespace glr {
namespace {

constexpr uint64_t kCohEntries = 65536;
constexpr uint64_t kPresEntries = 4096;

struct Rings {
    GlCoherenceRecord coh[kCohEntries]{};
    std::atomic<uint64_t> coh_total{0};
    GlPresentRecord pres[kPresEntries]{};
    std::atomic<uint64_t> pres_total{0};
};
Rings R;

uint16_t c16(int32_t v) { return uint16_t(v); }
int16_t s16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

void hand_back(const char* reason) {
    if (gl_rth_acquire) gl_rth_acquire(reason);
}

// Copies record `index` of a ring of N records whose writer has published
// `total`: 0 when it is not written yet or was overwritten since.
template <typename Record, uint64_t N>
int32_t ring_copy(const Record (&ring)[N], const std::atomic<uint64_t>& total_written, uint64_t index, Record* out) {
    const uint64_t total = total_written.load(std::memory_order_acquire);
    if (!out || index >= total || total - index > N) return 0;
    *out = ring[index % N];
    return 1;
}

}  // namespace

uint32_t diag_frame() { return &s_frame_count ? uint32_t(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED)) : 0u; }

void coh_note(int32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const uint64_t i = R.coh_total.load(std::memory_order_relaxed);
    R.coh[i % kCohEntries] = GlCoherenceRecord{diag_frame(), uint16_t(kind), c16(x0), c16(y0), c16(x1), c16(y1)};
    R.coh_total.store(i + 1, std::memory_order_release);
}

void coh_note_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    const uint64_t i = R.coh_total.load(std::memory_order_relaxed);
    const uint32_t f = diag_frame();
    R.coh[i % kCohEntries] = GlCoherenceRecord{f, 3, c16(sx), c16(sy), c16(sx + w - 1), c16(sy + h - 1)};
    R.coh[(i + 1) % kCohEntries] = GlCoherenceRecord{f, 4, c16(dx), c16(dy), c16(dx + w - 1), c16(dy + h - 1)};
    R.coh_total.store(i + 2, std::memory_order_release);  // both records at once
}

void pres_note(int32_t kind, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t px, int32_t py, int32_t pw,
               int32_t ph) {
    GlPresentRecord r{};
    r.frame = diag_frame();
    r.ticks = gl_renderer_pres_now_ms();
    r.kind = uint8_t(kind);
    r.src[0] = s16(sx), r.src[1] = s16(sy), r.src[2] = s16(sw), r.src[3] = s16(sh);
    r.dst[0] = s16(px), r.dst[1] = s16(py), r.dst[2] = s16(pw), r.dst[3] = s16(ph);
    const uint64_t i = R.pres_total.load(std::memory_order_relaxed);
    R.pres[i % kPresEntries] = r;
    R.pres_total.store(i + 1, std::memory_order_release);
}

}  // namespace glr

using namespace glr;

extern "C" {

uint64_t gl_renderer_coh_total(void) {
    hand_back("coh_total");
    return R.coh_total.load(std::memory_order_acquire);
}

int32_t gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out) {
    hand_back("coh_get");
    return ring_copy(R.coh, R.coh_total, index, out);
}

uint32_t gl_renderer_pres_now_ms(void) {
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
}

uint64_t gl_renderer_pres_total(void) {
    hand_back("pres_total");
    return R.pres_total.load(std::memory_order_acquire);
}

int32_t gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    hand_back("pres_get");
    return ring_copy(R.pres, R.pres_total, index, out);
}

}  // extern "C"
