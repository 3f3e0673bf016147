/*
 * Keeps one hidden window, its OpenGL context and one framebuffer in a single shared state, and
 * turns the output of a draw callback into an array of pixels. Opening fills the window, the
 * context and the function pointers together, or takes back what it had made. A draw makes that
 * context current, fits the framebuffer to the asked size, clears it, runs the callback and reads
 * the result, so it depends on an earlier successful open. The blend at the end uses none of this
 * state and works on two pixel values alone.
 */
#include "host/menu_offscreen_gl.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>

#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"

namespace fennrel::host {
namespace {

// Filled by load_all with the context current; no pointer here may be called before that has
// succeeded.
struct Gl {
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLGENTEXTURESPROC GenTextures;
    PFNGLDELETETEXTURESPROC DeleteTextures;
    PFNGLBINDTEXTUREPROC BindTexture;
    PFNGLTEXIMAGE2DPROC TexImage2D;
    PFNGLVIEWPORTPROC Viewport;
    PFNGLDISABLEPROC Disable;
    PFNGLCLEARCOLORPROC ClearColor;
    PFNGLCLEARPROC Clear;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLREADPIXELSPROC ReadPixels;
    PFNGLCOLORMASKPROC ColorMask;
};

// A non-null context is what counts as open. w and h are the size of the texture that exists, and
// both are 0 while there is none.
struct Offscreen {
    SDL_Window* window = nullptr;
    void* context = nullptr;
    Gl gl{};
    GLuint fbo = 0, texture = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> rows;
};

Offscreen& os() {
    static Offscreen* o = new Offscreen();  // lives until exit
    return *o;
}

template <typename F>
bool load(F& f, const char* name) {
    f = reinterpret_cast<F>(psx_sdl_gl_proc_address(name));
    return f != nullptr;
}

// Stops at the first name that is not found and leaves the later pointers null; the caller then
// closes everything.
bool load_all(Gl& g) {
    return load(g.GenFramebuffers, "glGenFramebuffers") && load(g.DeleteFramebuffers, "glDeleteFramebuffers") &&
           load(g.BindFramebuffer, "glBindFramebuffer") && load(g.FramebufferTexture2D, "glFramebufferTexture2D") &&
           load(g.CheckFramebufferStatus, "glCheckFramebufferStatus") && load(g.GenTextures, "glGenTextures") &&
           load(g.DeleteTextures, "glDeleteTextures") && load(g.BindTexture, "glBindTexture") &&
           load(g.TexImage2D, "glTexImage2D") && load(g.Viewport, "glViewport") && load(g.Disable, "glDisable") &&
           load(g.ClearColor, "glClearColor") && load(g.Clear, "glClear") && load(g.PixelStorei, "glPixelStorei") &&
           load(g.ReadPixels, "glReadPixels") && load(g.ColorMask, "glColorMask");
}

// Needs the context current when there is something to delete. With both names 0 it makes no GL
// call, so closing after a failed load reaches no null pointer.
void drop_target(Offscreen& o) {
    if (o.fbo) o.gl.DeleteFramebuffers(1, &o.fbo);
    if (o.texture) o.gl.DeleteTextures(1, &o.texture);
    o.fbo = o.texture = 0;
    o.w = o.h = 0;
}

bool make_target(Offscreen& o, int W, int H) {
    // Draws at an unchanged size reuse the framebuffer; a new size rebuilds it.
    if (o.fbo && o.w == W && o.h == H) return true;
    drop_target(o);
    o.gl.GenTextures(1, &o.texture);
    o.gl.BindTexture(GL_TEXTURE_2D, o.texture);
    o.gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    o.gl.BindTexture(GL_TEXTURE_2D, 0);
    o.gl.GenFramebuffers(1, &o.fbo);
    o.gl.BindFramebuffer(GL_FRAMEBUFFER, o.fbo);
    o.gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.texture, 0);
    if (o.gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Size and names go back to 0 here, so the next draw tries again from the start.
        o.gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        drop_target(o);
        return false;
    }
    o.w = W, o.h = H;
    return true;
}

}  // namespace

bool menu_offscreen_open() {
    Offscreen& o = os();
    if (o.context) return true;
    // SDL takes the context attributes into account when the window is created, so they come
    // first.
    configure_core_gl_context_attributes();
    o.window = psx_sdl_create_gl_window("fennrel menu", 64, 64, 0, 1);
    if (o.window) o.context = psx_sdl_gl_create_context(o.window);
    if (!o.context || psx_sdl_gl_make_current(o.window, o.context) != 0 || !load_all(o.gl)) {
        std::printf("fennrel: in-game menu: no OpenGL context of its own here\n");
        std::fflush(stdout);
        menu_offscreen_close();
        return false;
    }
    return true;
}

bool menu_offscreen_is_open() { return os().context != nullptr; }

void* menu_offscreen_context() { return os().context; }

bool menu_offscreen_make_current() {
    Offscreen& o = os();
    return o.context && psx_sdl_gl_make_current(o.window, o.context) == 0;
}

bool menu_offscreen_draw(int W, int H, void (*draw)(void*, int, int), void* user, std::vector<uint32_t>& out) {
    Offscreen& o = os();
    // The order matters: make_target issues GL calls and needs the context current. On a false
    // return `out` is untouched.
    if (W <= 0 || H <= 0 || !draw || !menu_offscreen_make_current() || !make_target(o, W, H)) return false;
    auto& gl = o.gl;
    gl.BindFramebuffer(GL_FRAMEBUFFER, o.fbo);
    gl.Viewport(0, 0, W, H);
    // glClear obeys the scissor box and the colour mask, and an earlier callback may have left
    // either one set.
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    draw(user, W, H);
    // What the provider left bound is its own: the picture is read from ours.
    gl.BindFramebuffer(GL_FRAMEBUFFER, o.fbo);
    // The callback may have changed the packing; these values make the rows lie without gaps, as
    // `rows` is sized.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    o.rows.resize(size_t(W) * size_t(H));
    // This format and type pair gives 0xAARRGGBB as a number on either byte order.
    gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, o.rows.data());
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // OpenGL's rows run bottom up.
    out.resize(o.rows.size());
    for (int y = 0; y < H; ++y)
        std::copy_n(o.rows.data() + size_t(H - 1 - y) * size_t(W), size_t(W), out.data() + size_t(y) * size_t(W));
    return true;
}

void menu_offscreen_close() {
    Offscreen& o = os();
    // GL objects can only be deleted while their context lives and is current, hence target,
    // context, window in this order.
    if (o.context && menu_offscreen_make_current()) drop_target(o);
    if (o.context) psx_sdl_gl_delete_context(o.context);
    if (o.window) psx_sdl_destroy_window(o.window);
    o.context = nullptr;
    o.window = nullptr;
    o.fbo = o.texture = 0;
    o.w = o.h = 0;
    o.rows.clear();
}

// For example 0x80FF0000 over 0xFF0000FF: alpha is 128 + 127 = 255, red 128, blue 127, which gives
// 0xFF80007F.
uint32_t menu_layer_over(uint32_t over, uint32_t under) {
    const uint32_t oa = over >> 24, ua = under >> 24;
    // Past this test the combined alpha is at least 1, so the division below has no zero divisor.
    if (oa == 255 || ua == 0) return over;
    const uint32_t a = oa + (ua * (255 - oa) + 127) / 255;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t oc = (over >> shift) & 255, uc = (under >> shift) & 255;
        // `under` already carries its alpha, so only `over` is multiplied by its own; dividing by
        // `a` makes the sum straight again.
        const uint32_t premul = oc * oa + uc * (255 - oa);  // x 255
        // The limit keeps a colour larger than its alpha from spilling into the next channel.
        out |= std::min<uint32_t>(255, (premul + a / 2) / a) << shift;
    }
    return out;
}

}  // namespace fennrel::host
