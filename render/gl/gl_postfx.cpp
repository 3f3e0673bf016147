// Post effects of the OpenGL renderer: four fixed stages run over the
// picture in the window after it is drawn and before the overlays and the
// swap (bloom, the player's chain file, FXAA, FXAA high quality). Each stage
// is a parsed post-effect chain; every pass is one fragment program drawn as
// a full-window triangle. The mask input (pixels of 3D and additive
// primitives) comes from stencil value 2 of the surface the picture was
// presented from, resampled to the picture's rectangle in the window; the
// depth input is the same surface's depth turned back into screen-space Z.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/gte.h"
#include "platform/sdl/sdl_video.h"
#include "present/postfx/pfx_chain.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

// Indexes into PassGl::loc. The first four follow the order of kFixed in build_pass; 4 to 7 are
// the four sampler slots, 8 to 15 the eight chain uniforms, then time and projection. Inserting an
// entry shifts the implicit ones, so kLocSampler0 + 3 must stay below kLocUniform0.
enum { kLocRcp, kLocSize, kLocOrg, kLocUvRect, kLocSampler0, kLocUniform0 = 8, kLocTime = 16, kLocProj = 17, kLocs = 18 };

// GL objects of one pass, made on demand by run_stage. A zero name or a size that differs from the
// wanted one means "allocate again", so names and sizes have to be reset together. The last pass
// of a chain draws straight into the window and leaves out_tex at 0.
struct PassGl {
    GLuint prog = 0;
    GLint loc[kLocs] = {};
    GLuint out_tex = 0, out_fbo = 0;
    GLuint down_tex = 0, down_fbo = 0;
    int32_t down_w = 0, down_h = 0, out_w = 0, out_h = 0;
    // The pass's output from the last real present, kept apart because a pass can't sample the
    // texture it is drawing into.
    GLuint hist_tex = 0, hist_fbo = 0;
    int32_t hist_w = 0, hist_h = 0;
    // Set by pfx_stage_load when an input of the pass reads PFX_SRC_HISTORY; without it no history
    // texture is allocated or copied.
    bool hist_used = false;
};

// One parsed chain with the GL side of its passes, index for index. `failed` is sticky: a stage
// that did not parse or compile is skipped on each present until reset_stage clears the flag, so a
// broken chain doesn't recompile and print a message every frame.
struct PfxStage {
    PfxChain chain{};
    bool loaded = false, failed = false;
    // Performance counter at the stage's first run, the origin of u_time; 0 means not started yet.
    uint64_t start = 0;
    PassGl pass[PFX_MAX_PASSES];
};

// One source surface of the present being prepared. postfx_note_view fills it in, the next
// postfx_present consumes it and clears `noted`; the textures and framebuffers stay for reuse as
// long as the source keeps its size.
struct View {
    bool noted = false;
    GLuint fbo = 0, rb = 0;
    int32_t src_w = 0, src_h = 0;  // the source texture's size in pixels
    int32_t rect[4] = {};          // x0, y0 (top), x1, y1 in source pixels
    float frac[2] = {0, 1};        // horizontal span in the window (view 1)
    GLuint mask_tex = 0, mask_fbo = 0, mask_rb = 0;
    int32_t mask_w = 0, mask_h = 0;
    GLuint depth_tex = 0, depth_fbo = 0;
    int32_t depth_w = 0, depth_h = 0;
};

// A uniform value set from outside by name. It has no stage or pass, so it applies to each pass
// whose chain declares a uniform of that name.
struct Override {
    char name[PFX_NAME_SIZE];
    float v[4];
};

struct PostFx {
    PfxStage stage[4];
    // Empty means that stage 1 is off; stage_wanted and pfx_mask_wanted_update both test the first
    // character.
    char chain_path[1024] = "";
    char status[192] = "";
    // Guards only `overrides` and `override_count`; the rest of the struct is reached without it.
    std::atomic_flag lock;
    Override overrides[16] = {};
    int32_t override_count = 0;
    GLuint src_tex = 0;
    int32_t src_w = 0, src_h = 0;
    GLuint mask_tex = 0, mask_fbo = 0;
    int32_t mask_w = 0, mask_h = 0;
    // `valid` says the surface holds a resampled picture of its present size; `failed` says its
    // programs did not build and stops further tries.
    bool mask_valid = false, mask_failed = false;
    GLuint fill_prog = 0, resample_prog = 0;
    GLint fill_v = -1, rs_tex = -1, rs_src = -1, rs_dst = -1;
    GLuint depth_tex = 0, depth_fbo = 0, depth_prog = 0;
    int32_t depth_w = 0, depth_h = 0;
    bool depth_valid = false, depth_failed = false;
    GLint dp_tex = -1, dp_src = -1, dp_dst = -1;
    View view[2];
    GLuint hold_tex = 0, hold_fbo = 0;
    int32_t hold_w = 0, hold_h = 0;
    bool mask_wanted = false, depth_wanted = false;
    bool projection_on = false;
    uint64_t programs_built = 0, bloom_runs = 0, aa_runs = 0, reused = 0;
};
// Initialised at compile time: a constructor at start would write all of its
// pages, which a run that never draws post effects (every headless one) need
// not touch.
constinit PostFx P;

// Indexed by stage. Stage 1 has no built-in name because its chain comes from P.chain_path.
const char* const kStageNames[4] = {"bloom", "", "fxaa", "fxaa_hq"};

// Busy-waits, so hold it only for short copies: no GL call, allocation or print in between. The
// acquire here pairs with the release in spin_unlock, which makes a whole name and value visible
// to the next holder.
void spin_lock() {
    while (P.lock.test_and_set(std::memory_order_acquire)) {
    }
}
void spin_unlock() { P.lock.clear(std::memory_order_release); }

// Stages 2 and 3 need different values of post_aa_mode(), so at most one of them runs in a
// present.
bool stage_wanted(int i) {
    switch (i) {
        case 0: return s.bloom > 0.0f;
        case 1: return P.chain_path[0] != '\0';
        case 2: return post_aa_mode() == 1;
        default: return post_aa_mode() == 2;
    }
}

// Deletes the GL names only when `context` is true; otherwise it just forgets them, since GL can't
// be called without a context. The struct is emptied either way, including the uniform locations
// and hist_used, which pfx_stage_load sets again.
void delete_pass_objects(PassGl& g, bool context) {
    if (context) {
        if (g.prog) gl.DeleteProgram(g.prog);
        GLuint tex[3] = {g.out_tex, g.down_tex, g.hist_tex};
        GLuint fbo[3] = {g.out_fbo, g.down_fbo, g.hist_fbo};
        for (GLuint t : tex)
            if (t) gl.DeleteTextures(1, &t);
        for (GLuint f : fbo)
            if (f) gl.DeleteFramebuffers(1, &f);
    }
    // Written only when it holds something: a reset of a stage never loaded
    // (every start resets them) leaves its pages untouched.
    static constexpr PassGl kEmpty{};
    if (std::memcmp(&g, &kEmpty, sizeof g) != 0) g = PassGl{};
}

// Returns a stage to "not loaded", which also lifts a sticky failure. The passes' GL objects go
// along with the chain, because programs built from the old chain's text must not be paired with
// the passes of a new one.
void reset_stage(int i) {
    PfxStage& st = P.stage[i];
    for (PassGl& g : st.pass) delete_pass_objects(g, s.context != nullptr && s.ready);
    pfx_chain_free(&st.chain);
    st.loaded = st.failed = false;
    st.start = 0;
}

const char* const kFillFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v, 0.0, 0.0, 1.0); }
)";

// Reads the top-down internal mask texel by texel into the bottom-up window
// surface.
const char* const kMaskResampleFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_src;
uniform vec4 u_dst;
out vec4 o;
void main() {
    vec2 f = gl_FragCoord.xy;
    int x = int(u_src.x) + int(floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y));
    int y = int(u_src.y) + int(floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z));
    ivec2 sz = textureSize(u_tex, 0);
    x = clamp(x, 0, sz.x - 1);
    y = clamp(y, 0, sz.y - 1);
    o = vec4(texelFetch(u_tex, ivec2(x, y), 0).r, 0.0, 0.0, 1.0);
}
)";

// Draws three vertices with an empty vertex array: the positions have to come from the vertex
// program, and the core profile still demands a bound array object. Viewport, program and target
// are the caller's to set.
void draw_triangle() {
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

// The internal mask of a view: 1 where the source's stencil holds value 2.
bool surf_mask(View& v) {
    // The mask framebuffer borrows the source's own depth-stencil renderbuffer, so the stencil can
    // be tested in place without a copy. That is why the mask texture has the source's size and
    // why a different renderbuffer name forces a new attachment even at the same size.
    if (v.mask_rb != v.rb || v.mask_w != v.src_w || v.mask_h != v.src_h || !v.mask_tex) {
        pfx_tex_alloc(&v.mask_tex, v.src_w, v.src_h, -1, true);
        if (!v.mask_fbo) gl.GenFramebuffers(1, &v.mask_fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, v.mask_fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, v.mask_tex, 0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, v.rb);
        if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            // Forgetting the renderbuffer makes the next call go through the setup again, as v.rb
            // is nonzero for a noted view.
            v.mask_rb = 0;
            return false;
        }
        v.mask_rb = v.rb, v.mask_w = v.src_w, v.mask_h = v.src_h;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, v.mask_fbo);
    // The viewport clips the triangle to the noted rectangle, so texels outside it keep old
    // contents; resampling maps into this rectangle only.
    gl.Viewport(v.rect[0], v.rect[1], v.rect[2] - v.rect[0], v.rect[3] - v.rect[1]);
    gl.UseProgram(P.fill_prog);
    gl.Uniform1f(P.fill_v, 0.0f);
    // The first draw writes 0 everywhere in the rectangle, so it has to run without the stencil
    // test; the second then writes 1 only where the test passes.
    gl.Disable(GL_STENCIL_TEST);
    draw_triangle();
    gl.Enable(GL_STENCIL_TEST);
    // The stencil belongs to the source surface and is still needed there, so writes are masked
    // off for the second draw.
    gl.StencilMask(0);
    // Reference and mask are both 2, so only that bit is compared: stencil values 2 and 3 pass, 0
    // and 1 do not.
    gl.StencilFunc(GL_EQUAL, 2, 2);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.Uniform1f(P.fill_v, 1.0f);
    draw_triangle();
    gl.Disable(GL_STENCIL_TEST);
    // The write mask also governs glClear of the stencil, so leaving it at 0 would stop later
    // clears from having any effect.
    gl.StencilMask(0xFF);
    return true;
}

// Reads the view's depth texel by texel, as the mask resampling does, and
// turns it back into the screen-space Z the renderer drew with
// (2d - 1 = 1 - 512 / (z + 256)); nothing drawn and 2D draws (depth in the
// middle of the range) give 0.
const char* const kDepthResampleFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform vec4 u_src;
uniform vec4 u_dst;
out vec4 o;
void main() {
    vec2 f = gl_FragCoord.xy;
    int x = int(u_src.x) + int(floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y));
    int y = int(u_src.y) + int(floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z));
    ivec2 sz = textureSize(u_tex, 0);
    x = clamp(x, 0, sz.x - 1);
    y = clamp(y, 0, sz.y - 1);
    float d = texelFetch(u_tex, ivec2(x, y), 0).r;
    float z = (d >= 0.999999 || abs(d - 0.5) < 0.000001) ? 0.0 : 256.0 / max(1.0 - d, 0.000001) - 256.0;
    o = vec4(z, 0.0, 0.0, 1.0);
}
)";

// The view's depth: a depth-stencil texture of the source's size holding a
// copy of the source framebuffer's depth.
bool surf_depth(View& v) {
    // The depth is needed as a texture because a renderbuffer can't be sampled, hence a copy
    // instead of the shared attachment surf_mask uses. Storage is made again only when the
    // source's size changes.
    if (v.depth_w != v.src_w || v.depth_h != v.src_h || !v.depth_tex) {
        if (!v.depth_tex) gl.GenTextures(1, &v.depth_tex);
        gl.BindTexture(GL_TEXTURE_2D, v.depth_tex);
        // A depth blit needs the same depth format on both sides, so this format has to agree with
        // that of the source's renderbuffer.
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, v.src_w, v.src_h, 0, GL_DEPTH_STENCIL,
                      GL_UNSIGNED_INT_24_8, nullptr);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (!v.depth_fbo) gl.GenFramebuffers(1, &v.depth_fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, v.depth_fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, v.depth_tex, 0);
        // There is no colour attachment; with a draw or read buffer still selected the framebuffer
        // could count as incomplete. Both settings are stored in the framebuffer object, so once
        // is enough.
        gl.DrawBuffer(GL_NONE);
        gl.ReadBuffer(GL_NONE);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            // Zero never equals a noted source size, so the next call tries the setup again.
            v.depth_w = v.depth_h = 0;
            return false;
        }
        v.depth_w = v.src_w, v.depth_h = v.src_h;
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, v.fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, v.depth_fbo);
    // Equal rectangles and GL_NEAREST: GL refuses a linear filter for depth.
    gl.BlitFramebuffer(0, 0, v.src_w, v.src_h, 0, 0, v.src_w, v.src_h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// Sizes a window surface (`format` as pfx_tex_alloc takes it) to W x H; a
// new size leaves it not valid until views are drawn into it again.
void size_window_surface(GLuint* tex, GLuint* fbo, int32_t* w, int32_t* h, bool* valid, int32_t W, int32_t H,
                         int32_t format) {
    // Returning early keeps the contents and `valid` as they are, which lets a present without
    // refresh show the surface drawn earlier. After a new allocation the contents are undefined,
    // hence the reset of `valid` below.
    if (*w == W && *h == H && *tex) return;
    pfx_tex_alloc(tex, W, H, format, true);
    if (!*fbo) gl.GenFramebuffers(1, fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    *w = W, *h = H;
    *valid = false;
}

// Resamples every noted view's internal texture (`view_tex`) into the
// window surface `fbo` with `prog`: view 0 over the whole width, view 1 over
// its span of columns.
void resample_views(GLuint fbo, GLuint prog, GLint loc_tex, GLint loc_src, GLint loc_dst, GLuint View::*view_tex,
                    int32_t W, int32_t H) {
    // Both views go into one surface one after the other, so where their columns overlap view 1
    // replaces view 0.
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.UseProgram(prog);
    gl.Uniform1i(loc_tex, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < 2; ++i) {
        const View& v = P.view[i];
        if (!v.noted) continue;
        int32_t c0 = 0, c1 = W;
        // Rounds both edges the same way, so spans that share a fraction meet without gap or
        // overlap. With W = 1281 and a span of 0.5 to 1, 640.5 rounds to 641 and the view covers
        // columns 641 to 1280.
        if (i == 1) c0 = int32_t(std::lround(v.frac[0] * float(W))), c1 = int32_t(std::lround(v.frac[1] * float(W)));
        if (c1 <= c0) continue;
        gl.Viewport(c0, 0, c1 - c0, H);
        gl.BindTexture(GL_TEXTURE_2D, v.*view_tex);
        gl.Uniform4f(loc_src, float(v.rect[0]), float(v.rect[1]), float(v.rect[2]), float(v.rect[3]));
        // First column, width in columns and height, as the resampling programs expect them. With
        // 480 rows showing source rows 0 to 240, the bottom fragment (y = 0.5) gives floor(479.5 *
        // 240 / 480) = 239, the last source row: this is where the picture is flipped.
        gl.Uniform4f(loc_dst, float(c0), float(c1 - c0), float(H), 0.0f);
        draw_triangle();
    }
}

// The window depth surface (R32F, screen-space Z) for a present of W x H
// pixels, built like the mask surface.
void prepare_depth(bool refresh, int32_t W, int32_t H) {
    // Built at the first present that needs it. A failed build is remembered, so the message
    // appears once and not on each frame.
    if (!P.depth_prog && !P.depth_failed) {
        P.depth_prog = build_program_ex(shaders::kFullscreenVs, kDepthResampleFs, 0);
        if (!P.depth_prog) {
            P.depth_failed = true;
            std::printf("fennrel: post-effect depth program did not compile; effects that need depth are off\n");
        } else {
            P.dp_tex = gl.GetUniformLocation(P.depth_prog, "u_tex");
            P.dp_src = gl.GetUniformLocation(P.depth_prog, "u_src");
            P.dp_dst = gl.GetUniformLocation(P.depth_prog, "u_dst");
        }
    }
    if (P.depth_failed) {
        P.depth_valid = false;
        return;
    }
    size_window_surface(&P.depth_tex, &P.depth_fbo, &P.depth_w, &P.depth_h, &P.depth_valid, W, H, -2);
    // Without a refresh or without view 0, `valid` keeps its value: an earlier surface of the same
    // size is used again, while one just resized stays invalid and the effect is skipped for this
    // present.
    if (!refresh || !P.view[0].noted) return;
    for (int i = 0; i < 2; ++i)
        if (P.view[i].noted && !surf_depth(P.view[i])) return;
    // Stores linear Z instead of the buffer's value: a depth of 0.75 becomes 256 / 0.25 - 256 =
    // 768.
    resample_views(P.depth_fbo, P.depth_prog, P.dp_tex, P.dp_src, P.dp_dst, &View::depth_tex, W, H);
    P.depth_valid = true;
}

// The window mask surface for a present of W x H pixels.
void prepare_mask(bool refresh, int32_t W, int32_t H) {
    // Testing fill_prog alone is enough, because if either program is missing mask_failed is set
    // and the pair isn't tried again.
    if (!P.fill_prog && !P.mask_failed) {
        P.fill_prog = build_program_ex(shaders::kFullscreenVs, kFillFs, 0);
        P.resample_prog = build_program_ex(shaders::kFullscreenVs, kMaskResampleFs, 0);
        if (!P.fill_prog || !P.resample_prog) {
            P.mask_failed = true;
            std::printf("fennrel: post-effect mask programs did not compile; effects that need the mask are off\n");
        } else {
            P.fill_v = gl.GetUniformLocation(P.fill_prog, "u_v");
            P.rs_tex = gl.GetUniformLocation(P.resample_prog, "u_tex");
            P.rs_src = gl.GetUniformLocation(P.resample_prog, "u_src");
            P.rs_dst = gl.GetUniformLocation(P.resample_prog, "u_dst");
        }
    }
    if (P.mask_failed) {
        P.mask_valid = false;
        return;
    }
    size_window_surface(&P.mask_tex, &P.mask_fbo, &P.mask_w, &P.mask_h, &P.mask_valid, W, H, -1);
    // The same rule as in prepare_depth: no refresh leaves the earlier mask and its `valid` in
    // force. All noted views must yield a mask before the window surface is touched.
    if (!refresh || !P.view[0].noted) return;
    for (int i = 0; i < 2; ++i)
        if (P.view[i].noted && !surf_mask(P.view[i])) return;
    resample_views(P.mask_fbo, P.resample_prog, P.rs_tex, P.rs_src, P.rs_dst, &View::mask_tex, W, H);
    P.mask_valid = true;
}

// The fragment text of a pass: the prologue, its samplers and the
// declarations of its uniforms that the body does not hold itself, then
// the body.
std::string build_pass_text(const PfxPass& p) {
    // Indexed by component count; entry 0 repeats "float" only to fill the slot, since the count
    // is clamped to 1 to 4.
    static const char* const kTypes[5] = {"float", "float", "vec2", "vec3", "vec4"};
    std::string t =
        "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
        "uniform float u_time; uniform vec4 u_proj;\n";
    for (int k = 0; k < p.input_count; ++k) t += std::string("uniform sampler2D ") + p.inputs[k].sampler + ";\n";
    const std::string body = p.shader ? p.shader : "";
    for (int k = 0; k < p.uniform_count; ++k) {
        const std::string decl = std::string(kTypes[std::clamp(p.uniforms[k].count, 1, 4)]) + " " + p.uniforms[k].name + ";";
        // Declaring a uniform twice with the body's own line would be redundant, so the body is
        // searched for the exact text, such as "vec2 u_dir;" with one space and the semicolon.
        if (body.find(decl) == std::string::npos) t += "uniform " + decl + "\n";
    }
    return t + body;
}

// Builds the program of one pass and looks up its locations. GL returns -1 for a name the linked
// program doesn't use, and unused slots are set to -1 too, so run_stage can test for a negative
// value before each upload. The counter goes up for failed builds as well.
bool build_pass(PfxPass& p, PassGl& g) {
    const std::string text = build_pass_text(p);
    g.prog = build_program_ex(shaders::kFullscreenVs, text.c_str(), 0);
    ++P.programs_built;
    if (!g.prog) return false;
    static const char* const kFixed[4] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
    for (int k = 0; k < 4; ++k) g.loc[k] = gl.GetUniformLocation(g.prog, kFixed[k]);
    for (int k = 0; k < 4; ++k)
        g.loc[kLocSampler0 + k] = k < p.input_count ? gl.GetUniformLocation(g.prog, p.inputs[k].sampler) : -1;
    for (int k = 0; k < 8; ++k)
        g.loc[kLocUniform0 + k] = k < p.uniform_count ? gl.GetUniformLocation(g.prog, p.uniforms[k].name) : -1;
    g.loc[kLocTime] = gl.GetUniformLocation(g.prog, "u_time");
    g.loc[kLocProj] = gl.GetUniformLocation(g.prog, "u_proj");
    return true;
}

// The count has to match the type declared in the shader, since GL rejects glUniform calls of
// another size.
void set_uniform(GLint loc, int32_t count, const float* v) {
    switch (count) {
        case 1: gl.Uniform1f(loc, v[0]); break;
        case 2: gl.Uniform2f(loc, v[0], v[1]); break;
        case 3: gl.Uniform3f(loc, v[0], v[1], v[2]); break;
        default: gl.Uniform4f(loc, v[0], v[1], v[2], v[3]); break;
    }
}

// Leaves the framebuffer bound, which the history clear in run_stage relies on.
void ensure_fbo(GLuint* fbo, GLuint tex) {
    if (!*fbo) gl.GenFramebuffers(1, fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

// Runs one stage; false when a pass program could not be built.
bool run_stage(int si, bool real, int32_t X, int32_t Y, int32_t W, int32_t H, bool* source_taken) {
    PfxStage& st = P.stage[si];
    PfxChain& c = st.chain;
    const int L = c.pass_count - 1;
    // The overrides are copied once under the lock, so all passes of the stage see one consistent
    // set and no GL call is made while the lock is held.
    Override ov[16];
    spin_lock();
    const int32_t nov = P.override_count;
    std::memcpy(ov, P.overrides, sizeof(Override) * size_t(nov));
    spin_unlock();
    const GLuint win = window_fbo();
    for (int i = 0; i <= L; ++i) {
        PfxPass& p = c.passes[i];
        PassGl& g = st.pass[i];
        // Programs are compiled at their first use. A failure switches off the whole stage,
        // because later passes may read this one's output.
        if (!g.prog && !build_pass(p, g)) {
            std::printf("fennrel: post effect '%s' pass '%s' did not compile; effect off\n", c.name, p.name);
            if (si == 1) std::snprintf(P.status, sizeof P.status, "pass '%s' did not compile", p.name);
            st.failed = true;
            return false;
        }
        const bool last = i == L;
        // The last pass has the window rectangle's size whatever its scale says. Others are cut
        // down to whole pixels, at least one: a scale of 0.25 on 641 pixels gives 160.
        const int32_t ow = last ? W : std::max(1, int32_t(p.scale * float(W)));
        const int32_t oh = last ? H : std::max(1, int32_t(p.scale * float(H)));
        // On a present that isn't real, a pass marked `generated` keeps its earlier output if the
        // size still fits; its inputs, uniforms and draw are all skipped. The last pass is
        // excluded because it has to draw into the window again.
        if (!real && !last && p.generated == 1 && g.out_fbo && g.out_w == ow && g.out_h == oh) {
            ++P.reused;
            continue;
        }
        if (!last && (g.out_w != ow || g.out_h != oh || !g.out_tex)) {
            pfx_tex_alloc(&g.out_tex, ow, oh, p.format == 1 ? 1 : 0, p.filter == 1);
            ensure_fbo(&g.out_fbo, g.out_tex);
            g.out_w = ow, g.out_h = oh;
        }
        // Copies of the window are taken before the pass draws. The full-size copy is shared by
        // all passes of the stage through *source_taken; the scaled-down one belongs to the pass,
        // as its size follows the pass's scale.
        for (int k = 0; k < p.input_count; ++k) {
            const int32_t src = p.inputs[k].source;
            if (src == PFX_SRC_SOURCE && !*source_taken) {
                // Texture binds act on the active unit, so unit 0 is selected before the copy's
                // storage is made and filled.
                gl.ActiveTexture(GL_TEXTURE0);
                if (P.src_w != W || P.src_h != H || !P.src_tex) {
                    pfx_tex_alloc(&P.src_tex, W, H, 0, false);
                    P.src_w = W, P.src_h = H;
                }
                gl.BindTexture(GL_TEXTURE_2D, P.src_tex);
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, win);
                gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, X, Y, W, H);
                *source_taken = true;
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                if (g.down_w != ow || g.down_h != oh || !g.down_tex) {
                    pfx_tex_alloc(&g.down_tex, ow, oh, 0, false);
                    ensure_fbo(&g.down_fbo, g.down_tex);
                    g.down_w = ow, g.down_h = oh;
                }
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, win);
                gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                // The blit scales the window rectangle down on the GPU with linear filtering, so
                // the pass needn't sample the full-size picture.
                gl.BlitFramebuffer(X, Y, X + W, Y + H, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        // A new history starts as transparent black, because fresh texture storage has undefined
        // contents and the pass reads it before anything has been copied in. The clear colour then
        // goes back to opaque black.
        if (g.hist_used && (g.hist_w != ow || g.hist_h != oh || !g.hist_tex)) {
            pfx_tex_alloc(&g.hist_tex, ow, oh, p.format == 1 ? 1 : 0, p.filter == 1);
            ensure_fbo(&g.hist_fbo, g.hist_tex);
            gl.ClearColor(0, 0, 0, 0);
            gl.Clear(GL_COLOR_BUFFER_BIT);
            gl.ClearColor(0, 0, 0, 1);
            g.hist_w = ow, g.hist_h = oh;
        }
        if (last) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, win);
            gl.Viewport(X, Y, W, H);
        } else {
            gl.BindFramebuffer(GL_FRAMEBUFFER, g.out_fbo);
            gl.Viewport(0, 0, ow, oh);
        }
        gl.UseProgram(g.prog);
        for (int k = 0; k < p.input_count; ++k) {
            const int32_t src = p.inputs[k].source;
            // An index counts only if it names an earlier pass, whose output is already drawn; for
            // anything that matches no source the unit gets texture 0.
            GLuint tex = 0;
            if (src == PFX_SRC_SOURCE) tex = P.src_tex;
            else if (src == PFX_SRC_SOURCE_DOWN) tex = g.down_tex;
            else if (src == PFX_SRC_MASK) tex = P.mask_tex;
            else if (src == PFX_SRC_DEPTH) tex = P.depth_tex;
            else if (src == PFX_SRC_HISTORY) tex = g.hist_tex;
            else if (src >= 0 && src < i) tex = st.pass[src].out_tex;
            gl.ActiveTexture(GLenum(GL_TEXTURE0 + k));
            gl.BindTexture(GL_TEXTURE_2D, tex);
            if (g.loc[kLocSampler0 + k] >= 0) gl.Uniform1i(g.loc[kLocSampler0 + k], k);
        }
        gl.ActiveTexture(GL_TEXTURE0);
        if (g.loc[kLocRcp] >= 0) gl.Uniform2f(g.loc[kLocRcp], 1.0f / float(ow), 1.0f / float(oh));
        if (g.loc[kLocSize] >= 0) gl.Uniform2f(g.loc[kLocSize], float(ow), float(oh));
        // gl_FragCoord counts from the window's corner, so the last pass gets the rectangle's
        // origin and the offscreen ones get 0.
        if (g.loc[kLocOrg] >= 0) gl.Uniform2i(g.loc[kLocOrg], last ? X : 0, last ? Y : 0);
        if (g.loc[kLocProj] >= 0) {
            // The initial values give a centred view: 240 / 256 = 0.9375, (160 - 160) / (240 *
            // aspect) + 0.5 = 0.5 and 1 - 120 / 240 = 0.5.
            GTEPostfxProjection pr{256, 160 << 16, 120 << 16};
            gte_postfx_projection_read(&pr);
            const float aspect = float(W) / float(H);
            const float px = int32_t(pr.h) > 0 ? 240.0f / float(pr.h) : 0.9375f;
            // ofx and ofy are 16.16 fixed point. The distance from column 160 is scaled by the
            // picture's real width in 240-line units: at 4:3 that is 320, so an ofx of 176 gives
            // 16 / 320 + 0.5 = 0.55.
            const float py = (float(pr.ofx) / 65536.0f - 160.0f) / (240.0f * aspect) + 0.5f;
            const float pz = pr.ofy > 0 ? 1.0f - (float(pr.ofy) / 65536.0f) / 240.0f : 0.5f;
            gl.Uniform4f(g.loc[kLocProj], px, py, pz, aspect);
        }
        if (g.loc[kLocTime] >= 0)
            gl.Uniform1f(g.loc[kLocTime],
                         float(double(psx_sdl_performance_counter() - st.start) /
                               double(std::max<uint64_t>(psx_sdl_performance_frequency(), 1))));
        for (int k = 0; k < p.uniform_count; ++k) {
            const GLint loc = g.loc[kLocUniform0 + k];
            if (loc < 0) continue;
            const PfxUniform& u = p.uniforms[k];
            // The chain's own value is the default and a matching override replaces it, including
            // values postfx_present sets itself, such as u_strength.
            const float* v = u.values;
            for (int j = 0; j < nov; ++j)
                if (std::strcmp(ov[j].name, u.name) == 0) v = ov[j].v;
            set_uniform(loc, u.count, v);
        }
        if (p.blend == 1) {
            gl.Enable(GL_BLEND);
            gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending, source + target * (1 - source): 0.5 over 0.5 gives 0.75, and the
            // sum can't pass 1 while both stay within 0 to 1. The target's alpha is kept.
            gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (g.loc[kLocUvRect] >= 0) gl.Uniform4f(g.loc[kLocUvRect], 0, 1, 1, 0);
        draw_triangle();
        if (p.blend == 1) gl.Disable(GL_BLEND);
        // Only real presents advance the history, so extra presents in between don't feed the
        // effect its own output twice. The copy comes after the draw, so the pass has read the
        // previous contents.
        if (real && g.hist_used) {
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, last ? win : g.out_fbo);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
            const int32_t sx = last ? X : 0, sy = last ? Y : 0;
            gl.BlitFramebuffer(sx, sy, sx + ow, sy + oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    // Counts down so that unit 0 is the active one at the end. Unbinding also keeps a texture from
    // staying bound while a later stage draws into it.
    for (int k = 3; k >= 0; --k) {
        gl.ActiveTexture(GLenum(GL_TEXTURE0 + k));
        gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    if (si == 0) ++P.bloom_runs;
    if (si >= 2) {
        ++P.aa_runs;
        post_aa_count();
    }
    return true;
}

}  // namespace

bool postfx_any() { return s.bloom > 0.0f || P.chain_path[0] != '\0' || post_aa_mode() != 0; }

// Records a view for the next postfx_present and draws nothing. The view is dropped at once when
// neither mask nor depth is wanted, so pfx_mask_wanted_update has to run before it. Both
// framebuffer and renderbuffer are required: depth is copied from the first, stencil tested
// through the second.
void postfx_note_view(int32_t view, GLuint fbo, GLuint rb, int32_t tex_w, int32_t tex_h, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, float f0, float f1) {
    if (view < 0 || view > 1) return;
    View& v = P.view[view];
    v.noted = false;
    if (!fbo || !rb || tex_w <= 0 || tex_h <= 0 || (!P.mask_wanted && !P.depth_wanted)) return;
    // Clamping comes before the emptiness test, so a rectangle wholly outside the texture
    // collapses to zero width or height and is refused.
    x0 = std::clamp(x0, 0, tex_w), x1 = std::clamp(x1, 0, tex_w);
    y0 = std::clamp(y0, 0, tex_h), y1 = std::clamp(y1, 0, tex_h);
    if (x1 <= x0 || y1 <= y0) return;
    v.fbo = fbo, v.rb = rb, v.src_w = tex_w, v.src_h = tex_h;
    v.rect[0] = x0, v.rect[1] = y0, v.rect[2] = x1, v.rect[3] = y1;
    v.frac[0] = f0, v.frac[1] = f1;
    v.noted = true;
}

// Forgets GL names without deleting them, so call it only when the objects are gone or about to go
// with their context. Zeroed names and sizes make the next present create everything again, and
// the cleared failure flags give the mask and depth programs another try.
void postfx_drop_objects() {
    for (int i = 0; i < 4; ++i)
        for (PassGl& g : P.stage[i].pass) g = PassGl{};
    P.src_tex = P.mask_tex = P.mask_fbo = P.fill_prog = P.resample_prog = P.hold_tex = P.hold_fbo = 0;
    P.src_w = P.src_h = P.mask_w = P.mask_h = P.hold_w = P.hold_h = 0;
    P.mask_valid = P.mask_failed = false;
    P.depth_tex = P.depth_fbo = P.depth_prog = 0;
    P.depth_w = P.depth_h = 0;
    P.depth_valid = P.depth_failed = false;
    for (View& v : P.view) v = View{};
}

}  // namespace glr

using namespace glr;

extern "C" {

// Makes or resizes a texture under the same name and leaves it bound on the active unit. Contents
// are undefined afterwards. The filters must be set because the default minifying filter expects
// mipmaps, and without them the texture would be incomplete.
void pfx_tex_alloc(GLuint* texture, int32_t width, int32_t height, int32_t format, bool nearest) {
    if (!*texture) gl.GenTextures(1, texture);
    gl.BindTexture(GL_TEXTURE_2D, *texture);
    if (format == 1) gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else if (format == -2) gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    else if (format == -1) gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
}

// Returns 1 when the stage is parsed, from now or before, and 0 when it isn't usable. Only the
// text is parsed here; programs are compiled later by run_stage, so a stage that loads can still
// fail there.
int32_t pfx_stage_load(int32_t i) {
    if (i < 0 || i > 3) return 0;
    PfxStage& st = P.stage[i];
    if (st.failed) return 0;
    if (st.loaded) return 1;
    char err[256] = "";
    const int ok = i == 1 ? pfx_chain_load_file(P.chain_path, &st.chain, err, sizeof err)
                          : pfx_chain_builtin(kStageNames[i], &st.chain, err, sizeof err);
    if (!ok) {
        std::printf("fennrel: post effect '%s' not loaded: %s\n", i == 1 ? P.chain_path : "built-in", err);
        if (i == 1) std::snprintf(P.status, sizeof P.status, "not loaded: %s", err);
        st.failed = true;
        std::fflush(stdout);
        return 0;
    }
    st.loaded = true;
    for (int k = 0; k < st.chain.pass_count; ++k) {
        const PfxPass& p = st.chain.passes[k];
        for (int j = 0; j < p.input_count; ++j)
            if (p.inputs[j].source == PFX_SRC_HISTORY) st.pass[k].hist_used = true;
    }
    if (i == 1) {
        std::printf("fennrel: post shader '%s' (%d passes%s)\n", P.chain_path, int(st.chain.pass_count),
                    st.chain.mask_wanted ? ", mask" : "");
        std::snprintf(P.status, sizeof P.status, "parsed: %d passes", int(st.chain.pass_count));
    }
    std::fflush(stdout);
    // A stage loaded at its first present (a chain set before the context
    // came up) publishes that it reads the mask or depth: the views are
    // noted only while some stage wants one, and without them the stage
    // never ran.
    if (st.chain.mask_wanted || st.chain.depth_wanted) pfx_mask_wanted_update();
    return 1;
}

// Works out anew what the active stages need from the renderer. It has to follow each change of
// chain path, bloom strength or anti-aliasing mode, otherwise views are not noted and the
// primitives not marked.
void pfx_mask_wanted_update(void) {
    const int32_t aa = post_aa_mode();
    const bool path = P.chain_path[0] != '\0';
    const bool proj = aa == 1 || aa == 2 || path || s.bloom > 0.0f;
    if (proj != P.projection_on) {
        gte_postfx_projection_enable(proj ? 1 : 0);
        P.projection_on = proj;
    }
    // A chain that isn't loaded yet wants nothing, so the answer can change after pfx_stage_load,
    // which therefore calls back here.
    auto chain_wants = [](int i, bool mask) {
        const PfxStage& st = P.stage[i];
        return st.loaded && !st.failed && (mask ? st.chain.mask_wanted : st.chain.depth_wanted) != 0;
    };
    // Bloom asks for the mask by its strength alone, before its chain is loaded; the other stages
    // ask through their parsed chains.
    const bool mask = s.bloom > 0.0f || (path && chain_wants(1, true)) || (aa == 1 && chain_wants(2, true)) ||
                      (aa == 2 && chain_wants(3, true));
    P.depth_wanted = (s.bloom > 0.0f && chain_wants(0, false)) || (path && chain_wants(1, false)) ||
                     (aa == 1 && chain_wants(2, false)) || (aa == 2 && chain_wants(3, false));
    P.mask_wanted = mask;
    if (mask != s.bloom_marking) {
        // Triangles already batched belong to the old marking setting, so they are drawn before
        // the flag changes.
        if (s.ready) flush_batches(801);
        s.bloom_marking = mask;
        pgxp_refresh_wanted();
    }
}

// Runs the wanted stages in order over the picture already in the window. `refresh` allows mask
// and depth to be rebuilt from the noted views; `real` separates a new picture from a repeated
// one, on which the anti-aliasing stages are skipped. The noted views are used up here.
void postfx_present(int32_t refresh, int32_t real, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!s.context || !s.ready) {
        P.view[0].noted = false;
        return;
    }
    int32_t WW = 0, WH = 0;
    psx_sdl_window_pixel_size(s.window, &WW, &WH);
    const int32_t X = std::max(x, 0), Y = std::max(y, 0);
    // Cuts the rectangle to the window. With x = -10, w = 650 and a window 600 wide, X is 0 and W
    // is min(640, 600) - 0 = 600.
    const int32_t W = std::min(x + w, WW) - X, H = std::min(y + h, WH) - Y;
    if (W < 8 || H < 8) {
        P.view[0].noted = P.view[1].noted = false;
        return;
    }
    // The passes cover their whole target, so state left by the picture's drawing must not reject
    // or blend fragments; the scissor would also limit the blits and the history clear.
    gl.Disable(GL_BLEND);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_STENCIL_TEST);
    bool mask_ready = false, mask_tried = false, depth_ready = false, depth_tried = false;
    for (int i = 0; i < 4; ++i) {
        if (!stage_wanted(i)) continue;
        if (!real && i >= 2) continue;
        if (!pfx_stage_load(i)) continue;
        PfxStage& st = P.stage[i];
        if (st.chain.mask_wanted) {
            // Mask and depth are prepared at most once per present and shared by the stages. If
            // that didn't work, only the stages that need them are skipped.
            if (!mask_tried) {
                prepare_mask(refresh != 0, W, H);
                mask_tried = true;
                mask_ready = P.mask_valid;
            }
            if (!mask_ready) continue;
        }
        if (st.chain.depth_wanted) {
            if (!depth_tried) {
                prepare_depth(refresh != 0, W, H);
                depth_tried = true;
                depth_ready = P.depth_valid;
            }
            if (!depth_ready) continue;
        }
        if (i == 0) {
            // Set on each present, so a changed strength or threshold takes effect without loading
            // the chain again.
            const float strength = s.bloom, thr = s.bloom_param;
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &strength);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &thr);
        }
        // At least 1, because 0 stands for "not started".
        if (!st.start) st.start = std::max<uint64_t>(psx_sdl_performance_counter(), 1);
        // Starts false for each stage, so every stage copies the window afresh and sees what the
        // stages before it drew.
        bool source_taken = false;
        run_stage(i, real != 0, X, Y, W, H, &source_taken);
    }
    P.view[0].noted = P.view[1].noted = false;
    gl.BindFramebuffer(GL_FRAMEBUFFER, window_fbo());
    gl.ActiveTexture(GL_TEXTURE0);
}

// Sizes are raised to at least 1. The hold framebuffer is left bound only when storage was made,
// so a caller that draws into it has to bind it itself.
void hold_ensure_tex(int32_t width, int32_t height) {
    width = std::max(1, width), height = std::max(1, height);
    if (P.hold_tex && P.hold_w == width && P.hold_h == height) return;
    pfx_tex_alloc(&P.hold_tex, width, height, 0, true);
    ensure_fbo(&P.hold_fbo, P.hold_tex);
    P.hold_w = width, P.hold_h = height;
}

// Changes the chain file of stage 1; null or an empty path turns it off. The order matters: the
// old stage is reset first, which lifts its failure, then the path is stored, as pfx_stage_load
// reads it. Setting the same path again therefore reloads the file.
void gl_renderer_set_post_shader(const char* path) {
    gl_rth_acquire("post_shader");
    reset_stage(1);
    P.status[0] = '\0';
    std::snprintf(P.chain_path, sizeof P.chain_path, "%s", path ? path : "");
    if (P.chain_path[0] && s.context) pfx_stage_load(1);
    pfx_mask_wanted_update();
}

int32_t gl_renderer_post_shader_loaded(void) {
    gl_rth_acquire("post_shader");
    return P.stage[1].loaded && !P.stage[1].failed ? 1 : 0;
}

// Writes path, status and overrides as JSON members without the surrounding braces. Returns the
// length without the terminator, or 0 with an empty string when the text doesn't fit; it is not
// cut short, since half a JSON text would be useless.
int32_t gl_renderer_post_shader_debug(char* buffer, int32_t size) {
    gl_rth_acquire("post_shader_debug");
    if (!buffer || size < 8) return 0;
    buffer[0] = '\0';
    Override ov[16];
    spin_lock();
    const int32_t n = P.override_count;
    std::memcpy(ov, P.overrides, sizeof(Override) * size_t(n));
    spin_unlock();
    auto quote = [](const char* t) {
        std::string q = "\"";
        for (const char* c = t; *c; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            if (u == '"' || u == '\\') q += '\\', q += char(u);
            else if (u < 0x20) {
                char e[8];
                std::snprintf(e, sizeof e, "\\u%04x", u);
                q += e;
            } else q += char(u);
        }
        return q + "\"";
    };
    std::string t = "\"path\":" + quote(P.chain_path) + ",\"status\":" + quote(P.status) + ",\"uniforms\":{";
    for (int i = 0; i < n; ++i) {
        char v[160];
        // Nine significant digits are enough to read back the same float. The values are finite,
        // as psx_host_set_post_uniform refuses others, which JSON couldn't express.
        std::snprintf(v, sizeof v, ":[%.9g,%.9g,%.9g,%.9g]", double(ov[i].v[0]), double(ov[i].v[1]),
                      double(ov[i].v[2]), double(ov[i].v[3]));
        if (i) t += ',';
        t += quote(ov[i].name);
        t += v;
    }
    t += "}";
    if (t.size() + 1 > size_t(size)) return 0;
    std::memcpy(buffer, t.c_str(), t.size() + 1);
    return int32_t(t.size());
}

// Sets or replaces an override; all four components are stored and a pass uses as many as its
// uniform has. It takes effect at the next run_stage, which copies the table. Names too long for
// the field are refused, since a shortened one would match the wrong uniform.
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
    if (!name || !*name || std::strlen(name) >= PFX_NAME_SIZE) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return;
    spin_lock();
    int32_t i = 0;
    while (i < P.override_count && std::strcmp(P.overrides[i].name, name) != 0) ++i;
    // With 16 names stored a new one is silently dropped, while known names can still be changed.
    // Nothing takes an entry out again.
    if (i == P.override_count && P.override_count < 16) {
        std::snprintf(P.overrides[i].name, PFX_NAME_SIZE, "%s", name);
        ++P.override_count;
    }
    if (i < P.override_count) {
        P.overrides[i].v[0] = x, P.overrides[i].v[1] = y, P.overrides[i].v[2] = z, P.overrides[i].v[3] = w;
    }
    spin_unlock();
}

void gl_renderer_postfx_stats(GlPostfxStats* out) {
    if (!out) return;
    *out = GlPostfxStats{};
    out->programs_built = P.programs_built;
    out->bloom_runs = P.bloom_runs;
    out->aa_runs = P.aa_runs;
    out->reused = P.reused;
    out->mask_wanted = P.mask_wanted ? 1 : 0;
}

}  // extern "C"
