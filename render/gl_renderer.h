// The OpenGL renderer: draws the guest's primitives on the GPU at an
// internal scale while the software rasteriser's VRAM stays authoritative,
// presents the display area into the game window, swaps and takes
// screenshots. OpenGL 3.3 core, entry points loaded through SDL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/renderer_backend.h"
#include "present/renderpass/pass_plan.h"
#include "replace/fmv_hd/fmv_hd.h"

struct SDL_Window;

extern "C" {

// The OpenGL table the renderer front uses.
const RendererBackend* gl_backend_get(void);
extern const RendererBackend GL_BACKEND;
// Its texture banks, replacement-texture cache and render-thread hand-back,
// for the renderer front.
extern const RendererExtras GL_EXTRAS;

// ---- Context and lifecycle ------------------------------------------------
// 1 when the pipeline is ready on `window` (a window made with the OpenGL
// flag after configure_core_gl_context_attributes), 0 after a failure (the
// caller then falls back to the software renderer).
int32_t gl_renderer_init_context(SDL_Window* window);
void gl_renderer_shutdown(void);
// 1 while the pipeline is up.
int32_t gl_renderer_ready(void);
void gl_renderer_set_swap_interval(int32_t interval);
int32_t gl_renderer_get_swap_interval(void);
int32_t gl_renderer_vendor_is_nvidia(void);
// The renderer's SDL OpenGL context (null before the start and after the
// shutdown), for an in-game menu that draws into the same window.
void* gl_renderer_gl_context(void);

// ---- VRAM authority -------------------------------------------------------
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_restage_vram_after_savestate(void);
void gl_renderer_sync_cpu(void);
void gl_renderer_set_cpu_auth_dual(int32_t on);
int32_t gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int32_t on);
int32_t gl_renderer_hd_texture_mode(void);
int32_t gl_renderer_texture_banks_supported(void);
void gl_renderer_note_present_depth24(int32_t on);
// The host's facts about the 24-bit picture it presents next (guest time,
// disc stream, MDEC decodes): an HD movie frame may stand in for it.
void gl_renderer_note_movie_query(const FmvHdQuery* query);
// The HD movie frames' state for the debug server (JSON members, no braces),
// read with the render thread parked; returns the full length.
int gl_renderer_fmv_hd_debug_json(char* buffer, size_t size);
// 1 with the HD movie frame the last present showed in place of the 24-bit
// picture (valid until the next present), else 0.
int gl_renderer_movie_frame(FmvHdFrame* frame);
int32_t gl_renderer_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
// Textured batches drawn since the renderer came up with the plain program
// (no replacement image, no texture filter in the batch) and with the
// general one. With `on`, every batch takes the general program: the
// comparison benchmarks and tests draw the same frame both ways.
void gl_renderer_textured_program_counts(uint64_t* plain, uint64_t* general);
void gl_renderer_force_general_textured(int32_t on);
// Plain batches drawn with a variant of the plain program made for what they
// hold (no paletted texels, no untextured triangles, or no texels); with
// `on` every plain batch takes the full plain program.
void gl_renderer_plain_variant_counts(uint64_t* variant_batches);
void gl_renderer_force_plain_full(int32_t on);
// Mixed-class textured batches (opaque and semi-transparent primitives
// together, no mask check) drawn since the renderer came up with the blend
// and, holding no semi-transparent primitive, without it. With `on` every
// such batch is drawn with the blend (the comparison of both ways).
void gl_renderer_mixed_batch_counts(uint64_t* blended, uint64_t* opaque);
void gl_renderer_force_blended_mixed(int32_t on);
// Fast forward's frames that are not shown: with `on` the primitives are
// drawn by the software rasteriser into the CPU copy of VRAM alone, and the
// area drawn goes back to the GL surfaces when `on` is 0 again, at a
// present or at a read of the GL picture. Ignored while the render thread
// runs and in the modes that keep their own CPU copy or targets (24-bit
// display, dual raster, HD textures, wide and high-resolution targets,
// texture banks, bloom marking, frame blending, render passes). The
// counters: spans begun, primitives drawn that way, pixels uploaded at the
// ends of spans.
void gl_renderer_set_unshown_frame(int32_t on);
// The frame loop's word on the frame the guest draws next: `to_shown` the
// vertical blanks from its end to the next shown picture (1: its own), 0
// outside fast forward. A frame that neither is shown nor (double
// buffering shows the frame before) precedes one, or at 1x any frame not
// shown, is drawn the CPU way above.
void gl_renderer_fast_forward_frame(int32_t to_shown);
void gl_renderer_unshown_counts(uint64_t* spans, uint64_t* prims, uint64_t* pixels_uploaded);
// Compares the GL picture of VRAM with the CPU copy: 1 + samples taken, 0 on
// failure. `bounds` {min x, min y, max x, max y}; samples {x, y} pairs with
// {gl, cpu} value pairs; up to 8.
int32_t gl_renderer_vram_diff(int32_t* count, int32_t bounds[4], int32_t samples[16], int32_t sample_values[16]);
void gl_renderer_diag(int32_t* gpu_dirty, int32_t upload[5], int32_t pack[5]);
// The CPU-upload counters, kept while PSX_RUNTIME_PERF_DIAG is on (else all
// 0): flushes, rectangles and pixels uploaded, and the nanoseconds spent
// converting pixels, uploading them and drawing them into the surfaces.
struct GlRuntimeDiag {
    uint64_t upload_flushes, upload_rects, upload_pixels, convert_ns, upload_ns, draw_ns;
};
static_assert(sizeof(GlRuntimeDiag) == 6 * sizeof(uint64_t));
void gl_renderer_runtime_diag(GlRuntimeDiag* out);

// ---- Readback and scale report -------------------------------------------
int32_t gl_read_display_argb(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* dst, int32_t stride,
                             int64_t capacity, int32_t* out_w, int32_t* out_h);
int32_t gl_renderer_read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* dst, int64_t capacity,
                                       int32_t* out_w, int32_t* out_h);
int32_t gl_renderer_capture_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
struct GlScaleReport {
    int32_t requested_scale, render_scale, max_scale, gpu_max_dim, clamp_reasons, alloc_retries, budget_mib;
    int32_t surface_w, surface_h, window_w, window_h, surface_scale, hires_window;
    int32_t tile_x0, tile_w, tile_px_w, tile_px_h, tiles_allocated, tile_count, tile_mib, dynres_ceiling;
};
static_assert(sizeof(GlScaleReport) == 21 * sizeof(int32_t));
int32_t gl_renderer_scale_info(GlScaleReport* report);
int32_t gl_renderer_fit_wide_aspect(int32_t display_width, int32_t* num, int32_t* den);

// ---- Presentation ---------------------------------------------------------
// `fit_4_3`: the kPicture bits of render/display_picture.h (0: the picture
// fills the display aspect).
void gl_renderer_present_vram(int32_t x, int32_t y, int32_t width, int32_t height, int32_t linear, int32_t fit_4_3);
// `pixels`: width x height 0xAARRGGBB words, rows top first.
void gl_renderer_present(const uint32_t* pixels, int32_t width, int32_t height, int32_t linear, int32_t fit_4_3,
                         int32_t visible_width);
void gl_renderer_present_blank(void);
// The last picture again (`linear`: the smoothing to present it with, -1
// the one it was presented with); 0 when there is none to hold.
int32_t gl_renderer_present_hold_last(int32_t linear);
void gl_renderer_invalidate_present(void);
int32_t gl_renderer_present_rect_dirty(int32_t x, int32_t y, int32_t width, int32_t height);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* presents, uint64_t* marks, int32_t* forced);

// ---- Display options ------------------------------------------------------
void gl_renderer_set_fmv_chroma_smoothing(int32_t on);
int32_t gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
void gl_renderer_set_fmv_filter(int32_t filter);
int32_t gl_renderer_fmv_filter(void);
void gl_renderer_set_display_aspect(int32_t num, int32_t den);
void gl_renderer_display_aspect(int32_t* num, int32_t* den);
void gl_renderer_set_scanlines(int32_t on, float strength);
int32_t gl_renderer_get_scanlines(float* strength);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);

// ---- Picture options of the drawing programs -------------------------------
void gl_renderer_set_accurate_blending(int32_t on);
int32_t gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int32_t mode);
int32_t gl_renderer_dithering(void);
void gl_renderer_set_texture_lod(int32_t on, int32_t anisotropy);
int32_t gl_renderer_texture_lod(void);
int32_t gl_renderer_anisotropy(void);

// ---- Mod texture banks and HD replacement textures ------------------------
// Bank 0 deselects (1). Otherwise 1 when the bank's texture is active (made
// from the mod runtime's pixels on first use); 0 leaves the selection.
int32_t gl_renderer_select_texture_bank(int32_t id);
// The same, with the palette read from VRAM (live CLUT) instead of the bank.
int32_t gl_renderer_select_texture_bank_live_clut(int32_t id);
// Deletes the textures of banks first .. first + count - 1.
void gl_renderer_forget_texture_bank_range(int32_t first, int32_t count);
void gl_renderer_clear_hd_texture_cache(void);
// 1 with the image's size when the key pair is cached.
int32_t gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, uint32_t* w, uint32_t* h);
uint64_t hd_gl_cache_budget(void);

// ---- Wide render targets ------------------------------------------------
// Presents the wide surface made for display x `x` (rows y .. y + height)
// at the display aspect: 1 when presented, 0 when no wide surface belongs
// to x (the caller then presents VRAM).
int32_t gl_renderer_present_wide_fbo(int32_t x, int32_t y, int32_t height, int32_t linear);
// Widescreen ablation (a diagnostic): 1 no wide draws or clears, 2 batches
// not drawn into the wide target, 3 the wide target never bound; others 0.
void gl_renderer_set_ws_ablate(int32_t mode);
int32_t gl_renderer_get_ws_ablate(void);
struct GlWideInfo {
    int32_t width, margin, current_key, surfaces;
    uint64_t configures, target_changes, clears, allocations, stencil_rebuilds, stencil_area;
    // The fast wide path: batches not drawn into a wide target (inside its
    // 4:3 centre) and centre copies from the VRAM surface.
    uint64_t fast_skips, centre_copies;
};
int32_t gl_renderer_wide_info(GlWideInfo* info);

// ---- Bloom ------------------------------------------------------------------
// Bloom strength 0..2 for the post effects (values outside are clamped, a
// value that is not a number is 0). While it is above 0 every batch also marks its bloom class
// in stencil value 2 of the surface it draws: additive semi-transparent
// pixels marked, opaque ones cleared.
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
struct GlBloomDebug {
    float strength, parameter;
    uint64_t post_effect_runs;
    uint8_t reserved[32];
    uint64_t post_effect_marks;
};
static_assert(sizeof(GlBloomDebug) == 56);
// A strength within 0..2 is stored, a parameter above 0 is stored; `out`
// (optional) receives the current values.
void gl_renderer_bloom_debug(float strength, float parameter, GlBloomDebug* out);
int32_t gl_renderer_bloom_marking(void);
// The bloom class (0 or 1) of native pixels of the VRAM surface, read at the
// first internal pixel of each; 1 + 0 on failure.
int32_t gl_renderer_read_bloom_class(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out);

// ---- PGXP depth and seams ---------------------------------------------------
// Depth test between opaque precise triangles with their depths.
void gl_renderer_set_pgxp_depth(int32_t on);
int32_t gl_renderer_get_pgxp_depth(void);
void gl_renderer_set_pgxp_color_perspective(int32_t on);
int32_t gl_renderer_get_pgxp_color_perspective(void);
// 0 off, 1 fixed pixels, 2 half a pixel (values outside are limited).
void gl_renderer_set_pgxp_seam(int32_t mode);
int32_t gl_renderer_get_pgxp_seam(void);
// A depth jump at least this large clears the depth again (0 or less: never).
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// Whether the front should hand precise-geometry data over.
int32_t gl_renderer_pgxp_render_wanted(void);
// Clears by reason: 0 start or option change, 1 draw area, 2 fill, 3 depth
// jump, 4 presented frame.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* clears, uint64_t* seams);

// ---- Projected triangles ----------------------------------------------------
// GlProjectedVertex (one vertex in homogeneous clip space) is in
// gpu/renderer_backend.h, for the renderer front's extras.
// Whether projected triangles can be drawn now: GL up, a render pass open or
// a wide render target active, and no CPU-authority mode on.
int32_t gl_renderer_projective_supported(void);
// Clips the triangle against w >= 1 and the drawing area (with the wide
// target's columns) and draws the rest as textured triangles; `perspective`
// interpolates the texture coordinates perspective-correctly. `blend` is the
// semi-transparency mode or -1.
void gl_renderer_draw_projected_triangle(const GlProjectedVertex vertices[3], uint32_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int32_t raw, int32_t blend, int32_t perspective);
uint64_t gl_renderer_projected_triangles(void);

// ---- Settings and diagnostic records ---------------------------------------
// Post-process antialiasing: 0 off, 1 FXAA, 2 high-quality FXAA (others
// store 0); the pass count is the number of antialiasing stage runs. The
// GPU time is not measured (0).
void gl_renderer_set_post_aa(int32_t mode);
int32_t gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
// ---- Post-effect chains --------------------------------------------------------
// The player's chain file ("pfx 1" text); empty or null turns it off. The
// chain is loaded at once when a context exists (its one line, or the
// reason it was not loaded, goes to standard output), else at the first
// present.
void gl_renderer_set_post_shader(const char* path);
int32_t gl_renderer_post_shader_loaded(void);
// "\"path\":...,\"status\":...,\"uniforms\":{...}" for diagnostics; its
// length, or 0 (empty buffer) when it does not fit.
int32_t gl_renderer_post_shader_debug(char* buffer, int32_t size);
// A value for every uniform of that name in every stage (for mods).
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);
struct GlPostfxStats {
    uint64_t programs_built, bloom_runs, aa_runs, reused;
    int32_t mask_wanted;
    int32_t reserved;
};
void gl_renderer_postfx_stats(GlPostfxStats* out);
// ---- Temporal frame blending -----------------------------------------------
// On when `on` and 1 <= guest_hz <= target <= 1000, the target being
// present_hz when positive, else host_hz, never below guest_hz. Mode 0
// linear blend, 1 change-adaptive, 2 hold. Prints one line either way.
void gl_renderer_set_interpolation(int32_t on, int32_t mode, double host_hz, double present_hz, double guest_hz);
void gl_renderer_set_interpolation_blend(int32_t mode);
void gl_renderer_set_interpolation_suspended(int32_t suspended);
// 1: follow guest frame flips (a vertical blank that shows no new frame is
// not captured), 0: every present is a new frame.
void gl_renderer_set_interpolation_source(int32_t source);
// 1 while blending paces the presents (the host's pacer then stays off).
int32_t gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_diag(int32_t* enabled, int32_t* suspended, uint32_t* captured, double* host_hz,
                                    double* present_hz, uint64_t* presents);
void gl_renderer_interpolation_source_diag(int32_t* follow_flips, int32_t* period, uint64_t* captures,
                                           uint64_t* duplicates);
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);

// Plain render passes (in-between pictures for temporal blending's hold
// mode): availability (the status codes of render passes), the planner of
// the coming interval (phases written, `wanted` the candidates), one pass's
// cost in milliseconds, the diagnostics, whether a generation is drawn for
// the flip after the one shown, the generation textures (and their bytes),
// and a picture of a generation read back as RGBA rows, bottom row first
// (slot -1: the generation being drawn); 1 when read.
uint32_t gl_renderer_pass_unavailable(void);
int gl_renderer_pass_ready(void);
uint32_t gl_renderer_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
void gl_renderer_pass_note_cost(double ms);
RenderPassPlanDiag* gl_renderer_pass_plan_diag(RenderPassPlanDiag* dst);
double gl_renderer_pass_diag(RenderPassGlPassDiag* dst);
void gl_renderer_pass_set_flip_shown(int on);
// Writes every picture of the next `count` promoted generations as PNGs
// into `folder` (at most 399 characters); an empty folder or a count of 0
// or less disarms.
void gl_renderer_pass_dump_arm(const char* folder, int32_t count);
// The same for the next `count` (1..100) published stereo pairs, one PNG per
// eye; the pairs still to write.
void gl_renderer_stereo_dump_arm(const char* folder, int32_t count);
int32_t gl_renderer_stereo_dump_pending(void);
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
int gl_renderer_pass_picture_readback(int32_t slot, uint32_t index, uint8_t* rgba, size_t capacity, int32_t* w,
                                      int32_t* h, uint32_t* phase);
// The pass journal's entries and the backups reused so far, and the debug
// switch that has the renderer refuse every stereo and local pair pass
// (1) or judge them as usual (0).
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
void gl_renderer_pass_force_refuse(int32_t on);
int32_t gl_renderer_pass_force_refused(void);
// The fast wide path flag (stored for the wide draw path).
void gl_renderer_set_wide_fast(int32_t on);
int32_t gl_renderer_get_wide_fast(void);
// One record of the VRAM coherence ring (65536 records): the guest frame,
// the kind (1 CPU-copy flush, 2 fill, 3 copy source, 4 copy destination,
// 5 drawn primitive, 8 present, 9 upload, 10 peek) and an inclusive rectangle.
struct GlCoherenceRecord {
    uint32_t frame;
    uint16_t kind, x0, y0, x1, y1;
};
static_assert(sizeof(GlCoherenceRecord) == 16);
uint64_t gl_renderer_coh_total(void);
// 1 with record `index` copied; 0 when it is not written yet or was
// overwritten (more than 65536 behind the total).
int32_t gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out);
// One record of the present ring (4096 records): kind 0 VRAM, 1 wide
// surface, 2 CPU picture, 3 blank; the source rectangle and the picture
// rectangle in window pixels. The probe fields stay 0 in this build.
struct GlPresentRecord {
    uint32_t frame, ticks;
    uint8_t kind, out_rgb[3];
    uint16_t gl_error;
    int16_t src[4], dst[4];
    uint8_t src_rgb[3], sampled;
};
static_assert(sizeof(GlPresentRecord) == 36);
uint64_t gl_renderer_pres_total(void);
// The clock of the present records' ticks: milliseconds since its first use.
uint32_t gl_renderer_pres_now_ms(void);
int32_t gl_renderer_pres_get(uint64_t index, GlPresentRecord* out);
// Counts a recovered wide triangle (n non-zero, a wide target active);
// recorded in order with the drawing while the render thread runs.
void gl_renderer_note_wide_triangle_recovery(int32_t n);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
// A text buffer for JSON reports: `ok` is cleared by the first piece that
// does not fit, after which nothing more is appended; `data` stays
// zero-terminated.
struct PfxJsonBuffer {
    char* data;
    size_t capacity, len;
    int32_t ok;
};
// Appends `text` as a JSON string (control characters as \u00XX).
void pfx_json_quote(PfxJsonBuffer* buffer, const char* text);

// The swap-gap histogram as JSON members: "measured" (1 while
// PSX_PRESENT_TIMING is "1") and "gap_ms", 64 counts of swaps that came n ms
// after the previous one (the last: 63 ms or more). Returns the length.
int32_t gl_renderer_swap_timing_json(char* buf, size_t size);

// ---- Batching diagnostics -------------------------------------------------
void gl_renderer_batch_diag(uint64_t out[9]);
int32_t gl_renderer_perf_prim_split(double* avg);
// Copies up to `capacity` counted flush sites of table 1 (flat batches) when
// `table` is non-zero, else table 0 (textured), with their counts; returns
// how many were copied.
int32_t gl_renderer_batch_sites(int32_t table, uint32_t* sites, uint64_t* counts, int32_t capacity);

}  // extern "C"
