// The GL cache of HD replacement textures: images lent by the texture packs
// become mipmapped RGBA8 textures, kept under their key pair up to a byte
// budget, least recently used first out. A hint table finds a cached pair
// with one hash; a miss scans the entries.
#include <cstdlib>

#include "render/gl/gl_internal.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "replace/hd_gl_images.h"

namespace glr {

namespace {

constexpr GLenum kMaxAnisotropy = 0x84FE;  // GL_TEXTURE_MAX_ANISOTROPY (a GL 4.6 / extension name)

// Allocates on first use and again after hd_cache_drop_all has emptied the tables. The code below
// indexes up to kHdEntries without checks, so hd_find has to run before it.
void ensure_tables() {
    if (s.hd_cache.empty()) s.hd_cache.assign(kHdEntries, HdEntry{});
    if (s.hd_hint.empty()) s.hd_hint.assign(kHdHints, 0);
}

int hd_find(uint64_t key_a, uint64_t key_b) {
    ensure_tables();
    const uint32_t slot = hd_hint_slot(key_a, key_b);
    // Hints hold the entry index plus one, so 0 means no hint: entry 4 is stored as 5 and returned
    // as 4. A hint may be stale or belong to another pair with the same hash, so both keys are
    // compared before it is believed.
    if (const uint16_t h = s.hd_hint[slot]; h != 0) {
        const HdEntry& e = s.hd_cache[h - 1u];
        if (e.tex && e.key_a == key_a && e.key_b == key_b) return int(h) - 1;
    }
    for (int i = 0; i < kHdEntries; ++i) {
        const HdEntry& e = s.hd_cache[size_t(i)];
        if (e.tex && e.key_a == key_a && e.key_b == key_b) {
            s.hd_hint[slot] = uint16_t(i + 1);
            return i;
        }
    }
    return -1;
}

// Needs a live GL context. Hints to the entry stay behind; hd_find rejects them because the
// entry's texture is now 0.
void drop(HdEntry& e) {
    gl.DeleteTextures(1, &e.tex);
    // GL may hand the same name out again, and a remembered key would then match a different
    // texture.
    if (s.tkey.hd_tex == e.tex) s.tkey.hd_tex = 0;
    s.hd_bytes -= e.bytes;
    e = HdEntry{};
    gpu_hd_textures_note_gl_cache(-1);
}

// Frees the least recently used entry; false when none is cached.
bool evict_one() {
    int victim = -1;
    for (int i = 0; i < kHdEntries; ++i) {
        const HdEntry& e = s.hd_cache[size_t(i)];
        if (e.tex && (victim < 0 || e.stamp < s.hd_cache[size_t(victim)].stamp)) victim = i;
    }
    if (victim < 0) return false;
    // Pending batches may still sample the victim, so they are drawn before its texture is
    // deleted.
    flush_batches(501);
    drop(s.hd_cache[size_t(victim)]);
    return true;
}

uint64_t budget() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const uint64_t b = hd_cache_budget_from_text(std::getenv("PSX_HD_GL_CACHE_MIB"));
    return b;
}

}  // namespace

// Returns 0 when the image cannot be cached. The texture stays owned by the cache, and a later
// call may evict it.
GLuint hd_cache_texture(const GpuHdImage& img) {
    if (!s.ready) return 0;
    if (const int i = hd_find(img.key_a, img.key_b); i >= 0) {
        HdEntry& e = s.hd_cache[size_t(i)];
        e.stamp = ++s.hd_uses;
        return e.tex;
    }
    if (!img.pixels || img.width <= 0 || img.height <= 0 || img.source_w <= 0 || img.source_h <= 0) return 0;
    // Rows must be tightly packed: a width of 256 needs a pitch of 1024.
    if (int64_t(img.pitch) != int64_t(img.width) * 4) return 0;
    if (s.max_dim > 0 && (img.width > s.max_dim || img.height > s.max_dim)) return 0;
    // Counts the base level only; the mipmaps add about a third more that the budget does not see.
    const uint64_t bytes = uint64_t(img.height) * uint64_t(img.pitch);
    // Refused before evicting, or the loop below would empty the cache for an image that can never
    // fit.
    if (bytes > budget()) return 0;
    auto free_entry = [] {
        for (int i = 0; i < kHdEntries; ++i)
            if (!s.hd_cache[size_t(i)].tex) return i;
        return -1;
    };
    int slot = free_entry();
    // One large image may push out several small ones, until both an entry and enough bytes are
    // free.
    while (slot < 0 || s.hd_bytes + bytes > budget()) {
        if (!evict_one()) return 0;
        slot = free_entry();
    }
    // Clears older errors so that the check after the upload reports this texture alone.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    GLuint tex = 0;
    gl.ActiveTexture(GL_TEXTURE2);
    gl.GenTextures(1, &tex);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.GenerateMipmap(GL_TEXTURE_2D);
    const bool failed = gl.GetError() != GL_NO_ERROR;
    if (!failed && s.aniso >= 2) {
        // Anisotropic filtering where the driver has it; its absence is
        // not a failure.
        gl.TexParameteri(GL_TEXTURE_2D, kMaxAnisotropy, s.aniso);
        while (gl.GetError() != GL_NO_ERROR) {
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    if (failed) {
        gl.DeleteTextures(1, &tex);
        return 0;
    }
    // Filled only after a successful upload, so a failure leaves the entry free.
    HdEntry& e = s.hd_cache[size_t(slot)];
    e.key_a = img.key_a;
    e.key_b = img.key_b;
    e.stamp = ++s.hd_uses;
    e.tex = tex;
    e.bytes = bytes;
    e.w = uint32_t(img.width);
    e.h = uint32_t(img.height);
    s.hd_bytes += bytes;
    s.hd_hint[hd_hint_slot(img.key_a, img.key_b)] = uint16_t(slot + 1);
    gpu_hd_textures_note_gl_cache(1);
    return tex;
}

void hd_cache_drop_all() {
    if (s.ready) flush_batches(502);
    for (HdEntry& e : s.hd_cache)
        if (e.tex) {
            // Without a context there is nothing to delete the name from, so the entry is just
            // forgotten.
            if (s.context) drop(e);
            else e = HdEntry{};
        }
    s.hd_cache.clear();
    s.hd_hint.clear();
    s.hd_bytes = 0;
    s.tkey.hd_tex = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_clear_hd_texture_cache(void) {
    gl_rth_acquire("clear_hd_texture_cache");
    hd_cache_drop_all();
}

// Leaves the use stamp alone, so asking does not protect an entry from eviction.
int32_t gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, uint32_t* w, uint32_t* h) {
    if (s.hd_cache.empty()) return 0;
    const int i = hd_find(key_a, key_b);
    if (i < 0) return 0;
    if (w) *w = s.hd_cache[size_t(i)].w;
    if (h) *h = s.hd_cache[size_t(i)].h;
    return 1;
}

uint64_t hd_gl_cache_budget(void) { return budget(); }

}  // extern "C"
