// The OpenGL renderer's side of render passes: which kinds it can run, the
// backups of the pass rectangle (high-resolution target, native VRAM image,
// CPU VRAM copy) taken at begin and put back at end, the VRAM journal for
// writes outside the rectangle, the eye images of a stereo stage, their
// publication and their read-back.
//
// Plain passes draw in-between pictures for temporal blending: a planned
// series opens a generation (three slots in turn), whose first picture is
// the frame on show and whose others are the passes' pictures at their
// phases; temporal blending shows the generation over the next interval.
// The planner here decides how many passes fit the time the emulator would
// otherwise spend waiting for present times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "gpu/gpu_device.h"
#include "platform/sdl/sdl_video.h"
#include "present/renderpass/pass_plan.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/vr_records.h"
#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "render/video_telemetry.h"

namespace glr {
namespace {

// Owns its GL names but has no destructor, so it must go through drop before being overwritten or
// forgotten. The size is set only once the framebuffer is complete.
struct ColorImage {
    GLuint tex = 0, rb = 0, fbo = 0;
    int32_t w = 0, h = 0;
};

// Resetting the struct afterwards makes a second call do nothing and forces make_color_fbo to
// build anew.
void drop(ColorImage& im) {
    if (im.fbo) gl.DeleteFramebuffers(1, &im.fbo);
    if (im.tex) gl.DeleteTextures(1, &im.tex);
    if (im.rb) gl.DeleteRenderbuffers(1, &im.rb);
    im = ColorImage{};
}

// The single pass transaction. begin fills the backups and sets active, writes outside the
// rectangle add to the journal, and restore undoes both. The images outlive the pass so that the
// next one of the same size needs no new GL objects.
struct PassState {
    bool active = false;
    // Lets restore report how long the transaction stayed open.
    uint64_t began = 0;  // counter ticks at the begin
    bool local = false;
    int kind = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    ColorImage backup_hr, backup_raw;
    std::vector<uint16_t> backup_cpu;
    // Says that the backups still equal what VRAM held when the last pass was undone. It stays
    // false during a fresh pass and after one whose picture was kept.
    bool backups_valid = false;
    // The rectangle and surface scale the backups were taken with, as x, y, w, h, scale.
    int32_t key[5] = {};
    RenderPassGlDiag diag{};
    RenderPassJournal journal{};
    ColorImage journal_hr[RENDER_PASS_JOURNAL_AREAS], journal_raw[RENDER_PASS_JOURNAL_AREAS];
    // leaks counts writes refused during a pass, journaled those saved and let through. objects
    // counts attempts to make GL objects, which note_cost compares across a pass.
    uint64_t leaks = 0, journaled = 0, backups_reused = 0, objects = 0, kept_local = 0;
    // Verification.
    std::vector<uint8_t> verify_hr, verify_raw, check_hr, check_raw;
    uint64_t verify_hash = 0;
    bool verified = true;
    int refuse = -1;  // the debug refusal: -1 undecided
};

// One stereo pair in the making. staged has one bit per eye, so 3 means both eyes are captured.
struct Stage {
    ColorImage eye[2];
    int32_t rect[4] = {};
    uint32_t staged = 0;
    uint64_t pair_id = 0, guest_cycle = 0;
    int32_t views[2][3] = {};
};

// Two stages used in turn: eyes are captured into stage[drawing], and publish flips the index so
// that the published pair is left alone while the next one is drawn.
struct StereoState {
    Stage stage[2];
    int drawing = 0;
    bool published = false;
    int mode = 0;
    uint64_t presents = 0;
};

PassState p;
StereoState st;

// ---- Generations of in-between pictures ----

constexpr int kSlots = 3;
// The picture of phase 0 and at most 16 pass pictures.
constexpr uint32_t kPictures = 17;

// One generation. The first count entries of phases and tex belong together and rise by phase,
// with phase 0 in front. made may exceed count, because textures stay for reuse when a slot is
// opened again.
struct GenSlot {
    bool valid = false, promoted = false;
    uint64_t sequence = 0, guest_cycle = 0;
    int32_t crop[4] = {}, pass[4] = {};
    int32_t cw = 0, ch = 0;
    uint32_t wide = 0;
    uint32_t count = 0;
    uint32_t phases[kPictures] = {};
    GLuint tex[kPictures] = {};  // by picture, in phase order
    uint32_t made = 0;           // textures made (of tw x th)
    int32_t tw = 0, th = 0;
    uint32_t span = 1;
    bool flip_shown = false;
    double start = 0, duration = 0;
};

// A slot moves through three roles: open while passes add pictures, chosen when a flip matches it,
// present once its interval starts. -1 means that no slot has the role.
struct GenState {
    GenSlot slot[kSlots];
    int present = -1;  // the slot temporal blending shows
    int open = -1;     // the slot the running series writes
    int chosen = -1;   // the slot matched to the last new flip, promoted at the next interval
    uint64_t next_sequence = 1;
    bool flip_shown = false;
    uint64_t objects_at_begin = 0;
    // Picture dumps of the coming promoted generations.
    char dump_folder[400] = {};
    int32_t dump_budget = 0;
    uint64_t dump_sets = 0;
    // The planner.
    RenderPassCostModel cost{};
    int32_t cost_w = 0, cost_h = 0;
    double prior_pass = 0;
    RenderPassPlanDiag plan{};
    // Diagnostics.
    uint64_t promotions = 0, pass_presents = 0, blended_presents = 0, expired = 0, unmatched_flips = 0,
             late_presents = 0, cost_rewarms = 0;
};
GenState G;

uint32_t picture_cap(int32_t w, int32_t h) { return render_pass_picture_cap(w, h); }

// Leaves valid, count and phases alone, so the slot must be refilled or reset before its pictures
// are used again.
void gen_drop_textures(GenSlot& g) {
    for (GLuint& t : g.tex)
        if (t) {
            gl.DeleteTextures(1, &t);
            t = 0;
        }
    g.made = 0;
    g.tw = g.th = 0;
}

// Makes the slot hold at least n textures of w x h; false (resource named)
// when over the cap or a texture cannot be made.
bool gen_reserve(GenSlot& g, uint32_t n, int32_t w, int32_t h) {
    if (n > kPictures || n > picture_cap(w, h)) {
        p.diag.resource = "generation_slot_cap";
        return false;
    }
    // One size applies to the whole slot, so a new size discards every texture it holds.
    if (g.made && (g.tw != w || g.th != h)) gen_drop_textures(g);
    g.tw = w, g.th = h;
    while (g.made < n) {
        // Counted before the attempt, so a failed creation also marks the pass as one that made
        // objects.
        ++p.objects;
        const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!t) {
            p.diag.resource = "generation_texture";
            return false;
        }
        g.tex[g.made++] = t;
    }
    return true;
}

// Copies the slot's crop of the high-resolution target into `texture`.
void gen_capture_into(GLuint texture, const GenSlot& g) {
    const int32_t S = s.surface_scale;
    // Draws still waiting in a batch would otherwise be missing from the copy.
    flush_batches();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    // The crop is in VRAM pixels and is scaled to find the origin, whereas cw and ch are already
    // in target pixels.
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g.crop[0] * S, g.crop[1] * S, g.cw, g.ch);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

double perf_frequency() { return double(gl_renderer_perf_frequency()); }

int budget_percent() {
    // Read once and kept, so a later change of the environment has no effect.
    static const int pct = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_BUDGET");
        if (!v || !*v) return 80;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end || n < 5 || n > 100) {
            std::fprintf(stderr, "fennrel: PSX_RENDER_PASS_BUDGET=%s is not 5 to 100; 80 percent is used\n", v);
            return 80;
        }
        return int(n);
    }();
    return pct;
}

bool verify_switch() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        return v && *v && *v != '0';
    }();
    return on;
}

// The environment is read on the first question only. gl_renderer_pass_force_refuse sets the same
// field, after which the variable is no longer consulted.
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
    // Only the size is compared, not the format or the depth-stencil buffer, so an image has to be
    // used with the same ones each time.
    if (im.fbo && im.w == w && im.h == h) return true;
    // Reading the error clears it, which keeps an earlier failure apart from the one recorded
    // after the creation below.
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

// Copies between framebuffers at equal size. The scissor test is turned off because it would clip
// the blit, and GL demands nearest filtering for stencil and integer images. It leaves the scissor
// off and framebuffer 0 bound, so drawing code needs restore_state afterwards.
void blit(GLuint from, GLuint to, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, GLbitfield mask) {
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Hashes the whole CPU copy, 1024 x 512 x 2 = 1048576 bytes, in 131072 steps of 8 bytes. The
// result is compared only with another from the same run, so byte order does not matter.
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

// Reads the rectangle stored in p, so p.x to p.h must be set before the call.
void read_rect(std::vector<uint8_t>& hr, std::vector<uint8_t>& raw) {
    const int32_t S = s.surface_scale;
    hr.resize(size_t(p.w) * p.h * S * S * 4);
    raw.resize(size_t(p.w) * p.h * 2);
    // By default GL pads each row to 4 bytes. A raw row 3 pixels wide holds 6 bytes and would be
    // written as 8, past the end of a buffer sized without padding.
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

// Answers why a kind cannot run now; begin treats any nonzero answer as a refusal. Lasting
// obstacles of the picture or context are tested before the refusals, so the former win when both
// apply.
uint32_t unavailable(int kind) {
    const bool base = s.ready && s.hr_fbo;
    switch (kind) {
    case 1:
        if (!base || gpu_display_is_depth24()) return RENDER_PASS_CANNOT;
        // Eye passes of kind 1 also refuse a widescreen surface, which kind 3 accepts.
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
    case 0: {
        InterpPassView v{};
        interp_pass_view(&v);
        // The negated comparison also rejects a NaN rate, which plan would otherwise divide by.
        if (!s.context || !base || !v.enabled || v.suspended || !v.follow_flips || !(v.guest_hz > 0))
            return RENDER_PASS_CANNOT;
        // Generations are taken from the VRAM display area: a widescreen
        // surface, a high-resolution window or the render thread's separate
        // context are not served.
        if (debug_refuse() || s.hires || s.wide.width > 0 || gl_renderer_render_thread_active())
            return RENDER_PASS_REFUSED;
        // Everything is in place but temporal blending has not captured a picture yet, so a later
        // attempt can succeed.
        if (v.captured == 0) return RENDER_PASS_BUSY;
        return RENDER_PASS_AVAILABLE;
    }
    default:
        return RENDER_PASS_CANNOT;
    }
}

// Returns false so that a caller can record the cause and leave in one statement. Leaving out
// resource clears the one recorded before.
bool fail(const char* reason, const char* resource = nullptr) {
    p.diag.reason = reason;
    p.diag.resource = resource;
    return false;
}

// The generation side of a plain pass's begin: opens a new generation for
// the first pass of a planned series, else checks that the series goes on.
bool begin_generation(int32_t x, int32_t y, int32_t w, int32_t h, bool open_generation, uint32_t span) {
    InterpPassView v{};
    interp_pass_view(&v);
    const int32_t S = s.surface_scale;
    // The crop: the picture temporal blending captures (the whole display
    // area) placed at the pass rectangle, which is where the game shows its
    // next frame.
    const int32_t crop[4] = {x, y, S > 0 ? v.cw / S : 0, S > 0 ? v.ch / S : 0};
    // Multiplying back exposes a capture that is not a whole number of VRAM pixels. At scale 4, a
    // width of 1282 gives 320 and then 1280, and the comparison below refuses it.
    p.diag.requested_w = crop[2] * S;
    p.diag.requested_h = crop[3] * S;
    std::copy(crop, crop + 4, p.diag.generation_rect);
    if (crop[2] > 0 && crop[3] > 0 &&
        (crop[0] < x || crop[1] < y || crop[0] + crop[2] > x + w || crop[1] + crop[3] > y + h))
        return fail("present_crop");
    if (G.open < 0) return fail("generation_state");
    GenSlot& g = G.slot[G.open];
    if (!open_generation) {
        // Later passes of a series must use the rectangle the generation was opened with, and a
        // generation already on show takes no more pictures.
        if (!g.valid || g.promoted || g.pass[0] != x || g.pass[1] != y || g.pass[2] != w || g.pass[3] != h)
            return fail("generation_state");
        return true;
    }
    if (v.kind != 0 || crop[2] <= 0 || crop[3] <= 0 || p.diag.requested_w != v.cw || p.diag.requested_h != v.ch)
        return fail("capture_size");
    // fail would clear the resource, so the name gen_reserve stored is handed back to it.
    if (!gen_reserve(g, 1, v.cw, v.ch)) return fail("generation_reserve", p.diag.resource);
    // The slot stays invalid until its first picture and phase are in place, so a half-filled
    // generation cannot be matched.
    g.valid = false;
    g.promoted = false;
    g.sequence = G.next_sequence++;
    g.guest_cycle = psx_get_cycle_count();
    std::copy(crop, crop + 4, g.crop);
    const int32_t pass[4] = {x, y, w, h};
    std::copy(pass, pass + 4, g.pass);
    g.cw = v.cw, g.ch = v.ch;
    g.wide = 0;
    g.span = std::max<uint32_t>(span, 1);
    // Copied at the opening, because set_flip_shown may change the shared flag before the
    // generation is promoted.
    g.flip_shown = G.flip_shown;
    g.start = g.duration = 0;
    // Runs before the pass draws anything, so phase 0 holds the frame as it stood.
    gen_capture_into(g.tex[0], g);
    g.count = 1;
    g.phases[0] = 0;
    g.valid = true;
    return true;
}

// Checks, saves and only then marks the pass active. The diagnosis is filled in before the first
// refusal so that begin_diag can explain it, and active is set last, so a failure on the way
// leaves nothing for restore to undo.
bool begin(int kind, int32_t x, int32_t y, int32_t w, int32_t h, bool open_generation, uint32_t span, bool reuse) {
    p.diag = RenderPassGlDiag{};
    p.diag.status = unavailable(kind);
    p.diag.active = p.active;
    p.diag.hr_scale = s.surface_scale;
    p.diag.out_scale = s.render_scale;
    if (kind == 0) {
        InterpPassView v{};
        interp_pass_view(&v);
        p.diag.open_gen = open_generation;
        p.diag.capture_w = v.cw;
        p.diag.capture_h = v.ch;
        p.diag.source_path = v.kind == 1;
        if (open_generation) {
            // Bit i marks slot i as occupied. Together with the sequence numbers and the slot on
            // show it lets render_pass_generation_write pick the one to fill.
            uint32_t busy = 0;
            uint64_t seq[kSlots];
            for (int i = 0; i < kSlots; ++i) {
                if (G.slot[i].valid) busy |= 1u << i;
                seq[i] = G.slot[i].sequence;
            }
            G.open = render_pass_generation_write(G.present, busy, seq, kSlots);
        }
        p.diag.generation = G.open;
        if (G.open >= 0) {
            const GenSlot& g = G.slot[G.open];
            p.diag.valid = g.valid;
            p.diag.promoted = g.promoted;
            std::copy(g.crop, g.crop + 4, p.diag.generation_rect);
        }
    }
    if (p.diag.status) return fail("gl_status");
    if (p.active) return fail("gl_active");
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > kVramW || y + h > kVramH) return fail("rect_range");
    // The mark note_cost later compares with, to learn whether this pass had to create GL objects.
    G.objects_at_begin = p.objects;
    // Pending draws and uploads belong to the picture before the pass. Left in their queues, they
    // would miss the backup and be wiped out by restore.
    flush_all();
    if (kind == 0 && !begin_generation(x, y, w, h, open_generation, span)) return false;
    const int32_t S = s.surface_scale;
    if (kind == 1 || kind == 3) {
        Stage& sg = st.stage[st.drawing];
        sg.rect[0] = x;
        sg.rect[1] = y;
        sg.rect[2] = w;
        sg.rect[3] = h;
    }
    const int32_t key[5] = {x, y, w, h, S};
    // Matching rectangle and scale say nothing about the pixels. reuse is therefore the caller's
    // promise that the rectangle has not changed since the last pass was undone.
    if (reuse && p.backups_valid && std::memcmp(key, p.key, sizeof key) == 0) {
        ++p.backups_reused;
    } else {
        p.backups_valid = false;
        if (!make_color_fbo(p.backup_hr, w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true))
            return fail("backup_hr", "backup_hr");
        // Stencil is saved with colour, since the pass may draw over both.
        blit(s.hr_fbo, p.backup_hr.fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (!make_color_fbo(p.backup_raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false))
            return fail("backup_raw", "backup_raw");
        blit(s.packed_fbo, p.backup_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        // The CPU copy is saved row by row without gaps: row r starts at r x w here and at (y + r)
        // x 1024 + x in VRAM.
        p.backup_cpu.resize(size_t(w) * h);
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(&p.backup_cpu[size_t(r) * w], s.vram + size_t(y + r) * kVramW + x, size_t(w) * 2);
        std::memcpy(p.key, key, sizeof key);
    }
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    // Takes the reference that restore compares with, after p's rectangle is set because read_rect
    // depends on it.
    if (verify_switch()) {
        read_rect(p.verify_hr, p.verify_raw);
        p.verify_hash = hash_cpu_vram();
    }
    p.journal.count = 0;
    p.active = true;
    p.began = psx_sdl_performance_counter();
    p.kind = kind;
    p.local = kind == 2;
    return true;
}

// With keep, the high-resolution colour inside the rectangle stays as the pass left it, while
// stencil, the native image and the CPU copy still return to their old contents. Without it
// everything goes back.
void restore(bool keep) {
    if (!p.active) return;
    dyn_ledger_render_pass(psx_sdl_performance_counter() - p.began);
    const int32_t S = s.surface_scale;
    // Newest first: where two saved areas overlap, the older copy holds the state before the pass
    // and must be written last.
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
    // The blits changed bindings and the scissor test that normal drawing relies on.
    restore_state();
    p.active = false;
    p.local = false;
    // A picture that was kept no longer equals the backup, so the next pass must save again.
    p.backups_valid = !keep;
    if (keep) {
        p.verified = true;
    } else if (verify_switch()) {
        // Compares both images inside the rectangle, but the whole CPU VRAM, so a write elsewhere
        // that was not undone shows up as well.
        read_rect(p.check_hr, p.check_raw);
        p.verified = p.check_hr == p.verify_hr && p.check_raw == p.verify_raw && hash_cpu_vram() == p.verify_hash;
    } else {
        p.verified = true;
    }
}

// Captures what the pass drew and then restores. value is the eye index for kinds 1 and 3 and the
// phase for kind 0. Ending without an open pass answers 1 for a plain pass and 0 for the others.
int end(int kind, uint32_t value, bool keep) {
    if (!p.active) return kind == 2 ? 0 : (kind == 0 ? 1 : 0);
    // The pass's own draws must reach the target before it is captured; if they ran later, they
    // would land on the restored picture.
    flush_all();
    if (kind == 1 || kind == 3) {
        const int eye = int(value);
        const int32_t S = s.surface_scale;
        const int32_t ew = p.w * S, eh = p.h * S;
        bool captured = false;
        // Limits an eye to 16777216 pixels. A 320 x 240 rectangle passes at scale 8 (2560 x 1920)
        // and fails at 16 (5120 x 3840).
        if (eye < 2 && keep && uint64_t(ew) * uint64_t(eh) * 16 <= (uint64_t(1) << 28)) {
            Stage& sg = st.stage[st.drawing];
            // Empties the error queue so that the check after the blit is not tripped by something
            // older.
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
        // Not capturing counts as failure only if the caller wanted to keep the eye.
        return captured ? 1 : (keep ? 0 : 1);
    }
    if (kind == 2) {
        restore(keep);
        if (keep) ++p.kept_local;
        return 1;
    }
    // A plain pass: its picture joins the open generation at its phase.
    if (kind == 0 && value && keep && G.open >= 0) {
        GenSlot& g = G.slot[G.open];
        // If the slot is full or a texture cannot be made, the picture is left out, yet the pass
        // is still undone and reported as ended.
        if (g.valid && !g.promoted && g.count <= kPictures - 1 && g.count + 1 <= picture_cap(g.cw, g.ch) &&
            gen_reserve(g, g.count + 1, g.cw, g.ch)) {
            const GLuint t = g.tex[g.count];
            gen_capture_into(t, g);
            uint32_t at = g.count;
            // Insertion by phase, moving texture names and not pixels. Adding 20 to phases 0, 10,
            // 30 shifts 30 up and gives 0, 10, 20, 30. Stopping at 1 keeps the opening picture in
            // front.
            while (at > 1 && g.phases[at - 1] > value) {
                g.phases[at] = g.phases[at - 1];
                g.tex[at] = g.tex[at - 1];
                --at;
            }
            g.phases[at] = value;
            g.tex[at] = t;
            ++g.count;
        }
    }
    restore(false);
    return 1;
}

// ---- The planner ----

uint32_t plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity, uint32_t* wanted_out) {
    gl_rth_acquire("pass_plan");
    uint32_t wanted = 0;
    if (wanted_out) *wanted_out = 0;
    double idle = 0, present = 0;
    uint32_t intervals = 0;
    interp_take_pass_time(&idle, &present, &intervals);
    // Taken and cleared before any early return, so the cost of earlier passes is charged to one
    // plan only.
    const double prior = G.prior_pass;
    G.prior_pass = 0;
    InterpPassView v{};
    interp_pass_view(&v);
    if (capacity == 0 || !phases || unavailable(0) != 0 || intervals == 0 || !(v.period > 0) ||
        !(v.next_source > 0))
        return 0;
    const double freq = perf_frequency();
    const double fraction = budget_percent() / 100.0;
    const double frame = freq / v.guest_hz;
    const uint32_t cap = picture_cap(v.cw, v.ch);
    // One picture is taken by phase 0, so a cap below 2 leaves no room for a pass.
    if (cap < 2) return 0;
    // Costs measured at another capture size say nothing about this one; the estimate is then 0,
    // as for an unknown cost.
    const bool same_size = v.cw == G.cost_w && v.ch == G.cost_h;
    // Holds back the time of two presents before anything is called spare.
    const double reserve = 2 * interp_present_estimate();
    const double spare = std::max(idle + present - reserve, 0.0);
    RenderPassPlanInput in{};
    in.next_present = v.next_present;
    in.present_period = v.period;
    // Times here are in counter ticks. At 60 Hz and 10000000 ticks per second a frame is about
    // 166667 ticks, so a delay of 1 starts the window that much after the next source and a span
    // of 2 makes it about 333333 long.
    in.window_start = v.next_source + double(delay) * frame;
    in.window_length = double(span) * frame;
    in.cost_estimate = same_size ? render_pass_cost_estimate(&G.cost) : 0.0;
    in.budget = render_pass_budget(spare, prior, in.window_length, fraction);
    in.max_count = std::min(cap - 1, capacity);
    uint32_t planned = render_pass_plan_phases(&in, phases, &wanted);
    // When the cost model asks for it, the phases are planned again as if the cost were unknown,
    // which replaces both the phases and the count of the first plan.
    if (wanted && same_size && render_pass_cost_note_plan(&G.cost)) {
        ++G.cost_rewarms;
        in.cost_estimate = 0;
        planned = render_pass_plan_phases(&in, phases, &wanted);
    }
    const double ms = freq > 0 ? 1000.0 / freq : 0.0;
    RenderPassPlanDiag& d = G.plan;
    ++d.plans;
    d.frame = g_pollhack_vblank_count;
    d.idle_ms = idle * ms;
    d.present_ms = present * ms;
    d.prior_pass_ms = prior * ms;
    d.present_reserve_ms = reserve * ms;
    d.spare_ms = spare * ms;
    d.frame_ms = in.window_length * ms;
    d.cost_ms = in.cost_estimate * ms;
    d.budget_ms = in.budget * ms;
    d.wanted = wanted;
    d.planned = planned;
    // Counts plans that wanted passes but had no time budget at all, apart from those refused for
    // other reasons.
    if (wanted && !planned && !(in.budget > 0)) ++d.zero_credit_refusals;
    if (wanted_out) *wanted_out = wanted;
    return planned;
}

void note_cost(double ms) {
    gl_rth_acquire("pass_note_cost");
    InterpPassView v{};
    interp_pass_view(&v);
    // A new capture size starts the model afresh, and plan trusts it only while the sizes agree.
    if (v.cw != G.cost_w || v.ch != G.cost_h) {
        G.cost = RenderPassCostModel{};
        G.cost_w = v.cw, G.cost_h = v.ch;
    }
    const double ticks = ms * perf_frequency() / 1000.0;
    // The flag tells the model that the pass created GL objects, so its time includes work that a
    // repeat at the same size would not need.
    render_pass_cost_add(&G.cost, p.objects != G.objects_at_begin, ticks);
    // Summed over all passes since the last plan, which charges them to its budget. Bad
    // measurements are kept out because a single NaN would spoil the sum.
    if (std::isfinite(ticks) && ticks > 0) G.prior_pass += ticks;
}

// Affects generations opened from now on; those already open keep the value they copied.
void set_flip_shown(int on) {
    gl_rth_acquire("pass_set_flip_shown");
    G.flip_shown = on != 0;
}

void begin_diag(RenderPassGlDiag* out) {
    if (out) *out = p.diag;
}
uint64_t leaks() { return p.leaks; }
bool verify_vram() { return p.verified; }

// Forgets the captured eyes but keeps their images for the next pair.
void stage_reset() { st.stage[st.drawing].staged = 0; }

// Stereo pair dumps: the next armed pairs written eye by eye as
// "<folder>/p<pair>_e<eye>.png", top row first.
struct StereoDump {
    char folder[400] = {};
    int32_t budget = 0;
} s_stereo_dump;

// Works on the pair before publish flips the stages. Bindings are saved and put back, since this
// runs between other GL work.
void dump_stereo_pair(const Stage& sg, uint64_t pair_id) {
    for (int eye = 0; eye < 2; ++eye) {
        const int32_t w = sg.eye[eye].w, h = sg.eye[eye].h;
        if (w < 1 || h < 1 || !sg.eye[eye].fbo) continue;
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4), rgb(size_t(w) * size_t(h) * 3);
        GLint read_fbo = 0, pack_buffer = 0;
        gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
        // With a pack buffer bound, ReadPixels would take the pointer as an offset into that
        // buffer.
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, sg.eye[eye].fbo);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
        for (size_t y = 0; y < size_t(h); ++y)
            for (size_t x = 0; x < size_t(w); ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(y * size_t(w) + x) * 3 + c] = rgba[((size_t(h) - 1 - y) * size_t(w) + x) * 4 + c];
        char name[512];
        std::snprintf(name, sizeof name, "%s/p%06llu_e%d.png", s_stereo_dump.folder,
                      static_cast<unsigned long long>(pair_id), eye);
        if (!psx::write_png_rgb(name, rgb.data(), uint32_t(w), uint32_t(h)))
            std::fprintf(stderr, "fennrel: stereo dump: cannot write %s\n", name);
    }
    // One armed dump is spent per pair, even if an eye was skipped or its file could not be
    // written.
    --s_stereo_dump.budget;
}

// Accepts a pair only when both eyes are staged at one size. The new drawing stage keeps its old
// staged bits, so stage_reset should come before the next pair's eyes.
bool publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
    Stage& sg = st.stage[st.drawing];
    if (sg.staged != 3 || sg.eye[0].w != sg.eye[1].w || sg.eye[0].h != sg.eye[1].h) return false;
    if (s_stereo_dump.budget > 0) dump_stereo_pair(sg, pair_id);
    sg.pair_id = pair_id;
    sg.guest_cycle = guest_cycle;
    std::memcpy(sg.views, views, sizeof sg.views);
    st.drawing ^= 1;
    st.published = true;
    return true;
}

// Reads the stage still being drawn, so it belongs before publish. The eyes are scaled to w x h
// and stacked, eye 0 first, so rgba must hold w x 2h x 4 bytes.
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
    // A temporary image that is freed below on success; on failure make_color_fbo has already
    // released it.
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
    // Runs on success and failure alike, because even a failed creation may have changed the
    // bindings.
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
    // Mode 2 is set only through local_pair_set_presentation.
    if (mode != 0 && mode != 1) return false;
    st.mode = mode;
    return true;
}

bool local_pair_set_presentation(int on) {
    // Entering or leaving the local pair mode discards both stages, so eyes made for one mode are
    // not shown in the other. Repeating the current setting keeps them.
    if ((st.mode == 2) != (on != 0)) {
        st.published = false;
        st.stage[0].staged = st.stage[1].staged = 0;
    }
    st.mode = on ? 2 : 0;
    return true;
}

// In-between pictures fall due only inside temporal blending's intervals,
// which the presents themselves run: nothing is due between them.
const RenderPassGlSide kSide = {unavailable,   begin,        end,     begin_diag,       leaks,
                                verify_vram,   stage_reset,  publish, readback_pair,    stereo_reset,
                                set_presentation, local_pair_set_presentation, plan, note_cost, nullptr,
                                set_flip_shown};

}  // namespace

void pass_side_attach() { render_pass_set_gl_side(&kSide); }

// Frees every GL object held here, so the context that made them must still be current. An open
// pass is abandoned without being restored.
void pass_side_detach() {
    // Another side may have been registered in the meantime, and that one is left in place.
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
    for (GenSlot& g : G.slot) {
        // Must precede the reset, which would lose the texture names.
        gen_drop_textures(g);
        g = GenSlot{};
    }
    G.present = G.open = G.chosen = -1;
    psx_openxr_shutdown();
}

// Run for a new flip: drops generations that are too old, collects those whose crop and size fit
// the flip, and chooses the oldest for pass_gen_promote.
void pass_gen_match(int32_t kind, int32_t cw, int32_t ch, int32_t x, int32_t y, double guest_hz) {
    const uint64_t now = psx_get_cycle_count();
    // Guest cycles per frame, 564480 at 60 Hz. A generation of span 2 then expires after 4 x 2 x
    // 564480 = 4515840 cycles.
    const double frame_cycles = guest_hz > 0 ? 33868800.0 / guest_hz : 0.0;
    uint32_t mask = 0;
    uint64_t seq[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        GenSlot& g = G.slot[i];
        seq[i] = g.sequence;
        if (!g.valid || g.promoted) continue;
        // A cycle counter that went backwards would make the unsigned difference huge, so it is
        // tested first and also drops the generation.
        if (now < g.guest_cycle || double(now - g.guest_cycle) > 4.0 * g.span * frame_cycles) {
            g.valid = false;
            continue;
        }
        if (render_pass_gen_flip_matches(g.flip_shown, g.crop[0], g.crop[1], g.wide, g.cw, g.ch, x, y, kind, cw,
                                         ch))
            mask |= 1u << i;
    }
    G.chosen = render_pass_generation_oldest(mask, seq, kSlots);
    // The display moved to a picture no generation foretold, so the one on show is out of date and
    // must stop.
    if (G.chosen < 0 && G.present >= 0 && G.slot[G.present].valid) {
        ++G.unmatched_flips;
        G.slot[G.present].valid = false;
    }
}

// Reads picture `index` of `g` as RGBA rows in the order its texture holds
// them, top row first as in VRAM, into `rgba` (cw x ch x 4 bytes). False
// when its framebuffer cannot be made.
bool read_generation_picture(const GenSlot& g, uint32_t index, uint8_t* rgba) {
    GLuint fbo = 0;
    if (!make_fbo(&fbo, g.tex[index], 0)) {
        // make_fbo can fail after the name was made, so the name is deleted here too.
        if (fbo) gl.DeleteFramebuffers(1, &fbo);
        return false;
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, g.cw, g.ch, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    return true;
}

// Writes every picture of the promoted generation `g` as
// "<folder>/g<set>_<picture>_a<phase>.png", top row first, and spends one
// of the armed dumps.
void dump_generation(const GenSlot& g) {
    if (g.cw < 1 || g.ch < 1) return;
    const size_t w = size_t(g.cw), h = size_t(g.ch);
    std::vector<uint8_t> rgba(w * h * 4), rgb(w * h * 3);
    for (uint32_t i = 0; i < g.count; ++i) {
        if (!read_generation_picture(g, i, rgba.data())) continue;
        // A generation's pictures are held top row first (as VRAM and the
        // read-back plugins get them): the rows go out in that order.
        for (size_t px = 0; px < w * h; ++px)
            for (int c = 0; c < 3; ++c) rgb[px * 3 + c] = rgba[px * 4 + c];
        char name[512];
        std::snprintf(name, sizeof name, "%s/g%03llu_%02u_a%05u.png", G.dump_folder,
                      static_cast<unsigned long long>(G.dump_sets), i, g.phases[i]);
        if (!psx::write_png_rgb(name, rgb.data(), uint32_t(w), uint32_t(h)))
            std::fprintf(stderr, "fennrel: render pass dump: cannot write %s\n", name);
    }
    ++G.dump_sets;
    --G.dump_budget;
}

// Called when the next interval starts. The previous slot becomes free, and the chosen one is
// timed from start.
void pass_gen_promote(double start, double end) {
    if (G.chosen < 0) return;
    if (G.present >= 0 && G.present != G.chosen) G.slot[G.present].valid = false;
    G.present = G.chosen;
    G.chosen = -1;
    GenSlot& g = G.slot[G.present];
    g.promoted = true;
    g.start = start;
    // start and end bound one interval, and the pictures cover span of them: 1000 to 2000 with
    // span 2 gives a duration of 2000.
    g.duration = (end - start) * g.span;
    // If the flip was not marked as shown at the opening, the first picture is captured again now
    // from the same crop.
    if (!g.flip_shown && g.count > 0) gen_capture_into(g.tex[0], g);
    ++G.promotions;
    if (G.dump_budget > 0) dump_generation(g);
}

// Draws the generation's picture for a moment in time. False means nothing was drawn from it, so
// the caller has to show something else.
bool pass_gen_present(double time) {
    if (G.present < 0) return false;
    GenSlot& g = G.slot[G.present];
    InterpPassView v{};
    interp_pass_view(&v);
    // A capture that changed size or path since the opening no longer fits these textures.
    if (!g.valid || !g.promoted || !(g.duration > 0) || int32_t(g.wide) != (v.kind == 1 ? 1 : 0) || g.cw != v.cw ||
        g.ch != v.ch)
        return false;
    const double x = (time - g.start) / g.duration;
    uint32_t lo = 0, hi = 0;
    float weight = 0;
    // Finds the two pictures around x and the weight between them. When it finds none, the
    // generation is used up and is not tried again.
    if (!render_pass_gen_select_mode(g.phases, g.count, v.hold ? 1 : 0, &lo, &hi, &weight, x)) {
        g.valid = false;
        ++G.expired;
        return false;
    }
    if (!interp_draw_textures(g.tex[lo], g.tex[hi], weight, v.adaptive && !v.hold)) return false;
    ++G.pass_presents;
    if (lo != hi) ++G.blended_presents;
    // Allows 1/64 of the duration past the end before a present counts as late.
    if (x > 1.0 + 1.0 / 64.0) ++G.late_presents;
    return true;
}

bool pass_transaction_open() { return p.active; }

// Asked before a VRAM write during a pass. False lets the write go ahead, either because it needs
// no saving or because the old contents were journaled; true means the caller must drop it.
bool pass_refuse_write(const char* op, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!p.active) return false;
    int32_t cx = x, cy = y, cw = w, ch = h;
    const int verdict = render_pass_vram_policy(&p.journal, p.x, p.y, p.w, p.h, kVramW, kVramH, 1, &cx, &cy, &cw, &ch);
    if (verdict == 0) return false;
    if (verdict == 1 && p.journal.count < RENDER_PASS_JOURNAL_AREAS) {
        const int32_t i = p.journal.count;
        const int32_t S = s.surface_scale;
        // Both images are made before anything enters the journal, so a failure here leaves no
        // entry without its GL copy.
        if (make_color_fbo(p.journal_hr[i], cw * S, ch * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true) &&
            make_color_fbo(p.journal_raw[i], cw, ch, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false)) {
            flush_all();
            // The journal's index must equal i, because restore pairs entry i with journal_hr[i]
            // and journal_raw[i].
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
    // Only the first eight refusals are printed, though all are counted.
    if (p.leaks < 8)
        std::fprintf(stderr, "fennrel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, cx, cy, cw, ch,
                     p.x, p.y, p.w, p.h);
    ++p.leaks;
    return true;
}

}  // namespace glr

extern "C" {
uint32_t gl_renderer_pass_unavailable(void) {
    gl_rth_acquire("pass_unavailable");
    return glr::unavailable(0);
}
int gl_renderer_pass_ready(void) {
    gl_rth_acquire("pass_ready");
    return glr::unavailable(0) == 0 ? 1 : 0;
}
uint32_t gl_renderer_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
    return glr::plan(span, delay, phases, capacity, wanted);
}
void gl_renderer_pass_note_cost(double ms) { glr::note_cost(ms); }
RenderPassPlanDiag* gl_renderer_pass_plan_diag(RenderPassPlanDiag* dst) {
    if (dst) *dst = glr::G.plan;
    return dst;
}
double gl_renderer_pass_diag(RenderPassGlPassDiag* dst) {
    gl_rth_acquire("pass_diag");
    const double freq = glr::perf_frequency();
    // Ticks to microseconds: 25000 ticks at 10000000 per second are 2500. The value is returned
    // even when dst is null.
    const double cost_us = freq > 0 ? render_pass_cost_estimate(&glr::G.cost) * 1e6 / freq : 0.0;
    if (dst) {
        *dst = RenderPassGlPassDiag{};
        dst->promotions = glr::G.promotions;
        dst->pass_presents = glr::G.pass_presents;
        dst->blended_presents = glr::G.blended_presents;
        dst->expired = glr::G.expired;
        dst->unmatched_flips = glr::G.unmatched_flips;
        dst->early_presents = 0;
        dst->cost_us = uint64_t(cost_us);
        // Zero unless a valid generation is on show.
        dst->frame_images = glr::G.present >= 0 && glr::G.slot[glr::G.present].valid ? glr::G.slot[glr::G.present].count : 0;
        dst->late_presents = glr::G.late_presents;
        dst->cost_rewarms = glr::G.cost_rewarms;
    }
    return cost_us;
}
void gl_renderer_pass_set_flip_shown(int on) { glr::set_flip_shown(on); }
void gl_renderer_pass_dump_arm(const char* folder, int32_t count) {
    gl_rth_acquire("pass_dump_arm");
    // An empty folder or a count of 0 or less disarms the dumps.
    if (!folder || !*folder || count <= 0) {
        glr::G.dump_budget = 0;
        return;
    }
    std::snprintf(glr::G.dump_folder, sizeof glr::G.dump_folder, "%s", folder);
    glr::G.dump_budget = count;
}
void gl_renderer_stereo_dump_arm(const char* folder, int32_t count) {
    gl_rth_acquire("stereo_dump_arm");
    if (!folder || !*folder || count <= 0) {
        glr::s_stereo_dump.budget = 0;
        return;
    }
    std::snprintf(glr::s_stereo_dump.folder, sizeof glr::s_stereo_dump.folder, "%s", folder);
    // At most 100 pairs are armed at a time.
    glr::s_stereo_dump.budget = count > 100 ? 100 : count;
}
int32_t gl_renderer_stereo_dump_pending(void) {
    gl_rth_acquire("stereo_dump_pending");
    return glr::s_stereo_dump.budget;
}
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    gl_rth_acquire("pass_image_textures");
    uint32_t n = 0;
    uint64_t total = 0;
    // Counts textures that exist, not pictures in use, at 4 bytes a pixel: three of 1280 x 960
    // make 14745600 bytes.
    for (const glr::GenSlot& g : glr::G.slot) {
        n += g.made;
        total += uint64_t(g.made) * uint64_t(g.tw) * uint64_t(g.th) * 4;
    }
    if (bytes) *bytes = total;
    return n;
}
int gl_renderer_pass_picture_readback(int32_t slot, uint32_t index, uint8_t* rgba, size_t capacity, int32_t* w,
                                      int32_t* h, uint32_t* phase) {
    gl_rth_acquire("pass_picture_readback");
    // A negative slot means the one the running series writes.
    if (slot < 0) slot = glr::G.open;
    if (slot < 0 || slot >= glr::kSlots || !rgba) return 0;
    const glr::GenSlot& g = glr::G.slot[slot];
    // The capacity is checked against the full picture before reading, so a small buffer is
    // refused rather than partly filled.
    if (!g.valid || index >= g.count || g.cw < 1 || g.ch < 1 || capacity < size_t(g.cw) * size_t(g.ch) * 4)
        return 0;
    if (!glr::read_generation_picture(g, index, rgba)) return 0;
    if (w) *w = g.cw;
    if (h) *h = g.ch;
    if (phase) *phase = g.phases[index];
    return 1;
}
uint64_t gl_renderer_pass_leaks(void) { return glr::p.leaks; }
uint64_t gl_renderer_pass_journaled(void) { return glr::p.journaled; }
uint64_t gl_renderer_pass_backups_reused(void) { return glr::p.backups_reused; }
int gl_renderer_pass_verify_vram(void) { return glr::p.verified ? 1 : 0; }
void gl_renderer_pass_force_refuse(int32_t on) {
    gl_rth_acquire("pass_force_refuse");
    glr::p.refuse = on ? 1 : 0;
}
int32_t gl_renderer_pass_force_refused(void) {
    gl_rth_acquire("pass_force_refuse");
    // Asking may itself settle the setting, since debug_refuse reads the environment if nothing
    // has decided it yet.
    return glr::debug_refuse() ? 1 : 0;
}
}
