// The OpenGL side of the present thread: its shared context, the slot
// framebuffers the render thread draws finished frames into (they stand for
// the window while the present thread runs), the hand-over of a drawn slot
// with its fence, and the present thread's callbacks, which copy a slot to
// the window on the shared context and swap.
#include <atomic>
#include <cstdio>

#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_internal.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl/thread/present_slots.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

// One image in flight between the two contexts. Textures are shared between them but framebuffer
// objects are not, so each side wraps the same texture in its own: fbo for drawing, read_fbo for
// the copy to the window.
struct Slot {
    GLuint fbo = 0, tex = 0, ds = 0;  // the render thread's context
    int32_t w = 0, h = 0;
    // Starts at 1 for a built texture, so it never matches the initial attached value of 0.
    uint32_t identity = 0;            // changes with every new texture
    uint64_t rebuilds = 0;
    GLuint read_fbo = 0;              // the present thread's context
    uint32_t attached = 0;
};

struct PresentGl {
    bool requested = false;
    int32_t slots = 2;
    std::atomic<bool> active{false};
    void* context = nullptr;  // the present thread's
    GLenum format = GL_RGBA8;
    Slot slot[4];
    uint32_t next_identity = 1;
    int32_t applied_interval_seq = -1;  // present thread
};
PresentGl pg;

void own_context() { psx_sdl_gl_make_current(s.window, s.context); }

// Runs with start set to bind the shared context, returning 0 if that fails, and with start 0 to
// release it again.
int32_t pt_cb_ctx(void*, int32_t start) {
    if (start) {
        if (psx_sdl_gl_make_current(s.window, pg.context) != 0) {
            std::printf("fennrel: present thread: its context could not be made current (%s)\n", psx_sdl_error());
            std::fflush(stdout);
            return 0;
        }
        pg.applied_interval_seq = -1;
        return 1;
    }
    // These framebuffers exist only in this context, so they have to go while it is still current;
    // pt_end cannot delete them from the render context.
    for (Slot& sl : pg.slot) {
        if (sl.read_fbo) gl.DeleteFramebuffers(1, &sl.read_fbo);
        sl.read_fbo = 0;
        sl.attached = 0;
    }
    // Waits until the GPU has finished the last copies before the context is let go.
    gl.Finish();
    psx_sdl_gl_make_current(s.window, nullptr);
    return 1;
}

uint64_t pt_cb_present(void*, int32_t index, uint64_t fence) {
    Slot& sl = pg.slot[index];
    if (pg.applied_interval_seq != s.swap_interval) {
        pg.applied_interval_seq = s.swap_interval;
        if (psx_sdl_gl_set_swap_interval(s.swap_interval) != 0 && s.swap_interval < 0) psx_sdl_gl_set_swap_interval(1);
    }
    if (fence) {
        // The GPU, not this thread, waits for the render thread's drawing.
        gl.WaitSync(reinterpret_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
        // Ends the fence's life, which present_thread_swap began. GL keeps a deleted sync object
        // until waits already queued on it are done.
        gl.DeleteSync(reinterpret_cast<GLsync>(fence));
    }
    if (!sl.read_fbo) gl.GenFramebuffers(1, &sl.read_fbo);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, sl.read_fbo);
    // Compares identities rather than texture names, because GL may give a rebuilt texture the
    // name of the deleted one and the stale attachment would go unnoticed.
    if (sl.attached != sl.identity) {
        gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sl.tex, 0);
        sl.attached = sl.identity;
    }
    int32_t W = 0, H = 0;
    psx_sdl_window_pixel_size(s.window, &W, &H);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test would clip both the clear and the blit.
    gl.Disable(GL_SCISSOR_TEST);
    // Sizes differ when the window was resized after the slot was drawn: a 1280x720 slot is then
    // stretched with linear filtering to fill a 1920x1080 window.
    if (W == sl.w && H == sl.h) {
        gl.BlitFramebuffer(0, 0, sl.w, sl.h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        gl.Viewport(0, 0, W, H);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.BlitFramebuffer(0, 0, sl.w, sl.h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Marks the end of the copy. It is issued before the swap so that the swap's implicit flush
    // sends it to the GPU too, letting the other context wait on it.
    GLsync done = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    psx_sdl_gl_swap_window(s.window);
    swap_gap_note();
    return reinterpret_cast<uint64_t>(done);
}

void pt_cb_dispose(void*, uint64_t sync) {
    if (sync) gl.DeleteSync(reinterpret_cast<GLsync>(sync));
}

// The current slot's framebuffer at the window's size, rebuilt when the
// window changed size.
GLuint pt_target_fbo() {
    const int32_t cur = pt_current();
    if (cur < 0) return 0;
    int32_t W = 0, H = 0;
    psx_sdl_window_pixel_size(s.window, &W, &H);
    // A window reporting 0x0 gets a 1x1 slot, since an empty attachment would make the framebuffer
    // incomplete.
    W = W < 1 ? 1 : W;
    H = H < 1 ? 1 : H;
    Slot& sl = pg.slot[cur];
    if (sl.fbo && sl.w == W && sl.h == H) return sl.fbo;
    // A rebuild can happen whenever window_fbo is called, so the caller's bindings are saved here
    // and put back below.
    GLint tex_binding = 0, rb_binding = 0, fb_binding = 0;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &tex_binding);
    gl.GetIntegerv(GL_RENDERBUFFER_BINDING, &rb_binding);
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &fb_binding);
    if (sl.fbo) gl.DeleteFramebuffers(1, &sl.fbo);
    if (sl.ds) gl.DeleteRenderbuffers(1, &sl.ds);
    if (sl.tex) gl.DeleteTextures(1, &sl.tex);
    sl.tex = make_tex(pg.format, W, H, pg.format == GL_RGBA8 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &sl.ds);
    gl.BindRenderbuffer(GL_RENDERBUFFER, sl.ds);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    if (!make_fbo(&sl.fbo, sl.tex, sl.ds)) std::fprintf(stderr, "fennrel: present thread: slot FBO incomplete\n");
    gl.BindTexture(GL_TEXTURE_2D, GLuint(tex_binding));
    gl.BindRenderbuffer(GL_RENDERBUFFER, GLuint(rb_binding));
    gl.BindFramebuffer(GL_FRAMEBUFFER, GLuint(fb_binding));
    sl.w = W, sl.h = H;
    // Tells pt_cb_present to attach the new texture before its next copy from this slot.
    sl.identity = pg.next_identity++;
    ++sl.rebuilds;
    return sl.fbo;
}

}  // namespace

// Drawing meant for the window must bind this result instead of a literal 0, or it bypasses the
// slots. A held-back frame takes priority over the current slot.
GLuint window_fbo() {
    if (const GLuint hold = fg_capture_fbo()) return hold;  // a real frame frame generation holds back
    return pg.active.load(std::memory_order_relaxed) ? pt_target_fbo() : 0;
}

// False means nothing was handed over and the caller still has to swap by itself.
bool present_thread_swap() {
    if (!pg.active.load(std::memory_order_relaxed)) return false;
    GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without the flush the fence could stay in this context's command buffer, and the present
    // thread's wait on it might never end.
    gl.Flush();
    uint64_t handle = 0;
    pt_submit(reinterpret_cast<uint64_t>(fence), &handle, nullptr);
    if (handle) {
        // The new slot's last blit must be done before it is drawn again.
        gl.WaitSync(reinterpret_cast<GLsync>(handle), 0, GL_TIMEOUT_IGNORED);
        gl.DeleteSync(reinterpret_cast<GLsync>(handle));
    }
    return true;
}

// Every early return leaves active false, so window_fbo and present_thread_swap keep to the direct
// path.
void pt_begin() {
    if (!pg.requested || pg.active.load() || !s.window || !s.context) return;
    if (!gl.FenceSync || !gl.WaitSync || !gl.DeleteSync) {
        std::printf("fennrel: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    // The GL_BACK_LEFT query below is valid only for the window's own framebuffer.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Drains old errors so that the check after the query reports that query alone.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    GLint alpha = 8;
    bool err = false;
    if (gl.GetFramebufferAttachmentParameteriv) {
        gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                               &alpha);
        err = gl.GetError() != GL_NO_ERROR;
    }
    // A window with 0 alpha bits gets RGB8 slots, so destination alpha reads as 1 in both. If the
    // query fails or is unavailable, RGBA8 is used.
    pg.format = (err || alpha > 0) ? GL_RGBA8 : GL_RGB8;
    pg.context = psx_sdl_gl_create_shared_context(s.window);
    if (!pg.context) {
        std::printf("fennrel: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    psx_sdl_error());
        std::fflush(stdout);
        own_context();
        return;
    }
    // A context can be current on only one thread at a time, so the new one must not stay bound
    // here when the present thread claims it.
    psx_sdl_gl_make_current(s.window, nullptr);
    own_context();
    for (Slot& sl : pg.slot) sl = Slot{};
    PresentThreadConfig c{pg.slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (!pt_start(&c)) {
        std::printf("fennrel: present thread: start failed; swaps stay on the render thread\n");
        std::fflush(stdout);
        psx_sdl_gl_delete_context(pg.context);
        pg.context = nullptr;
        own_context();
        return;
    }
    // Set last, once the context, slots and thread all exist.
    pg.active.store(true);
    std::printf("fennrel: present thread on (%d slots)\n", pg.slots);
    std::fflush(stdout);
}

void pt_end() {
    if (!pg.active.load()) return;
    gl.Flush();
    // Must come before the deletions below, because the callbacks use both the slots and the
    // shared context.
    pt_stop();
    pg.active.store(false);
    for (Slot& sl : pg.slot) {
        if (sl.fbo) gl.DeleteFramebuffers(1, &sl.fbo);
        if (sl.tex) gl.DeleteTextures(1, &sl.tex);
        if (sl.ds) gl.DeleteRenderbuffers(1, &sl.ds);
        sl = Slot{};
    }
    psx_sdl_gl_delete_context(pg.context);
    pg.context = nullptr;
    own_context();
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace glr

using namespace glr;

extern "C" {

// Only records the request; pt_begin acts on it. The count is clamped to 2 to 4, the upper bound
// being the size of pg.slot: 1 becomes 2, and 9 becomes 4.
void gl_renderer_set_present_thread(int32_t on, int32_t slots) {
    pg.requested = on != 0;
    pg.slots = slots <= 2 ? 2 : slots >= 4 ? 4 : 3;
}

int32_t gl_renderer_present_thread_active(void) { return pg.active.load() ? 1 : 0; }

// Writes a fragment without enclosing braces, for embedding in a larger object, and returns its
// length without the terminator.
int32_t gl_renderer_present_thread_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    PresentThreadStats st{};
    pt_get_stats(&st);
    // Nanoseconds to milliseconds: 48,000,000 ns over 3 presents gives 16.0. Before the first
    // present it stays 0 instead of dividing by zero.
    const double avg = st.presents ? double(st.swap_ns_total) / double(st.presents) / 1e6 : 0.0;
    const int n = std::snprintf(buf, size,
                                "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                                "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                                "\"queued_high\":%d}",
                                gl_renderer_present_thread_active(), st.slots, (unsigned long long)st.submits,
                                (unsigned long long)st.presents, (unsigned long long)st.waits,
                                double(st.wait_ns) / 1e6, avg, double(st.swap_ns_max) / 1e6, st.queued_high);
    if (n < 0) return 0;
    // snprintf returns the length it needed, so truncated output is reported as what fitted: 63
    // for a 64-byte buffer.
    return size_t(n) >= size ? int32_t(size - 1) : n;
}

}  // extern "C"
