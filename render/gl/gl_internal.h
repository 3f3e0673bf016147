// The OpenGL renderer's module state and the operations its files share.
// Private to render/.
#pragma once

#include <cstdint>
#include <vector>

#include "render/gl/gl_api.h"
#include "render/gl/gl_logic.h"
#include "replace/hd_gl_images.h"

struct SDL_Window;

namespace glr {

constexpr int kFlatFloats = 6;
constexpr int kTexFloats = 27;
constexpr int kBatchMax = 8190;
// Texture depth code of an untextured triangle in the textured batch.
constexpr int kSolidDepth = 3;

struct FlatKey {
    int32_t blend = -1;
    int32_t set_mask = 0;
    bool lines = false;
};

struct TexKey {
    int32_t cls = -1;
    int32_t set_mask = 0;
    uint32_t twin = 0;
    int32_t filter = 0;
    GLuint hd_tex = 0;  // the replacement image the batch samples
    GLuint bank_tex = 0;  // the mod texture bank it samples (0: VRAM)
    bool live_clut = false;
};

// One cached HD replacement texture (texture 0: a free entry).
struct HdEntry {
    uint64_t key_b = 0, key_a = 0, stamp = 0;
    GLuint tex = 0;
    uint64_t bytes = 0;
    uint32_t w = 0, h = 0;
};
constexpr int kHdEntries = 4096;
constexpr int kHdHints = 8192;

struct HeldPicture {
    int32_t linear = 0, fit_4_3 = 1, visible_width = 0;
};

struct Programs {
    GLuint present = 0, blend = 0, flat = 0, textured = 0, copy = 0, pack = 0, stencil_mark = 0;
};

struct State {
    // Context.
    SDL_Window* window = nullptr;
    void* context = nullptr;
    bool ready = false;
    bool nvidia = false;
    int32_t swap_interval = 1;
    // Scales and limits.
    int32_t max_dim = 0;
    uint64_t budget = 0;
    int32_t req_scale = 1;
    int32_t render_scale = 1;
    int32_t surface_scale = 1;
    int32_t clamp_reasons = 0;
    int32_t retries = 0;
    // Objects.
    Programs prog;
    GLuint present_tex = 0;        // the CPU picture
    int32_t present_w = 0, present_h = 0;
    GLuint osd_tex = 0;
    int32_t osd_w = 0, osd_h = 0;
    std::vector<uint32_t> osd_layer;  // the window-sized overlay layer
    GLuint tex1x = 0;              // RGBA8 1024 x 512
    GLuint packed = 0, packed_fbo = 0;  // R16UI 1024 x 512
    GLuint hr_tex = 0, hr_ds = 0, hr_fbo = 0;  // internal resolution
    GLuint scratch_tex = 0, scratch_fbo = 0;
    int32_t scratch_w = 0, scratch_h = 0;
    GLuint vao_flat = 0, vbo_flat = 0, vao_tex = 0, vbo_tex = 0, vao_copy = 0, vbo_copy = 0, vao_empty = 0;
    std::vector<uint32_t> staging;  // 1024 x 512 words
    uint16_t* vram = nullptr;       // the authoritative CPU copy (the software rasteriser's)
    // Uniform locations.
    struct {
        GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scanline_strength, scanline_lines,
            scanline_scale, keep_alpha;
    } up{};
    struct {
        GLint shift, xoff, xhalf, dither, accurate, skip_field;
    } uf{};
    struct {
        GLint shift, xoff, xhalf, vram, palette, semipass, semimode, maskset, dither, accurate, skip_field, aniso;
    } ut{};
    struct {
        GLint src, stp_pass, maskset, src_div, src_off, shift;
    } uc{};
    struct {
        GLint hr, scale;
    } uk{};
    struct {
        GLint src, off;
    } us{};
    // VRAM authority.
    UploadQueue uploads;
    Rect pack_pending;
    bool pack_valid = false;
    Rect readback;           // what GL drew that the CPU copy lacks
    bool readback_valid = false;
    bool readback_pending = false;
    bool auth24 = false;     // 24-bit display authority
    bool present24 = false;
    bool dual_raster = false;
    Rect band;               // 24-bit scan-out band
    bool band_valid = false;
    bool stencil_stale = false;
    bool hd_mode = false;    // HD texture replacement: the software rasteriser draws too
    // HD replacement textures.
    std::vector<HdEntry> hd_cache;
    std::vector<uint16_t> hd_hint;
    uint64_t hd_bytes = 0, hd_uses = 0;
    GLuint hd_placeholder = 0;
    // Mod texture banks: textures by bank id, the one selected.
    std::vector<GLuint> bank_tex;
    GLuint bank_active = 0;
    bool bank_live_clut = false;
    // Drawing state.
    int32_t semi = 0, mode = 0;
    int32_t set_mask = 0, check_mask = 0;
    uint32_t twin = 0;
    int32_t mod_r = 128, mod_g = 128, mod_b = 128, raw = 0;
    int32_t dither_flag = 0;
    int32_t skip_field = -1;
    bool precise = false;
    float px[3] = {}, py[3] = {};
    bool persp = false;
    float pw[3] = {};
    int32_t area_l = 0, area_t = 0, area_r = 1023, area_b = 511;
    int32_t off_x = 0, off_y = 0;
    bool shaded = false, sprite = false;
    int32_t filter = 0;
    // Batches.
    std::vector<float> fb;
    int32_t fb_count = 0;
    FlatKey fkey;
    std::vector<float> tb;
    int32_t tb_count = 0;
    TexKey tkey;
    bool tb_semi_solid = false;  // the textured batch holds semi-transparent solids
    uint64_t tex_flushes = 0, flush_reasons[8] = {};
    uint64_t prims_dirty = 0, tex_tris = 0;
    // Picture options.
    int32_t accurate = 1;
    int32_t dithering = 1;
    int32_t lod = 0, aniso = 1;
    int32_t fmv_chroma = 0, fmv_filter = 0;
    uint64_t chroma_frames = 0;
    int32_t aspect_num = 4, aspect_den = 3;
    int32_t scanlines = 0;
    float scanline_strength = 0.5f;
    float gamma = 1.0f;
    // Presentation.
    int32_t last_kind = -1;
    int32_t last_rect[4] = {0, 0, 0, 0};
    int32_t forced = 0;
    PresentDirty dirty;
    uint64_t presents = 0, clean_skips = 0, swaps = 0;
    bool have_held = false;  // the last CPU picture can be shown again
    HeldPicture held;        // how it was presented
    int32_t slow_swaps = 0;
    bool vsync_off = false;
};

extern State s;

// Context (gl_context.cpp).
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
GLuint make_tex(GLenum internal_format, int32_t w, int32_t h, GLenum format, GLenum type);
bool make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
void apply_option_uniforms();

// Uploads and authority (gl_upload.cpp).
void up_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
void depth24_upload_policy();
void depth24_mark_scanout_band();
void rebuild_mask_stencil();
bool cpu_authority();

// HD replacement textures (gl_hd_cache.cpp).
struct HdLookup {
    GLuint tex = 0;
    uint32_t w = 0, h = 0;
};
// The cached texture of a lent image, made on a miss; 0 when the image
// cannot be cached (the draw then samples the guest's texels).
GLuint hd_cache_texture(const GpuHdImage& image);
void hd_cache_drop_all();
// Forgets every bank texture (the context is going).
void banks_drop_all();

// Drawing (gl_draw.cpp).
void flush_flat_batch();
void flush_tex_batch();
void flush_batches();
void mark_prim_dirty(const float* xs, const float* ys, int n, bool precise);
void note_gl_drawn(const Rect& r);
void apply_psx_blend(int32_t mode);
void mask_stencil(int32_t m, int32_t check);
void bind_surface_with_area();
void restore_state();
void batches_reset();

}  // namespace glr
