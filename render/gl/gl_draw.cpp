// The direct OpenGL backend: every guest primitive becomes vertices of the
// flat or the textured batch, drawn into the internal-resolution VRAM
// surface when something that would change their result arrives; fills and
// copies act on the surface at once. The software rasteriser draws as well
// while GL is not up or a CPU-authority mode is on, and answers every read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "gpu/gpu_device.h"
#include "gpu/soft/sw_renderer.h"
#include "render/texture_banks.h"
#include "render/gl/gl_hires.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pgxp.h"
#include "render/gl/thread/gl_thread.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "config/texture_window_batching.h"
#include "replace/hd_gl_images.h"

namespace glr {

namespace {

// Collects guest primitives as vertices and replays them as GL passes on a scaled VRAM surface.
// The slots near the end store guest state in the shared s, pass it on to the software rasteriser
// and send shapes through gpu_geometry or gpu_textured_triangle, which append to s.fb or s.tb. A
// flush uploads one batch and runs its passes on the VRAM surface, then on the high-resolution and
// wide targets. State held in a batch key or in the vertices may change freely between primitives;
// state read only at flush time needs a flush before it changes. What GL draws is noted by
// note_gl_drawn, and slots that read pixels call ensure_cpu first.
constexpr GLenum kTriangles = GL_TRIANGLES;
constexpr GLenum kLines = GL_LINES;

// Opaque is -1 and the four blend modes are 0 to 3, so the code below asks blend < 0 for opaque
// and stores blend + 1 in a vertex, where 0 then means opaque.
int32_t blend_arg() { return s.semi ? s.mode : -1; }

// Tells whether the software rasteriser has to carry out a command as well: GL is not up, the CPU
// copy is the authority, or the frame is not shown. In the other cases the CPU copy falls behind
// until a reader calls ensure_cpu.
bool mirror() { return !s.ready || cpu_authority() || s.unshown; }

// Whether GL draws the primitive: not in a frame fast forward does not show,
// where the software rasteriser alone draws it and its drawing area is noted
// for the upload at the next shown frame.
bool gl_draws() {
    if (!s.ready) return false;
    if (!s.unshown) return true;
    // The question has an effect here: it notes the drawing area and counts the primitive. A slot
    // therefore asks once per primitive and after its own size checks, or the count would be too
    // high.
    unshown_note_area();
    ++s.unshown_prims;
    return false;
}

// The software rasteriser's draw of a primitive; under HD texture mode it
// draws with faithful authority (its VRAM is the one the guest reads).
template <typename F>
void sw_draw(F draw) {
    // The earlier authority is put back after the draw instead of a plain 0, so a caller that had
    // it switched on keeps it.
    const int32_t saved = sw_faithful_authority();
    if (s.hd_mode) sw_set_faithful_authority(1);
    draw();
    if (s.hd_mode) sw_set_faithful_authority(saved);
}

// Masks to five bits itself, so callers only shift: c5(colour >> 5) is the second channel. The
// value is widened by 8 and not to full range, so 31 gives 248 / 255, about 0.973, and not 1.0.
float c5(int32_t k) { return float(k & 31) * 8.0f / 255.0f; }

// The precise, perspective, depth and projected flags arm a single triangle. The triangle slots
// end with this even when GL drew nothing, otherwise the next primitive would take positions or
// weights that belong to the last one.
void clear_arming() { clear_triangle_arming(); }

// Declared ahead because gpu_geometry hands most of its work to it, while its definition needs
// join_tex_batch and tex_vertex from further down. The default for depth has to stay on this
// declaration.
void solid_triangles(const float* fx, const float* fy, const float (*rgb)[3], int vertices, int32_t blend,
                     int32_t gate, bool depth = false);

// Writes at the current end of s.fb without testing for room: the caller has to flush first when
// the whole primitive would not fit within kBatchMax.
void flat_vertex(float x, float y, const float rgb[3], float code) {
    float* v = &s.fb[size_t(s.fb_count) * kFlatFloats];
    v[0] = x;
    v[1] = y;
    v[2] = rgb[0];
    v[3] = rgb[1];
    v[4] = rgb[2];
    v[5] = code;
    ++s.fb_count;
}

// Untextured triangles and lines. Lines become two triangles at every scale
// (at 1x as well, where a GL line would follow the window system's own line
// rules), so they batch with everything else. Both join the textured batch
// as solid triangles, opaque or semi-transparent, except a semi-transparent
// primitive under the mask check: its mask stencil cannot share the passes of
// texels that carry their own mask bit, so it goes through the flat batch.
void gpu_geometry(GLenum primitive, const int32_t* xs, const int32_t* ys, const uint16_t* colours, int count,
                  int32_t blend) {
    // Opaque primitives and those drawn without the mask check share the textured batch. What
    // remains, a semi-transparent one under the check, is collected in s.fb further down.
    const bool shared = blend < 0 || !s.check_mask;
    // The pending textured primitives are older than this one and have to reach the surface first.
    // Together with the flat flushes before a textured join, this keeps at most one of the two
    // batches filled, which is what preserves the guest's drawing order.
    if (!shared) flush_tex_batch(101);
    // Pixels the CPU wrote before this primitive go to the surface ahead of it; applied later they
    // would cover it.
    flush_cpu_upload();
    float fx[6], fy[6], rgb[6][3];
    int vertices = 3;
    if (primitive == kTriangles) {
        for (int i = 0; i < count; ++i) {
            // An armed precise triangle replaces the integer corners with the sub-pixel ones in
            // s.px and s.py. Those belong to one particular triangle, which is why the rectangle
            // slot switches s.precise off around its two halves.
            fx[i] = s.precise ? s.px[i] : float(xs[i]);
            fy[i] = s.precise ? s.py[i] : float(ys[i]);
            rgb[i][0] = c5(colours[i]), rgb[i][1] = c5(colours[i] >> 5), rgb[i][2] = c5(colours[i] >> 10);
        }
        mark_prim_dirty(fx, fy, 3, s.precise);
    } else {
        // The quad reaches half a pixel past both end points; the colours
        // are extended with it, so that the end pixels' centres carry the
        // end colours exactly and the pixels between step evenly.
        int32_t end[6];
        line_quad(xs[0], ys[0], xs[1], ys[1], fx, fy, end);
        // The number of pixel steps along the longer axis. For ten steps between the values 0 and
        // 0.8, reach is 0.05 and the ends become -0.04 and 0.84: over the 11 pixels of the quad
        // that is still 0.08 a pixel. A line of a single point has n = 0 and keeps its colours,
        // without a division by zero.
        const int32_t n = std::max(std::abs(xs[1] - xs[0]), std::abs(ys[1] - ys[0]));
        const float reach = n > 0 ? 0.5f / float(n) : 0.0f;
        float ends[2][3];
        for (int k = 0; k < 3; ++k) {
            const float a = c5(colours[0] >> (5 * k)), b = c5(colours[1] >> (5 * k));
            ends[0][k] = a - (b - a) * reach;
            ends[1][k] = b + (b - a) * reach;
        }
        // line_quad reports for each of the six vertices which end point it sits at, 0 or 1, and
        // that number picks the extended colour.
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 3; ++k) rgb[i][k] = ends[end[i]][k];
        vertices = 6;
        mark_prim_dirty(fx, fy, 6, false);
    }
    if (shared) {
        // An opaque precise triangle with its depths takes part in the
        // PGXP depth test; semi-transparent ones never do.
        const bool depth = primitive == kTriangles && blend < 0 && pgxp_depth_tested();
        if (depth) depth_before_tri();
        if (primitive == kTriangles && s.precise) {
            const float xy[6] = {fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]};
            pgxp_tri_log_tri('G', depth ? 1 : 0, blend, xy, 2);
        }
        solid_triangles(fx, fy, rgb, vertices, blend, bd_prim_gate(primitive == kLines), depth);
        return;
    }
    // One draw call has one blend mode, mask bit and gate, so a difference in these draws the
    // pending vertices first. The mask check is not compared, because glb_set_mask_bits flushes
    // both batches before it changes.
    const int32_t gate = bd_prim_gate(primitive == kLines);
    if (s.fb_count > 0 && (s.fkey.blend != blend || s.fkey.set_mask != s.set_mask || s.fkey.gate != gate))
        flush_flat_batch(102);
    // Tested for the whole primitive, so that its vertices are not split between two draws.
    if (s.fb_count + vertices > kBatchMax) flush_flat_batch(103);
    s.fkey.blend = blend;
    s.fkey.set_mask = s.set_mask;
    s.fkey.gate = gate;
    const bool dither = s.shaded && s.dithering && s.dither_flag;
    // Packs two flags into one float: the mask bit as 0 or 1, and dithering as 262144, which is 2
    // to the power of 18. Both set give 262145, which a float still holds exactly.
    const float code = float(s.set_mask) + (dither ? 262144.0f : 0.0f);
    for (int i = 0; i < vertices; ++i) flat_vertex(fx[i], fy[i], rgb[i], code);
}

// Textures are sampled from the packed copy and not from the surface. When a primitive reads a
// region drawn since the last repack, the copy has to be brought up to date, or it would show old
// texels. A page_x of -1 skips the page test and leaves the palette test, for a bank texture whose
// palette comes from VRAM.
void flush_pack_if_sampling(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y) {
    if (!s.pack_valid) return;
    const Rect& p = s.pack_pending;
    auto overlaps = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // Both rectangles include their last row and column, so sharing a single pixel column
        // already counts as overlapping.
        return !(x1 < p.x0 || x0 > p.x1 || y1 < p.y0 || y0 > p.y1);
    };
    // A page is 256 texels wide, but VRAM is counted in 16-bit columns: 4-bit texels need 64 of
    // them, 8-bit ones 128 and 16-bit ones 256.
    const int32_t width = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    bool hit = page_x >= 0 && overlaps(page_x, page_y, page_x + width - 1, page_y + 255);
    // Only the paletted depths read a palette: one row of 16 entries for depth 0 or of 256 for
    // depth 1.
    if (!hit && depth < 2) hit = overlaps(clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
    if (!hit) return;
    // The pending region may describe primitives that are still waiting in a batch. They have to
    // be on the surface before it is repacked, or the packed copy would miss them.
    flush_batches(104);
    pack_flush();
}

void tex_vertex(float x, float y, float u, float v, const float* rgb, int32_t page_x, int32_t page_y,
                int32_t clut_x, int32_t clut_y, int32_t depth, int32_t raw, const int32_t lim[4], int32_t semi,
                int32_t filter, const GpuHdImage* hd = nullptr) {
    float* o = &s.tb[size_t(s.tb_count) * kTexFloats];
    // The order is the vertex layout. Entry 7 (1.0) and entry 19 (0.0) are defaults which the
    // callers overwrite by number with the depth code and the perspective weight, so inserting or
    // moving an entry means changing those offsets too.
    const float vals[kTexFloats] = {x,
                                    y,
                                    u,
                                    v,
                                    rgb[0],
                                    rgb[1],
                                    rgb[2],
                                    1.0f,
                                    float(page_x),
                                    float(page_y),
                                    float(clut_x),
                                    float(clut_y),
                                    float(depth),
                                    float(raw),
                                    float(lim[0]),
                                    float(lim[1]),
                                    float(lim[2]),
                                    float(lim[3]),
                                    float(semi),
                                    0.0f,
                                    float(s.twin),
                                    hd ? float(hd->source_x) : 0.0f,
                                    hd ? float(hd->source_y) : 0.0f,
                                    hd ? float(hd->source_w) : 0.0f,
                                    hd ? float(hd->source_h) : 0.0f,
                                    hd ? float(hd->kind) : 0.0f,
                                    float(filter)};
    std::memcpy(o, vals, sizeof vals);
    ++s.tb_count;
    // Collects the kinds of primitive in the batch as bits: 1, 2 and 4 for the three texel depths
    // and 8 for solid triangles. flush_tex_batch picks the program variant from them.
    s.tb_depths |= 1u << (depth & 3);
    // A single vertex with a replacement image or a filter moves the whole batch to the general
    // program, since a batch is drawn with one program.
    if (hd || filter != 0) s.tb_general = true;
}

// The textured batch's key for a primitive drawn now: a change of blend
// class, mask bits or (unless windows batch together) texture window, or a
// full batch, draws what is pending first.
void join_tex_batch(int32_t key, int32_t vertices, int32_t filter, GLuint hd_tex = 0, bool alone = false,
                    int32_t gate = 0, bool semi_prim = false, bool depth = false) {
    if (s.tb_count > 0) {
        // Stays -1 while the primitive may join. The tests run in order and the first that applies
        // is the one counted, so the counters that gl_renderer_batch_diag reports show one reason
        // per forced flush even when several state values changed together.
        int reason = -1;
        // Bound textures and the depth test are fixed for a draw call, so a change in them cannot
        // be carried by the vertices. The texture window can, as tex_vertex stores s.twin in each
        // vertex, which is why reason 5 may be waived.
        if (s.bank_active != s.tkey.bank_tex || s.bank_live_clut != s.tkey.live_clut || hd_tex != s.tkey.hd_tex ||
            alone || depth != s.tkey.depth)
            reason = 0;
        else if (key != s.tkey.cls) reason = 1;
        else if (s.set_mask != s.tkey.set_mask) reason = 2;
        else if (s.check_mask && filter != s.tkey.filter) reason = 3;
        else if (gate != s.tkey.gate) reason = 4;
        // With bloom marking a mixed batch clears the class of its opaque
        // pixels before it marks its semi-transparent ones: an opaque
        // primitive after a semi-transparent one starts a new batch, so the
        // classes keep the guest's order.
        else if (s.bloom_marking && key == 4 && s.tb_has_semi && !semi_prim) reason = 7;
        else if (s.twin != s.tkey.twin && !(gl_renderer_texture_window_batching() && !s.check_mask)) reason = 5;
        else if (s.tb_count + vertices > kBatchMax) reason = 6;
        if (reason >= 0) {
            ++s.flush_reasons[reason];
            flush_tex_batch(105);
        }
    }
    // Reached with an empty batch as well as right after the flush above. The first primitive
    // fixes the key for those that follow, and the flags describing the content start afresh.
    if (s.tb_count == 0) {
        s.tkey = TexKey{key, s.set_mask, s.twin, filter, hd_tex, s.bank_active, s.bank_live_clut, gate, depth};
        s.tb_has_semi = false;
        s.tb_depths = 0;
    }
    // Set after the reset above, so that the primitive which opens a batch is counted as well.
    if (semi_prim) s.tb_has_semi = true;
}

// Untextured triangles (flat or Gouraud, or a line's two) join the textured
// batch as "solid" ones (depth code 3: the vertex colour, no texel), drawn in
// the passes of their blend class like texels with bit 15 (semi-transparent)
// or without it (opaque), so a list that mixes untextured and textured
// primitives draws in one batch instead of switching programs at nearly
// every primitive, which costs some drivers a pipeline flush each time.
void solid_triangles(const float* fx, const float* fy, const float (*rgb)[3], int vertices, int32_t blend,
                     int32_t gate, bool depth) {
    // Older flat primitives go first, to keep the guest's order. This happens even when the
    // textured batch is empty.
    flush_flat_batch(106);
    // A solid triangle reads no texel, so it passes the pending batch's own filter and replacement
    // texture back to the join test. It thus slips in between textured primitives without
    // splitting the batch on either account.
    join_tex_batch(int32_t(uint32_t(gl_batch_classify(blend, s.check_mask, 1))), vertices, s.tkey.filter,
                   s.tb_count > 0 ? s.tkey.hd_tex : 0, false, gate, blend >= 0, depth);
    // Set only after the join: a flush in there clears this flag for the batch it draws, and an
    // earlier setting would be lost.
    if (blend >= 0) s.tb_semi_solid = true;
    const bool dither = s.shaded && s.dithering && s.dither_flag;
    // Holds the blend mode plus one, with 8 added for dithering: mode 2 with dithering gives 2 + 1
    // + 8 = 11, and an opaque triangle without it gives 0.
    const int32_t semi = (blend >= 0 ? blend + 1 : 0) + (dither ? 8 : 0);
    static const int32_t kNoLimits[4] = {0, 0, 255, 255};
    for (int i = 0; i < vertices; ++i) {
        tex_vertex(fx[i], fy[i], 0.0f, 0.0f, rgb[i], 0, 0, 0, 0, kSolidDepth, 1, kNoLimits, semi, 0);
        // tex_vertex has already advanced the count, so the vertex just written is at tb_count -
        // 1. Entry 7 then carries the depth code in place of 1.0.
        if (depth) s.tb[size_t(s.tb_count - 1) * kTexFloats + 7] = pgxp_depth_code(s.pz[i % 3]);
    }
}

// The sampling mode a textured primitive carries: the texture filter, except
// that stable filtering is for 3D geometry (a triangle with precise or
// perspective vertices and no caller-given bounds) and 2D ones sample the
// nearest texel; level of detail (bit 4) applies to 3D geometry only.
int32_t texture_filter_field(bool caller_limits) {
    // Texels of a texture bank are sampled without any filter or level of detail, whatever the
    // user has chosen.
    if (s.bank_active) return 0;
    // Bounds given by the caller mark a sprite, which counts as 2D even if a triangle is armed.
    // Projected triangles are the exception: they count as 3D with bounds too.
    const bool three_d = (!caller_limits || s.projected) && (s.precise || s.persp || s.projected);
    int32_t f = s.filter;
    if (!three_d && f == 2) f = 0;
    // The filter is held to 0 to 3, so adding 16 does not disturb it: filter 1 with level of
    // detail gives 17.
    if (s.lod && three_d) f += 16;
    return f;
}

// One textured triangle into the textured batch.
void gpu_textured_triangle(const int32_t xs_in[3], const int32_t ys_in[3], const int32_t us_in[3],
                           const int32_t vs_in[3], const float colours[9], uint16_t texpage, int32_t clut_x,
                           int32_t clut_y, int32_t raw, int32_t blend, const int32_t* limits) {
    // Local copies, because the sampling bounds may ask for the coordinates to be moved by one
    // below, and the caller's arrays have to stay as they are.
    int32_t us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    const bool dither = s.dithering && s.dither_flag && !raw && !s.sprite;
    const int32_t filter = texture_filter_field(limits != nullptr);
    int32_t lim[4];
    // A sprite brings its own box together with coordinates that are already shifted to match. For
    // other triangles the box and the shift are worked out here from the three corners.
    if (limits) {
        std::memcpy(lim, limits, sizeof lim);
    } else {
        bool bump_u = false, bump_v = false;
        tri_sampling_bounds(xs_in, ys_in, us, vs, s.persp, lim, &bump_u, &bump_v);
        for (int i = 0; i < 3; ++i) {
            us[i] += bump_u ? 1 : 0;
            vs[i] += bump_v ? 1 : 0;
        }
    }
    // Example: page 0x9A has 10 in its low four bits, so column 640; bit 4 is set, so row 256;
    // bits 7 and 8 give depth 1, the 8-bit paletted one. The depth value 3 is treated as 2 below,
    // which also keeps it apart from the solid triangles' code 3.
    const int32_t page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    int32_t texel_depth = (texpage >> 7) & 3;
    if (texel_depth == 3) texel_depth = 2;
    // The order matters for a texture the CPU has just written: first the pixels go to the
    // surface, then the packed copy that the batch samples is refreshed where this triangle reads
    // it.
    flush_cpu_upload();
    if (!s.bank_active) flush_pack_if_sampling(page_x, page_y, texel_depth, clut_x, clut_y);
    else if (s.bank_live_clut) flush_pack_if_sampling(-1, 0, texel_depth, clut_x, clut_y);
    // HD replacement: an image lent for this draw, cached as a texture; the
    // draw samples the guest's texels when there is none or it cannot be
    // cached.
    GpuHdImage image{};
    bool lent = false;
    GLuint hd_tex = 0;
    if (s.hd_mode && !s.bank_active) {
        lent = gpu_hd_textures_acquire_gl_draw(texpage, clut_x, clut_y, lim, s.twin, blend >= 0 ? 1 : 0, &image) != 0;
        // The loan is tracked apart from the texture: the image has to be released at the end even
        // if it could not be cached and the triangle falls back to the guest's texels.
        if (lent) {
            hd_tex = hd_cache_texture(image);
            if (hd_tex) gpu_hd_textures_note_applied();
        }
    }
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = s.precise ? s.px[i] : float(xs_in[i]);
        fy[i] = s.precise ? s.py[i] : float(ys_in[i]);
    }
    // PGXP depth: an opaque precise triangle with its depths is
    // depth-tested; with seams on it is first widened a little so that
    // neighbouring triangles leave no cracks between them.
    const bool depth = blend < 0 && s.precise && pgxp_depth_tested();
    // Copies again, because widening the triangle changes coordinates, colours and depths, while
    // the values in s stay those of the armed triangle.
    float uvf[3][2], col[9], z[3] = {s.pz[0], s.pz[1], s.pz[2]};
    for (int i = 0; i < 3; ++i) {
        uvf[i][0] = s.projected ? s.proj_uv[i][0] : float(us[i]);
        uvf[i][1] = s.projected ? s.proj_uv[i][1] : float(vs[i]);
    }
    std::memcpy(col, colours, sizeof col);
    // Perspective weights (1/w of each vertex, the nearest 1): the program
    // interpolates texture coordinates perspective-correctly with them.
    float q[3] = {s.pw[0], s.pw[1], s.pw[2]};
    if (depth) {
        float weights[9];
        if (seam_pixels() > 0.0f && seam_expand(fx, fy, weights, seam_pixels())) {
            // Texture coordinates and colours are reweighted at the moved corners with the
            // perspective weights when those are armed; without them the plain weighted sums are
            // used.
            const float* pq = s.persp ? s.pw : nullptr;
            seam_attr(weights, &uvf[0][0], 2, 2, pq);
            seam_attr(weights, col, 3, 3, pq);
            // 1/w is affine in screen space: the widened vertices' weights
            // are the plain weighted sums.
            if (s.persp) seam_attr(weights, q, 1, 1, nullptr);
            // The depths from the interpolated 1/z.
            const bool far = z[0] > 65535.0f || z[1] > 65535.0f || z[2] > 65535.0f;
            float inv[3];
            // Depth itself is not linear across the screen but 1/z is, so the reciprocals are
            // blended: halfway between 100 and 200 lies 1 / 0.0075, about 133, and not 150. The
            // lower bound of 1 avoids a division by zero.
            for (int i = 0; i < 3; ++i) inv[i] = 1.0f / std::max(z[i], 1.0f);
            seam_attr(weights, inv, 1, 1, nullptr);
            // A corner moved outside the triangle is extrapolated, which can take 1/z to zero or
            // below; it then gets the far value 65535. The upper limit is lifted only when an
            // original depth was beyond 65535 already.
            for (int i = 0; i < 3; ++i)
                z[i] = std::clamp(inv[i] > 0.0f ? 1.0f / inv[i] : 65535.0f, 1.0f, far ? 2147483648.0f : 65535.0f);
        }
        depth_before_tri();
    }
    if (s.precise) {
        const float xy[6] = {fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]};
        pgxp_tri_log_tri('T', depth ? 1 : 0, blend, xy, 2);
    }
    // Uses the widened corners, so that the pixels added along the seams are noted as drawn as
    // well.
    mark_prim_dirty(fx, fy, 3, s.precise);
    flush_flat_batch(107);
    // A bank draw joins a batch as the mod allows; the guest's own
    // semi-transparent draws keep batching as before.
    const int32_t batchable = s.bank_active ? mod_texture_bank_batchable(1, s.check_mask, blend) : 1;
    const uint64_t cls = gl_batch_classify(blend, s.check_mask, batchable);
    // The classification holds two answers: the low half is the batch class (negative for opaque,
    // 0 to 3 for a blend mode, 4 for a mixed batch), and a high half other than zero says the
    // triangle may not share a batch.
    const int32_t key = int32_t(uint32_t(cls));
    const bool alone = (cls >> 32) != 0;
    join_tex_batch(key, 3, filter, hd_tex, alone, bd_prim_gate(false), blend >= 0, depth);
    const int32_t semi = (blend >= 0 ? blend + 1 : 0) + (dither ? 8 : 0);
    for (int i = 0; i < 3; ++i) {
        tex_vertex(fx[i], fy[i], uvf[i][0], uvf[i][1], &col[i * 3], page_x, page_y, clut_x & 1023, clut_y & 511,
                   texel_depth, raw, lim, semi, filter, hd_tex ? &image : nullptr);
        if (depth) s.tb[size_t(s.tb_count - 1) * kTexFloats + 7] = pgxp_depth_code(z[i]);
        // Entry 19 stays 0 for a triangle without perspective. The small lower bound keeps an
        // armed weight above that, however far away the vertex is.
        if (s.persp) s.tb[size_t(s.tb_count - 1) * kTexFloats + 19] = std::max(q[i], 1e-6f);
    }
    ++s.tex_tris;
    // The join has already drawn what came before this triangle; flushing here as well stops later
    // ones from joining it.
    if (alone) flush_tex_batch(108);
    // Last, because tex_vertex still reads the image's placement while the vertices are written.
    if (lent) gpu_hd_textures_release_image(&image);
}

// A sprite: two textured triangles with the sampling box of its texture
// coordinates.
void gpu_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                       uint16_t clut_x, uint16_t clut_y, uint16_t page, int32_t blend) {
    if (w < 1 || h < 1) return;
    const float m[3] = {float(s.mod_r) / 255.0f, float(s.mod_g) / 255.0f, float(s.mod_b) / 255.0f};
    const float colours[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
    int32_t lim[4], shift_u = 0, shift_v = 0;
    // The box is stored as left, top, right, bottom, so the u pair goes to entries 0 and 2 and the
    // v pair to 1 and 3. The shift that comes with it has to be applied to both ends of the range,
    // or coordinates and box would no longer agree.
    rect_uv_box(u0, u1, &lim[0], &lim[2], &shift_u);
    rect_uv_box(v0, v1, &lim[1], &lim[3], &shift_v);
    u0 += shift_u, u1 += shift_u;
    v0 += shift_v, v1 += shift_v;
    // The right and bottom corners lie one past the last pixel: x = 10 and w = 16 give corners at
    // 10 and 26. The two triangles share the diagonal from top right to bottom left and the same
    // sampling box, so no texel outside it is read along the cut.
    const int32_t xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h};
    const int32_t us1[3] = {u0, u1, u0}, vs1[3] = {v0, v0, v1};
    const int32_t xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h};
    const int32_t us2[3] = {u1, u0, u1}, vs2[3] = {v0, v1, v1};
    gpu_textured_triangle(xs1, ys1, us1, vs1, colours, page, clut_x, clut_y, s.raw, blend, lim);
    gpu_textured_triangle(xs2, ys2, us2, vs2, colours, page, clut_x, clut_y, s.raw, blend, lim);
}

void textured_triangle_op(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                          const float colours[9], uint16_t page, uint16_t clut_x, uint16_t clut_y, int32_t raw) {
    const int32_t blend = blend_arg();
    // Thin triangles are turned into a strip only when the picture is scaled up, and only with
    // plain integer corners: the strip would not match precise positions or perspective weights.
    if (s.render_scale > 1 && !s.precise && !s.persp) {
        // Vertex numbers are passed where the helper expects packed colours. It carries them over
        // to the corners it returns, and the float colours are then looked up by these numbers
        // without being packed and unpacked.
        const uint32_t packed[3] = {0, 1, 2};
        int32_t ous[3], ovs[3], xs2[3], ys2[3], us2[3], vs2[3];
        uint32_t oc[3], c2[3];
        if (psx_thin_tri_strip(xs, ys, us, vs, packed, ous, ovs, oc, xs2, ys2, us2, vs2, c2)) {
            float col1[9], col2[9];
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) {
                    col1[i * 3 + k] = colours[oc[i] * 3 + k];
                    col2[i * 3 + k] = colours[c2[i] * 3 + k];
                }
            gpu_textured_triangle(xs, ys, ous, ovs, col1, page, clut_x, clut_y, raw, blend, nullptr);
            gpu_textured_triangle(xs2, ys2, us2, vs2, col2, page, clut_x, clut_y, raw, blend, nullptr);
            return;
        }
    }
    gpu_textured_triangle(xs, ys, us, vs, colours, page, clut_x, clut_y, raw, blend, nullptr);
}

}  // namespace

void clear_triangle_arming() {
    s.precise = false;
    s.persp = false;
    s.depth_armed = false;
    s.projected = false;
}

void textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                       const float colours[9], uint16_t texpage, int32_t clut_x, int32_t clut_y, int32_t raw,
                       int32_t blend, const int32_t* limits) {
    gpu_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, raw, blend, limits);
}

namespace {

void fill_segment(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b) {
    // Accepting empty sizes lets glb_fill_rect pass all four parts of a wrapping fill without
    // testing which ones exist.
    if (w <= 0 || h <= 0) return;
    const int32_t S = s.surface_scale;
    gl.Scissor(x * S, y * S, w * S, h * S);
    gl.ClearColor(r, g, b, 0.0f);
    // The bloom class marks live in the stencil too: they go with the fill.
    const bool stencil = mask_mirror_needed(s.check_mask) || s.bloom_marking;
    if (stencil) {
        // glClear obeys the stencil write mask, and the drawing code leaves that mask at 1 or 2.
        // It has to be opened first, or only one of the two stencil bits would be cleared.
        gl.ClearStencil(0);
        gl.StencilMask(0xFF);
    }
    gl.Clear(GL_COLOR_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
    note_gl_drawn(Rect{x, y, x + w - 1, y + h - 1});
}

}  // namespace

bool grow_scratch(int32_t w, int32_t h) {
    if (s.scratch_tex && s.scratch_w >= w && s.scratch_h >= h) return true;
    // Takes the larger of the old and the new size in each direction: 100 by 20 followed by 50 by
    // 80 gives 100 by 80. Alternating wide and tall copies therefore stop reallocating after the
    // first few.
    const int32_t nw = std::max(w, s.scratch_w), nh = std::max(h, s.scratch_h);
    if (s.scratch_fbo) gl.DeleteFramebuffers(1, &s.scratch_fbo);
    if (s.scratch_tex) gl.DeleteTextures(1, &s.scratch_tex);
    // Cleared before the attempt, so that a failed allocation leaves no texture with a size that a
    // later call would accept.
    s.scratch_fbo = s.scratch_tex = 0;
    s.scratch_w = s.scratch_h = 0;
    // Empties the queue of errors left by earlier calls; otherwise one of those would be taken for
    // a failure to create this texture.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    s.scratch_tex = make_tex(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE);
    if (gl.GetError() != GL_NO_ERROR || !make_fbo(&s.scratch_fbo, s.scratch_tex, 0)) {
        if (s.scratch_fbo) gl.DeleteFramebuffers(1, &s.scratch_fbo);
        gl.DeleteTextures(1, &s.scratch_tex);
        s.scratch_fbo = s.scratch_tex = 0;
        return false;
    }
    s.scratch_w = nw;
    s.scratch_h = nh;
    return true;
}

void note_gl_drawn(const Rect& r) {
    // Widens up to three records: what the packed texture copy lacks, what the CPU copy lacks, and
    // what the next present has to show. Under CPU authority the software rasteriser has drawn the
    // same pixels, so no readback is asked for.
    rect_union(s.pack_pending, s.pack_valid, r);
    if (!cpu_authority()) {
        rect_union(s.readback, s.readback_valid, r);
        s.readback_pending = true;
    }
    present_dirty_rect(s.dirty, r.x0, r.y0, r.x1, r.y1, true);
}

void mark_prim_dirty(const float* xs, const float* ys, int n, bool precise) {
    float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    // The clamp comes before the conversion because turning a float outside the integer's range
    // into an integer is undefined in C++.
    auto clampi = [](float v) { return int32_t(std::clamp(v, -4096.0f, 4096.0f)); };
    Rect r{clampi(std::floor(x0)), clampi(std::floor(y0)), clampi(std::ceil(x1)), clampi(std::ceil(y1))};
    // Sub-pixel corners get one extra column and row beyond the rounding up.
    if (precise) ++r.x1, ++r.y1;
    // The scissor cuts drawing to the guest's area, so the noted box is cut alike. The edges are
    // inclusive, and a primitive wholly outside leaves an empty box: no rectangle is noted for it,
    // but a readback is still flagged as pending.
    r.x0 = std::max(r.x0, s.area_l);
    r.y0 = std::max(r.y0, s.area_t);
    r.x1 = std::min(r.x1, s.area_r);
    r.y1 = std::min(r.y1, s.area_b);
    ++s.prims_dirty;
    coh_note(5, r.x0, r.y0, r.x1, r.y1);
    if (!r.empty()) note_gl_drawn(r);
    else if (!cpu_authority()) s.readback_pending = true;
}

void apply_psx_blend(int32_t mode) {
    mode &= 3;
    gl.Enable(GL_BLEND);
    // Reverse subtract gives destination minus source, which is mode 2. With 0.8 drawn over 0.4
    // the modes give 0.6, 1.2, -0.4 and 0.6 before clamping. Alpha is set apart from this: its
    // factors of one and zero store the source's alpha unblended.
    gl.BlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    switch (mode) {
        case 0:
            // The blend constant supplies the factor of one half for both sides. In mode 3 below
            // it scales only the source, by about a quarter, and the destination is added in full.
            gl.BlendColor(0, 0, 0, s.accurate ? 128.0f / 255.0f : 0.5f);
            gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 3:
            gl.BlendColor(0, 0, 0, s.accurate ? 64.0f / 255.0f : 0.25f);
            gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

void bloom_class_passes(bool textured, int32_t key, int32_t count) {
    if (!s.bloom_marking) return;
    ++s.bloom_marks;
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_STENCIL_TEST);
    // Only stencil bit 1 is written here, so the mask mirror in bit 0 survives. Colour writes are
    // off and the test lets all fragments through: the batch's vertices are drawn again just to
    // mark pixels.
    gl.StencilMask(2);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // An opaque batch clears the class under its pixels, a semi-transparent
    // one marks its additive pixels; a mixed batch (key 4: opaque and
    // semi-transparent primitives in one draw) does both, clearing first.
    auto pass = [&](int32_t cls) {
        gl.StencilFunc(GL_ALWAYS, cls == 2 ? 0 : 2, 2);
        if (textured) {
            gl.Uniform1i(s.ut.bcls, cls);
        } else {
            gl.Uniform1i(s.uf.bcls, cls);
            gl.Uniform1i(s.uf.badd, (key == 1 || key == 3) ? 1 : 0);
        }
        gl.DrawArrays(GL_TRIANGLES, 0, count);
    };
    // The clear has to come first: in a mixed batch the other order would wipe the marks its
    // semi-transparent pixels have just made.
    if (key < 0 || key == 4) pass(2);
    if (key >= 0) pass(1);
    if (textured) {
        // The class uniform belongs to the program and would outlast this batch; the next ordinary
        // draw expects it to be 0.
        gl.Uniform1i(s.ut.bcls, 0);
    } else {
        gl.Uniform1i(s.uf.bcls, 0);
        gl.Uniform1i(s.uf.badd, 0);
    }
    // Back to the mask mirror's bit and to colour writes, because the same passes may run again at
    // once for another target.
    gl.StencilMask(1);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The stencil's bit 0 mirrors the mask bits only while the check is on: it
// is rebuilt from the surface whenever the check turns on, so until then a
// draw leaves it alone (a software rasteriser then skips the depth-stencil
// read and write of every pixel). While the check is on, every write keeps
// it, the uploads too (which pass no check of their own). Wide targets and
// high-resolution tiles keep their own mirrors drawn along.
bool mask_mirror_needed(int32_t check) { return check != 0 || s.check_mask != 0 || s.wide.width != 0 || s.hires; }

void mask_stencil(int32_t m, int32_t check) {
    if (!mask_mirror_needed(check)) {
        gl.Disable(GL_STENCIL_TEST);
        return;
    }
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    if (check) {
        // With the check on, only pixels whose mirror bit is 0 pass. Setting the bit then has to
        // be an invert, from 0 to 1: a replace would write the reference value, and that is 0 for
        // the sake of the test.
        gl.StencilFunc(GL_EQUAL, 0, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, m ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check all pixels pass and the mirror takes the value of m, so drawing with m
        // = 0 also clears bits set earlier.
        gl.StencilFunc(GL_ALWAYS, m ? 1 : 0, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void copy_program_begin(GLuint src, int32_t maskset, float src_div, float off_x, float off_y) {
    gl.Disable(GL_BLEND);
    gl.UseProgram(s.prog.copy);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, src);
    gl.Uniform1i(s.uc.src, 0);
    gl.Uniform1i(s.uc.maskset, maskset);
    gl.Uniform1f(s.uc.src_div, src_div);
    gl.Uniform2f(s.uc.src_off, off_x, off_y);
    gl.BindVertexArray(s.vao_copy);
    // The copy buffer is left bound on purpose: the caller uploads its quad into it and then runs
    // copy_program_passes.
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo_copy);
}

void copy_program_passes(int32_t set_mask, int32_t check_mask) {
    // A draw has one stencil operation, so the quad is drawn twice and stp_pass selects the pixels
    // for each. The first marks the mirror as set_mask says, the second marks it in any case.
    mask_stencil(set_mask, check_mask);
    gl.Uniform1i(s.uc.stp_pass, 1);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    mask_stencil(1, check_mask);
    gl.Uniform1i(s.uc.stp_pass, 2);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

void bind_surface_with_area() {
    const int32_t S = s.surface_scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Viewport(0, 0, kVramW * S, kVramH * S);
    gl.Enable(GL_SCISSOR_TEST);
    // The area's edges are inclusive, so 0 to 319 is 320 columns. An area whose right edge lies
    // left of its left edge becomes zero wide and draws nothing; GL would reject a negative size
    // and keep the old scissor.
    const int32_t w = std::max(0, s.area_r - s.area_l + 1), h = std::max(0, s.area_b - s.area_t + 1);
    gl.Scissor(s.area_l * S, s.area_t * S, w * S, h * S);
}

// The framebuffer stays bound: a driver may finish its queued drawing when
// the target changes, so batch after batch keeps the VRAM surface, and the
// present binds the window itself.
void restore_state() {
    gl.Disable(GL_BLEND);
    // Mode 2 leaves the subtracting equation behind, and switching blending off does not reset it.
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
}

void flush_flat_batch(uint32_t site) {
    if (s.fb_count > 0) batch_site_note(1, site);
    // Without GL the vertices are dropped, not kept, so nothing collected earlier is drawn once GL
    // comes up.
    if (s.fb_count == 0 || !s.ready) {
        s.fb_count = 0;
        return;
    }
    const int32_t n = s.fb_count;
    // Emptied before any drawing, so a flush reached from one of the calls below finds nothing and
    // does not draw the same vertices twice. The data itself stays in s.fb for the uploads.
    s.fb_count = 0;
    // A rectangle over the full width is left out of the wide target here, because
    // glb_draw_flat_rect clears that target's rows itself.
    bool wide = wide_draw_active() && !s.full_width_clear;
    if (wide && wide_fast_skips(s.fb.data(), n, kFlatFloats, s.fkey.gate)) wide = false, ++s.wide.fast_skips;
    if (wide) wide_stencil_ready();
    bind_surface_with_area();
    // Run once for each target, so it sets blending and stencil anew each time: the bloom passes
    // at its end leave both changed.
    auto draw = [&] {
        if (s.fkey.blend >= 0) apply_psx_blend(s.fkey.blend);
        else gl.Disable(GL_BLEND);
        mask_stencil(s.fkey.set_mask, s.check_mask);
        gl.DrawArrays(GL_TRIANGLES, 0, n);
        bloom_class_passes(false, s.fkey.blend, n);
    };
    gl.UseProgram(s.prog.flat);
    gl.BindVertexArray(s.vao_flat);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo_flat);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kFlatFloats * 4, s.fb.data(), GL_STREAM_DRAW);
    draw();
    hiw_draw_batch(false, draw);
    if (wide) {
        // The same vertices into the wide target, shifted to its columns.
        float k = 1.0f, c = 0.0f;
        backdrop_stretch(s.fkey.gate, &k, &c);
        wst_note_draw(s.wide.cur, s.fb.data(), n, kFlatFloats, wide_x_offset(), s.check_mask != 0, k, c);
        wide_target_begin(false);
        gl.Uniform1f(s.uf.xscale, k);
        gl.Uniform1f(s.uf.xcenter, c);
        if (s.wide.ablate != 2) draw();
        // Back to the identity, since the narrow surface is drawn with the same program and
        // expects no stretch.
        gl.Uniform1f(s.uf.xscale, 1.0f);
        gl.Uniform1f(s.uf.xcenter, 0.0f);
        wide_target_end(false);
    }
    restore_state();
}

// For the time of one textured batch, the plain textured program (and its
// uniform locations) stands in for the general one, given the general one's
// lasting uniforms first (all of them, every time: what a batch's passes set
// on the plain one and put back is not tracked); what the batch sets it sets
// on the plain one.
class PlainTexturedScope {
public:
    explicit PlainTexturedScope(bool plain) : on_(plain) {
        if (!on_) return;
        const GLuint g = s.prog.textured, p = s.prog.textured_plain;
        const State::TexUniforms& a = s.ut;
        const State::TexUniforms& b = s.ut_plain;
        // Pairs of locations, general program first. A location below 0 means that program does
        // not have the uniform; it is skipped on that side, and the plain program then receives 0.
        const GLint floats[][2] = {{a.shift, b.shift},   {a.xoff, b.xoff},       {a.xhalf, b.xhalf},
                                   {a.xscale, b.xscale}, {a.xcenter, b.xcenter}, {a.zbias, b.zbias}};
        const GLint ints[][2] = {{a.dither, b.dither},         {a.accurate, b.accurate}, {a.skip_field, b.skip_field},
                                 {a.aniso, b.aniso},           {a.bcls, b.bcls}};
        gl.UseProgram(p);
        for (const auto& f : floats) {
            float v = 0.0f;
            if (f[0] >= 0) gl.GetUniformfv(g, f[0], &v);
            if (f[1] >= 0) gl.Uniform1f(f[1], v);
        }
        for (const auto& u : ints) {
            GLint v = 0;
            if (u[0] >= 0) gl.GetUniformiv(g, u[0], &v);
            if (u[1] >= 0) gl.Uniform1i(u[1], v);
        }
        // Only after the copying, which needs the two sets in their own places. From here on, code
        // that uses s.prog.textured and s.ut reaches the plain program without knowing it.
        swap();
    }
    ~PlainTexturedScope() {
        // Swapping a second time restores the arrangement, which holds only if nothing else
        // exchanges the pair in between.
        if (on_) swap();
    }
    PlainTexturedScope(const PlainTexturedScope&) = delete;
    PlainTexturedScope& operator=(const PlainTexturedScope&) = delete;

private:
    static void swap() {
        std::swap(s.prog.textured, s.prog.textured_plain);
        std::swap(s.ut, s.ut_plain);
    }
    bool on_;
};

// For the time of one textured batch, a variant of the plain program stands
// in for the plain program itself (the plain scope then swaps it in).
class VariantScope {
public:
    explicit VariantScope(int32_t bits) {
        if (bits <= 0) return;
        State::TexUniforms u{};
        const GLuint p = plain_variant(bits, &u);
        // If the variant cannot be had, the scope stays inactive and the batch is drawn with the
        // full plain program.
        if (!p) return;
        on_ = true;
        saved_prog_ = s.prog.textured_plain;
        saved_ut_ = s.ut_plain;
        s.prog.textured_plain = p;
        s.ut_plain = u;
        ++s.variant_batches;
    }
    ~VariantScope() {
        if (!on_) return;
        s.prog.textured_plain = saved_prog_;
        s.ut_plain = saved_ut_;
    }
    VariantScope(const VariantScope&) = delete;
    VariantScope& operator=(const VariantScope&) = delete;

private:
    bool on_ = false;
    GLuint saved_prog_ = 0;
    State::TexUniforms saved_ut_{};
};

void flush_tex_batch(uint32_t site) {
    if (s.tb_count > 0) batch_site_note(0, site);
    if (s.tb_count == 0 || !s.ready) {
        s.tb_count = 0;
        s.tb_general = false;
        s.tb_depths = 0;
        return;
    }
    const int32_t n = s.tb_count;
    s.tb_count = 0;
    // Decided before the flags are reset on the following lines, as it depends on what the batch
    // collected.
    const bool plain = s.prog.textured_plain != 0 && !s.tb_general && !s.force_general;
    s.tb_general = false;
    ++(plain ? s.plain_batches : s.general_batches);
    // The plain program's variant without the code of the kinds of
    // primitive the batch does not hold (a mod bank's texels are read as
    // the guest's are: it keeps the full plain program).
    const uint32_t depths = s.tb_depths;
    s.tb_depths = 0;
    // Example: depth bits 4 alone, only 16-bit texels, leave out both palette and solid code; bits
    // 8 alone, only solids, leave out texels altogether; bits 1 and 8 together need the full
    // program and give 0.
    int32_t bits = (depths & 7u) == 0 ? kPlainNoTexels
                                      : ((depths & 3u) == 0 ? kPlainNoPalette : 0) | ((depths & 8u) == 0 ? kPlainNoSolid : 0);
    if (s.tkey.bank_tex || s.force_plain_full) bits = 0;
    // The order of these two scopes is fixed. The variant takes the plain program's place first
    // and is then swapped in; on leaving, C++ destroys them in reverse, so the swap is undone
    // before the variant is taken out.
    const VariantScope variant(plain ? bits : 0);
    const PlainTexturedScope program(plain);
    ++s.tex_flushes;
    const TexKey k = s.tkey;
    const bool semi_solid = s.tb_semi_solid;
    s.tb_semi_solid = false;
    const bool any_semi = s.tb_has_semi;
    bool wide = wide_draw_active() && !s.full_width_clear;
    if (wide && wide_fast_skips(s.tb.data(), n, kTexFloats, k.gate)) wide = false, ++s.wide.fast_skips;
    if (wide) wide_stencil_ready();
    bind_surface_with_area();
    gl.UseProgram(s.prog.textured);
    gl.ActiveTexture(GL_TEXTURE2);
    gl.BindTexture(GL_TEXTURE_2D, k.hd_tex ? k.hd_tex : s.hd_placeholder);
    gl.ActiveTexture(GL_TEXTURE1);
    // Unit 1 supplies the palette and unit 0 the texels. They differ only for a bank texture with
    // a live palette, whose colours still come from the packed VRAM copy.
    gl.BindTexture(GL_TEXTURE_2D, k.bank_tex && !k.live_clut ? k.bank_tex : s.packed);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, k.bank_tex ? k.bank_tex : s.packed);
    gl.Uniform1i(s.ut.maskset, k.set_mask);
    gl.Uniform1i(s.ut.semimode, k.cls >= 0 ? k.cls : 0);
    gl.BindVertexArray(s.vao_tex);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.vbo_tex);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kTexFloats * 4, s.tb.data(), GL_STREAM_DRAW);
    // Everything a target needs is set inside, as it may run three times. semipass selects the
    // texels: 0 takes all, 1 those without bit 15 and 2 those with it.
    auto passes = [&] {
        const int32_t check = s.check_mask;
        if (k.cls < 0) {
            gl.Disable(GL_BLEND);
            mask_stencil(k.set_mask, check);
            gl.Uniform1i(s.ut.semipass, 0);
            gl.DrawArrays(GL_TRIANGLES, 0, n);
            if (check) {
                // Texels with bit 15 set their stencil mirror too.
                gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                // If the first pass already set the bit because of set_mask, the equality test now
                // fails there. The invert cannot flip such a pixel back to 0.
                gl.StencilFunc(GL_EQUAL, 0, 1);
                gl.StencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
                gl.Uniform1i(s.ut.semipass, 2);
                gl.DrawArrays(GL_TRIANGLES, 0, n);
                gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            } else if (!k.set_mask) {
                // Texels with bit 15 were drawn without marking the stencil, so the mirror no
                // longer matches the surface. That is allowed while the check is off.
                s.stencil_stale = true;
            }
        } else if (k.cls == 4 && !check) {
            // A mixed batch without a semi-transparent primitive has a blend
            // factor of 0 at every pixel: the same picture without blending,
            // which a software rasteriser draws without reading the surface.
            if (any_semi || s.force_blended_mixed) {
                gl.Enable(GL_BLEND);
                gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
                // The second output of the program supplies a destination factor for each pixel,
                // so opaque and blended pixels can share one draw. The source is added at full
                // weight, so any scaling of it has to be done in the program.
                gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
                ++s.blended_mixed_batches;
            } else {
                gl.Disable(GL_BLEND);
                ++s.opaque_mixed_batches;
            }
            if (k.set_mask) {
                mask_stencil(1, 0);
            } else {
                gl.Disable(GL_STENCIL_TEST);
                s.stencil_stale = true;
            }
            gl.Uniform1i(s.ut.semipass, 0);
            gl.DrawArrays(GL_TRIANGLES, 0, n);
        } else {
            gl.Disable(GL_BLEND);
            mask_stencil(k.set_mask, check);
            // Blending is fixed per draw, so a semi-transparent batch takes two: the texels
            // without bit 15 go down opaque, then those with it are blended over the surface.
            gl.Uniform1i(s.ut.semipass, 1);
            gl.DrawArrays(GL_TRIANGLES, 0, n);
            apply_psx_blend(k.cls);
            if (semi_solid && !check && !k.set_mask) {
                // Semi-transparent texels set the mask bit, semi-transparent
                // solids leave it clear: the stencil mirror is rebuilt later.
                gl.Disable(GL_STENCIL_TEST);
                s.stencil_stale = true;
            } else {
                mask_stencil(1, check);
            }
            gl.Uniform1i(s.ut.semipass, 2);
            gl.DrawArrays(GL_TRIANGLES, 0, n);
        }
        bloom_class_passes(true, k.cls, n);
    };
    // Depth state is applied and taken back around each run, so that each target starts from the
    // same state. The const reference keeps the function object alive until the end of the flush.
    const std::function<void()> depth_passes = [&] {
        if (k.depth) depth_apply(true, n);
        passes();
        if (k.depth) depth_restore(true);
    };
    depth_passes();
    hiw_draw_batch(true, depth_passes);
    if (wide) {
        float sk = 1.0f, sc = 0.0f;
        backdrop_stretch(k.gate, &sk, &sc);
        wst_note_draw(s.wide.cur, s.tb.data(), n, kTexFloats, wide_x_offset(), s.check_mask != 0, sk, sc);
        wide_target_begin(true);
        gl.Uniform1f(s.ut.xscale, sk);
        gl.Uniform1f(s.ut.xcenter, sc);
        if (s.wide.ablate != 2) depth_passes();
        gl.Uniform1f(s.ut.xscale, 1.0f);
        gl.Uniform1f(s.ut.xcenter, 0.0f);
        wide_target_end(true);
    }
    restore_state();
}

void flush_batches(uint32_t site) {
    // The order of the two does not matter for the picture, as only one of them holds vertices at
    // a time.
    flush_flat_batch(site);
    flush_tex_batch(site);
}


void batches_reset() {
    // Both buffers get their full size once. The vertex writers index into them and do not grow
    // them, so this has to run before the first primitive.
    s.fb.assign(size_t(kBatchMax) * kFlatFloats, 0.0f);
    s.tb.assign(size_t(kBatchMax) * kTexFloats, 0.0f);
    s.fb_count = s.tb_count = 0;
}

}  // namespace glr

using namespace glr;

namespace {

// ---- Slots -----------------------------------------------------------------

void glb_init(uint16_t* vram) {
    s.vram = vram;
    sw_renderer_init(vram);
    if (s.ready) {
        // Uploads, vertices and readbacks that refer to the former VRAM contents are dropped, and
        // then the whole new VRAM is queued for upload.
        s.uploads.count = 0;
        s.tb_count = s.fb_count = 0;
        s.readback_pending = s.readback_valid = false;
        up_add(0, 0, kVramW - 1, kVramH - 1);
    }
}

void glb_set_scale(int32_t scale) {
    // Only records the wish; glb_scale reports s.render_scale, the scale in effect. The software
    // rasteriser stays at 1, since only the GL surface is enlarged.
    s.req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

int32_t glb_scale(void) { return s.ready ? s.render_scale : 1; }

void glb_set_texture_filter(int32_t filter) {
    s.filter = (filter >= 0 && filter <= 3) ? filter : 0;
    sw_set_texture_filter(filter != 0 ? 1 : 0);
}

int32_t glb_texture_filter(void) { return s.filter; }

void glb_set_semi_transparency(int32_t enabled, int32_t mode) {
    s.semi = enabled ? 1 : 0;
    // No flush is needed: the blend mode is handed on with each primitive and compared by the
    // batch keys.
    s.mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int32_t set_mask, int32_t check_mask) {
    set_mask = set_mask ? 1 : 0;
    check_mask = check_mask ? 1 : 0;
    if (check_mask != s.check_mask && s.ready) {
        // Pending batches read s.check_mask when they are drawn, so they have to go out while the
        // old value stands. Their pixels are then on the surface when the stencil is rebuilt from
        // it. A change of set_mask alone needs no flush, because it is part of both keys.
        flush_batches(111);
        if (check_mask) {
            s.set_mask = set_mask;
            rebuild_mask_stencil();
        }
    }
    s.set_mask = set_mask;
    s.check_mask = check_mask;
    sw_set_mask_bits(set_mask, check_mask);
}

void glb_set_texture_window(uint32_t value) {
    s.twin = value & 0xFFFFF;
    sw_set_texture_window(value);
}

void glb_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
    s.mod_r = r & 255, s.mod_g = g & 255, s.mod_b = b & 255;
    s.raw = raw ? 1 : 0;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int32_t armed, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
    s.precise = armed != 0;
    if (s.precise) {
        // The corners arrive in 16.16 fixed point: 98304 becomes 1.5.
        const float k = 1.0f / 65536.0f;
        s.px[0] = float(x0) * k, s.py[0] = float(y0) * k;
        s.px[1] = float(x1) * k, s.py[1] = float(y1) * k;
        s.px[2] = float(x2) * k, s.py[2] = float(y2) * k;
    }
    sw_set_precise_triangle(armed, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int32_t enabled, float z0, float z1, float z2) {
    // One weight at or below zero disarms perspective for the whole triangle. The weights are
    // stored regardless, so s.persp has to be tested before s.pw is used.
    s.persp = enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s.pw[0] = z0, s.pw[1] = z1, s.pw[2] = z2;
    sw_set_perspective_triangle(enabled, z0, z1, z2);
}

void glb_set_depth_triangle(int32_t enabled, float z0, float z1, float z2) {
    // The same rule as for perspective: all three depths have to be positive. This state is not
    // passed on to the software rasteriser.
    s.depth_armed = enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s.pz[0] = z0, s.pz[1] = z1, s.pz[2] = z2;
}

void glb_set_dither(int32_t on) { s.dither_flag = on ? 1 : 0; }

void glb_set_skip_field(int32_t field) {
    // Any negative value means that no field is skipped; others keep their lowest bit, so 3
    // becomes 1.
    const int32_t f = field < 0 ? -1 : (field & 1);
    if (f == s.skip_field) return;
    if (!s.context || !s.ready) {
        s.skip_field = f;
        return;
    }
    // The field reaches the programs as a uniform, which a batch sees only when it is drawn.
    // Vertices collected under the old field have to go out before it changes.
    flush_batches(112);
    s.skip_field = f;
    apply_option_uniforms();
}

void glb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    // Asked before either renderer acts, so that a refused write is missing from both and the two
    // copies of VRAM still agree.
    if (pass_refuse_write("fill", x & 1023, y & 511, w, h)) return;
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_fill_rect(x, y, w, h, colour); });
    if (!s.ready || w <= 0 || h <= 0) return;
    if (s.unshown) {
        // A fill wraps at the edges of VRAM: a wrapped one counts whole rows.
        const int32_t fx = x & 1023, fy = y & 511;
        const bool wraps = fx + std::min(w, kVramW) > kVramW;
        unshown_note(wraps ? 0 : fx, fy, wraps ? kVramW - 1 : fx + w - 1, fy + std::min(h, kVramH) - 1);
        if (fy + std::min(h, kVramH) > kVramH) unshown_note(wraps ? 0 : fx, 0, wraps ? kVramW - 1 : fx + w - 1, fy + h - kVramH - 1);
        return;
    }
    flush_batches(113);
    pgxp_note_reason(2);
    flush_cpu_upload();
    x &= 1023;
    y &= 511;
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    coh_note(2, x, y, x + w - 1, y + h - 1);
    // Accurate mode keeps the hardware's step of 8, so 31 gives 248 / 255; otherwise 31 reaches
    // 1.0.
    auto conv = [](int32_t k) { return s.accurate ? float((k & 31) << 3) / 255.0f : float(k & 31) / 31.0f; };
    const float r = conv(colour), g = conv(colour >> 5), b = conv(colour >> 10);
    const int32_t S = s.surface_scale;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Viewport(0, 0, kVramW * S, kVramH * S);
    gl.Enable(GL_SCISSOR_TEST);
    // A fill that crosses the edge of VRAM is cut into up to four parts: x = 1000 and w = 100 give
    // 24 columns from 1000 and 76 from 0. Parts of zero size are skipped by fill_segment.
    const int32_t w0 = std::min(w, kVramW - x), h0 = std::min(h, kVramH - y);
    fill_segment(x, y, w0, h0, r, g, b);
    fill_segment(0, y, w - w0, h0, r, g, b);
    fill_segment(x, 0, w0, h - h0, r, g, b);
    fill_segment(0, 0, w - w0, h - h0, r, g, b);
    hiw_clear_rect(x, y, w0, h0, r, g, b);
    hiw_clear_rect(0, y, w - w0, h0, r, g, b);
    hiw_clear_rect(x, 0, w0, h - h0, r, g, b);
    hiw_clear_rect(0, 0, w - w0, h - h0, r, g, b);
    restore_state();
}

void glb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (pass_refuse_write("copy", dx & 1023, dy & 511, w, h)) return;
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    if (!s.ready || w <= 0 || h <= 0) return;
    if (s.unshown) {
        unshown_note(dx & 1023, dy & 511, (dx & 1023) + w - 1, (dy & 511) + h - 1);
        // A copy that runs over an edge of VRAM is not split here; all of VRAM is noted instead,
        // which surely covers it.
        if ((dx & 1023) + w > kVramW || (dy & 511) + h > kVramH) unshown_note(0, 0, kVramW - 1, kVramH - 1);
        return;
    }
    flush_batches(114);
    flush_cpu_upload();
    sx = std::max(sx, 0), sy = std::max(sy, 0), dx = std::max(dx, 0), dy = std::max(dy, 0);
    w = std::min({w, kVramW - sx, kVramW - dx});
    h = std::min({h, kVramH - sy, kVramH - dy});
    if (w <= 0 || h <= 0) return;
    coh_note_copy(sx, sy, dx, dy, w, h);
    const int32_t S = s.surface_scale;
    // The copy goes through a scratch texture because source and destination may overlap, and
    // sampling a texture while drawing into it is undefined in GL.
    if (!grow_scratch(w * S, h * S)) return;
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
    gl.BlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    gl.Viewport(0, 0, kVramW * S, kVramH * S);
    gl.Enable(GL_SCISSOR_TEST);
    // This scissor is the destination rectangle and not the guest's drawing area, which does not
    // limit a VRAM copy.
    gl.Scissor(dx * S, dy * S, w * S, h * S);
    // The offset leads from a surface pixel back to the scratch texture: at scale 2 with dx = 100,
    // pixel 200 reads texel 0.
    copy_program_begin(s.scratch_tex, s.set_mask, 1.0f, -float(S * dx), -float(S * dy));
    const float x0 = float(dx), y0 = float(dy), x1 = float(dx + w), y1 = float(dy + h);
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    copy_program_passes(s.set_mask, s.check_mask);
    restore_state();
    hiw_copy_rect(sx, sy, dx, dy, w, h);
    note_gl_drawn(Rect{dx, dy, dx + w - 1, dy + h - 1});
}

void glb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            uint16_t colour) {
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
    if (gl_draws()) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {colour, colour, colour};
        gpu_geometry(kTriangles, xs, ys, cs, 3, blend_arg());
    }
    clear_arming();
}

void glb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1,
                               int32_t x2, int32_t y2, uint16_t c2) {
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
    if (gl_draws()) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {c0, c1, c2};
        // Raised only for this call. The batch code reads it to decide on dithering, which
        // untextured primitives get only when shaded.
        s.shaded = true;
        gpu_geometry(kTriangles, xs, ys, cs, 3, blend_arg());
        s.shaded = false;
    }
    clear_arming();
}

void glb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    depth24_upload_policy();
    // Kept as a function because its place depends on the mode: before GL when the software copy
    // is mirrored, and after it under HD textures, where it runs whether or not mirror() holds.
    auto software = [&] {
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
    };
    if (mirror() && !s.hd_mode) software();
    if (gl_draws()) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float r = float(s.mod_r) / 255.0f, g = float(s.mod_g) / 255.0f, b = float(s.mod_b) / 255.0f;
        const float colours[9] = {r, g, b, r, g, b, r, g, b};
        textured_triangle_op(xs, ys, us, vs, colours, page, clut_x, clut_y, s.raw);
    }
    if (s.hd_mode) sw_draw(software);  // after GL, which may have taken a replacement
    clear_arming();
}

void glb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t page, int32_t raw) {
    depth24_upload_policy();
    auto software = [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         page, raw);
    };
    if (mirror() && !s.hd_mode) software();
    if (gl_draws()) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float colours[9];
        for (int i = 0; i < 3; ++i) {
            // Red is in the lowest byte: 0x804020 gives red 32, green 64 and blue 128, each
            // divided by 255.
            colours[i * 3 + 0] = float(cs[i] & 0xFF) / 255.0f;
            colours[i * 3 + 1] = float((cs[i] >> 8) & 0xFF) / 255.0f;
            colours[i * 3 + 2] = float((cs[i] >> 16) & 0xFF) / 255.0f;
        }
        textured_triangle_op(xs, ys, us, vs, colours, page, clut_x, clut_y, raw ? 1 : 0);
    }
    if (s.hd_mode) sw_draw(software);
    clear_arming();
}

void glb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_draw_flat_rect(x, y, w, h, colour); });
    if (w <= 0 || h <= 0 || !gl_draws()) return;
    const uint16_t cs[3] = {colour, colour, colour};
    const int32_t xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h};
    const int32_t xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h};
    // The armed positions belong to a triangle and would bend both halves. They are set aside for
    // the rectangle and put back for the triangle they were meant for.
    const bool precise = s.precise;
    s.precise = false;
    const bool full_width = wide_full_width_rect(x, w);
    if (full_width) {
        // The flag is read when a batch is drawn and not when it is collected. Flushing on both
        // sides puts the rectangle in a batch of its own, so no other primitive is kept off the
        // wide target.
        flush_batches(117);
        s.full_width_clear = true;
    }
    gpu_geometry(kTriangles, xs1, ys1, cs, 3, blend_arg());
    gpu_geometry(kTriangles, xs2, ys2, cs, 3, blend_arg());
    if (full_width) {
        flush_batches(118);
        s.full_width_clear = false;
        wide_full_width_clear(y, h, colour, blend_arg());
    }
    s.precise = precise;
}

void glb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t clut_x,
                            uint16_t clut_y, uint16_t page) {
    depth24_upload_policy();
    auto software = [&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); };
    if (mirror() && !s.hd_mode) software();
    if (gl_draws()) {
        // The flag turns dithering off for the two triangles of a sprite and is lowered again
        // straight after.
        s.sprite = true;
        gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page, blend_arg());
        s.sprite = false;
    }
    if (s.hd_mode) sw_draw(software);
}

void glb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    depth24_upload_policy();
    auto software = [&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); };
    if (mirror() && !s.hd_mode) software();
    if (gl_draws()) {
        s.sprite = true;
        gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, blend_arg());
        s.sprite = false;
    }
    if (s.hd_mode) sw_draw(software);
}

void glb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour) {
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_draw_line(x0, y0, x1, y1, colour); });
    if (!gl_draws()) return;
    const int32_t xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {colour, colour};
    gpu_geometry(kLines, xs, ys, cs, 2, blend_arg());
}

void glb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    depth24_upload_policy();
    if (mirror()) sw_draw([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
    if (!gl_draws()) return;
    const int32_t xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {c0, c1};
    s.shaded = true;
    gpu_geometry(kLines, xs, ys, cs, 2, blend_arg());
    s.shaded = false;
}

int32_t glb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    depth24_upload_policy();
    // What GL drew may exist only on its surface; the CPU copy has to be brought up to date before
    // the software side scans it out. The other slots that read pixels do the same.
    ensure_cpu();
    return sw_render_display(out, stride, x, y, w, h);
}

int32_t glb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

void glb_vram_write(int32_t x, int32_t y, uint16_t pixel) {
    if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
    // The CPU copy takes the pixel at once, while the surface only gets a queued rectangle and
    // catches up at the next flush of the uploads.
    sw_vram_write(x, y, pixel);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int32_t x, int32_t y) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_vram_read(x, y);
}

// Whether a block upload under a 24-bit display lands in the displayed
// picture (a movie frame), which the CPU copy then scans out by itself.
bool upload_inside_display(int32_t x, int32_t y, int32_t w, int32_t h) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A 24-bit pixel takes three bytes, one and a half VRAM columns, rounded up: a display 320
    // wide covers 480 columns. The minimum sizes keep the tests below meaningful for an empty
    // display.
    const int32_t d = std::max(8, (3 * info.width + 1) / 2), dh = std::max(1, info.height);
    if (x + w <= info.display_x || x >= info.display_x + d) return false;
    if (y + h <= info.display_y || y >= info.display_y + dh) return false;
    // With that display at 240 lines, a strip of 24 by 240 is narrower than 360 columns and under
    // half the area, so it counts as small and is uploaded as usual. A block of 480 by 240 is a
    // frame.
    const bool small = (h < dh - 8 || h > dh + 16 || w < 3 * d / 4) && int64_t(w) * h < int64_t(d) * dh / 2;
    return !small;
}

void glb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
    if (pass_refuse_write("upload", x, y, w, h)) return;
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (w <= 0 || h <= 0) return;
    if (s.auth24 && gpu_display_is_depth24() && (w > 256 || h > 256) && upload_inside_display(x, y, w, h)) {
        // A transfer as large as VRAM holds more than the displayed picture, so it is queued for
        // the surface too. A smaller frame only has its band marked for scan-out from the CPU copy
        // and costs no upload to the surface.
        if (w >= kVramW && h >= kVramH) {
            up_add_transfer(x, y, w, h);
            s.band_valid = false;
        }
        depth24_mark_scanout_band();
    } else {
        up_add_transfer(x, y, w, h);
    }
    coh_note(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, dst);
}

void glb_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The scissor is taken from the area when a batch is drawn, so vertices collected under the
    // old area have to go out before it changes.
    if (s.ready) flush_batches(115);
    if (left != s.area_l || top != s.area_t || right != s.area_r || bottom != s.area_b) pgxp_note_reason(1);
    s.area_l = left, s.area_t = top, s.area_r = right, s.area_b = bottom;
    sw_set_draw_area(left, top, right, bottom);
}

void glb_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    sw_get_draw_area(left, top, right, bottom);
}

void glb_set_draw_offset(int32_t x, int32_t y) {
    if (s.ready) flush_batches(116);
    s.off_x = x, s.off_y = y;
    sw_set_draw_offset(x, y);
}

void glb_display_mode_changed(void) { depth24_upload_policy(); }

}  // namespace

extern "C" {

void gl_renderer_textured_program_counts(uint64_t* plain, uint64_t* general) {
    gl_rth_acquire("textured_program_counts");
    if (plain) *plain = s.plain_batches;
    if (general) *general = s.general_batches;
}

void gl_renderer_force_general_textured(int32_t on) {
    gl_rth_acquire("force_general_textured");
    // The choice of program is made at flush time; drawing what is pending first means the switch
    // affects only later primitives. The other force switches flush for the same reason.
    flush_batches(209);
    s.force_general = on != 0;
}

void gl_renderer_plain_variant_counts(uint64_t* variant_batches) {
    gl_rth_acquire("plain_variant_counts");
    if (variant_batches) *variant_batches = s.variant_batches;
}

void gl_renderer_force_plain_full(int32_t on) {
    gl_rth_acquire("force_plain_full");
    flush_batches(213);
    s.force_plain_full = on != 0;
}

void gl_renderer_mixed_batch_counts(uint64_t* blended, uint64_t* opaque) {
    gl_rth_acquire("mixed_batch_counts");
    if (blended) *blended = s.blended_mixed_batches;
    if (opaque) *opaque = s.opaque_mixed_batches;
}

void gl_renderer_force_blended_mixed(int32_t on) {
    gl_rth_acquire("force_blended_mixed");
    flush_batches(210);
    s.force_blended_mixed = on != 0;
}

// The entries are matched by position, so their order has to follow the members of
// RendererBackend, and a slot without a function still needs its nullptr.
const RendererBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // HD texture notes: the front tracks uploads itself
    nullptr,
    glb_wide_feedback_rect,
    glb_display_mode_changed,
};

// The recording table while the render thread runs.
const RendererBackend* gl_backend_get(void) { return gl_renderer_render_thread_active() ? rtb_table() : &GL_BACKEND; }

// Filled by position as well: a new entry has to stand where RendererExtras declares it.
const RendererExtras GL_EXTRAS = {
    gl_renderer_select_texture_bank,
    gl_renderer_select_texture_bank_live_clut,
    gl_renderer_clear_hd_texture_cache,
    gl_renderer_hd_texture_cached,
    gl_renderer_set_hd_texture_mode,
    gl_renderer_render_thread_sync,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
    gl_renderer_texture_banks_supported,
};

void gl_renderer_batch_diag(uint64_t out[9]) {
    if (!out) return;
    out[0] = s.tex_flushes;
    // Entry i + 1 is the flush reason i that join_tex_batch counted. Flushes forced from elsewhere
    // appear only in the total in out[0], so the reasons need not add up to it.
    for (int i = 0; i < 8; ++i) out[i + 1] = s.flush_reasons[i];
}

int32_t gl_renderer_perf_prim_split(double* avg) {
    // The share of textured triangles among the primitives marked as drawn, where a line counts
    // once and a sprite as two. Before the first primitive it is 0, without a division by zero.
    if (avg) *avg = s.prims_dirty ? double(s.tex_tris) / double(s.prims_dirty) : 0.0;
    return int32_t(s.prims_dirty);
}

}  // extern "C"
