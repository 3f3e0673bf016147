// Presentation of the OpenGL renderer: the display area of the internal-
// resolution surface (or a CPU-built picture) drawn into the window, the
// overlays over it, screenshots and the swap; the readbacks of the displayed
// picture, the scale report and the display options.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/diag/device_rings.h"
#include "core/diag/host_span.h"
#include "core/diag/present_rings.h"
#include "gpu/gpu_device.h"
#include "gpu/soft/sw_renderer.h"
#include "platform/host_frame_services.h"
#include "render/display_picture.h"
#include "render/video_telemetry.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pgxp.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_render_thread.h"
#include "render/gl_dynres.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

void window_size(int32_t* W, int32_t* H) { psx_sdl_window_pixel_size(s.window, W, H); }

// Framebuffer 0 viewport of a rectangle measured from the window's top.
void viewport_top(int32_t x, int32_t y, int32_t w, int32_t h, int32_t H) { gl.Viewport(x, H - y - h, w, h); }

// While a recorded present replays, the overlay state comes with it.
bool osd_needs_present() {
    return g_present_images.in_effect ? g_present_images.osd_needs != 0 : psx_host_osd_needs_present();
}

void clear_window() {
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

// The window's ground: what a present must clear before its picture. The
// picture is drawn opaque over its rectangle, so once the window's buffers
// have settled at the window's size only the rest of the window (letterbox
// or pillarbox bars) needs clearing, and nothing when the picture covers
// it all: on a software driver the whole-window clear costs about a
// millisecond a frame. Until then every present clears the whole window:
// the first frames, a new context or target, and a resize (the window
// system gives the drawable its new size at a swap, and each buffer of the
// swap chain comes back at that size holding anything), for
// kSettledSwaps swaps in a row at one size on one target.
constexpr int32_t kSettledSwaps = 4;
struct WindowGround {
    void* context = nullptr;
    SDL_Window* window = nullptr;
    GLuint target = 0;
    int32_t w = -1, h = -1;
    int32_t swaps = 0;  // swaps in a row at this size on this target
};
WindowGround g_ground;

// Clears what the picture at `f` will not cover in the W x H window, and
// leaves the window's framebuffer bound with the scissor test off.
void clear_window_around(const Fit& f, int32_t W, int32_t H) {
    const GLuint target = window_fbo();
    WindowGround& g = g_ground;
    if (g.context != s.context || g.window != s.window || g.target != target || g.w != W || g.h != H) {
        g.context = s.context, g.window = s.window, g.target = target, g.w = W, g.h = H;
        g.swaps = 0;
    }
    if (g.swaps < kSettledSwaps) {
        clear_window();
        return;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, target);
    // The picture's rectangle inside the window, rows from the bottom as
    // the viewport takes them.
    const int32_t x0 = std::clamp(f.x, 0, W), x1 = std::clamp(f.x + f.w, 0, W);
    const int32_t b0 = std::clamp(H - f.y - f.h, 0, H), b1 = std::clamp(H - f.y, 0, H);
    if (x1 <= x0 || b1 <= b0) {
        clear_window();
        return;
    }
    // Below, above, left and right of the picture.
    const int32_t bars[4][4] = {
        {0, 0, W, b0}, {0, b1, W, H - b1}, {0, b0, x0, b1 - b0}, {x1, b0, W - x1, b1 - b0}};
    bool scissor = false;
    for (const auto& r : bars) {
        if (r[2] <= 0 || r[3] <= 0) continue;
        if (!scissor) {
            gl.Enable(GL_SCISSOR_TEST);
            gl.ClearColor(0, 0, 0, 1);
            scissor = true;
        }
        gl.Scissor(r[0], r[1], r[2], r[3]);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.Disable(GL_SCISSOR_TEST);
}

// A swap of the window at W x H: one more towards a settled ground.
void ground_note_swap(int32_t W, int32_t H) {
    WindowGround& g = g_ground;
    if (g.context == s.context && g.window == s.window && g.w == W && g.h == H && g.swaps < kSettledSwaps) ++g.swaps;
}

// The present program for a picture: its filter, and the scanlines and
// gamma in force; the texture on unit 0. Null when it cannot be built.
const PresentProgram* use_present(int32_t filter, bool chroma, bool scanlines, bool gamma, bool keep_alpha,
                                  bool widen = false) {
    const int32_t key = (filter & 3) | (chroma ? PP_CHROMA : 0) | (scanlines ? PP_SCANLINE : 0) |
                        (gamma && s.gamma != 1.0f ? PP_GAMMA : 0) | (keep_alpha ? PP_KEEP_ALPHA : 0) |
                        (widen ? PP_WIDEN : 0);
    const PresentProgram* p = present_program(key);
    if (!p) return nullptr;
    gl.UseProgram(p->prog);
    gl.Uniform1i(p->tex, 0);
    if (key & PP_GAMMA) gl.Uniform1f(p->gamma, s.gamma);
    return p;
}

void scanline_uniforms(const PresentProgram& p, float lines, float scale) {
    gl.Uniform1f(p.scanline_strength, s.scanline_strength);
    gl.Uniform1f(p.scanline_lines, lines);
    gl.Uniform1f(p.scanline_scale, scale);
}

// Draws (u, v, src_w, src_h) of a texture (source units; `scale` texels per
// unit) into a viewport of the window. The texture is a drawing surface:
// with accurate blending its 5-bit channels are widened as the DAC shows
// them.
void present_target_quad(GLuint texture, float u, float v, float src_w, float src_h, bool linear, Fit view,
                         int32_t H, float tex_w, float tex_h, bool flip, bool gamma, float scale) {
    bool area = false;
    if (scale >= 2 && view.w >= 1 && view.h >= 1 && src_w >= 1 && src_h >= 1) {
        const float m = std::max(scale * src_w / float(view.w), scale * src_h / float(view.h));
        area = m > 1.25f;
    }
    const bool lines = s.scanlines && flip && view.h >= 1 && tex_h > 0 && src_h > 0;
    const PresentProgram* p = use_present(area ? 3 : 0, false, lines, gamma, false, s.accurate != 0);
    if (!p) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    viewport_top(view.x, view.y, view.w, view.h, H);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    const GLint filter = (linear || area) ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (area) {
        gl.Uniform2f(p->tex_size, scale * tex_w, scale * tex_h);
        gl.Uniform2f(p->sharp_scale, float(view.w) / (scale * src_w), float(view.h) / (scale * src_h));
    }
    if (lines) scanline_uniforms(*p, tex_h, float(view.h) / src_h);
    // Filtered, the quad's edges lie on the edge texels' centres, so nothing
    // beyond the source rectangle bleeds in. Unfiltered, they are the
    // rectangle's own edges: each window pixel takes the source pixel it
    // lies over, as the other presenters show it (an inset there would
    // stretch the picture by a pixel, doubling some lines and dropping
    // others).
    const float q = filter == GL_NEAREST ? 0.0f : scale < 2 ? 0.5f : 0.5f / scale;
    const float x0 = (u + q) / tex_w, x1 = (u + src_w - q) / tex_w;
    float y0 = (v + q) / tex_h, y1 = (v + src_h - q) / tex_h;
    if (!flip) std::swap(y0, y1);
    gl.Uniform4f(p->uv_rect, x0, y0, x1, y1);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
}

// The host's overlays over the picture: first what the in-game menu
// provider draws (its own OpenGL drawing into the window), then one
// window-sized layer with the full-screen host panels (save-state and replay
// menu, console menu, rewind browser), the messages, the volume bar and the
// badge, composed as the software presenter composes them and blended with
// its alpha.
void draw_overlays(int32_t W, int32_t H) {
    if (!s.prog.present || !s.context || W <= 0 || H <= 0) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_DEPTH_TEST);
    const PresentImages& im = g_present_images;
    const uint32_t* layer = nullptr;
    // The in-game menu provider draws itself, on whichever thread presents.
    psx_host_overlay_draw(W, H);
    if (im.in_effect) {
        // A recorded present: its layer was composed on the emulation thread.
        if (!im.osd || im.osd_w != W || im.osd_h != H) return;
        layer = im.osd;
    } else {
        if (!psx_host_osd_needs_present()) {
            psx_host_osd_present_done();
            return;
        }
        s.osd_layer.resize(size_t(W) * size_t(H));
        psx_host_osd_compose_layer(s.osd_layer.data(), W, H);
        psx_host_osd_present_done();
        layer = s.osd_layer.data();
    }
    if (!s.osd_tex) s.osd_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.osd_tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (W == s.osd_w && H == s.osd_h) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, layer);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, layer);
        s.osd_w = W, s.osd_h = H;
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.Viewport(0, 0, W, H);
    gl.Enable(GL_BLEND);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (const PresentProgram* p = use_present(0, false, false, false, true)) {
        // Rows top first: v runs from 0 at the top of the window.
        gl.Uniform4f(p->uv_rect, 0, 0, 1, 1);
        gl.BindVertexArray(s.vao_empty);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
    }
    gl.Disable(GL_BLEND);
}

// The requested screenshot: the window as drawn (overlays included), rows
// top first, through the atomic PNG writer.
void take_screenshot(int32_t W, int32_t H) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    if (W <= 0 || H <= 0) {
        present_shot_done(0);
        return;
    }
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3), flipped(rgb.size());
    const GLuint target = window_fbo();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, target);
    gl.ReadBuffer(target ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    const size_t row = size_t(W) * 3;
    for (int32_t y = 0; y < H; ++y)
        std::copy_n(&rgb[size_t(H - 1 - y) * row], row, &flipped[size_t(y) * row]);
    present_shot_done(psx::write_png_rgb(path, flipped.data(), uint32_t(W), uint32_t(H)) ? 1 : 0);
}

// While a debug server runs: the window as drawn, scaled down on the GPU
// to a 120-row thumbnail and read back, into the present image ring.
struct ThumbTarget {
    void* context = nullptr;
    GLuint fbo = 0, rb = 0;
    int32_t w = 0;
};
ThumbTarget g_thumb;
std::vector<uint8_t> g_thumb_pixels;

void push_present_thumb(int32_t W, int32_t H) {
    if (!psx_diag_server_running() || W <= 0 || H <= 0 || !present_image_ring_accepting()) return;
    const int32_t tw = present_image_ring_thumb_w(W, H);
    if (tw < 1) return;
    if (g_thumb.context != s.context) g_thumb = ThumbTarget{};  // names of another context
    if (!g_thumb.fbo) {
        gl.GenFramebuffers(1, &g_thumb.fbo);
        gl.GenRenderbuffers(1, &g_thumb.rb);
        g_thumb.context = s.context;
    }
    if (g_thumb.w != tw) {
        gl.BindRenderbuffer(GL_RENDERBUFFER, g_thumb.rb);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, tw, PRESENT_IMAGE_RING_HEIGHT);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, g_thumb.fbo);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_thumb.rb);
        g_thumb.w = tw;
    }
    const GLuint source = window_fbo();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.ReadBuffer(source ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_thumb.fbo);
    gl.BlitFramebuffer(0, 0, W, H, 0, 0, tw, PRESENT_IMAGE_RING_HEIGHT, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_thumb.fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_thumb_pixels.resize(size_t(tw) * PRESENT_IMAGE_RING_HEIGHT * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, tw, PRESENT_IMAGE_RING_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, g_thumb_pixels.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    present_image_ring_push(psx_diag_frame(), g_thumb_pixels.data(), uint32_t(tw), uint32_t(tw) * 4, 1);
}

// A present (kind 6) or a present skipped because nothing changed (kind 7)
// on the GPU timeline, while a debug server runs.
void note_present(uint32_t kind, uint32_t path, int32_t x, int32_t y) {
    if (psx_diag_server_running()) gpu_timeline_note(kind, path, uint32_t(x) + uint32_t(y) * 65536u);
}

void window_swap() {
    if (fg_capture_swap()) return;  // held back by frame generation, shown later
    if (present_thread_swap()) {  // the present thread swaps
        psx_video_telemetry_present(1);
        ++s.swaps;
        return;
    }
    const uint64_t t0 = psx_sdl_performance_counter();
    latency_ring_mark(LATENCY_SWAP_BEGIN);
    psx_sdl_gl_swap_window(s.window);
    latency_ring_mark(LATENCY_SWAP_END);
    const uint64_t t1 = psx_sdl_performance_counter();
    if (s.pair_swap) dyn_ledger_pair_swap(t1 - t0);
    else dyn_ledger_plain_swap(t1 - t0);
    psx_video_telemetry_present(1);
    swap_gap_note();
    ++s.swaps;
    // A driver whose vsync blocks for more than 250 ms, three times, runs
    // unsynchronised from then on.
    if (s.swap_interval != 0 && !s.vsync_off && (t1 - t0) * 4 > psx_sdl_performance_frequency()) {
        if (++s.slow_swaps >= 3 && psx_sdl_gl_set_swap_interval(0) == 0) {
            s.swap_interval = 0;
            s.vsync_off = true;
            std::fprintf(stderr, "fennrel: OpenGL swap blocked repeatedly; disabled driver vsync\n");
        }
    }
}

void swap_with_osd() {
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    draw_overlays(W, H);
    take_screenshot(W, H);
    push_present_thumb(W, H);
    const GLuint target = window_fbo();
    window_swap();
    if (target == g_ground.target) ground_note_swap(W, H);
    dyn_present_end();  // a step deferred by a render pass
}

// The telemetry of a present and its present-ring record (kind 0 VRAM,
// 1 wide surface, 2 CPU picture, 3 blank).
void pres_record(int32_t kind, int32_t src_x, int32_t src_y, int32_t src_w, int32_t src_h, const Fit& dst) {
    pres_note(kind, src_x, src_y, src_w, src_h, dst.x, dst.y, dst.w, dst.h);
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    psx_video_telemetry_compose(2, uint32_t(s.render_scale), uint32_t(src_w), uint32_t(src_h), uint32_t(W),
                                uint32_t(H), uint32_t(dst.w), uint32_t(dst.h));
}

Fit fit_window(int32_t W, int32_t H, bool fit43) {
    return fit43 ? fit_4_3(W, H) : fit_aspect(W, H, s.aspect_num, s.aspect_den);
}

// Where a VRAM display `width` x `lines` goes in a W x H window (`fit`: the
// kPicture bits): a 4:3 picture as the software presenter places it (a
// short display range letterboxed, a narrow one pillarboxed); a picture
// over the display aspect fills it.
Fit display_fit(int32_t W, int32_t H, int32_t width, int32_t lines, int32_t fit) {
    const bool fit43 = (fit & kPictureFit43) != 0;
    Fit f = fit_window(W, H, fit43);
    if (!fit43) return f;
    f = fit_short_picture(f, lines, (fit & kPictureInterlaced) != 0);
    const int32_t cols = display_picture_cols(width, display_picture_full_width(fit), f.w);
    f.x += (f.w - cols) / 2;
    f.w = cols;
    return f;
}

// Where the CPU picture goes in a W x H window; `right` receives the part of
// its texture's width that is shown.
Fit cpu_picture_fit(int32_t W, int32_t H, float* right) {
    const int32_t width = s.present_w, height = s.present_h, visible_width = s.held.visible_width;
    const int32_t lines = s.held.fit_lines > 0 ? s.held.fit_lines : height;
    const int32_t cols = s.held.fit_width > 0 ? s.held.fit_width : width;
    Fit f = display_fit(W, H, cols, lines, s.held.fit_4_3);
    *right = 1.0f;
    if (visible_width > 0 && visible_width < width) {
        f.w = std::max(1, int32_t(int64_t(visible_width) * f.w / width));
        *right = float(visible_width) / float(width);
    }
    return f;
}

// Draws the CPU picture held in the present texture (present_w x
// present_h) into the window, with the overlays, and swaps.
void present_cpu_picture() {
    const int32_t width = s.present_w, height = s.present_h;
    const int32_t linear = s.held.linear;
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    float right = 1.0f;
    const Fit f = cpu_picture_fit(W, H, &right);
    clear_window_around(f, W, H);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.present_tex);
    int32_t filter = 0, sharp = 0;
    if (linear) {
        filter = 1;
        if (s.fmv_filter >= 2) sharp = s.fmv_filter - 1;
        if (s.fmv_filter == 0) filter = 0;
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter ? GL_LINEAR : GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter ? GL_LINEAR : GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    viewport_top(f.x, f.y, f.w, f.h, H);
    const bool chroma = s.fmv_chroma && s.present24 && !s.fmv_shown;
    if (const PresentProgram* p = use_present(sharp, chroma, s.scanlines != 0, true, false)) {
        gl.Uniform2f(p->tex_size, float(width), float(height));
        gl.Uniform2f(p->sharp_scale, float(f.w) / float(width), float(f.h) / float(height));
        if (s.scanlines) scanline_uniforms(*p, float(height), float(f.h) / float(height));
        if (chroma) ++s.chroma_frames;
        // The viewport's edges are the picture's edges: each window pixel
        // samples where it lies over the picture, so at whole scales with
        // nearest filtering every source pixel lands where it is (edge
        // texels clamp, nothing bleeds in).
        gl.Uniform4f(p->uv_rect, 0.0f, 0.0f, right, 1.0f);
        gl.BindVertexArray(s.vao_empty);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
    }
    pres_record(2, 0, 0, width, height, f);
    note_present(6, s.forced_hold ? 4 : 3, 0, 0);
    swap_with_osd();
    ++s.presents;
    if (s.forced > 0) --s.forced;
    s.last_kind = 2;
    s.have_held = true;
}

// One in-between present of temporal blending: the blend of the two
// newest captures drawn where the picture goes, the post effects (the mask
// rebuilt at the first present of the interval), the overlays and the swap.
struct InterpShow {
    Fit f;
    int32_t W = 0, H = 0;
    int32_t src[4] = {};
    GLuint fbo = 0, rb = 0;
    int32_t tex_w = 0, tex_h = 0, rect[4] = {};
    // The post effects run over drawn frames; a CPU picture (a movie) gets
    // none, as in its plain present.
    bool postfx = true;
    // The GPU timeline's present path (1 wide surface, 2 VRAM display area,
    // 3 CPU picture) and the display area's position.
    uint32_t path = 2;
    int32_t display_x = 0, display_y = 0;
};

void interp_show(float weight, int32_t first, void* ctx) {
    const InterpShow& c = *static_cast<const InterpShow*>(ctx);
    clear_window_around(c.f, c.W, c.H);
    viewport_top(c.f.x, c.f.y, c.f.w, c.f.h, c.H);
    interp_draw_pair(weight);
    if (c.postfx && postfx_any()) {
        if (first)
            postfx_note_view(0, c.fbo, c.rb, c.tex_w, c.tex_h, c.rect[0], c.rect[1], c.rect[2], c.rect[3], 0.0f,
                             1.0f);
        postfx_present(first, 1, c.f.x, c.H - c.f.y - c.f.h, c.f.w, c.f.h);
    }
    pres_record(4, c.src[0], c.src[1], c.src[2], c.src[3], c.f);
    // Every blended present is a present on the GPU timeline as well.
    note_present(6, c.path, c.display_x, c.display_y);
    s.pair_swap = true;
    swap_with_osd();
    s.pair_swap = false;
    ++s.presents;
}

// A display reaching past VRAM's right or bottom edge put together from
// its pieces into one picture (colour, depth and stencil, rows as the
// surface holds them), so that the post effects and temporal blending,
// which take one rectangle of their source, see it as they see any other
// display.
struct UnwrapTarget {
    GLuint fbo = 0, tex = 0, ds = 0;
    int32_t w = 0, h = 0;  // pixels
    int32_t scale = 1;     // pixels per VRAM pixel of the last picture put together
};
UnwrapTarget g_unwrap;

// Puts the `count` pieces of a width x height display together in
// g_unwrap: at the internal scale, each piece from its high-resolution
// tile or from the surface (a piece of another scale than the picture's
// brings its colour only). False when the target cannot be had.
bool unwrap_display(const DisplayPiece* pieces, int32_t count, int32_t width, int32_t height) {
    if (count < 2 || width < 1 || height < 1) return false;
    UnwrapTarget& u = g_unwrap;
    for (int32_t i = 0; i < count; ++i) hiw_ensure(pieces[i].x, pieces[i].x + pieces[i].w);
    const HiresTile* tiles[4] = {};
    int32_t K = 1;
    for (int32_t i = 0; i < count; ++i) {
        tiles[i] = hiw_ensure(pieces[i].x, pieces[i].x + pieces[i].w);
        K = std::max(K, tiles[i] ? std::max(s.render_scale, 1) : std::max(s.surface_scale, 1));
    }
    const int32_t W = width * K, H = height * K;
    if (!u.fbo || u.w != W || u.h != H) {
        if (!u.fbo) {
            gl.GenFramebuffers(1, &u.fbo);
            gl.GenRenderbuffers(1, &u.ds);
        }
        if (u.tex) gl.DeleteTextures(1, &u.tex);
        u.tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        gl.BindRenderbuffer(GL_RENDERBUFFER, u.ds);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, u.fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, u.tex, 0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, u.ds);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
        u.w = u.h = 0;
        if (!complete) return false;
        u.w = W, u.h = H;
    }
    // Where each piece lies in the picture, in VRAM pixels.
    DisplayPiece at[4];
    display_pieces(pieces[0].x, pieces[0].y, width, height, Fit{0, 0, width, height}, at);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, u.fbo);
    for (int32_t i = 0; i < count; ++i) {
        const DisplayPiece& p = pieces[i];
        const HiresTile* t = tiles[i];
        const int32_t k = t ? std::max(s.render_scale, 1) : std::max(s.surface_scale, 1);
        const int32_t sx = (p.x - (t ? t->x0 : 0)) * k, sy = p.y * k;
        const int32_t dx = at[i].view.x * K, dy = at[i].view.y * K;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, t ? t->fbo : s.hr_fbo);
        gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        const GLbitfield what =
            GL_COLOR_BUFFER_BIT | (k == K ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GLbitfield(0));
        gl.BlitFramebuffer(sx, sy, sx + p.w * k, sy + p.h * k, dx, dy, dx + p.w * K, dy + p.h * K, what, GL_NEAREST);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    u.scale = K;
    return true;
}

// Presents the display area through temporal blending: true when the
// interval ran (its presents are made and its end waited for). `unwrapped`:
// a display past VRAM's edge, put together in g_unwrap.
bool present_vram_interpolated(int32_t x, int32_t y, int32_t width, int32_t height, int32_t linear,
                               int32_t fit_4_3, bool unwrapped, bool dirty) {
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    InterpShow c;
    c.W = W, c.H = H;
    c.f = display_fit(W, H, width, height, fit_4_3);
    c.src[0] = x, c.src[1] = y, c.src[2] = width, c.src[3] = height;
    c.path = 2, c.display_x = x, c.display_y = y;
    const HiresTile* tile = unwrapped ? nullptr : hiw_ensure(x, x + width);
    int32_t px = 0, py = 0, pw = 0, ph = 0;
    if (unwrapped) {
        const int32_t K = g_unwrap.scale;
        c.fbo = g_unwrap.fbo, c.rb = g_unwrap.ds, c.tex_w = g_unwrap.w, c.tex_h = g_unwrap.h;
        pw = width * K, ph = height * K;
    } else if (tile) {
        const int32_t R = std::max(s.render_scale, 1);
        c.fbo = tile->fbo, c.rb = tile->ds, c.tex_w = (tile->x1 - tile->x0) * R, c.tex_h = 512 * R;
        px = (x - tile->x0) * R, py = y * R, pw = width * R, ph = height * R;
    } else {
        const int32_t S = std::max(s.surface_scale, 1);
        c.fbo = s.hr_fbo, c.rb = s.hr_ds, c.tex_w = 1024 * S, c.tex_h = 512 * S;
        px = x * S, py = y * S, pw = width * S, ph = height * S;
    }
    c.rect[0] = px, c.rect[1] = py, c.rect[2] = px + pw, c.rect[3] = py + ph;
    const uint64_t position = uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32);
    if (interp_capture(c.fbo, px, py, pw, ph, linear, fit_4_3, 0, position, dirty ? 1 : 0) == 0) return false;
    if (interp_present_source_interval(interp_show, &c) == 0) return false;
    coh_note(8, x, y, x + width - 1, y + height - 1);
    return true;
}

// Presents the wide surface `slot` through temporal blending: its rows y ..
// y + height at `px` surface pixels per native pixel, shown at the display
// aspect. True when the interval ran.
bool present_wide_interpolated(const WideSlot& slot, int32_t x, int32_t y, int32_t height, int32_t linear,
                               int32_t px) {
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    InterpShow c;
    c.W = W, c.H = H;
    c.f = fit_window(W, H, false);
    const int32_t ww = s.wide.width;
    c.src[0] = 0, c.src[1] = y, c.src[2] = ww, c.src[3] = height;
    c.path = 1, c.display_x = x, c.display_y = y;
    c.fbo = slot.fbo, c.rb = slot.ds, c.tex_w = ww * px, c.tex_h = 512 * px;
    c.rect[0] = 0, c.rect[1] = y * px, c.rect[2] = ww * px, c.rect[3] = (y + height) * px;
    const uint64_t position = uint64_t(uint32_t(x)) | (uint64_t(uint32_t(y)) << 32);
    // What is drawn into the wide surface is drawn through the display area
    // of VRAM too (its middle columns): that area's drawing marks the frame.
    const int32_t dw = std::max(1, std::min(ww, kVramW - std::clamp(x, 0, kVramW - 1)));
    const bool dirty = present_rect_dirty(s.dirty, x, y, dw, height);
    if (interp_capture(c.fbo, 0, y * px, ww * px, height * px, linear, 0, 1, position, dirty ? 1 : 0) == 0)
        return false;
    if (interp_present_source_interval(interp_show, &c) == 0) return false;
    present_dirty_rect(s.dirty, x, y, x + dw - 1, y + height - 1, false);
    coh_note(8, 0, y, ww - 1, y + height - 1);
    return true;
}

// A cheap fingerprint of a CPU picture: a movie shows each of its frames
// for several vertical blanks, and the flip-aware source must see only the
// new ones.
uint64_t picture_fingerprint(const uint32_t* px, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ px[i]) * 0x100000001B3ull;
    return h;
}

// Presents the CPU picture held in the present texture through temporal
// blending. True when the interval ran.
bool present_cpu_interpolated(bool changed) {
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    InterpShow c;
    c.W = W, c.H = H;
    float right = 1.0f;
    c.f = cpu_picture_fit(W, H, &right);
    c.postfx = false;
    c.path = 3;
    const int32_t vw = s.held.visible_width > 0 && s.held.visible_width < s.present_w ? s.held.visible_width
                                                                                        : s.present_w;
    c.src[2] = vw, c.src[3] = s.present_h;
    if (interp_capture_texture(s.present_tex, vw, s.present_h, s.held.linear, s.held.fit_4_3, 2,
                               changed ? 1 : 0) == 0)
        return false;
    return interp_present_source_interval(interp_show, &c) != 0;
}

// HD movie frames: a 24-bit picture may have an HD frame standing in for
// it; any other picture ends the movie's tracking.
void fmv_forget_tracking() {
    if (!s.fmv_looked) return;
    s.fmv_looked = false;
    gpu_fmv_hd_reset_tracking();
}

// Shows the HD frame for the 24-bit picture when there is one: true when
// it was presented.
bool present_movie_frame(const uint32_t* pixels, int32_t width, int32_t height, int32_t fit_4_3,
                         int32_t visible_width) {
    if (!s.present24 || !s.fmv_query_set) {
        fmv_forget_tracking();
        s.fmv_shown = false;
        return false;
    }
    s.fmv_looked = true;
    s.fmv_query_set = false;
    FmvHdFrame hd{};
    if (gpu_fmv_hd_lookup(pixels, width, height, visible_width > 0 ? visible_width : width, &s.fmv_query, &hd) != 1 ||
        !hd.rgba || hd.width < 1 || hd.height < 1) {
        s.fmv_shown = false;
        return false;
    }
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.present_tex);
    // The texture is uploaded again only when the frame changed.
    if (!s.fmv_shown || hd.serial != s.fmv_serial || int32_t(hd.width) != s.present_w ||
        int32_t(hd.height) != s.present_h) {
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, int32_t(hd.width), int32_t(hd.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      hd.rgba);
        s.present_w = int32_t(hd.width), s.present_h = int32_t(hd.height);
    }
    s.fmv_shown = true;
    s.fmv_serial = hd.serial;
    s.held = HeldPicture{1, fit_4_3, 0, height, width};
    // HD frames are shown as they are, never blended with the game's own
    // pictures before or after them.
    interp_note_plain_present();
    interp_reset_temporal();
    present_cpu_picture();
    return true;
}

}  // namespace

void present_swap_now() { window_swap(); }

// A context made or ended: its names mean nothing in the next one (which
// may well come at the same address).
void present_ground_reset() {
    g_ground = WindowGround{};
    g_unwrap = UnwrapTarget{};
}

void present_drop_objects() {
    UnwrapTarget& u = g_unwrap;
    if (u.fbo) gl.DeleteFramebuffers(1, &u.fbo);
    if (u.ds) gl.DeleteRenderbuffers(1, &u.ds);
    if (u.tex) gl.DeleteTextures(1, &u.tex);
    u = UnwrapTarget{};
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_present_vram(int32_t x, int32_t y, int32_t width, int32_t height, int32_t linear, int32_t fit_4_3) {
    fmv_forget_tracking();
    if (!s.context || !s.ready) return;
    unshown_end();  // a shown picture: what the CPU drew goes to the surfaces
    if (rth_record_mode()) {
        const int32_t args[6] = {x, y, width, height, linear, fit_4_3};
        if (rth_record_present(RC_PRESENT_VRAM, 6, args)) return;
    }
    flush_batches(301);
    flush_cpu_upload();
    pgxp_note_reason(4);  // a new frame clears the depth at its first depth-tested triangle
    const bool same_rect = s.last_rect[0] == x && s.last_rect[1] == y && s.last_rect[2] == width &&
                           s.last_rect[3] == height;
    // A display reaching past VRAM's right or bottom edge shows columns
    // (rows) from 0 on there, as the GPU's reads wrap: its pieces inside
    // VRAM, each drawn into its part of the picture.
    const bool wraps = x + width > kVramW || y + height > kVramH;
    DisplayPiece pieces[4];
    const int32_t piece_count = display_pieces(x, y, width, height, Fit{}, pieces);
    const auto any_dirty = [&] {
        for (int32_t i = 0; i < piece_count; ++i)
            if (present_rect_dirty(s.dirty, pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h)) return true;
        return false;
    };
    const auto mark_presented = [&] {
        for (int32_t i = 0; i < piece_count; ++i)
            present_dirty_rect(s.dirty, pieces[i].x, pieces[i].y, pieces[i].x + pieces[i].w - 1,
                               pieces[i].y + pieces[i].h - 1, false);
    };
    // Temporal blending presents every vertical blank: its intervals pace
    // the run. It captures one rectangle: a wrapping display is put
    // together first (and presented plainly when that cannot be had).
    if (interp_enabled() && (!wraps || unwrap_display(pieces, piece_count, width, height)) &&
        present_vram_interpolated(x, y, width, height, linear, fit_4_3, wraps, any_dirty())) {
        mark_presented();
        if (s.forced > 0) --s.forced;
        s.last_kind = 0;
        s.last_rect[0] = x, s.last_rect[1] = y, s.last_rect[2] = width, s.last_rect[3] = height;
        s.last_linear = linear, s.last_fit_4_3 = fit_4_3;
        return;
    }
    interp_note_plain_present();
    if (s.forced < 1 && s.last_kind == 0 && same_rect && !any_dirty() &&
        !osd_needs_present() && (g_present_images.in_effect || !psx_host_ui_capture_active())) {
        ++s.clean_skips;
        note_present(7, 2, x, y);
        dyn_present_end();  // a step deferred by a render pass
        return;
    }
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    const Fit f = display_fit(W, H, width, height, fit_4_3);
    display_pieces(x, y, width, height, f, pieces);
    // With high-resolution windows the displayed columns come from their
    // tile at the internal scale; without one, from the surface. The tiles
    // are made before the window is drawn to (a piece's tile may be made
    // anew, covering the other's columns too, and is looked up again).
    // A wrapping display is put together first, then shown as one picture
    // with the post effects; drawn piece by piece (without them) only when
    // that cannot be had.
    const bool unwrapped = wraps && unwrap_display(pieces, piece_count, width, height);
    for (int32_t i = 0; i < piece_count; ++i) hiw_ensure(pieces[i].x, pieces[i].x + pieces[i].w);
    clear_window_around(f, W, H);
    const HiresTile* tile = nullptr;
    if (unwrapped)
        present_target_quad(g_unwrap.tex, 0.0f, 0.0f, float(width), float(height), linear != 0, f, H, float(width),
                            float(height), true, true, float(g_unwrap.scale));
    for (int32_t i = 0; i < piece_count && !unwrapped; ++i) {
        const DisplayPiece& p = pieces[i];
        tile = hiw_ensure(p.x, p.x + p.w);
        if (tile)
            present_target_quad(tile->tex, float(p.x - tile->x0), float(p.y), float(p.w), float(p.h), linear != 0,
                                p.view, H, float(tile->x1 - tile->x0), 512.0f, true, true, float(s.render_scale));
        else
            present_target_quad(s.hr_tex, float(p.x), float(p.y), float(p.w), float(p.h), linear != 0, p.view, H,
                                1024.0f, 512.0f, true, true, float(s.surface_scale));
    }
    // The post effects take one rectangle of their source: a wrapping
    // display not put together is shown without them.
    if (postfx_any() && (!wraps || unwrapped)) {
        if (unwrapped) {
            postfx_note_view(0, g_unwrap.fbo, g_unwrap.ds, g_unwrap.w, g_unwrap.h, 0, 0, g_unwrap.w, g_unwrap.h,
                             0.0f, 1.0f);
        } else if (tile) {
            const int32_t R = std::max(s.render_scale, 1);
            postfx_note_view(0, tile->fbo, tile->ds, (tile->x1 - tile->x0) * R, 512 * R, (x - tile->x0) * R, y * R,
                             (x - tile->x0 + width) * R, (y + height) * R, 0.0f, 1.0f);
        } else {
            const int32_t S = std::max(s.surface_scale, 1);
            postfx_note_view(0, s.hr_fbo, s.hr_ds, 1024 * S, 512 * S, x * S, y * S, (x + width) * S,
                             (y + height) * S, 0.0f, 1.0f);
        }
        postfx_present(1, 1, f.x, H - f.y - f.h, f.w, f.h);
    }
    pres_record(0, x, y, width, height, f);
    coh_note(8, x, y, x + width - 1, y + height - 1);
    note_present(6, s.forced_hold ? 4 : 2, s.forced_hold ? 0 : x, s.forced_hold ? 0 : y);
    swap_with_osd();
    ++s.presents;
    mark_presented();
    if (s.forced > 0) --s.forced;
    s.last_kind = 0;
    s.last_rect[0] = x, s.last_rect[1] = y, s.last_rect[2] = width, s.last_rect[3] = height;
    s.last_linear = linear, s.last_fit_4_3 = fit_4_3;
}

int32_t gl_renderer_present_wide_fbo(int32_t x, int32_t y, int32_t height, int32_t linear) {
    fmv_forget_tracking();
    if (!s.context || !s.ready) return 0;
    if (rth_record_mode()) {
        // Recorded like the VRAM present: the answer comes from the
        // recording side's copy of the wide targets.
        if (!rtb_wide_target_known(x)) return 0;
        if (rth_record_wide_present(x, y, height, linear)) return 1;
    }
    gl_rth_acquire("present_wide");
    if (s.wide.width < 1) return 0;
    const WideSlot* slot = nullptr;
    for (const WideSlot& w : s.wide.slot)
        if (w.fbo && w.key == x) {
            slot = &w;
            break;
        }
    if (!slot) return 0;
    flush_batches(303);
    flush_cpu_upload();
    wide_blit_center(int32_t(slot - s.wide.slot));
    const int32_t R = std::max(s.render_scale, 1);
    const float t = (R >= 1 && R < slot->scale) ? float(slot->scale) / float(R) : 1.0f;
    const int32_t px = std::max(1, int32_t(std::lround(t * float(R))));
    if (interp_enabled() && present_wide_interpolated(*slot, x, y, height, linear, px)) {
        if (s.forced > 0) --s.forced;
        s.last_kind = 1;
        s.last_rect[0] = x, s.last_rect[1] = y, s.last_rect[2] = s.wide.width, s.last_rect[3] = height;
        return 1;
    }
    interp_note_plain_present();
    // Wide frames are presented every time: the clean-present test follows
    // VRAM, which does not see what only the wide surface holds.
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    const Fit f = fit_window(W, H, false);
    clear_window_around(f, W, H);
    const int32_t ww = s.wide.width;
    present_target_quad(slot->tex, 0.0f, float(y), float(ww), float(height), linear != 0, f, H, t * float(ww),
                        t * 512.0f, true, true, float(R));
    if (postfx_any()) {
        postfx_note_view(0, slot->fbo, slot->ds, ww * px, 512 * px, 0, y * px, ww * px, (y + height) * px, 0.0f,
                         1.0f);
        postfx_present(1, 1, f.x, H - f.y - f.h, f.w, f.h);
    }
    pres_record(1, 0, y, ww, height, f);
    note_present(6, 1, x, y);
    coh_note(8, 0, y, ww - 1, y + height - 1);
    swap_with_osd();
    ++s.presents;
    if (s.forced > 0) --s.forced;
    s.last_kind = 1;
    s.last_rect[0] = x, s.last_rect[1] = y, s.last_rect[2] = ww, s.last_rect[3] = height;
    return 1;
}

void gl_renderer_present(const uint32_t* pixels, int32_t width, int32_t height, int32_t linear, int32_t fit_4_3,
                         int32_t visible_width) {
    gl_rth_acquire("present_cpu");
    if (!s.context || !s.ready || !pixels || width <= 0 || height <= 0) return;
    if (present_movie_frame(pixels, width, height, fit_4_3, visible_width)) return;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s.present_tex);
    if (width == s.present_w && height == s.present_h) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s.present_w = width, s.present_h = height;
    }
    s.held = HeldPicture{linear, fit_4_3, visible_width};
    if (interp_enabled()) {
        const uint64_t print = picture_fingerprint(pixels, size_t(width) * size_t(height));
        const bool changed = print != s.cpu_print;
        s.cpu_print = print;
        if (present_cpu_interpolated(changed)) {
            if (s.forced > 0) --s.forced;
            s.last_kind = 2;
            s.have_held = true;
            return;
        }
    }
    interp_note_plain_present();
    present_cpu_picture();
}

void gl_renderer_present_blank(void) {
    fmv_forget_tracking();
    gl_rth_acquire("present_blank");
    if (!s.context || !s.ready) return;
    int32_t W = 0, H = 0;
    window_size(&W, &H);
    clear_window();
    interp_note_plain_present();
    pres_record(3, 0, 0, 0, 0, Fit{0, 0, W, H});
    swap_with_osd();
    ++s.presents;
    if (s.forced > 0) --s.forced;
    s.last_kind = 3;
}

int32_t gl_renderer_present_hold_last(int32_t linear) {
    gl_rth_acquire("present_hold_last");
    if (!s.context || !s.ready) return 0;
    if (s.last_kind == 0) {
        // The display as the GPU scans it out now (a program may have
        // flipped to its other buffer after the last present), presented
        // the way the last picture was: what a screenshot of it shows. Its
        // smoothing is the one in force now, so a change made over the held
        // picture (the in-game menu's Smoothing row) shows at once.
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        if (info.disabled || info.width <= 0 || info.height <= 0 || info.depth24) return 0;
        s.forced = std::max(s.forced, 1);
        s.forced_hold = true;
        const int32_t fit = (s.last_fit_4_3 & kPictureFit43) ? display_picture_fit43(info) : 0;
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height,
                                 linear >= 0 ? linear : s.last_linear, fit);
        s.forced_hold = false;
        return 1;
    }
    // A CPU picture (a 24-bit movie frame) is still in its texture.
    if (s.last_kind == 2 && s.have_held && s.present_w > 0 && s.present_h > 0) {
        s.forced_hold = true;
        present_cpu_picture();
        s.forced_hold = false;
        return 1;
    }
    return 0;
}

void gl_renderer_invalidate_present(void) {
    gl_rth_acquire("invalidate_present");
    present_dirty_all(s.dirty);
    s.last_kind = -1;
    s.forced = 8;
    s.have_held = false;
}

int32_t gl_renderer_present_rect_dirty(int32_t x, int32_t y, int32_t width, int32_t height) {
    gl_rth_acquire("present_rect_dirty");
    if (!s.ready) return 0;
    return present_rect_dirty(s.dirty, x, y, width, height) ? 1 : 0;
}

void gl_renderer_present_probe_reset(void) {
    s.clean_skips = 0;
    s.dirty.marks = 0;
    s.presents = 0;
}

void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* presents, uint64_t* marks, int32_t* forced) {
    if (skips) *skips = s.clean_skips, s.clean_skips = 0;
    if (presents) *presents = s.presents, s.presents = 0;
    if (marks) *marks = s.dirty.marks, s.dirty.marks = 0;
    if (forced) *forced = s.forced;
}

// ---- Readbacks ---------------------------------------------------------------

int32_t gl_read_display_argb(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* dst, int32_t stride,
                             int64_t capacity, int32_t* out_w, int32_t* out_h) {
    gl_rth_acquire("read_display");
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !dst || !s.ready || !s.context || x + w > kVramW || y + h > kVramH)
        return 0;
    const int32_t R = s.render_scale, W = w * R, H = h * R;
    if (capacity < int64_t(W) * H || stride % 4 != 0 || stride < 4 * W) return 0;
    flush_batches(302);
    unshown_end();
    flush_cpu_upload();
    const HiresTile* tile = hiw_ensure(x, x + w);
    if (!tile && s.surface_scale != R) {
        // Windows carry the internal scale but none covers these columns:
        // the surface's pixels, each repeated R x R.
        const int32_t S = std::max(s.surface_scale, 1), lw = w * S, lh = h * S;
        std::vector<uint32_t> low(size_t(lw) * size_t(lh));
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.ReadPixels(S * x, S * y, lw, lh, GL_BGRA, GL_UNSIGNED_BYTE, low.data());
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (int32_t row = 0; row < H; ++row) {
            uint32_t* p = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride));
            for (int32_t i = 0; i < W; ++i)
                p[i] = low[size_t(row * S / R) * size_t(lw) + size_t(i * S / R)];
        }
    } else {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, tile ? tile->fbo : s.hr_fbo);
        gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.ReadPixels(R * (x - (tile ? tile->x0 : 0)), R * y, W, H, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    for (int32_t row = 0; row < H; ++row) {
        uint32_t* p = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride));
        for (int32_t i = 0; i < W; ++i) p[i] |= 0xFF000000u;
    }
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}

int32_t gl_renderer_read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* dst, int64_t capacity,
                                       int32_t* out_w, int32_t* out_h) {
    return gl_read_display_argb(x, y, w, h, dst, w * s.render_scale * 4, capacity, out_w, out_h);
}

int32_t gl_renderer_capture_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w,
                                          int32_t h) {
    if (!dst || w < 1 || h < 1 || int64_t(stride) < int64_t(w) * s.render_scale * 4) return 0;
    depth24_upload_policy();
    if (stride > 0 && stride % 4 == 0 && s.ready && !s.auth24) {
        const int32_t n = gl_read_display_argb(x, y, w, h, dst, stride, INT64_MAX, nullptr, nullptr);
        if (n > 0) return n;
    }
    ensure_cpu();
    return sw_render_display_hires(dst, stride, x, y, w, h);
}

int32_t gl_renderer_scale_info(GlScaleReport* r) {
    if (!r) return 0;
    *r = GlScaleReport{};
    r->requested_scale = s.req_scale;
    r->render_scale = s.ready ? s.render_scale : 0;
    r->max_scale = scale_report_max(s.max_dim, s.budget);
    r->gpu_max_dim = s.max_dim;
    r->clamp_reasons = s.clamp_reasons;
    r->alloc_retries = s.retries;
    r->budget_mib = int32_t(s.budget >> 20);
    if (s.ready) {
        r->surface_w = 1024 * s.surface_scale;
        r->surface_h = 512 * s.surface_scale;
        r->surface_scale = s.surface_scale;
        r->dynres_ceiling = gl_renderer_dynamic_resolution_ceiling();
        r->hires_window = s.hires ? 1 : 0;
        if (s.hires)
            hiw_report(&r->tile_x0, &r->tile_w, &r->tile_px_w, &r->tile_px_h, &r->tiles_allocated, &r->tile_count,
                       &r->tile_mib);
    }
    if (s.context && s.window) psx_sdl_window_pixel_size(s.window, &r->window_w, &r->window_h);
    return s.ready ? 1 : 0;
}

int32_t gl_renderer_fit_wide_aspect(int32_t display_width, int32_t* num, int32_t* den) {
    if (!s.ready || s.max_dim <= 0 || !num || !den) return 0;
    const int32_t sc = std::max(s.render_scale, 1), D = s.max_dim;
    const int32_t E = (D < 512 * sc || D / sc < 2) ? 1 : D / sc;
    int64_t G = display_width;
    if (*num > 0 && *den > 0 && 4 * int64_t(*den) < 3 * int64_t(*num))
        G = display_width +
            2 * ((4 * int64_t(*den) + int64_t(display_width) * (3 * int64_t(*num) - 4 * int64_t(*den))) / (8 * int64_t(*den)));
    if (G <= E) return 0;
    if (display_width < E - 1) {
        int64_t a = int64_t(E - 1) * 4, b = int64_t(display_width) * 3;
        int64_t x = a, y = b;
        while (y) {
            const int64_t t = x % y;
            x = y;
            y = t;
        }
        *num = int32_t(a / x);
        *den = int32_t(b / x);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

// ---- Display options -----------------------------------------------------------

void gl_renderer_set_fmv_chroma_smoothing(int32_t on) {
    gl_rth_acquire("set_fmv_chroma");
    s.fmv_chroma = on ? 1 : 0;
}
int32_t gl_renderer_fmv_chroma_smoothing(void) { return s.fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames(void) { return s.chroma_frames; }

void gl_renderer_set_fmv_filter(int32_t filter) {
    gl_rth_acquire("set_fmv_filter");
    if (filter >= 0 && filter <= 3) s.fmv_filter = filter;
    present_programs_warm();
}
int32_t gl_renderer_fmv_filter(void) { return s.fmv_filter; }

void gl_renderer_set_display_aspect(int32_t num, int32_t den) {
    gl_rth_acquire("set_display_aspect");
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s.aspect_num = num;
    s.aspect_den = den;
}

void gl_renderer_display_aspect(int32_t* num, int32_t* den) {
    if (num) *num = s.aspect_num;
    if (den) *den = s.aspect_den;
}

void gl_renderer_set_scanlines(int32_t on, float strength) {
    gl_rth_acquire("set_scanlines");
    s.scanlines = on ? 1 : 0;
    s.scanline_strength = clamp_scanline_strength(strength);
    present_programs_warm();
}

int32_t gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s.scanline_strength;
    return s.scanlines;
}

void gl_renderer_set_post_gamma(float gamma) {
    gl_rth_acquire("set_post_gamma");
    const float g = normalize_gamma(gamma);
    if (g == s.gamma) return;
    s.gamma = g;
    present_programs_warm();
    present_dirty_all(s.dirty);
    s.last_kind = -1;
    s.forced = 2;
    s.have_held = false;
}

float gl_renderer_get_post_gamma(void) { return s.gamma; }

}  // extern "C"
