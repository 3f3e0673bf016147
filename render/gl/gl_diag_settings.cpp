// Settings and diagnostic records of the OpenGL renderer that the host,
// menus, post effects and the debug server read or set from the emulation
// thread: post-process antialiasing, the fast wide path flag, the VRAM
// coherence ring and the present ring, the wide-triangle recovery count,
// and the JSON quoting the post-effect reports use. Every getter and setter
// that touches state the drawing code owns takes the GL context back first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/render_ring.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

extern "C" uint64_t s_frame_count __attribute__((weak));

namespace glr {
namespace {

constexpr uint64_t kCohEntries = 65536;
constexpr uint64_t kPresEntries = 4096;

struct Diag {
    int32_t post_aa = 0;
    uint64_t post_aa_passes = 0;  // no antialiasing pass runs in this build
    int32_t wide_fast = 0;
    uint64_t wide_recoveries = 0;
    GlCoherenceRecord coh[kCohEntries]{};
    std::atomic<uint64_t> coh_total{0};
    GlPresentRecord pres[kPresEntries]{};
    std::atomic<uint64_t> pres_total{0};
};
Diag d;

uint16_t c16(int32_t v) { return uint16_t(v); }
int16_t s16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

uint32_t diag_frame() { return &s_frame_count ? uint32_t(__atomic_load_n(&s_frame_count, __ATOMIC_RELAXED)) : 0u; }

void coh_note(int32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const uint64_t i = d.coh_total.load(std::memory_order_relaxed);
    d.coh[i % kCohEntries] = GlCoherenceRecord{diag_frame(), uint16_t(kind), c16(x0), c16(y0), c16(x1), c16(y1)};
    d.coh_total.store(i + 1, std::memory_order_release);
}

void coh_note_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    const uint64_t i = d.coh_total.load(std::memory_order_relaxed);
    const uint32_t f = diag_frame();
    d.coh[i % kCohEntries] = GlCoherenceRecord{f, 3, c16(sx), c16(sy), c16(sx + w - 1), c16(sy + h - 1)};
    d.coh[(i + 1) % kCohEntries] = GlCoherenceRecord{f, 4, c16(dx), c16(dy), c16(dx + w - 1), c16(dy + h - 1)};
    d.coh_total.store(i + 2, std::memory_order_release);  // both records at once
}

void pres_note(int32_t kind, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t px, int32_t py, int32_t pw,
               int32_t ph) {
    GlPresentRecord r{};
    r.frame = diag_frame();
    r.ticks = gl_renderer_pres_now_ms();
    r.kind = uint8_t(kind);
    r.src[0] = s16(sx), r.src[1] = s16(sy), r.src[2] = s16(sw), r.src[3] = s16(sh);
    r.dst[0] = s16(px), r.dst[1] = s16(py), r.dst[2] = s16(pw), r.dst[3] = s16(ph);
    const uint64_t i = d.pres_total.load(std::memory_order_relaxed);
    d.pres[i % kPresEntries] = r;
    d.pres_total.store(i + 1, std::memory_order_release);
}

void wide_recovery_count(int32_t n) {
    if (n != 0 && s.ready && wide_draw_active()) ++d.wide_recoveries;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_post_aa(int32_t mode) {
    gl_rth_acquire("post_aa");
    d.post_aa = mode >= 0 && mode < 3 ? mode : 0;
}

int32_t gl_renderer_post_aa(void) {
    gl_rth_acquire("post_aa");
    return d.post_aa;
}

uint64_t gl_renderer_post_aa_passes(void) {
    gl_rth_acquire("post_aa_stats");
    return d.post_aa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

void gl_renderer_set_wide_fast(int32_t on) {
    gl_rth_acquire("set_wide_fast");
    d.wide_fast = on ? 1 : 0;
}

int32_t gl_renderer_get_wide_fast(void) {
    gl_rth_acquire("set_wide_fast");
    return d.wide_fast;
}

uint64_t gl_renderer_coh_total(void) {
    gl_rth_acquire("coh_total");
    return d.coh_total.load(std::memory_order_acquire);
}

int32_t gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out) {
    gl_rth_acquire("coh_get");
    const uint64_t total = d.coh_total.load(std::memory_order_acquire);
    if (!out || index >= total || total - index > kCohEntries) return 0;
    *out = d.coh[index % kCohEntries];
    return 1;
}

uint32_t gl_renderer_pres_now_ms(void) {
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
}

uint64_t gl_renderer_pres_total(void) {
    gl_rth_acquire("pres_total");
    return d.pres_total.load(std::memory_order_acquire);
}

int32_t gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    gl_rth_acquire("pres_get");
    const uint64_t total = d.pres_total.load(std::memory_order_acquire);
    if (!out || index >= total || total - index > kPresEntries) return 0;
    *out = d.pres[index % kPresEntries];
    return 1;
}

void gl_renderer_note_wide_triangle_recovery(int32_t n) {
    if (rth_record_mode()) {
        const uint32_t w = uint32_t(n);
        (void)rth_rec_ints(RC_WIDE_RECOVERY, 0, 1, &w);
        return;
    }
    wide_recovery_count(n);
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_recovery");
    return d.wide_recoveries;
}

void pfx_json_quote(PfxJsonBuffer* b, const char* text) {
    if (!b || !b->data || b->capacity == 0) return;
    auto room = [&](size_t n) { return b->ok && b->len + n + 1 <= b->capacity; };
    auto put = [&](const char* piece, size_t n) {
        if (!room(n)) {
            b->ok = 0;
            return;
        }
        std::memcpy(b->data + b->len, piece, n);
        b->len += n;
        b->data[b->len] = '\0';
    };
    put("\"", 1);
    for (const char* p = text ? text : ""; *p && b->ok; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char esc[8];
        if (c < 32) {
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            put(esc, 6);
        } else if (c == '"' || c == '\\') {
            esc[0] = '\\', esc[1] = char(c);
            put(esc, 2);
        } else {
            put(reinterpret_cast<const char*>(&c), 1);
        }
    }
    put("\"", 1);
    if (b->len < b->capacity) b->data[b->len] = '\0';
}

}  // extern "C"
