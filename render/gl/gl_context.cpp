// Bring-up and teardown of the OpenGL renderer: the context, the entry
// points, the programs, the internal scale and the VRAM surfaces; the swap
// interval; the picture options written into the drawing programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pgxp.h"
#include "render/gl_render_thread.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_renderer.h"

namespace glr {

// The renderer's single state object, shared by its source files. Bring-up fills it, and
// free_objects with destroy_context returns its GL handles to zero so that a later bring-up can
// start over.
State s;

namespace {

// Returns the shader, or 0 after logging the driver's message and deleting the failed object, so
// the caller has nothing to release.
GLuint compile(GLenum kind, const char* source) {
    GLuint sh = gl.CreateShader(kind);
    gl.ShaderSource(sh, 1, &source, nullptr);
    gl.CompileShader(sh);
    GLint ok = 0;
    gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // One byte more than the length passed to GL and zero-filled, so the text stays terminated
        // even if the driver writes nothing.
        char log[1025] = {};
        gl.GetShaderInfoLog(sh, 1024, nullptr, log);
        std::printf("fennrel: GL shader compile failed: %s\n", log);
        gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

// Gives -1 for a uniform the linker dropped or the shader lacks. GL ignores writes to location -1,
// so callers set uniforms without testing.
GLint loc(GLuint program, const char* name) { return gl.GetUniformLocation(program, name); }

// DeleteProgram is an optional entry point; without it the program lives until the context goes.
// The handle is zeroed either way, so a second call does nothing.
void delete_program(GLuint& p) {
    if (p && gl.DeleteProgram) gl.DeleteProgram(p);
    p = 0;
}

void delete_tex(GLuint& t) {
    if (t) gl.DeleteTextures(1, &t);
    t = 0;
}

void delete_fbo(GLuint& f) {
    if (f) gl.DeleteFramebuffers(1, &f);
    f = 0;
}

void delete_rb(GLuint& r) {
    if (r) gl.DeleteRenderbuffers(1, &r);
    r = 0;
}

void delete_va(GLuint& vao, GLuint& vbo) {
    if (vao) gl.DeleteVertexArrays(1, &vao);
    if (vbo) gl.DeleteBuffers(1, &vbo);
    vao = vbo = 0;
}

// One vertex array with its stream buffer: `sizes` floats per attribute.
void make_vertex_array(GLuint* vao, GLuint* vbo, const int* sizes, int count) {
    // Attributes are interleaved and attribute i takes location i. With sizes {2, 4} the stride is
    // 6 floats, or 24 bytes, and attribute 1 starts at byte 8. The shaders' input locations and
    // the floats written per vertex must agree with these sizes.
    gl.GenVertexArrays(1, vao);
    gl.BindVertexArray(*vao);
    if (vbo) {
        gl.GenBuffers(1, vbo);
        gl.BindBuffer(GL_ARRAY_BUFFER, *vbo);
        int stride = 0;
        for (int i = 0; i < count; ++i) stride += sizes[i];
        int at = 0;
        for (int i = 0; i < count; ++i) {
            gl.VertexAttribPointer(GLuint(i), sizes[i], GL_FLOAT, GL_FALSE, stride * 4,
                                   reinterpret_cast<const void*>(uintptr_t(at * 4)));
            gl.EnableVertexAttribArray(GLuint(i));
            at += sizes[i];
        }
    }
    gl.BindVertexArray(0);
    // The vertex array has already recorded the buffer for each attribute, so unbinding it here
    // does not detach it.
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Serves both shutdown and a bring-up that stopped halfway. The delete helpers skip zero handles,
// which matters after a failed api_load: no pointers were loaded then, and a GL call would go
// through null. It must run before destroy_context, while the context and the table still exist.
void free_objects() {
    present_drop_objects();
    dyn_drop_objects();
    postfx_drop_objects();
    interp_drop_objects();
    hd_cache_drop_all();
    banks_drop_all();
    wide_free_all();
    hiw_free_all();
    for (GLuint* p : {&s.prog.blend, &s.prog.flat, &s.prog.textured, &s.prog.textured_plain, &s.prog.copy,
                      &s.prog.pack, &s.prog.stencil_mark, &s.prog.stencil_alpha, &s.prog.feedback})
        delete_program(*p);
    // Starts at 1 because plain_variant refuses bits 0; that case is s.prog.textured_plain,
    // deleted above.
    for (int i = 1; i < 8; ++i) {
        delete_program(s.plain_variant[i]);
        // Clearing the mark gives the variant a new chance under the next context.
        s.plain_variant_failed[i] = false;
    }
    for (PresentProgram& p : s.present_progs) {
        delete_program(p.prog);
        // Also resets the uniform locations and the failed mark, which belong to the context now
        // going away.
        p = PresentProgram{};
    }
    s.prog.present = 0;  // the plain variant, deleted with the others
    for (GLuint* t : {&s.present_tex, &s.osd_tex, &s.tex1x, &s.packed, &s.hr_tex, &s.scratch_tex, &s.hd_placeholder})
        delete_tex(*t);
    for (GLuint* f : {&s.packed_fbo, &s.hr_fbo, &s.scratch_fbo}) delete_fbo(*f);
    delete_rb(s.hr_ds);
    delete_va(s.vao_flat, s.vbo_flat);
    delete_va(s.vao_tex, s.vbo_tex);
    delete_va(s.vao_copy, s.vbo_copy);
    // delete_va takes references and zeroes them, so the missing buffer needs a variable of its
    // own.
    GLuint none = 0;
    delete_va(s.vao_empty, none);
    s.scratch_w = s.scratch_h = 0;
    s.present_w = s.present_h = s.osd_w = s.osd_h = 0;
}

// The internal-resolution surfaces at S, retried one scale lower down to 1x.
bool alloc_surfaces() {
    for (int32_t S = s.surface_scale; S >= 1; --S) {
        // An out-of-memory error left by the larger attempt would otherwise be charged to this
        // one.
        while (gl.GetError() != GL_NO_ERROR) {
        }
        s.hr_tex = make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
        gl.GenRenderbuffers(1, &s.hr_ds);
        gl.BindRenderbuffer(GL_RENDERBUFFER, s.hr_ds);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        // The first check covers the texture and renderbuffer storage, since GL reports failed
        // allocation through the error flag and not the handle. The second covers the framebuffer
        // set-up. A texture that exists is no proof that it has memory.
        bool ok = gl.GetError() == GL_NO_ERROR && make_fbo(&s.hr_fbo, s.hr_tex, s.hr_ds) &&
                  gl.GetError() == GL_NO_ERROR;
        if (ok) {
            s.surface_scale = S;
            if (!s.hires) s.render_scale = S;  // windows keep the internal scale over 1x surfaces
            return true;
        }
        // All three go before the next try, so that the smaller surfaces do not compete with the
        // failed ones for memory. If 4x fails at 4096x2048, the next round asks for 3072x1536.
        delete_fbo(s.hr_fbo);
        delete_rb(s.hr_ds);
        delete_tex(s.hr_tex);
        if (S == 1) return false;
        std::printf("fennrel: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S,
                    int(S), int(S - 1));
        ++s.retries;
    }
    return false;
}

bool build_programs() {
    using namespace shaders;
    // Key 0 is the present variant with every option off. Its program is owned by
    // s.present_progs[0]; s.prog.present is only a second copy of the name and must not be deleted
    // on its own.
    const PresentProgram* plain = present_program(0);
    s.prog.present = plain ? plain->prog : 0;
    s.prog.blend = build_program_ex(kFullscreenVs, kBlendFs, 0);
    if (!s.prog.present || !s.prog.blend) return false;
    s.prog.flat = build_program_ex(kFlatVs, kFlatFs, 0);
    s.prog.textured = build_program_ex(kTexturedVs, (std::string(kTexturedFsHead) + kTexturedFsBody).c_str(), 1);
    // The plain program is a saving, not a need: without it (or without the
    // uniform reads that keep it in step) every batch takes the general one.
    s.prog.textured_plain = 0;
    if (s.prog.textured && gl.GetUniformfv && gl.GetUniformiv)
        s.prog.textured_plain =
            build_program_ex(kTexturedVs, (std::string(kTexturedPlainFsHead) + kTexturedFsBody).c_str(), 1);
    s.prog.copy = build_program_ex(kCopyVs, kCopyFs, 0);
    s.prog.pack = build_program_ex(kFullscreenVs, kPackFs, 0);
    s.prog.stencil_mark = build_program_ex(kFullscreenVs, kStencilMarkFs, 0);
    // The plain textured program is left out of this test on purpose of the fallback above; a
    // missing one of these ends the bring-up.
    return s.prog.flat && s.prog.textured && s.prog.copy && s.prog.pack && s.prog.stencil_mark;
}

// The values are matched to the struct by position, so this order has to follow the field order of
// State::TexUniforms. The lambda in lookup_uniforms lists the same names and must be changed along
// with it.
State::TexUniforms tex_uniforms_of(GLuint p) {
    return State::TexUniforms{loc(p, "u_shift"),      loc(p, "u_xoff"),     loc(p, "u_xhalf"),    loc(p, "u_vram"),
                              loc(p, "u_palette"),    loc(p, "u_semipass"), loc(p, "u_semimode"), loc(p, "u_maskset"),
                              loc(p, "u_dither"),     loc(p, "u_accurate"), loc(p, "u_skip_field"), loc(p, "u_aniso"),
                              loc(p, "u_xscale"),     loc(p, "u_xcenter"),  loc(p, "u_bcls"),     loc(p, "u_zbias")};
}

void lookup_uniforms() {
    const GLuint f = s.prog.flat;
    s.uf = {loc(f, "u_shift"),    loc(f, "u_xoff"),       loc(f, "u_xhalf"), loc(f, "u_dither"),
            loc(f, "u_accurate"), loc(f, "u_skip_field"), loc(f, "u_xscale"), loc(f, "u_xcenter"),
            loc(f, "u_bcls"),     loc(f, "u_badd"),       loc(f, "u_zbias")};
    const GLuint t = s.prog.textured;
    auto tex_uniforms = [](GLuint p) {
        return State::TexUniforms{loc(p, "u_shift"),    loc(p, "u_xoff"),       loc(p, "u_xhalf"),  loc(p, "u_vram"),
                                  loc(p, "u_palette"),  loc(p, "u_semipass"),   loc(p, "u_semimode"),
                                  loc(p, "u_maskset"),  loc(p, "u_dither"),     loc(p, "u_accurate"),
                                  loc(p, "u_skip_field"), loc(p, "u_aniso"),    loc(p, "u_xscale"),
                                  loc(p, "u_xcenter"),  loc(p, "u_bcls"),       loc(p, "u_zbias")};
    };
    s.ut = tex_uniforms(t);
    s.ut_plain = s.prog.textured_plain ? tex_uniforms(s.prog.textured_plain) : State::TexUniforms{};
    const GLuint c = s.prog.copy;
    s.uc = {loc(c, "u_src"), loc(c, "u_stp_pass"), loc(c, "u_maskset"), loc(c, "u_src_div"), loc(c, "u_src_off"),
            loc(c, "u_shift")};
    s.uk = {loc(s.prog.pack, "u_hr"), loc(s.prog.pack, "u_scale")};
    s.us = {loc(s.prog.stencil_mark, "u_src"), loc(s.prog.stencil_mark, "u_off")};
    // Half a surface pixel in VRAM units, less 1/64. At 1x this is 0.484375, at 4x it is 0.125 -
    // 0.015625 = 0.109375. It depends on the surface scale, so it is computed after alloc_surfaces
    // has settled it.
    const float shift = 0.5f / float(s.surface_scale) - 1.0f / 64.0f;
    // Uniform calls write to the program in use, so each group must follow its own UseProgram.
    gl.UseProgram(f);
    gl.Uniform1f(s.uf.shift, shift);
    gl.Uniform1f(s.uf.xoff, 0.0f);
    gl.Uniform1f(s.uf.xhalf, 512.0f);
    gl.Uniform1f(s.uf.xscale, 1.0f);
    gl.Uniform1f(s.uf.xcenter, 0.0f);
    gl.UseProgram(t);
    gl.Uniform1f(s.ut.xscale, 1.0f);
    gl.Uniform1f(s.ut.xcenter, 0.0f);
    gl.Uniform1f(s.ut.shift, shift);
    gl.Uniform1f(s.ut.xoff, 0.0f);
    gl.Uniform1f(s.ut.xhalf, 512.0f);
    // Samplers hold texture unit numbers: VRAM on unit 0, the palette on 1, the HD texture on 2.
    // The plain programs use the same units, so bindings stay valid when a batch switches program.
    gl.Uniform1i(s.ut.vram, 0);
    gl.Uniform1i(s.ut.palette, 1);
    gl.Uniform1i(loc(t, "u_hd_texture"), 2);
    // Only the texture units are set here; this program's other uniforms are not given start
    // values at this point.
    if (s.prog.textured_plain) {
        gl.UseProgram(s.prog.textured_plain);
        gl.Uniform1i(s.ut_plain.vram, 0);
        gl.Uniform1i(s.ut_plain.palette, 1);
        gl.Uniform1i(loc(s.prog.textured_plain, "u_hd_texture"), 2);
    }
    gl.UseProgram(c);
    gl.Uniform1f(s.uc.shift, shift);
    gl.Uniform1i(s.uc.src, 0);
    gl.UseProgram(0);
    // Runs last because it needs the locations found above; it puts back the program that was
    // current, here none.
    apply_option_uniforms();
}

// Makes no context current before deleting, and clears the pointer table last. It frees no GL
// objects itself, so free_objects has to come first.
void destroy_context() {
    if (s.context) {
        psx_sdl_gl_make_current(s.window, nullptr);
        psx_sdl_gl_delete_context(s.context);
    }
    s.context = nullptr;
    s.ready = false;
    present_ground_reset();
    api_clear();
}

// Undoes whatever part of the bring-up was done, in the order objects then context. The result is
// false in every case, so the callers' conditional yields 0.
bool pipeline_failed() {
    std::printf("fennrel: GL pipeline init failed \u2014 falling back to software renderer\n");
    std::fflush(stdout);
    free_objects();
    destroy_context();
    return false;
}

}  // namespace

// Allocates storage with undefined contents and leaves the texture bound. Nearest filtering is
// required, not a matter of taste: the default minifying filter expects mipmaps, which are not
// made here, and integer formats such as GL_R16UI cannot be filtered linearly.
GLuint make_tex(GLenum internal_format, int32_t w, int32_t h, GLenum format, GLenum type) {
    GLuint t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    return t;
}

// On failure the framebuffer name stays in *fbo for the caller to delete, as alloc_surfaces and
// free_objects do. Framebuffer 0 is bound afterwards, whatever was bound before.
bool make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    gl.GenFramebuffers(1, fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil)
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("fennrel: GL FBO incomplete (0x%X)\n", unsigned(status));
        return false;
    }
    return true;
}

// Compiles and links, returning 0 with nothing left over when any stage fails. It does not change
// the current program.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
    const GLuint v = compile(GL_VERTEX_SHADER, vs);
    if (!v) return 0;
    const GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        gl.DeleteShader(v);
        return 0;
    }
    const GLuint p = gl.CreateProgram();
    gl.AttachShader(p, v);
    gl.AttachShader(p, f);
    // Both outputs go to colour 0, index 0 being the colour and index 1 the second blend source.
    // GL applies these bindings at link time, so they must precede LinkProgram.
    if (dual_source) {
        gl.BindFragDataLocationIndexed(p, 0, 0, "frag");
        gl.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    gl.LinkProgram(p);
    // Attached shaders are only marked by this and go away with the program, so deleting them here
    // is right whether or not the link worked.
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1025] = {};
        gl.GetProgramInfoLog(p, 1024, nullptr, log);
        std::printf("fennrel: GL program link failed: %s\n", log);
        if (gl.DeleteProgram) gl.DeleteProgram(p);
        return 0;
    }
    return p;
}

// The two low bits give SHARP, 0 to 3, and each flag becomes a 0 or 1 define; key 3 gives SHARP 3
// and the rest 0. The version line has to come first in GLSL, so the body cannot carry its own.
std::string present_program_source(int32_t key) {
    // Each value prints as one digit, so the header is 123 characters long. Keep room when adding
    // a define, as snprintf would cut the text without an error.
    char head[192];
    std::snprintf(head, sizeof head,
                  "#version 330 core\n#define SHARP %d\n#define CHROMA %d\n#define SCANLINE %d\n#define GAMMA %d\n"
                  "#define KEEP_ALPHA %d\n#define WIDEN %d\n",
                  int(key & 3), (key & PP_CHROMA) ? 1 : 0, (key & PP_SCANLINE) ? 1 : 0, (key & PP_GAMMA) ? 1 : 0,
                  (key & PP_KEEP_ALPHA) ? 1 : 0, (key & PP_WIDEN) ? 1 : 0);
    return std::string(head) + shaders::kPresentFsBody;
}

// Builds a variant on first use and keeps it until free_objects. The pointer returned leads into
// s.present_progs, so the caller does not own it. Null means a key out of range, no context, or a
// failed build.
const PresentProgram* present_program(int32_t key) {
    if (key < 0 || key >= PP_VARIANTS) return nullptr;
    PresentProgram& p = s.present_progs[key];
    if (p.prog) return &p;
    if (p.failed || !s.context) return nullptr;
    const std::string fs = present_program_source(key);
    p.prog = build_program_ex(shaders::kFullscreenVs, fs.c_str(), 0);
    if (!p.prog) {
        // Remembered so that a broken variant is not compiled again each time it is asked for.
        p.failed = true;
        return nullptr;
    }
    p.tex = loc(p.prog, "u_tex");
    p.uv_rect = loc(p.prog, "u_uv_rect");
    p.tex_size = loc(p.prog, "u_tex_size");
    p.sharp_scale = loc(p.prog, "u_sharp_scale");
    p.gamma = loc(p.prog, "u_gamma");
    p.scanline_strength = loc(p.prog, "u_scanline_strength");
    p.scanline_lines = loc(p.prog, "u_scanline_lines");
    p.scanline_scale = loc(p.prog, "u_scanline_scale");
    return &p;
}

// Returns a specialised form of the plain textured program, built on first request, or 0 when
// there is none. Bits 0 is refused because it would be the plain program itself.
GLuint plain_variant(int32_t bits, State::TexUniforms* uniforms) {
    if (bits <= 0 || bits >= kPlainVariants || !s.prog.textured_plain || !s.context) return 0;
    if (!s.plain_variant[bits] && !s.plain_variant_failed[bits]) {
        // The defines stand between head and body so that the body's conditionals see them.
        // Several bits simply add several lines.
        std::string fs = shaders::kTexturedPlainFsHead;
        if (bits & kPlainNoPalette) fs += "#define GLR_NO_PALETTE 1\n";
        if (bits & kPlainNoSolid) fs += "#define GLR_NO_SOLID 1\n";
        if (bits & kPlainNoTexels) fs += "#define GLR_NO_TEXELS 1\n";
        fs += shaders::kTexturedFsBody;
        // A variant may be built while another program is in use, and setting its texture units
        // switches programs. The former one is put back so that the caller's state holds.
        GLint current = 0;
        gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
        const GLuint p = build_program_ex(shaders::kTexturedVs, fs.c_str(), 1);
        if (p) {
            s.ut_variant[bits] = tex_uniforms_of(p);
            gl.UseProgram(p);
            gl.Uniform1i(s.ut_variant[bits].vram, 0);
            gl.Uniform1i(s.ut_variant[bits].palette, 1);
            gl.Uniform1i(loc(p, "u_hd_texture"), 2);
            gl.UseProgram(GLuint(current));
        }
        s.plain_variant[bits] = p;
        // A failure is kept as well, so later calls return 0 without compiling again.
        s.plain_variant_failed[bits] = p == 0;
    }
    if (uniforms) *uniforms = s.ut_variant[bits];
    return s.plain_variant[bits];
}

// Builds the likely present variants ahead of time, so that the first picture does not wait for a
// compile. Results can be ignored: present_program caches both success and failure.
void present_programs_warm() {
    if (!s.context || !s.prog.present) return;
    // The VRAM present (plain, or the area average at a larger scale) and
    // the CPU picture with its movie filter, each with the scanline and
    // gamma choice now in force.
    const int32_t mode = (s.scanlines ? PP_SCANLINE : 0) | (s.gamma != 1.0f ? PP_GAMMA : 0);
    const int32_t widen = s.accurate ? PP_WIDEN : 0;
    // Settings 0 and 1 need no filter variant; 2, 3 and 4 become SHARP 1, 2 and 3.
    const int32_t fmv = s.fmv_filter >= 2 ? s.fmv_filter - 1 : 0;
    for (int32_t filter : {0, 3}) present_program(filter | mode | widen);
    present_program(fmv | mode);
}

// Copies the picture options from the state into both drawing programs. It may be called between
// draws, so the current program is saved and restored. Without both programs it does nothing, and
// lookup_uniforms applies the stored options once they exist.
void apply_option_uniforms() {
    if (!s.prog.flat || !s.prog.textured) return;
    GLint current = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
    gl.UseProgram(s.prog.flat);
    gl.Uniform1i(s.uf.dither, s.dithering);
    gl.Uniform1i(s.uf.accurate, s.accurate);
    gl.Uniform1i(s.uf.skip_field, s.skip_field);
    gl.UseProgram(s.prog.textured);
    gl.Uniform1i(s.ut.dither, s.dithering);
    gl.Uniform1i(s.ut.accurate, s.accurate);
    gl.Uniform1i(s.ut.skip_field, s.skip_field);
    gl.Uniform1i(s.ut.aniso, s.aniso);
    gl.UseProgram(GLuint(current));
}

}  // namespace glr

using namespace glr;

namespace {
int32_t init_context(SDL_Window* window);
}

extern "C" {

// A repeated call creates nothing and only reports whether the pipeline is ready. The side pass is
// attached after a full success, never to a half-built pipeline.
int32_t gl_renderer_init_context(SDL_Window* window) {
    if (s.context) return s.ready ? 1 : 0;
    psx_sdl_gl_quiet(1);
    const int32_t ok = init_context(window);
    psx_sdl_gl_quiet(0);
    if (ok == 1) pass_side_attach();
    return ok;
}

}  // extern "C"

namespace {

// The steps build on each other: context, entry points, programs, scale, surfaces, then the
// uniforms that depend on the final scale. Once the context is current, each failure path ends in
// pipeline_failed, so no partial pipeline is left behind.
int32_t init_context(SDL_Window* window) {
    s.window = window;
    present_ground_reset();
    s.context = psx_sdl_gl_create_context(window);
    if (!s.context) {
        std::printf("fennrel: GL context creation failed (%s)\n", psx_sdl_error());
        std::fflush(stdout);
        return 0;
    }
    if (psx_sdl_gl_make_current(window, s.context) != 0) {
        std::printf("fennrel: MakeCurrent failed (%s)\n", psx_sdl_error());
        psx_sdl_gl_delete_context(s.context);
        s.context = nullptr;
        std::fflush(stdout);
        return 0;
    }
    // A negative interval asks SDL for adaptive sync, which not every driver offers. Only that
    // request falls back to plain sync at 1; other refusals are left alone.
    if (psx_sdl_gl_set_swap_interval(s.swap_interval) != 0 && s.swap_interval < 0) {
        psx_sdl_gl_set_swap_interval(1);
        s.swap_interval = 1;
    }
    const char* missing = nullptr;
    // Looked up only after MakeCurrent, as some platforms resolve GL functions for the current
    // context.
    if (!api_load(psx_sdl_gl_proc_address, &missing)) {
        std::printf("fennrel: GL entry point %s missing\n", missing ? missing : "?");
        return pipeline_failed() ? 1 : 0;
    }
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const char* vendor = reinterpret_cast<const char*>(gl.GetString(GL_VENDOR));
    std::printf("fennrel: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
    s.nvidia = vendor && std::strstr(vendor, "NVIDIA");

    // Present programs first: without them nothing can be shown.
    s.present_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!build_programs()) return pipeline_failed() ? 1 : 0;

    // Limits, budget and the internal scale. When the full-VRAM surface
    // cannot have the scale but the displayed area can, the surfaces stay at
    // 1x and high-resolution windows carry the picture.
    GLint dims[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &dims[0]);
    gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &dims[1]);
    // This query writes two values, width and height, which is why the array has four entries. The
    // smallest positive one wins: 16384, 16384, 32768, 32768 gives 16384. Entries still at 0 are
    // skipped, and a result of 0 means no limit was reported.
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, &dims[2]);
    int32_t max_dim = 0;
    for (GLint d : dims)
        if (d > 0 && (max_dim == 0 || d < max_dim)) max_dim = d;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    s.max_dim = max_dim_override(max_dim, std::getenv("PSX_GL_MAX_DIM"));
    s.budget = vram_budget_from_text(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    const char* window_switch = std::getenv("PSX_GL_HIRES_WINDOW");
    // Just the exact texts "1" and "0" decide the matter; an unset variable or any other text
    // gives -1, which leaves the choice to scale_choose.
    const int32_t hires_window = !window_switch                     ? -1
                                 : std::strcmp(window_switch, "1") == 0 ? 1
                                 : std::strcmp(window_switch, "0") == 0 ? 0
                                                                       : -1;
    const ScaleChoice choice = scale_choose(s.req_scale, s.max_dim, s.budget, hires_window);
    if (!choice.line.empty()) std::fputs(choice.line.c_str(), stdout);
    s.render_scale = choice.render_scale;
    s.surface_scale = choice.surface_scale;
    s.clamp_reasons = choice.clamp_reasons;
    s.hires = choice.window_mode;
    pgxp_pipeline_reset();
    upload_perf_arm();
    hiw_free_all();

    s.staging.assign(size_t(kVramW) * kVramH, 0);
    s.tex1x = make_tex(GL_RGBA8, kVramW, kVramH, GL_RGBA, GL_UNSIGNED_BYTE);
    s.packed = make_tex(GL_R16UI, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    s.hd_placeholder = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!alloc_surfaces()) return pipeline_failed() ? 1 : 0;
    if (!make_fbo(&s.packed_fbo, s.packed, 0)) return pipeline_failed() ? 1 : 0;
    // Must follow alloc_surfaces, which may have lowered the surface scale that the shift uniform
    // is computed from.
    lookup_uniforms();
    present_programs_warm();

    static const int kFlat[2] = {2, 4};
    // These add up to 27 floats, so a textured vertex takes 108 bytes.
    static const int kTex[14] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
    static const int kCopy[1] = {2};
    make_vertex_array(&s.vao_flat, &s.vbo_flat, kFlat, 2);
    make_vertex_array(&s.vao_tex, &s.vbo_tex, kTex, 14);
    make_vertex_array(&s.vao_copy, &s.vbo_copy, kCopy, 1);
    // The core profile refuses to draw without a vertex array bound, even when the vertex shader
    // reads no attributes.
    make_vertex_array(&s.vao_empty, nullptr, nullptr, 0);

    // The new surface has undefined contents. A clear obeys the scissor test and the stencil write
    // mask, so both are opened up first; otherwise old marks could survive in part of the stencil.
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.StencilMask(0xFF);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

    batches_reset();
    s.uploads = UploadQueue{};
    s.pack_valid = s.readback_valid = s.readback_pending = false;
    s.auth24 = false;
    s.unshown = s.unshown_rect_valid = false;
    s.band_valid = false;
    s.stencil_stale = false;
    s.ready = true;
    // Queues the whole of VRAM, corners included, and comes after the upload queue was reset,
    // which would have dropped it.
    up_add(0, 0, kVramW - 1, kVramH - 1);
    gl_renderer_invalidate_present();
    dyn_context_setup();

    if (s.dual_raster)
        std::printf("fennrel: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    int(s.render_scale), s.hires ? " windowed" : "");
    else
        std::printf("fennrel: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    int(s.render_scale), s.hires ? " windowed" : "");
    std::printf("fennrel: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    return 1;
}

}  // namespace

extern "C" {

// The movie decoders stop even when there is no context. The rest runs in a fixed order: the
// context returns to this thread, pending results are fetched while the surfaces exist, objects
// are freed, and the context goes last.
void gl_renderer_shutdown(void) {
    gpu_fmv_hd_shutdown();  // HD movie frames: the decoders stop, the next start loads again
    s.fmv_looked = s.fmv_shown = s.fmv_query_set = false;
    if (!s.context) return;
    gl_renderer_render_thread_stop();  // its drawing lands first; the context comes back here
    psx_sdl_gl_quiet(1);
    psx_sdl_gl_make_current(s.window, s.context);
    // Needs the surfaces and the pointer table, so it cannot move below free_objects.
    if (s.ready) ensure_cpu();
    pass_side_detach();
    fg_context_closing();
    free_objects();
    destroy_context();
    s.staging.clear();
    // clear() alone keeps the vector's memory; this asks for it to be released.
    s.staging.shrink_to_fit();
    s.uploads = UploadQueue{};
    s.readback_pending = s.readback_valid = s.pack_valid = false;
    s.auth24 = false;
    s.window = nullptr;
    psx_sdl_gl_quiet(0);
}

int32_t gl_renderer_ready(void) { return s.ready ? 1 : 0; }

int32_t gl_renderer_vendor_is_nvidia(void) { return s.nvidia ? 1 : 0; }

void* gl_renderer_gl_context(void) { return s.context; }

void gl_renderer_set_swap_interval(int32_t interval) {
    gl_rth_acquire("set_swap_interval");
    // With sync switched off the requested interval is overridden by 0. The value is stored before
    // the context test, so one set early is picked up by init_context.
    const int32_t effective = s.vsync_off ? 0 : interval;
    s.swap_interval = effective;
    if (!s.context) return;
    if (psx_sdl_gl_set_swap_interval(effective) != 0 && effective < 0) {
        psx_sdl_gl_set_swap_interval(1);
        s.swap_interval = 1;
    }
}

int32_t gl_renderer_get_swap_interval(void) {
    gl_rth_acquire("get_swap_interval");
    // -2 stands for no context, apart from -1, which SDL uses for adaptive sync.
    if (!s.context) return -2;
    return psx_sdl_gl_swap_interval();
}

void gl_renderer_set_accurate_blending(int32_t on) {
    gl_rth_acquire("set_accurate_blending");
    // Batches queued under the old setting are drawn before it changes, since the uniforms apply
    // to everything drawn afterwards.
    if (s.ready) flush_batches(401);
    s.accurate = on ? 1 : 0;
    if (s.context && s.ready) apply_option_uniforms();
}
int32_t gl_renderer_accurate_blending(void) { return s.accurate; }

void gl_renderer_set_dithering(int32_t mode) {
    gl_rth_acquire("set_dithering");
    // Modes other than 1 and 2 count as off. An unchanged mode returns before the flush, so
    // repeating the call does not break up a batch.
    const int32_t m = (mode == 1 || mode == 2) ? mode : 0;
    if (m == s.dithering) return;
    if (s.ready) flush_batches(402);
    s.dithering = m;
    if (s.context && s.ready) apply_option_uniforms();
}
int32_t gl_renderer_dithering(void) { return s.dithering; }

void gl_renderer_set_texture_lod(int32_t on, int32_t anisotropy) {
    gl_rth_acquire("set_texture_lod");
    if (s.ready) flush_batches(403);
    s.lod = on ? 1 : 0;
    // Held to 1 to 16: 0 becomes 1 and 32 becomes 16. Stored even before bring-up, when there is
    // no uniform to write yet.
    s.aniso = anisotropy < 1 ? 1 : (anisotropy > 16 ? 16 : anisotropy);
    if (s.context && s.ready) apply_option_uniforms();
}
int32_t gl_renderer_texture_lod(void) { return s.lod; }
int32_t gl_renderer_anisotropy(void) { return s.aniso; }

}  // extern "C"
