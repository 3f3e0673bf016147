// The OpenGL renderer's side of render passes: which kinds it can run, the
// backups of the pass rectangle (high-resolution target, native VRAM image,
// CPU VRAM copy) taken at begin and put back at end, the VRAM journal for
// writes outside the rectangle, the eye images of a stereo stage, their
// publication and their read-back.
//
// In-between pictures of plain passes need temporal blending's generations,
// which this renderer does not keep: plain passes answer "cannot".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu_device.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/vr_records.h"
#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

struct ColorImage {
    GLuint tex = 0, rb = 0, fbo = 0;
    int32_t w = 0, h = 0;
};

void drop(ColorImage& im) {
    if (im.fbo) gl.DeleteFramebuffers(1, &im.fbo);
    if (im.tex) gl.DeleteTextures(1, &im.tex);
    if (im.rb) gl.DeleteRenderbuffers(1, &im.rb);
    im = ColorImage{};
}

struct PassState {
    bool active = false;
    bool local = false;
    int kind = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    ColorImage backup_hr, backup_raw;
    std::vector<uint16_t> backup_cpu;
    bool backups_valid = false;
    int32_t key[5] = {};
    RenderPassGlDiag diag{};
    RenderPassJournal journal{};
    ColorImage journal_hr[RENDER_PASS_JOURNAL_AREAS], journal_raw[RENDER_PASS_JOURNAL_AREAS];
    uint64_t leaks = 0, journaled = 0, backups_reused = 0, objects = 0, kept_local = 0;
    // Verification.
    std::vector<uint8_t> verify_hr, verify_raw, check_hr, check_raw;
    uint64_t verify_hash = 0;
    bool verified = true;
    int refuse = -1;  // the debug refusal: -1 undecided
};

struct Stage {
    ColorImage eye[2];
    int32_t rect[4] = {};
    uint32_t staged = 0;
    uint64_t pair_id = 0, guest_cycle = 0;
    int32_t views[2][3] = {};
};

struct StereoState {
    Stage stage[2];
    int drawing = 0;
    bool published = false;
    int mode = 0;
    uint64_t presents = 0;
};

PassState p;
StereoState st;

bool verify_switch() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        return v && *v && *v != '0';
    }();
    return on;
}

bool debug_refuse() {
    if (p.refuse < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
        p.refuse = (v && *v && *v != '0') ? 1 : 0;
        if (p.refuse) std::fprintf(stderr, "fennrel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return p.refuse == 1;
}

// A colour image of w x h with its framebuffer (and a depth-stencil buffer
// when asked); kept when the size matches.
bool make_color_fbo(ColorImage& im, int32_t w, int32_t h, GLenum internal, GLenum format, GLenum type, bool ds) {
    if (im.fbo && im.w == w && im.h == h) return true;
    p.diag.gl_error_before = gl.GetError();
    drop(im);
    ++p.objects;
    im.tex = make_tex(internal, w, h, format, type);
    if (ds) {
        gl.GenRenderbuffers(1, &im.rb);
        gl.BindRenderbuffer(GL_RENDERBUFFER, im.rb);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    }
    const bool ok = make_fbo(&im.fbo, im.tex, im.rb);
    p.diag.gl_error = gl.GetError();
    if (!ok) {
        drop(im);
        return false;
    }
    im.w = w;
    im.h = h;
    return true;
}

void blit(GLuint from, GLuint to, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, GLbitfield mask) {
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

uint64_t hash_cpu_vram() {
    uint64_t h = 0x14650FB0739D0383ull;
    if (!s.vram) return h;
    const auto* words = reinterpret_cast<const uint8_t*>(s.vram);
    for (size_t i = 0; i < size_t(kVramW) * kVramH * 2; i += 8) {
        uint64_t w;
        std::memcpy(&w, words + i, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    return h;
}

void read_rect(std::vector<uint8_t>& hr, std::vector<uint8_t>& raw) {
    const int32_t S = s.surface_scale;
    hr.resize(size_t(p.w) * p.h * S * S * 4);
    raw.resize(size_t(p.w) * p.h * 2);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.ReadPixels(p.x * S, p.y * S, p.w * S, p.h * S, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.packed_fbo);
    gl.ReadPixels(p.x, p.y, p.w, p.h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
}

void flush_all() {
    flush_batches();
    flush_cpu_upload();
}

uint32_t unavailable(int kind) {
    const bool base = s.ready && s.hr_fbo;
    switch (kind) {
    case 1:
        if (!base || gpu_display_is_depth24()) return RENDER_PASS_CANNOT;
        if (debug_refuse() || s.wide.width > 0 || gl_renderer_render_thread_active() || s.hires)
            return RENDER_PASS_REFUSED;
        return RENDER_PASS_AVAILABLE;
    case 2:
        if (!base || gpu_display_is_depth24()) return RENDER_PASS_CANNOT;
        // A local view draws the local player's part of an online match's
        // shared screen; this build has no such viewport.
        return RENDER_PASS_REFUSED;
    case 3:
        if (!base || gpu_display_is_depth24()) return RENDER_PASS_CANNOT;
        if (debug_refuse() || gl_renderer_render_thread_active() || s.hires) return RENDER_PASS_REFUSED;
        return RENDER_PASS_AVAILABLE;
    default:
        return RENDER_PASS_CANNOT;
    }
}

bool fail(const char* reason, const char* resource = nullptr) {
    p.diag.reason = reason;
    p.diag.resource = resource;
    return false;
}

bool begin(int kind, int32_t x, int32_t y, int32_t w, int32_t h, bool reuse) {
    p.diag = RenderPassGlDiag{};
    p.diag.status = unavailable(kind);
    p.diag.active = p.active;
    p.diag.hr_scale = s.surface_scale;
    p.diag.out_scale = s.render_scale;
    if (p.diag.status) return fail("gl_status");
    if (p.active) return fail("gl_active");
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > kVramW || y + h > kVramH) return fail("rect_range");
    flush_all();
    const int32_t S = s.surface_scale;
    if (kind == 1 || kind == 3) {
        Stage& sg = st.stage[st.drawing];
        sg.rect[0] = x;
        sg.rect[1] = y;
        sg.rect[2] = w;
        sg.rect[3] = h;
    }
    const int32_t key[5] = {x, y, w, h, S};
    if (reuse && p.backups_valid && std::memcmp(key, p.key, sizeof key) == 0) {
        ++p.backups_reused;
    } else {
        p.backups_valid = false;
        if (!make_color_fbo(p.backup_hr, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true))
            return fail("backup_hr", "backup_hr");
        blit(s.hr_fbo, p.backup_hr.fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (!make_color_fbo(p.backup_raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false))
            return fail("backup_raw", "backup_raw");
        blit(s.packed_fbo, p.backup_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        p.backup_cpu.resize(size_t(w) * h);
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(&p.backup_cpu[size_t(r) * w], s.vram + size_t(y + r) * kVramW + x, size_t(w) * 2);
        std::memcpy(p.key, key, sizeof key);
    }
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    if (verify_switch()) {
        read_rect(p.verify_hr, p.verify_raw);
        p.verify_hash = hash_cpu_vram();
    }
    p.journal.count = 0;
    p.active = true;
    p.kind = kind;
    p.local = kind == 2;
    return true;
}

void restore(bool keep) {
    if (!p.active) return;
    const int32_t S = s.surface_scale;
    for (int32_t i = p.journal.count - 1; i >= 0; --i) {
        const int32_t jx = p.journal.x[i], jy = p.journal.y[i], jw = p.journal.w[i], jh = p.journal.h[i];
        blit(p.journal_hr[i].fbo, s.hr_fbo, 0, 0, jx * S, jy * S, jw * S, jh * S,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        blit(p.journal_raw[i].fbo, s.packed_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    render_pass_journal_rollback(&p.journal, s.vram, kVramW);
    blit(p.backup_hr.fbo, s.hr_fbo, 0, 0, p.x * S, p.y * S, p.w * S, p.h * S,
         keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    blit(p.backup_raw.fbo, s.packed_fbo, 0, 0, p.x, p.y, p.w, p.h, GL_COLOR_BUFFER_BIT);
    for (int32_t r = 0; r < p.h; ++r)
        std::memcpy(s.vram + size_t(p.y + r) * kVramW + p.x, &p.backup_cpu[size_t(r) * p.w], size_t(p.w) * 2);
    restore_state();
    p.active = false;
    p.local = false;
    p.backups_valid = !keep;
    if (keep) {
        p.verified = true;
    } else if (verify_switch()) {
        read_rect(p.check_hr, p.check_raw);
        p.verified = p.check_hr == p.verify_hr && p.check_raw == p.verify_raw && hash_cpu_vram() == p.verify_hash;
    } else {
        p.verified = true;
    }
}

int end(int kind, uint32_t value, bool keep) {
    if (!p.active) return kind == 2 ? 0 : (kind == 0 ? 1 : 0);
    flush_all();
    if (kind == 1 || kind == 3) {
        const int eye = int(value);
        const int32_t S = s.surface_scale;
        const int32_t ew = p.w * S, eh = p.h * S;
        bool captured = false;
        if (eye < 2 && keep && uint64_t(ew) * uint64_t(eh) * 16 <= (uint64_t(1) << 28)) {
            Stage& sg = st.stage[st.drawing];
            while (gl.GetError() != GL_NO_ERROR) {
            }
            if (make_color_fbo(sg.eye[eye], ew, eh, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false)) {
                blit(s.hr_fbo, sg.eye[eye].fbo, p.x * S, p.y * S, 0, 0, ew, eh, GL_COLOR_BUFFER_BIT);
                if (gl.GetError() == GL_NO_ERROR) {
                    sg.staged |= 1u << eye;
                    captured = true;
                }
            }
        }
        restore(false);
        return captured ? 1 : (keep ? 0 : 1);
    }
    if (kind == 2) {
        restore(keep);
        if (keep) ++p.kept_local;
        return 1;
    }
    restore(false);
    return 1;
}

void begin_diag(RenderPassGlDiag* out) {
    if (out) *out = p.diag;
}
uint64_t leaks() { return p.leaks; }
bool verify_vram() { return p.verified; }

void stage_reset() { st.stage[st.drawing].staged = 0; }

bool publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
    Stage& sg = st.stage[st.drawing];
    if (sg.staged != 3 || sg.eye[0].w != sg.eye[1].w || sg.eye[0].h != sg.eye[1].h) return false;
    sg.pair_id = pair_id;
    sg.guest_cycle = guest_cycle;
    std::memcpy(sg.views, views, sizeof sg.views);
    st.drawing ^= 1;
    st.published = true;
    return true;
}

bool readback_pair(int32_t w, int32_t h, uint8_t* rgba) {
    const Stage& sg = st.stage[st.drawing];
    if (w < 1 || h < 1 || w > 1024 || h > 512 || !rgba || sg.staged != 3) return false;
    GLint read_fbo = 0, draw_fbo = 0, pack_alignment = 4, pack_buffer = 0;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    gl.GetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
    gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    GLint scissor = 0;
    gl.GetIntegerv(GL_SCISSOR_TEST, &scissor);
    ColorImage tmp;
    const bool ok = make_color_fbo(tmp, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false);
    if (ok) {
        gl.Disable(GL_SCISSOR_TEST);
        for (int eye = 0; eye < 2; ++eye) {
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, sg.eye[eye].fbo);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp.fbo);
            gl.BlitFramebuffer(0, 0, sg.eye[eye].w, sg.eye[eye].h, 0, eye * h, w, eye * h + h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        }
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, tmp.fbo);
        gl.ReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        drop(tmp);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    gl.PixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    return ok;
}

void stereo_reset() {
    st.published = false;
    st.stage[0].staged = st.stage[1].staged = 0;
    st.mode = 0;
    st.presents = 0;
}

bool set_presentation(int mode) {
    if (mode != 0 && mode != 1) return false;
    st.mode = mode;
    return true;
}

bool local_pair_set_presentation(int on) {
    if ((st.mode == 2) != (on != 0)) {
        st.published = false;
        st.stage[0].staged = st.stage[1].staged = 0;
    }
    st.mode = on ? 2 : 0;
    return true;
}

const RenderPassGlSide kSide = {unavailable,  begin,   end,          begin_diag,      leaks,
                                verify_vram,  stage_reset, publish,  readback_pair,   stereo_reset,
                                set_presentation, local_pair_set_presentation};

}  // namespace

void pass_side_attach() { render_pass_set_gl_side(&kSide); }

void pass_side_detach() {
    if (render_pass_gl_side() == &kSide) render_pass_set_gl_side(nullptr);
    p.active = false;
    p.backups_valid = false;
    drop(p.backup_hr);
    drop(p.backup_raw);
    for (auto& im : p.journal_hr) drop(im);
    for (auto& im : p.journal_raw) drop(im);
    render_pass_journal_free(&p.journal);
    for (Stage& sg : st.stage) {
        drop(sg.eye[0]);
        drop(sg.eye[1]);
        sg.staged = 0;
    }
    st.published = false;
    psx_openxr_shutdown();
}

bool pass_transaction_open() { return p.active; }

bool pass_refuse_write(const char* op, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!p.active) return false;
    int32_t cx = x, cy = y, cw = w, ch = h;
    const int verdict = render_pass_vram_policy(&p.journal, p.x, p.y, p.w, p.h, kVramW, kVramH, 1, &cx, &cy, &cw, &ch);
    if (verdict == 0) return false;
    if (verdict == 1 && p.journal.count < RENDER_PASS_JOURNAL_AREAS) {
        const int32_t i = p.journal.count;
        const int32_t S = s.surface_scale;
        if (make_color_fbo(p.journal_hr[i], cw * S, ch * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true) &&
            make_color_fbo(p.journal_raw[i], cw, ch, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false)) {
            flush_all();
            if (render_pass_journal_add(&p.journal, s.vram, kVramW, cx, cy, cw, ch) == i) {
                blit(s.hr_fbo, p.journal_hr[i].fbo, cx * S, cy * S, 0, 0, cw * S, ch * S,
                     GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                blit(s.packed_fbo, p.journal_raw[i].fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
                restore_state();
                ++p.journaled;
                return false;
            }
        }
    }
    if (p.leaks < 8)
        std::fprintf(stderr, "fennrel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, cx, cy, cw, ch,
                     p.x, p.y, p.w, p.h);
    ++p.leaks;
    return true;
}

}  // namespace glr

extern "C" {
uint64_t gl_renderer_pass_leaks(void) { return glr::p.leaks; }
uint64_t gl_renderer_pass_journaled(void) { return glr::p.journaled; }
uint64_t gl_renderer_pass_backups_reused(void) { return glr::p.backups_reused; }
int gl_renderer_pass_verify_vram(void) { return glr::p.verified ? 1 : 0; }
}
