// Mod texture banks on the GL side: a bank's pixels become a 16-bit texture
// on first selection, which the textured batch then samples in place of
// VRAM (and of the palette, unless the palette stays live in VRAM).
#include "render/texture_banks.h"
#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {

namespace {

// Valid ids are below this, and s.bank_tex has one slot per id. Id 0 means no bank.
constexpr int32_t kBanks = 65536;

GLuint make_bank_texture(int32_t id) {
    uint32_t w = 0, h = 0;
    const uint16_t* pixels = mod_texture_bank_pixels(id, &w, &h);
    if (!pixels || w == 0 || h == 0) return 0;
    // Drains older errors so that the check after the upload judges this texture alone.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    GLint previous_alignment = 4;
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &previous_alignment);
    GLuint tex = 0;
    gl.GenTextures(1, &tex);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed 16-bit texels. A bank 3 texels wide has 6-byte rows, which an
    // alignment of 4 would read 8 bytes apart, skewing the picture.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, GLsizei(w), GLsizei(h), 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, previous_alignment);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

int32_t select_bank(int32_t id) {
    s.bank_live_clut = false;
    if (id == 0) {
        s.bank_active = 0;
        return 1;
    }
    if (id < 0 || id >= kBanks || !s.ready || s.hd_mode || s.dual_raster) return 0;
    if (s.bank_tex.empty()) s.bank_tex.assign(kBanks, 0);
    GLuint& tex = s.bank_tex[size_t(id)];
    // A failure leaves the slot at 0 and is not remembered, so the next selection of this id tries
    // again.
    if (!tex) tex = make_bank_texture(id);
    if (!tex) return 0;
    s.bank_active = tex;
    return 1;
}

}  // namespace

// Deletes the textures while a context exists, then forgets the table and the cached names in any
// case; select_bank allocates the table anew.
void banks_drop_all() {
    if (s.context)
        for (GLuint& t : s.bank_tex)
            if (t) gl.DeleteTextures(1, &t);
    s.bank_tex.clear();
    s.bank_active = 0;
    s.bank_live_clut = false;
    s.tkey.bank_tex = 0;
    s.tkey.live_clut = false;
}

}  // namespace glr

using namespace glr;

extern "C" {

int32_t gl_renderer_select_texture_bank(int32_t id) {
    gl_rth_acquire("select_texture_bank");
    return select_bank(id);
}

int32_t gl_renderer_select_texture_bank_live_clut(int32_t id) {
    gl_rth_acquire("select_texture_bank");
    const int32_t ok = select_bank(id);
    // Set after select_bank, which clears the flag on entry.
    if (ok && id != 0) s.bank_live_clut = true;
    return ok;
}

void gl_renderer_forget_texture_bank_range(int32_t first, int32_t count) {
    gl_rth_acquire("forget_texture_banks");
    // The sum is taken in 64 bits so that a huge count cannot wrap past the test. First 65535 with
    // count 1 passes; count 2 is refused.
    if (first <= 0 || count <= 0 || int64_t(first) + count > kBanks) return;
    if (s.ready) flush_batches(601);
    if (s.bank_tex.empty()) return;
    for (int32_t id = first; id < first + count; ++id) {
        GLuint& tex = s.bank_tex[size_t(id)];
        if (!tex) continue;
        if (s.bank_active == tex) {
            s.bank_active = 0;
            s.bank_live_clut = false;
        }
        // GL may hand a deleted name out again, so a key still holding it could match a different
        // texture.
        if (s.tkey.bank_tex == tex) s.tkey.bank_tex = 0;
        if (s.context) gl.DeleteTextures(1, &tex);
        tex = 0;
    }
}

}  // extern "C"
