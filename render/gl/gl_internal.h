// The OpenGL renderer's module state and the operations its files share.
// Private to render/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl/gl_api.h"
#include "render/gl/gl_logic.h"
#include "replace/fmv_hd/fmv_hd.h"
#include "replace/hd_gl_images.h"

struct SDL_Window;

namespace glr {

constexpr int kFlatFloats = 6;
constexpr int kTexFloats = 27;
constexpr int kBatchMax = 8190;
// Texture depth code of an untextured triangle in the textured batch.
constexpr int kSolidDepth = 3;
// The plain textured program's variants by what a batch holds (bits of their
// index): 1 no paletted texels, 2 no untextured triangles, 4 no texels at
// all. A software rasteriser runs every branch for every pixel, so a batch
// that holds no primitive of a kind takes a program without its code.
enum : int { kPlainNoPalette = 1, kPlainNoSolid = 2, kPlainNoTexels = 4, kPlainVariants = 8 };

struct FlatKey {
    int32_t blend = -1;
    int32_t set_mask = 0;
    bool lines = false;
    int32_t gate = 0;  // backdrop gate (0 none, else the backdrop class)
};

struct TexKey {
    int32_t cls = -1;
    int32_t set_mask = 0;
    uint32_t twin = 0;
    int32_t filter = 0;
    GLuint hd_tex = 0;  // the replacement image the batch samples
    GLuint bank_tex = 0;  // the mod texture bank it samples (0: VRAM)
    bool live_clut = false;
    int32_t gate = 0;  // backdrop gate (0 none, else the backdrop class)
    bool depth = false;  // depth-tested (PGXP depth)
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

// One entry of a batch-site table: which flush site drew a non-empty batch
// and how often (site 0: empty entry).
struct BatchSite {
    uint32_t site = 0;
    uint64_t count = 0;
};
constexpr uint32_t kBatchSiteEntries = 128;
// The site of flushes that name none (code outside the drawing files).
constexpr uint32_t kSiteUnnamed = 1;

struct HeldPicture {
    int32_t linear = 0, fit_4_3 = 1, visible_width = 0;
    int32_t fit_lines = 0;  // the source picture's lines when an HD movie frame stands in for it
    int32_t fit_width = 0;  // and its width
};

// One variant of the present program (a choice of filter and mode, see
// present_program) and its uniform locations.
struct PresentProgram {
    GLuint prog = 0;
    bool failed = false;  // its build failed once: not tried again
    GLint tex = -1, uv_rect = -1, tex_size = -1, sharp_scale = -1, gamma = -1, scanline_strength = -1,
          scanline_lines = -1, scanline_scale = -1;
};
// Present program keys: the filter (0 plain, 1 sharp bilinear, 2 bicubic,
// 3 area average) in the low two bits, then one bit each for the movie
// chroma, scanlines, post gamma, the kept alpha of the overlay layer and the
// widening of 5-bit channels held as c << 3 to the DAC's full range.
enum : int32_t {
    PP_CHROMA = 4,
    PP_SCANLINE = 8,
    PP_GAMMA = 16,
    PP_KEEP_ALPHA = 32,
    PP_WIDEN = 64,
    PP_VARIANTS = 128,
};

struct Programs {
    GLuint present = 0, blend = 0, flat = 0, textured = 0, copy = 0, pack = 0, stencil_mark = 0;
    // The textured program without replacement images and texture filters,
    // bound in place of `textured` for the batches that use neither (0: none).
    GLuint textured_plain = 0;
    GLuint stencil_alpha = 0, feedback = 0;  // built on first use by the wide targets
};

// One wide render target: its surface at `scale`, the display x it was made
// for, and the half-open native rectangle (wide-local) whose stencil may no
// longer mirror the mask bits.
struct WideSlot {
    GLuint fbo = 0, tex = 0, ds = 0;
    int32_t key = -1, scale = 0;
    int32_t alloc_scale = 0;  // the scale its surface was made at (0: `scale`)
    int32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
};
constexpr int32_t kWideSlots = 4;

struct WideState {
    int32_t width = 0, margin = 0;  // native columns; 0: wide mode off
    int32_t view_on = 0, view_off = 0, view_l = 0, view_r = 0;
    GLuint cur = 0;        // the surface primitives also go to (0: none)
    int32_t cur_key = 0;   // the display x it was chosen for
    WideSlot slot[kWideSlots];
    bool limit_said = false;
    int32_t ablate = 0;
    uint64_t configures = 0, target_changes = 0, clears = 0, allocs = 0, stencil_rebuilds = 0, stencil_area = 0;
    uint64_t stretched = 0;  // wide draws with a backdrop stretch
    uint64_t fast_skips = 0, centre_copies = 0;  // the fast wide path's dropped draws and centre copies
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
    bool hires = false;  // high-resolution windows carry the picture (surfaces at 1x)
    // An in-between frame is being drawn over a picture warped straight into
    // the wide surface: every draw goes to the wide surface and its centre
    // is not copied from VRAM (which does not hold the warped picture).
    bool fg_wide_direct = false;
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
    PresentProgram present_progs[PP_VARIANTS];  // built when first asked for
    struct {
        GLint shift, xoff, xhalf, dither, accurate, skip_field, xscale, xcenter, bcls, badd, zbias;
    } uf{};
    struct TexUniforms {
        GLint shift, xoff, xhalf, vram, palette, semipass, semimode, maskset, dither, accurate, skip_field, aniso,
            xscale, xcenter, bcls, zbias;
    };
    TexUniforms ut{};
    TexUniforms ut_plain{};  // the plain textured program's
    // The plain program's variants by batch content (kPlain* bits; 0 is
    // `prog.textured_plain` itself), built on first use, and their uniforms.
    GLuint plain_variant[8] = {};
    bool plain_variant_failed[8] = {};
    TexUniforms ut_variant[8]{};
    uint64_t variant_batches = 0;
    bool force_plain_full = false;
    uint32_t tb_depths = 0;  // the texture depth codes (bits 0..3) the textured batch holds
    uint64_t plain_batches = 0, general_batches = 0;
    // Mixed-class batches drawn with the blend, and those with no
    // semi-transparent primitive drawn without it.
    uint64_t blended_mixed_batches = 0, opaque_mixed_batches = 0;
    bool force_blended_mixed = false;
    // A frame fast forward does not show is being drawn by the software
    // rasteriser alone (gl_unshown.cpp): the area it drew, and counters.
    bool unshown = false;
    Rect unshown_rect;
    bool unshown_rect_valid = false;
    uint64_t unshown_spans = 0, unshown_prims = 0, unshown_pixels = 0;
    bool force_general = false;
    struct {
        GLint src, stp_pass, maskset, src_div, src_off, shift;
    } uc{};
    struct {
        GLint hr, scale;
    } uk{};
    struct {
        GLint src, off;
    } us{};
    struct {
        GLint src, off;
    } usa{};
    struct {
        GLint rect, size, src, dst_scale, src_delta, mod, raw, accurate;
    } ufb{};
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
    bool depth_armed = false;  // PGXP depths of the triangle drawn now
    float pz[3] = {};
    // A projected triangle drawn now: its texture coordinates as given (not
    // rounded to texels), and it counts as 3D geometry for sampling.
    bool projected = false;
    float proj_uv[3][2] = {};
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
    bool tb_semi_solid = false;
    bool tb_has_semi = false;  // the textured batch holds a semi-transparent primitive
    bool tb_general = false;   // the textured batch holds a replacement image or a filtered texel
    bool full_width_clear = false;  // the batches hold a full-width clear (no wide draw)  // the textured batch holds semi-transparent solids
    uint64_t tex_flushes = 0, flush_reasons[8] = {};
    uint64_t prims_dirty = 0, tex_tris = 0;
    // Wide render targets.
    WideState wide;
    // Bloom: the strength the post effects use, and whether batches mark
    // their bloom class (stencil value 2) for them.
    float bloom = 0.0f, bloom_param = 0.55f;
    bool bloom_marking = false;
    uint64_t bloom_marks = 0;  // batches drawn with bloom-class passes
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
    int32_t last_linear = 0, last_fit_4_3 = 1;  // how the last VRAM picture was presented
    int32_t forced = 0;
    bool pair_swap = false;  // the swap under way shows a blended pair
    PresentDirty dirty;
    uint64_t presents = 0, clean_skips = 0, swaps = 0;
    bool have_held = false;  // the last CPU picture can be shown again
    HeldPicture held;        // how it was presented
    uint64_t cpu_print = 0;  // fingerprint of the last CPU picture blended
    bool forced_hold = false;  // the present under way shows the held last frame again
    // HD movie frames: the host's facts about the coming 24-bit picture, and
    // the HD frame the present texture holds (by serial).
    FmvHdQuery fmv_query{};
    bool fmv_query_set = false, fmv_looked = false, fmv_shown = false;
    uint64_t fmv_serial = 0;
    int32_t slow_swaps = 0;
    bool vsync_off = false;
};

extern State s;

// Context (gl_context.cpp).
// The plain textured program's variant `bits` (kPlain*), built the first
// time it is asked for, with its uniforms; 0 when it cannot be built.
GLuint plain_variant(int32_t bits, State::TexUniforms* uniforms);
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
// The present program for `key` (PP_ bits), built the first time it is
// asked for; null when it cannot be built.
const PresentProgram* present_program(int32_t key);
// The fragment source of a present program variant.
std::string present_program_source(int32_t key);
// Builds the variants the current picture options will use, so that a
// change of options does not build them at the next present.
void present_programs_warm();
// Forgets what the window's buffers hold (and the names of the present's
// own objects): a new or lost context or window clears whole windows again
// until they settle.
void present_ground_reset();
void present_drop_objects();  // the objects of the present (a wrapping display's target)
GLuint make_tex(GLenum internal_format, int32_t w, int32_t h, GLenum format, GLenum type);
bool make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
void apply_option_uniforms();

// Render passes (gl_pass.cpp): the renderer's side entered into the engine
// while a context lives; VRAM writes outside an open pass's rectangle are
// journaled or refused (true: skip the write).
void pass_side_attach();
void pass_side_detach();
bool pass_refuse_write(const char* op, int32_t x, int32_t y, int32_t w, int32_t h);

// Whether a render-pass transaction is open (a scale step waits for its end).
bool pass_transaction_open();

// Live internal-scale changes (gl_dynres.cpp): the resources (1 when they
// exist or were built), a step where the context is (`display`: x, y,
// width, height, disabled of the render thread's copy, or null for the live
// display; 1 when the scale is in place), the replay of a recorded step,
// the context set-up and teardown, the end of a present (a deferred step is
// applied) and the host ledger.
int32_t dyn_resources();
int32_t dyn_apply(int32_t scale, const int32_t* display);
void dyn_replay(const void* payload, uint32_t len);
void dyn_context_setup();
void dyn_drop_objects();
void dyn_present_end();
void dyn_ledger_plain_swap(uint64_t ticks);
// The host ledger's other entries: ticks waited on the blending schedule,
// ticks of a render pass, and a blended pair's swap (its ticks past the last
// plain swap are what the pair costs over a plain present).
void dyn_ledger_blend_wait(uint64_t ticks);
void dyn_ledger_render_pass(uint64_t ticks);
void dyn_ledger_pair_swap(uint64_t ticks);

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
// Reads PSX_RUNTIME_PERF_DIAG and zeroes the CPU-upload counters (renderer
// start).
void upload_perf_arm();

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
// Each caller names its own fixed site number (batch-site diagnostics).
void flush_flat_batch(uint32_t site = kSiteUnnamed);
void flush_tex_batch(uint32_t site = kSiteUnnamed);
void flush_batches(uint32_t site = kSiteUnnamed);
void batch_site_note(int table, uint32_t site);
void mark_prim_dirty(const float* xs, const float* ys, int n, bool precise);
void note_gl_drawn(const Rect& r);
void apply_psx_blend(int32_t mode);
// The bloom-class passes after a batch's colour passes (program in use,
// vertices uploaded): `textured` selects the program, `key` is the batch's
// class key (textured) or blend (flat), -1 opaque.
void bloom_class_passes(bool textured, int32_t key, int32_t count);
// Whether draws keep the stencil's mask-bit mirror (bit 0) up to date.
bool mask_mirror_needed(int32_t check);
void mask_stencil(int32_t m, int32_t check);
// The copy program readied to draw `src` (unit 0) into the bound framebuffer:
// blend off, mask bit `maskset` for texels without bit 15, source pixels at
// fragment position / `src_div` + (off_x, off_y), the copy vertex array
// bound (the caller uploads its quad).
void copy_program_begin(GLuint src, int32_t maskset, float src_div, float off_x, float off_y);
// Draws the copy quad's six vertices in the copy's two passes: texels
// without bit 15 writing mask bit `set_mask`, then those with it writing 1,
// each under the mask stencil of `check_mask`.
void copy_program_passes(int32_t set_mask, int32_t check_mask);
void bind_surface_with_area();
bool grow_scratch(int32_t w, int32_t h);
void restore_state();
void batches_reset();

// One textured triangle into the textured batch (the path of every textured
// primitive): integer positions and texture coordinates, the precise,
// perspective, depth and projected arming of the state applied; colours r, g,
// b (0..1) per vertex; `limits` (umin, vmin, umax, vmax) or null to compute
// them; blend mode or -1.
void textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                       const float colours[9], uint16_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                       int32_t blend, const int32_t* limits);
// Clears the per-triangle arming (precise, perspective, depth, projected).
void clear_triangle_arming();

// Frames fast forward does not show (gl_unshown.cpp): the VRAM rectangle
// (inclusive) the software rasteriser drew into, the drawing area, and the
// end of such a span (its area queued as an upload for the GL surfaces).
void unshown_note(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void unshown_note_area();
void unshown_end();

// Wide render targets (gl_wide.cpp).
bool wide_alloc_surface(int32_t scale, GLuint* tex, GLuint* rb, GLuint* fbo);
GLuint wide_fbo_for(int32_t key);
void wide_free_all();
// Whether batches are drawn into a wide target as well.
bool wide_draw_active();
// Wide-local x of VRAM x 0 for the current target.
int32_t wide_x_offset();
// Binds the current wide target for a draw with the flat or textured program
// (in use), and back to the VRAM surface.
void wide_target_begin(bool textured);
void wide_target_begin_plain();
void wide_target_end(bool textured);
void wst_add(int32_t slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void wst_note_draw(GLuint target, const float* vertices, int32_t count, int32_t stride, int32_t x_offset,
                   bool check_mask, float x_scale, float x_centre);
void rebuild_target_stencil_tiled(GLuint fbo, int32_t target_w, int32_t target_h, int32_t x, int32_t y, int32_t w,
                                  int32_t h);
void wst_rebuild(int32_t slot);
void wide_rebuild_all_stencils();
// The backdrop gate of a primitive drawn now (0: none) and the stretch of a
// batch with that gate into the current wide target (factor 1: none).
int32_t bd_prim_gate(bool untextured_line);
void backdrop_stretch(int32_t gate, float* factor, float* centre);
// Before drawing into the current wide target with check-mask on.
void wide_stencil_ready();
bool wide_full_width_rect(int32_t x, int32_t w);
// The fast wide path: notes the widescreen facts it depends on (emulation
// thread, when a target is chosen); whether it applies now; whether a batch
// (`count` vertices, x every `stride` floats, its backdrop gate) lies inside
// the current target's 4:3 centre and so is not drawn into it; and the copy
// of a slot's centre from the VRAM surface before the slot is read.
void wide_fast_facts_note();
bool wide_fast_path();
bool wide_fast_skips(const float* vertices, int32_t count, int32_t stride, int32_t gate);
void wide_blit_center(int32_t slot);
void wide_full_width_clear(int32_t y, int32_t h, uint16_t colour, int32_t blend);

// Settings and diagnostic records (gl_diag_settings.cpp): the guest frame
// number, a coherence record (a copy writes its source and destination
// records at once), a present record, a counted wide-triangle recovery.
uint32_t diag_frame();
void coh_note(int32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void coh_note_copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void pres_note(int32_t kind, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t px, int32_t py, int32_t pw,
               int32_t ph);
void wide_recovery_count(int32_t n);
// Whether the fast wide path is on (gl_diag_switches.cpp): batches inside
// the 4:3 centre are not drawn into the wide target, whose centre is
// copied from the VRAM surface at the present instead.
bool wide_fast_on();
// Counts a window swap in the swap-gap histogram (gl_swap_timing.cpp; on
// while PSX_PRESENT_TIMING is "1").
void swap_gap_note();

// The post-process antialiasing mode (0 off, 1 FXAA, 2 high-quality FXAA)
// and the count of its runs (gl_diag_switches.cpp).
int32_t post_aa_mode();
void post_aa_count();
// Publishes again whether precise rendering is wanted (gl_pgxp.cpp), after
// a change of the bloom-class marking.
void pgxp_refresh_wanted();
// Post effects (gl_postfx.cpp): whether any stage is on; the source view
// of the picture being presented (its framebuffer, depth-stencil
// renderbuffer, texture size in pixels, the picture's rectangle in it with
// y0 at the top, and its span in the window as fractions); forgetting every
// GL name when the context goes.
bool postfx_any();
void postfx_note_view(int32_t view, GLuint fbo, GLuint rb, int32_t tex_w, int32_t tex_h, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, float f0, float f1);
void postfx_drop_objects();
// Temporal blending (gl_interp.cpp): whether the presents go through its
// intervals; a present that did not (a CPU picture, a blank, a wide
// surface); the blend of the two newest captures with weight `a` into the
// viewport in force; forgetting every GL name when the context goes.
bool interp_enabled();
bool interp_presenting();
void interp_note_plain_present();
// Forgets the captured frames and the schedule: the next capture starts a
// new sequence (an HD movie frame stands between the two).
void interp_reset_temporal();
bool interp_draw_pair(float a);
void interp_drop_objects();
// Draws the blend prev -> curr at weight `a` (change-adaptive when asked)
// into the viewport in force.
bool interp_draw_textures(GLuint prev, GLuint curr, float a, bool adaptive);
// What plain render passes need of temporal blending: its state, the
// capture size and display position of the last capture, and its present
// schedule (next present, present period, start of the next interval).
struct InterpPassView {
    bool enabled, suspended, follow_flips, hold, adaptive;
    double guest_hz;
    uint32_t captured;
    int32_t cw, ch, kind, pos_x, pos_y;
    double next_present, period, next_source;
};
void interp_pass_view(InterpPassView* v);
// Ticks waited for present times and spent presenting, and intervals begun,
// since the last call (which resets them).
void interp_take_pass_time(double* idle, double* present, uint32_t* intervals);
// The moving average of one present's duration, in ticks.
double interp_present_estimate();
// Render-pass generations (gl_pass.cpp), driven by temporal blending: a new
// guest flip picks the generation drawn for it, an interval shows it, and
// each present of the interval draws its pictures for the present's time.
void pass_gen_match(int32_t kind, int32_t cw, int32_t ch, int32_t x, int32_t y, double guest_hz);
void pass_gen_promote(double start, double end);
bool pass_gen_present(double time);

}  // namespace glr

extern "C" {
// (Re)allocates a post-effect texture: format 1 RGBA16F, -2 R32F, -1 R8,
// others RGBA8; clamped; nearest or linear filtering.
void pfx_tex_alloc(GLuint* texture, int32_t width, int32_t height, int32_t format, bool nearest);
int32_t pfx_stage_load(int32_t stage);
void pfx_mask_wanted_update(void);
// Runs the post-effect stages over the picture's rectangle in the window
// (window pixels, origin bottom left). `refresh`: the mask may be rebuilt
// from the noted views; `real`: a frame the guest drew.
void postfx_present(int32_t refresh, int32_t real, int32_t x, int32_t y, int32_t w, int32_t h);
// The hold texture of frame blending, made or resized to width x height.
void hold_ensure_tex(int32_t width, int32_t height);
// Captures (x, y, w, h) (pixels) of `fbo` into the blending history: 0
// nothing done, 1 a repeated guest frame, 2 captured. `position` holds the
// display start (x low, y high 32 bits).
int32_t interp_capture(GLuint fbo, int32_t x, int32_t y, int32_t w, int32_t h, int32_t smooth, int32_t force_4_3,
                       int32_t kind, uint64_t position, int32_t dirty);
// The same for a picture held in a texture (a CPU picture, `w` x `h` from
// its origin), read through the blending's own framebuffer.
int32_t interp_capture_texture(GLuint tex, int32_t w, int32_t h, int32_t smooth, int32_t force_4_3, int32_t kind,
                               int32_t dirty);
// Shows the in-between presents of the current guest interval through
// `show` (weight, first of the interval) and waits for its end: the counter
// at its end, 0 when no interval could be begun.
uint64_t interp_present_source_interval(void (*show)(float weight, int32_t first, void* ctx), void* ctx);
}

// The wide-target slots of the OpenGL backend table (gl_wide.cpp).
void glb_wide_configure(int32_t width, int32_t margin);
void glb_wide_set_view(int32_t enabled, int32_t offset, int32_t left, int32_t right);
void glb_wide_set_target(int32_t key);
void glb_wide_disable_target(void);
void glb_wide_clear(int32_t key, int32_t y, int32_t h, uint16_t colour);
void glb_wide_clear_margins(int32_t key, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t glb_render_wide_display(uint32_t* out, int32_t stride, int32_t key, int32_t y, int32_t h);
int32_t glb_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key);
void glb_wide_feedback_rect(int32_t src_key, int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                            int32_t h, int32_t r, int32_t g, int32_t b, int32_t raw, int32_t mode);
