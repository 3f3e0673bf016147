// The OpenGL renderer's render thread: the rule that decides when the
// emulation thread records and when it takes the GL context back, the replay
// of each ring record through the direct backend, the VRAM hand-over
// between the two threads, and the start, per-frame boundary and stop.
//
// Two VRAM buffers exist while the render thread runs: the guest VRAM (the
// GPU core's) and a 1 MiB mirror that the replay's software side works on.
// In this program the guest VRAM is written only through the backend, so
// while recording it does not see uploads and fills: every hand-back copies
// the mirror into it (not only in HD texture mode), and a stop that is not
// held does the same. Stopping while held keeps the guest VRAM as it is.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/present_slots.h"
#include "render/gl/thread/render_ring.h"
#include "present/framegen/fg_engine.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

PresentImages g_present_images;

namespace {

constexpr uint64_t kRingSize = 32ull << 20;
constexpr size_t kVramWords = size_t(kVramW) * kVramH;
constexpr uint32_t kZero = 0;

struct Rth {
    std::atomic<bool> active{false};
    uint16_t* guest = nullptr;
    std::vector<uint16_t> mirror;
    int32_t frames = 0;
    uint64_t presents = 0, presents_stale = 0;  // render thread
    bool last_stale = false;                    // render thread
    const char* refusal = "";
};
Rth t;

// Per-frame cost measurement (dynamic resolution and frame generation read
// it): a frame opens at its first record after the previous frame-boundary
// record (37) and closes at the next one; its CPU time is the wall time
// less the render thread's idle time meanwhile. The GL time-query entry
// points are not loaded in this build, so no frame is GPU-timed. A frame
// during which the context left the render thread is dropped.
struct Costs {
    std::atomic<bool> measure{false};
    bool open = false, interrupted = false;  // render thread
    uint64_t start_ns = 0, idle_start_ns = 0;  // render thread
    std::atomic<uint64_t> frames{0}, cost_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, dropped{0};
};
Costs costs;

void cost_record(uint16_t id) {
    if (id == RC_FRAME_BOUNDARY) {
        if (!costs.open) return;
        costs.open = false;
        if (costs.interrupted) {
            costs.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const uint64_t wall = rt_now_ns() - costs.start_ns, idle = rt_render_idle_ns() - costs.idle_start_ns;
        const uint64_t cpu = wall > idle ? wall - idle : 0;
        costs.cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
        costs.cost_ns.fetch_add(cpu, std::memory_order_relaxed);  // the larger of CPU and (no) GPU time
        costs.frames.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (costs.open || !costs.measure.load(std::memory_order_relaxed)) return;
    costs.open = true;
    costs.interrupted = false;
    costs.start_ns = rt_now_ns();
    costs.idle_start_ns = rt_render_idle_ns();
}

void bind_vram(uint16_t* v) {
    s.vram = v;
    sw_renderer_rebind_vram(v);
}

const char* ineligible() {
    if (!s.ready || !s.context) return "OpenGL is not up";
    if (s.dual_raster) return "dual raster";
    if (s.auth24 || gpu_display_is_depth24()) return "24-bit display";
    // HD texture replacement keeps the software rasteriser and the
    // replacement service on the emulation thread in this build.
    if (s.hd_mode) return "HD texture mode";
    if (gr_backend() != 1) return "another renderer";
    return nullptr;
}

uint32_t word(const void* p, int i) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return w;
}
int32_t iw(const void* p, int i) { return int32_t(word(p, i)); }
uint16_t hw(const void* p, int i) { return uint16_t(word(p, i)); }
float fw(const void* p, int i) {
    float f;
    const uint32_t w = word(p, i);
    std::memcpy(&f, &w, 4);
    return f;
}

std::atomic<void (*)(const RenderCommandHeader*, const void*)> g_tap{nullptr};

void gl_rth_exec(void*, const RenderCommandHeader* h, const void* p) {
    if (auto tap = g_tap.load(std::memory_order_relaxed)) tap(h, p);
    fg_record(h->id, h->sub, p, h->payload_len);  // frame generation's recording (nothing while it is off)
    if (costs.open || costs.measure.load(std::memory_order_relaxed)) cost_record(h->id);
    const RendererBackend& B = GL_BACKEND;
    switch (h->id) {
        case RC_SET_SEMI: B.set_semi_transparency(iw(p, 0), iw(p, 1)); break;
        case RC_SET_MASK: B.set_mask_bits(iw(p, 0), iw(p, 1)); break;
        case RC_SET_TWIN: B.set_texture_window(word(p, 0)); break;
        case RC_SET_MOD: B.set_color_modulation(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3)); break;
        case RC_SET_PRECISE:
            if (B.set_precise_triangle)
                B.set_precise_triangle(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), iw(p, 6));
            break;
        case RC_SET_PERSP:
            if (B.set_perspective_triangle) B.set_perspective_triangle(iw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3));
            break;
        case RC_FILL: B.fill_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), hw(p, 4)); break;
        case RC_COPY: B.copy_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5)); break;
        case RC_FLAT_TRI: B.draw_flat_triangle(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), hw(p, 6)); break;
        case RC_GOURAUD_TRI:
            B.draw_gouraud_triangle(iw(p, 0), iw(p, 1), hw(p, 2), iw(p, 3), iw(p, 4), hw(p, 5), iw(p, 6), iw(p, 7),
                                    hw(p, 8));
            break;
        case RC_TEX_TRI:
            B.draw_textured_triangle(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), iw(p, 6), iw(p, 7),
                                     iw(p, 8), iw(p, 9), iw(p, 10), iw(p, 11), hw(p, 12), hw(p, 13), hw(p, 14));
            break;
        case RC_SHADED_TEX_TRI:
            B.draw_shaded_textured_triangle(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), word(p, 4), iw(p, 5), iw(p, 6),
                                            iw(p, 7), iw(p, 8), word(p, 9), iw(p, 10), iw(p, 11), iw(p, 12), iw(p, 13),
                                            word(p, 14), hw(p, 15), hw(p, 16), hw(p, 17), iw(p, 18));
            break;
        case RC_FLAT_RECT: B.draw_flat_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), hw(p, 4)); break;
        case RC_TEX_RECT:
            B.draw_textured_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), hw(p, 6), hw(p, 7), hw(p, 8));
            break;
        case RC_TEX_RECT_SCALED:
            B.draw_textured_rect_scaled(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), iw(p, 6), iw(p, 7),
                                        hw(p, 8), hw(p, 9), hw(p, 10));
            break;
        case RC_LINE: B.draw_line(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), hw(p, 4)); break;
        case RC_SHADED_LINE: B.draw_shaded_line(iw(p, 0), iw(p, 1), hw(p, 2), iw(p, 3), iw(p, 4), hw(p, 5)); break;
        case RC_VRAM_WRITE: B.vram_write(iw(p, 0), iw(p, 1), hw(p, 2)); break;
        case RC_TRANSFER_IN:
            B.vram_transfer_in(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3),
                               reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(p) + 16));
            break;
        case RC_DRAW_AREA: B.set_draw_area(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3)); break;
        case RC_DRAW_OFFSET: B.set_draw_offset(iw(p, 0), iw(p, 1)); break;
        case RC_WIDE_CONFIGURE: if (B.wide_configure) B.wide_configure(iw(p, 0), iw(p, 1)); break;
        case RC_WIDE_VIEW: if (B.wide_set_view) B.wide_set_view(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3)); break;
        case RC_WIDE_TARGET: if (B.wide_set_target) B.wide_set_target(iw(p, 0)); break;
        case RC_WIDE_DISABLE: if (B.wide_disable_target) B.wide_disable_target(); break;
        case RC_WIDE_CLEAR: if (B.wide_clear) B.wide_clear(iw(p, 0), iw(p, 1), iw(p, 2), hw(p, 3)); break;
        case RC_WIDE_MARGINS:
            if (B.wide_clear_margins) B.wide_clear_margins(iw(p, 0), iw(p, 1), iw(p, 2), hw(p, 3), iw(p, 4));
            break;
        case RC_PRESENT_VRAM:
        case RC_PRESENT_WIDE: {
            // A present with more than one complete frame queued behind it is
            // skipped, but never two in a row, so the picture keeps moving.
            const bool stale = rt_frames_ahead() > 1 && !t.last_stale;
            t.last_stale = stale;
            if (stale) {
                ++t.presents_stale;
                break;
            }
            ++t.presents;
            // Frame generation may hold the frame back and show in-between
            // frames first.
            if (fg_present_hook(h->id, static_cast<const uint8_t*>(p), h->payload_len)) break;
            rth_present_record(h->id, static_cast<const uint8_t*>(p), h->payload_len);
            break;
        }
        case RC_FBO_PEEK: {
            uint64_t a = uint64_t(word(p, 4)) | uint64_t(word(p, 5)) << 32;
            gl_renderer_fbo_peek(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), reinterpret_cast<uint16_t*>(uintptr_t(a)));
            break;
        }
        case RC_DEPTH_TRI: if (B.set_depth_triangle) B.set_depth_triangle(iw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3)); break;
        case RC_SET_DITHER: if (B.set_dither) B.set_dither(iw(p, 0)); break;
        case RC_WIDE_FEEDBACK:
            if (B.wide_feedback_rect)
                B.wide_feedback_rect(iw(p, 0), iw(p, 1), iw(p, 2), iw(p, 3), iw(p, 4), iw(p, 5), iw(p, 6), iw(p, 7),
                                     iw(p, 8), iw(p, 9), iw(p, 10), iw(p, 11));
            break;
        case RC_PROJECTED: {
            // 24 doubles, then texpage, CLUT x and y, raw, blend and the
            // perspective flag.
            GlProjectedVertex v[3];
            if (h->payload_len < sizeof v + 24) break;
            std::memcpy(v, p, sizeof v);
            const uint32_t base = sizeof v / 4;
            gl_renderer_draw_projected_triangle(v, word(p, base), hw(p, base + 1), hw(p, base + 2), iw(p, base + 3),
                                                iw(p, base + 4), iw(p, base + 5));
            break;
        }
        case RC_WIDE_RECOVERY: wide_recovery_count(iw(p, 0)); break;
        case RC_DYN_STEP: dyn_replay(p, h->payload_len); break;
        case RC_SKIP_FIELD: if (B.set_skip_field) B.set_skip_field(iw(p, 0)); break;
        default: break;  // 33 (no widescreen composition here), 35 to 38, 40: nothing
    }
}

void gl_rth_ctx(void*, int32_t take) {
    if (take) {
        psx_sdl_gl_make_current(s.window, s.context);
        return;
    }
    if (rt_on_render_thread() && costs.open) costs.interrupted = true;
    if (rt_on_render_thread()) fg_rt_releasing();  // a held real frame is shown before the context goes
    gl.Flush();
    psx_sdl_gl_make_current(s.window, nullptr);
}

}  // namespace

int32_t rth_record_mode() {
    if (!t.active.load(std::memory_order_relaxed) || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    return 1;
}

// The present of a recorded frame, with the overlay image that was current
// on the emulation thread when it was recorded.
void rth_present_record(uint16_t id, const uint8_t* payload, uint32_t len) {
    if (len < kPresentHeader) return;
    PresentImages& im = g_present_images;
    im = PresentImages{};
    im.in_effect = true;
    im.osd_needs = iw(payload, 0);
    const uint32_t flags = word(payload, 1);
    const uint8_t* cursor = payload + kPresentHeader;
    for (int i = 0; i < 5; ++i) {
        if (!(flags & (1u << i))) continue;
        const int32_t w = iw(payload, 2 + i), h = iw(payload, 7 + i);
        if (i == 0) im.osd = reinterpret_cast<const uint32_t*>(cursor), im.osd_w = w, im.osd_h = h;
        cursor += size_t(w) * size_t(h) * 4;
    }
    if (id == RC_PRESENT_VRAM) {
        gl_renderer_present_vram(iw(payload, 13), iw(payload, 14), iw(payload, 15), iw(payload, 16), iw(payload, 17),
                                 iw(payload, 18));
    } else if (gl_renderer_present_wide_fbo(iw(payload, 13), iw(payload, 14), iw(payload, 15), iw(payload, 16)) == 0 &&
               iw(payload, 21) >= 5) {
        // The recording side saw a wide surface that the replay could not
        // make (its allocation failed): the 4:3 VRAM picture stands in, as
        // it does for a direct present without a surface. The fifth
        // argument is the display width for that fallback.
        gl_renderer_present_vram(iw(payload, 13), iw(payload, 14), iw(payload, 17), iw(payload, 15), iw(payload, 16),
                                 1);
    }
    im = PresentImages{};
}

int32_t rth_rec_ints(uint16_t id, uint16_t sub, int32_t count, const uint32_t* words) {
    void* p = rt_cmd_begin(id, sub, uint32_t(count) * 4);
    if (!p) return 0;
    std::memcpy(p, words, size_t(count) * 4);
    rt_cmd_commit();
    return 1;
}

int32_t rth_record_present(uint16_t id, int32_t arg_count, const int32_t* args) {
    // The in-game menu (a provider drawing through OpenGL) is drawn by the
    // replay of this present on the render thread, as the direct present
    // draws it: its model is guarded by the provider's own lock.
    int32_t W = 0, H = 0;
    psx_sdl_window_pixel_size(s.window, &W, &H);
    const bool needs = psx_host_osd_needs_present() || psx_host_ui_capture_active();
    const bool image = psx_host_osd_needs_present() && W > 0 && H > 0;
    const uint64_t bytes = kPresentHeader + (image ? uint64_t(W) * uint64_t(H) * 4 : 0);
    auto* p = static_cast<uint8_t*>(bytes < (kRingSize >> 1) ? rt_cmd_begin(id, 0, uint32_t(bytes)) : nullptr);
    if (!p) {
        gl_rth_acquire("present_oversize");
        return 0;
    }
    uint32_t head[22] = {};
    head[0] = needs ? 1 : 0;
    if (image) {
        head[1] = 1;
        head[2] = uint32_t(W);
        head[7] = uint32_t(H);
        psx_host_osd_compose_layer(reinterpret_cast<uint32_t*>(p + kPresentHeader), W, H);
    }
    for (int32_t i = 0; i < arg_count && i < 8; ++i) head[13 + i] = uint32_t(args[i]);
    head[21] = uint32_t(arg_count);
    std::memcpy(p, head, sizeof head);
    rt_cmd_commit();
    psx_host_osd_present_done();
    return 1;
}

int32_t rth_record_wide_present(int32_t x, int32_t y, int32_t height, int32_t linear) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int32_t args[5] = {x, y, height, linear, info.width};
    return rth_record_present(RC_PRESENT_WIDE, 5, args);
}

uint16_t rtb_draw_tag(int32_t wide_width, int32_t stretch_on, int32_t phase_mode, int32_t in_backdrop,
                      int32_t tagged) {
    if (wide_width <= 0 || !stretch_on) return 0;
    if (phase_mode) return uint16_t(1 + 4 * (in_backdrop & 3));
    return tagged ? 3 : 1;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_rth_acquire(const char* reason) {
    if (!t.active.load(std::memory_order_relaxed) || rt_on_render_thread() || rt_held()) return;
    rt_acquire(reason);
    std::memcpy(t.guest, t.mirror.data(), kVramWords * 2);
    bind_vram(t.guest);
}

void gl_rth_set_exec_tap(void (*tap)(const RenderCommandHeader*, const void*)) { g_tap.store(tap); }

void gl_renderer_render_thread_sync(const char* reason) { gl_rth_acquire(reason); }

void gl_renderer_render_thread_sync_replay(void) {
    if (t.active.load() && !rt_on_render_thread()) rt_drain();
}

const char* gl_renderer_render_thread_refusal(void) {
    const char* why = ineligible();
    return why ? why : t.refusal;
}

int32_t gl_renderer_render_thread_start(int32_t frames_ahead) {
    if (t.active.load()) return 1;
    t.refusal = "";
    if (ineligible()) return 0;
    try {
        t.mirror.assign(kVramWords, 0);
    } catch (...) {
        t.refusal = "no memory for the VRAM mirror";
        return 0;
    }
    flush_batches();
    flush_cpu_upload();
    t.guest = s.vram;
    std::memcpy(t.mirror.data(), t.guest, kVramWords * 2);
    rtb_seed();
    bind_vram(t.mirror.data());
    t.presents = t.presents_stale = 0;
    t.last_stale = false;
    t.frames = frames_ahead < 1 ? 1 : frames_ahead > 8 ? 8 : frames_ahead;
    t.active.store(true);
    pt_begin();
    RenderThreadConfig c{};
    c.ring_size = kRingSize;
    c.frames_ahead = t.frames;
    c.exec = gl_rth_exec;
    c.context = gl_rth_ctx;
    c.tick = fg_rt_tick;
    fg_rt_started();
    if (!rt_start(&c)) {
        pt_end();
        t.active.store(false);
        bind_vram(t.guest);
        t.mirror = std::vector<uint16_t>();
        t.refusal = "the thread did not start";
        return 0;
    }
    gr_refresh_backend();
    return 1;
}

void gl_renderer_render_thread_frame_boundary(void) {
    if (!t.active.load()) return;
    const bool eligible = ineligible() == nullptr;
    if (rt_held() && eligible) {
        std::memcpy(t.mirror.data(), t.guest, kVramWords * 2);
            rtb_seed();
        bind_vram(t.mirror.data());
        rt_release();
    } else if (!rt_held() && !eligible) {
        gl_rth_acquire("ineligible");  // parked until it is eligible again
    }
    if (!rt_held() && costs.measure.load(std::memory_order_relaxed)) (void)rth_rec_ints(RC_FRAME_BOUNDARY, 0, 1, &kZero);
    rt_frame_end();
}

void gl_renderer_render_thread_stop(void) {
    if (!t.active.load()) return;
    const bool held = rt_held() != 0;
    rt_stop();
    pt_end();
    if (!held) std::memcpy(t.guest, t.mirror.data(), kVramWords * 2);
    t.active.store(false);
    bind_vram(t.guest);
    t.mirror = std::vector<uint16_t>();
    gr_refresh_backend();
}

void gl_renderer_render_thread_measure(int32_t on) { costs.measure.store(on != 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (!out) return;
    out[0] = costs.frames.load(std::memory_order_relaxed);
    out[1] = costs.cost_ns.load(std::memory_order_relaxed);
    out[2] = costs.cpu_ns.load(std::memory_order_relaxed);
    out[3] = costs.gpu_ns.load(std::memory_order_relaxed);
    out[4] = costs.gpu_frames.load(std::memory_order_relaxed);
    out[5] = costs.dropped.load(std::memory_order_relaxed);
}

int32_t gl_renderer_render_thread_times(uint64_t* wait_ns, uint64_t* busy_ns) {
    RenderThreadStats st{};
    rt_get_stats(&st);
    if (wait_ns) *wait_ns = st.backpressure_ns + st.ring_full_ns + st.acquire_ns;
    if (busy_ns) *busy_ns = st.render_busy_ns;
    return t.active.load() ? 1 : 0;
}

int32_t gl_renderer_render_thread_active(void) { return t.active.load() ? 1 : 0; }
int32_t gl_renderer_render_thread_frames(void) { return t.active.load() ? t.frames : 0; }

int32_t gl_renderer_render_thread_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    RenderThreadStats st{};
    rt_get_stats(&st);
    auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
    int n = std::snprintf(
        buf, size,
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        gl_renderer_render_thread_active(), st.held, st.max_frames, (unsigned long long)st.records,
        (unsigned long long)st.bytes, (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
        (unsigned long long)t.presents, (unsigned long long)t.presents_stale, (unsigned long long)st.acquires,
        (unsigned long long)st.releases, (unsigned long long)st.oversize, (unsigned long long)st.backpressure_waits,
        ms(st.backpressure_ns), (unsigned long long)st.ring_full_waits, ms(st.ring_full_ns), ms(st.acquire_ns),
        ms(st.render_busy_ns), ms(st.render_idle_ns), (unsigned long long)st.ring_high_water);
    if (n < 0 || size_t(n) >= size) return int32_t(size - 1);
    RenderAcquireEvent ev[16];
    const int32_t k = rt_acquire_events(ev, 16);
    for (int32_t i = 0; i < k; ++i) {
        const int m = std::snprintf(buf + n, size - size_t(n), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                                    i ? "," : "", (unsigned long long)ev[i].frame, double(ev[i].wait_ns) / 1e3,
                                    ev[i].reason);
        if (m < 0 || size_t(n + m) >= size) return int32_t(size - 1);
        n += m;
    }
    int m = std::snprintf(buf + n, size - size_t(n), "],");
    if (m < 0 || size_t(n + m) >= size) return int32_t(size - 1);
    n += m;
    m = gl_renderer_present_thread_json(buf + n, size - size_t(n));
    return n + m;
}

}  // extern "C"
