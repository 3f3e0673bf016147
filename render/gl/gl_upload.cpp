// VRAM authority of the OpenGL renderer: CPU-side changes reach the GL
// surfaces through the upload queue; GL-drawn areas come back into the CPU
// copy through the packed 16-bit surface before the CPU reads them; the
// 24-bit display and dual-raster modes keep the CPU copy exact by drawing
// with the software rasteriser as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/env_switch.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/gpu_device.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

void flush_from_queue() { flush_cpu_upload(); }

// The CPU-upload counters of gl_renderer_runtime_diag, kept only under
// PSX_RUNTIME_PERF_DIAG (read at each renderer start): flushes, rectangles,
// pixels and the nanoseconds spent converting, uploading and drawing.
struct UploadPerf {
    bool on = false;
    GlRuntimeDiag d{};
};
UploadPerf g_perf;
UploadPerf& perf() { return g_perf; }

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void quad(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

}  // namespace

void upload_perf_arm() {
    g_perf = UploadPerf{};
    g_perf.on = psx_env_on("PSX_RUNTIME_PERF_DIAG");
}

bool cpu_authority() { return s.auth24 || s.dual_raster || s.hd_mode; }

void up_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    upload_add(s.uploads, x0, y0, x1, y1, s.ready, flush_from_queue);
}

void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h) {
    upload_add_transfer(s.uploads, x, y, w, h, s.ready, flush_from_queue);
}

void flush_cpu_upload() {
    if (!s.ready || s.uploads.count == 0 || !s.vram) return;
    flush_batches(201);
    UploadQueue q = s.uploads;
    s.uploads.count = 0;
    UploadPerf& pf = perf();
    uint64_t t0 = pf.on ? now_ns() : 0;
    if (pf.on) ++pf.d.upload_flushes, pf.d.upload_rects += uint64_t(q.count);
    for (int32_t i = 0; i < q.count; ++i) {
        const Rect& r = q.r[i];
        const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        present_dirty_rect(s.dirty, r.x0, r.y0, r.x1, r.y1, true);
        coh_note(1, r.x0, r.y0, r.x1, r.y1);
        convert_rows(s.vram, r, s.staging.data());
        if (pf.on) {
            const uint64_t t1 = now_ns();
            pf.d.convert_ns += t1 - t0;
            pf.d.upload_pixels += uint64_t(w) * uint64_t(h);
            t0 = t1;
        }
        gl.BindTexture(GL_TEXTURE_2D, s.tex1x);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.staging.data());
        gl.BindTexture(GL_TEXTURE_2D, s.packed);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, kVramW);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                         s.vram + size_t(r.y0) * kVramW + size_t(r.x0));
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (pf.on) {
            const uint64_t t1 = now_ns();
            pf.d.upload_ns += t1 - t0;
            t0 = t1;
        }
    }
    const int32_t S = s.surface_scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Viewport(0, 0, kVramW * S, kVramH * S);
    gl.Enable(GL_SCISSOR_TEST);
    copy_program_begin(s.tex1x, 0, float(S), 0.0f, 0.0f);
    for (int32_t i = 0; i < q.count; ++i) {
        const Rect& r = q.r[i];
        gl.Scissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        quad(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
        copy_program_passes(0, 0);
    }
    hiw_upload(q.r, q.count);
    restore_state();
    if (pf.on) pf.d.draw_ns += now_ns() - t0;
}

void pack_flush() {
    if (!s.ready || !s.pack_valid) return;
    const Rect r = s.pack_pending;
    s.pack_valid = false;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.packed_fbo);
    gl.Viewport(0, 0, kVramW, kVramH);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    gl.UseProgram(s.prog.pack);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.hr_tex);
    gl.Uniform1i(s.uk.hr, 0);
    gl.Uniform1i(s.uk.scale, s.surface_scale);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    restore_state();
}

void ensure_cpu() {
    if (!s.ready || !s.readback_pending || !s.vram) return;
    if (cpu_authority()) {
        s.readback_pending = false;
        s.readback_valid = false;
        return;
    }
    flush_batches(202);
    flush_cpu_upload();
    pack_flush();
    Rect r = s.readback_valid ? s.readback : Rect{0, 0, kVramW - 1, kVramH - 1};
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.packed_fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, kVramW);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                  s.vram + size_t(r.y0) * kVramW + size_t(r.x0));
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (g_psx_vram_dirty_tracking)
        for (int32_t y = r.y0; y <= r.y1; ++y) gpu_vram_dirty_mark_row_impl(y);
    s.readback_pending = false;
    s.readback_valid = false;
}

void depth24_mark_scanout_band() {
    if (!gpu_display_is_depth24()) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int32_t d = std::max(8, (3 * info.width + 1) / 2), h = std::max(1, info.height);
    Rect b{info.display_x & 0x3FF, info.display_y & 0x1FF, 0, 0};
    b.x1 = std::min(b.x0 + d - 1, kVramW - 1);
    b.y1 = std::min(b.y0 + h - 1, kVramH - 1);
    rect_union(s.band, s.band_valid, b);
}

void depth24_upload_policy() {
    if (!s.ready) return;
    const bool now24 = gpu_display_is_depth24() != 0;
    if (now24 && !s.auth24) {
        // The CPU copy becomes the truth of everything drawn from now on.
        // Queued uploads stay queued: they carry CPU changes the GL
        // surfaces still need outside the display area.
        ensure_cpu();
        s.band_valid = false;
    } else if (!now24 && s.auth24) {
        s.auth24 = false;
        if (s.band_valid) {
            // The band was scanned out from the CPU copy, which is exact:
            // it goes back to the GL surfaces from there. (Clearing it on
            // the GL side and reading that back would put zeros into the
            // authoritative copy.)
            flush_batches(203);
            up_add(s.band.x0, s.band.y0, s.band.x1, s.band.y1);
            s.band_valid = false;
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    s.auth24 = now24;
}

void rebuild_mask_stencil() {
    if (!s.ready) return;
    flush_batches(204);
    flush_cpu_upload();
    s.pack_pending = Rect{0, 0, kVramW - 1, kVramH - 1};
    s.pack_valid = true;
    pack_flush();
    const int32_t S = s.surface_scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Viewport(0, 0, kVramW * S, kVramH * S);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.StencilMask(1);
    gl.ClearStencil(0);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilFunc(GL_ALWAYS, 1, 1);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.UseProgram(s.prog.stencil_mark);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.packed);
    gl.Uniform1i(s.us.src, 0);
    gl.Uniform1i(s.us.off, S);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    restore_state();
    wide_rebuild_all_stencils();
    hiw_rebuild_stencils();
    s.stencil_stale = false;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_flush_cpu_uploads(void) {
    gl_rth_acquire("flush_cpu_uploads");
    if (!s.ready) return;
    flush_batches(205);
    flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate(void) {
    gl_rth_acquire("restage_vram_after_savestate");
    if (s.ready && s.vram) {
        s.uploads.count = 0;
        s.band_valid = false;
        s.auth24 = false;
        up_add(0, 0, kVramW - 1, kVramH - 1);
        flush_cpu_upload();
        // The CPU copy is complete: nothing GL drew before the load counts.
        s.readback_pending = s.readback_valid = false;
        gl_renderer_invalidate_present();
    }
    if (s.ready && gpu_display_is_depth24()) {
        s.auth24 = true;
        depth24_mark_scanout_band();
    }
}

void gl_renderer_sync_cpu(void) {
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

void gl_renderer_set_cpu_auth_dual(int32_t on) {
    gl_rth_acquire("set_cpu_auth_dual");
    s.dual_raster = on != 0;
    if (s.dual_raster) s.readback_pending = s.readback_valid = false;
}

int32_t gl_renderer_cpu_auth_dual(void) { return s.dual_raster ? 1 : 0; }

// HD texture replacement: the software rasteriser draws every primitive as
// well and holds the authoritative VRAM (the replaced pictures exist only on
// the GL side). Turning it on first reads back what only GL drew; turning it
// off puts the CPU copy back into the GL surfaces.
void gl_renderer_set_hd_texture_mode(int32_t on) {
    gl_rth_acquire("set_hd_texture_mode");
    const bool want = on != 0;
    if (want == s.hd_mode) return;
    if (s.ready) {
        flush_batches(206);
        flush_cpu_upload();
        if (want) ensure_cpu();
        s.hd_mode = want;
        if (!want) gl_renderer_restage_vram_after_savestate();
    } else {
        s.hd_mode = want;
    }
    s.readback_pending = s.readback_valid = false;
    if (want) gl_renderer_select_texture_bank(0);
}

int32_t gl_renderer_hd_texture_mode(void) { return s.hd_mode ? 1 : 0; }

// Online play is not part of this build: under dual raster no match can
// require texture banks.
int32_t gl_renderer_texture_banks_supported(void) { return s.ready && !s.hd_mode && !s.dual_raster ? 1 : 0; }

void gl_renderer_note_present_depth24(int32_t on) { s.present24 = on != 0; }
int gl_renderer_fmv_hd_debug_json(char* buffer, size_t size) {
    gl_rth_acquire("fmv_hd_debug");
    return gpu_fmv_hd_debug_json(buffer, size);
}
int gl_renderer_movie_frame(FmvHdFrame* frame) {
    gl_rth_acquire("movie_frame");
    if (!s.fmv_shown || s.last_kind != 2) return 0;
    return gpu_fmv_hd_last_frame(frame);
}
void gl_renderer_note_movie_query(const FmvHdQuery* query) {
    s.fmv_query_set = query != nullptr;
    if (query) s.fmv_query = *query;
}

int32_t gl_renderer_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    if (!s.ready || !s.context || !dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kVramW || y + h > kVramH)
        return 0;
    if (rth_record_mode()) {
        // Recorded for the render thread, which writes `dst`: the caller may
        // free it as soon as this returns, so this waits until the record
        // has been replayed.
        const uint64_t a = uint64_t(uintptr_t(dst));
        const uint32_t words[6] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(a), uint32_t(a >> 32)};
        if (rth_rec_ints(RC_FBO_PEEK, 0, 6, words)) {
            gl_renderer_render_thread_sync_replay();
            return 1;
        }
        gl_rth_acquire("fbo_peek");
    }
    flush_batches(207);
    unshown_end();
    flush_cpu_upload();
    rect_union(s.pack_pending, s.pack_valid, Rect{x, y, x + w - 1, y + h - 1});
    pack_flush();
    coh_note(10, x, y, x + w - 1, y + h - 1);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.packed_fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int32_t gl_renderer_vram_diff(int32_t* count, int32_t bounds[4], int32_t samples[16], int32_t sample_values[16]) {
    gl_rth_acquire("vram_diff");
    if (!s.ready || !s.context || !s.vram) return 0;
    std::vector<uint16_t> buf;
    try {
        buf.resize(size_t(kVramW) * kVramH);
    } catch (...) {
        return 0;
    }
    flush_batches(208);
    flush_cpu_upload();
    s.pack_pending = Rect{0, 0, kVramW - 1, kVramH - 1};
    s.pack_valid = true;
    pack_flush();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.packed_fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(0, 0, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, buf.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return vram_compare(buf.data(), s.vram, count, bounds, samples, sample_values);
}

void gl_renderer_runtime_diag(GlRuntimeDiag* out) {
    if (out) *out = perf().d;
}

void gl_renderer_diag(int32_t* gpu_dirty, int32_t upload[5], int32_t pack[5]) {
    gl_rth_acquire("diag");
    if (gpu_dirty) *gpu_dirty = s.readback_pending ? 1 : 0;
    if (upload) {
        upload[0] = s.uploads.count;
        Rect b{0, 0, 0, 0};
        if (s.uploads.count) {
            b = s.uploads.r[0];
            for (int32_t i = 1; i < s.uploads.count; ++i) {
                b.x0 = std::min(b.x0, s.uploads.r[i].x0);
                b.y0 = std::min(b.y0, s.uploads.r[i].y0);
                b.x1 = std::max(b.x1, s.uploads.r[i].x1);
                b.y1 = std::max(b.y1, s.uploads.r[i].y1);
            }
        }
        upload[1] = b.x0, upload[2] = b.y0, upload[3] = b.x1, upload[4] = b.y1;
    }
    if (pack) {
        pack[0] = s.pack_valid ? 1 : 0;
        pack[1] = s.pack_pending.x0, pack[2] = s.pack_pending.y0;
        pack[3] = s.pack_pending.x1, pack[4] = s.pack_pending.y1;
    }
}

}  // extern "C"
