// Triangle preparation: size rejection, the drawing-area test, the
// precise-vertex and perspective hand-off and the split-screen detection.
// Precise vertices come from the PGXP shadows of the guest words the vertex
// words were fetched from (or the GTE's geometry-correction table), and
// perspective weights from the depths those records carry. Oversized
// triangles have no native-wide rescue in this build. Textured polygons
// whose vertices carry projection records can be drawn by the OpenGL
// renderer as projected triangles (a render pass, or native-wide frames
// whose vertices the console's 11-bit coordinates clamp).
#include "gpu/device/triangle_prep.h"

#include <algorithm>

#include "core/bus/mod_memory.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "gpu/device/gpu_state.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

extern "C" {
// Weak references, so a build that defines neither symbol still links. The address of an undefined
// one is null, which is why the code below tests the address before it reads the value.
extern uint64_t s_frame_count __attribute__((weak));
extern uint32_t g_psx_render_pass_active __attribute__((weak));
}

namespace gpu_dev {

// Vertex 1 is shared by both halves of a quad cut into 0-1-2 and 2-1-3, so a and b name only the
// other two. The limits are differences, not pixel counts: x from -512 to 511 spans 1023 and is
// kept, while -512 to 512 spans 1024 and is rejected.
bool gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b) {
    const int32_t minx = std::min({xs[a], xs[1], xs[b]}), maxx = std::max({xs[a], xs[1], xs[b]});
    const int32_t miny = std::min({ys[a], ys[1], ys[b]}), maxy = std::max({ys[a], ys[1], ys[b]});
    return maxx - minx > 1023 || maxy - miny > 511;
}

// Compares bounding boxes only, so false does not prove that a pixel is covered. A box that just
// touches an edge of the area counts as inside. n must be at least 1, since the minimum of an
// empty range is dereferenced.
bool draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n) {
    const GpuState& s = g_gpu;
    const int32_t minx = *std::min_element(xs, xs + n), maxx = *std::max_element(xs, xs + n);
    const int32_t miny = *std::min_element(ys, ys + n), maxy = *std::max_element(ys, ys + n);
    const AreaX a = area_x();
    return !(maxx >= a.left && maxy >= s.draw_area_top && minx <= a.right && miny <= s.draw_area_bottom);
}

// xs and ys hold the vertices' final positions, in the same order as w0 to w2. Call this before
// prepare_texture_triangle, because the first statement here switches off any perspective weights
// already set.
void prepare_precise_triangle(int w0, int w1, int w2, const int32_t* xs, const int32_t* ys) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (gte_fg_source_enabled()) {
        // Frame generation: the GTE projection of each vertex, when exactly
        // one recent projection landed on its screen point.
        uint32_t keys[3] = {0, 0, 0};
        int32_t view[9] = {}, proj[3] = {};
        bool any = false;
        const int words[3] = {w0, w1, w2};
        for (int i = 0; i < 3; ++i) {
            uint32_t out[2][6];
            // Any result but exactly one match leaves this vertex with key 0 and zeroed data. A
            // single matched vertex is still enough for the triangle to be sent.
            if (gte_fg_source_lookup(g_gpu.gp0_cmd_buf[words[i]], out) != 1) continue;
            keys[i] = out[0][0];
            for (int k = 0; k < 3; ++k) view[3 * i + k] = static_cast<int32_t>(out[0][2 + k]);
            proj[i] = static_cast<int32_t>(out[0][5]);
            any = true;
        }
        if (any) gr_fg_source(keys, view, proj, xs, ys);
    }
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const GpuState& s = g_gpu;
    const int idx[3] = {w0, w1, w2};
    const uint32_t base = s.gp0_cmd_source_addr;
    int32_t px[3], py[3];
    int precise = 0;
    PgxpTriangleRecord rec{};
    rec.frame = &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0u;
    rec.packet = base;
    rec.opcode = static_cast<uint8_t>(s.gp0_cmd_buf[0] >> 24);
    for (int i = 0; i < 3; ++i) {
        const uint32_t word = s.gp0_cmd_buf[idx[i]];
        int32_t x, y;
        parse_vertex(word, &x, &y);
        // 0xFFFFFFFF stands for an unknown source and must be passed on as it is: adding word
        // offset 4 would wrap it to address 3, which looks like a real one.
        const uint32_t address = base == 0xFFFFFFFFu ? 0xFFFFFFFFu : base + 4u * static_cast<uint32_t>(idx[i]);
        // The lookup starts from the whole-pixel position in 16.16 fixed point.
        int32_t qx = x * 65536, qy = y * 65536;
        uint16_t z = 0;
        const int r = pgxp_get_precise_vertex(address, word, x, y, &qx, &qy, &z);
        if (r != 0) ++precise;
        // The transform and offset the vertex received in the dispatch.
        px[i] = static_cast<int32_t>(static_cast<uint32_t>(qx) + (static_cast<uint32_t>(xs[i] - x) << 16));
        // Only the whole-pixel move is added, so the fraction survives: a word with y 20, a
        // precise y of 20.25 and a final ys of 140 give 140.25. The sum is unsigned because signed
        // overflow would be undefined.
        py[i] = static_cast<int32_t>(static_cast<uint32_t>(qy) + (static_cast<uint32_t>(ys[i] - y) << 16));
        rec.result[i] = static_cast<uint8_t>(r);
        rec.x[i] = px[i];
        rec.y[i] = py[i];
        rec.word[i] = word;
        rec.word_index[i] = static_cast<uint8_t>(idx[i]);
        rec.z[i] = z;
    }
    rec.precise_count = static_cast<uint8_t>(precise);
    pgxp_note_triangle(precise);
    pgxp_note_triangle_detail(&rec);
    // One precise vertex is enough to send all three positions, whereas the depths further down
    // need all three.
    if (precise > 0)
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    else
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    // The depths for a renderer that draws with PGXP depth: armed only when
    // every vertex is precise and carries one.
    if (gr_depth_wanted()) {
        if (precise == 3 && rec.z[0] && rec.z[1] && rec.z[2])
            gr_set_depth_triangle(1, float(rec.z[0]), float(rec.z[1]), float(rec.z[2]));
        else
            gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    }
}

// Works out perspective weights from the vertex depths. Every early return leaves perspective off,
// because it is cleared first and set again only at the end.
void prepare_texture_triangle(int w0, int w1, int w2) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    // Counters: 0 seen, 1 weights set, 2 correction off, 3 packet unknown,
    // 4 vertex without depth.
    diag_texture_seen(0);
    if (!gpu_texture_correction_enabled()) {
        diag_texture_seen(2);
        return;
    }
    const GpuState& s = g_gpu;
    if (s.gp0_cmd_source_addr == 0xFFFFFFFFu) {
        diag_texture_seen(3);
        return;
    }
    const int idx[3] = {w0, w1, w2};
    float inv[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t address = s.gp0_cmd_source_addr + 4u * static_cast<uint32_t>(idx[i]);
        const uint32_t word = s.gp0_cmd_buf[idx[i]];
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        gte_precision_load_word(psx_gpu_packet_key(address), word, &x, &y, &z);
        float d = z;
        // A depth of 0xFFFF is the top of the 16-bit range and may stand for something farther
        // away, so a positive unclamped depth replaces it where one is known.
        if (z == 0xFFFFu) {
            const float u = pgxp_get_unclamped_depth(psx_gpu_packet_key(address), word);
            if (u > 0) d = u;
        }
        // One vertex without a depth gives up the whole triangle, which also keeps the division
        // below from dividing by zero.
        if (z == 0) {
            diag_texture_seen(4);
            return;
        }
        inv[i] = 1.0f / d;
    }
    // Scales the weights so that the nearest vertex gets 1: depths 1000, 2000 and 4000 give 1, 0.5
    // and 0.25.
    const float m = std::max({inv[0], inv[1], inv[2]});
    if (!(m > 0)) {
        diag_texture_seen(4);
        return;
    }
    gr_set_perspective_triangle(1, inv[0] / m, inv[1] / m, inv[2] / m);
    diag_texture_seen(1);
}

namespace {
// Advanced only in the render-pass mode; native-wide frames leave these counters alone.
ProjectiveDrawCounts g_projective{};
}

ProjectiveDrawCounts projective_draw_counts() { return g_projective; }

// Works in two stages. The loop collects every vertex and may still return false, with nothing
// drawn and the GPU state untouched; only after the needed test are the texture page fields
// written and the triangles sent.
bool native_wide_projective_draw() {
    const GpuState& s = g_gpu;
    const uint32_t* w = s.gp0_cmd_buf;
    const uint32_t op = w[0] >> 24;
    // Only the OpenGL renderer draws projected triangles.
    if (!(op & 4) || !gr_projective_supported()) return false;
    const bool render_pass = &g_psx_render_pass_active && g_psx_render_pass_active != 0;
    const bool projective = gpu_render_projective_enabled() && render_pass;
    if (projective) {
        ++g_projective.packets;
    } else {
        uint32_t ignored = 0;
        if (!pgxp_projection_tracking() || !gpu_ws_native_wide_projection_correction(&ignored) ||
            !ws_native_wide_active() || ws_nw_configured_offset() < 1)
            return false;
    }
    if (s.gp0_cmd_source_addr == 0xFFFFFFFFu) return false;
    const bool shaded = op & 0x10, quad = op & 8;
    // Each vertex takes a position word and a texture word, plus a colour word when shaded.
    // Positions are therefore at words 1, 3, 5, 7 in a flat quad and 1, 4, 7, 10 in a shaded one.
    const int n = quad ? 4 : 3, stride = 2 + (shaded ? 1 : 0);
    GlProjectedVertex v[4];
    bool needed = projective;
    for (int i = 0; i < n; ++i) {
        const int word = 1 + i * stride;
        float rec[4];
        if (!pgxp_load_projection(s.gp0_cmd_source_addr + 4u * uint32_t(word), w[word], rec)) {
            // Vertices 2 and 3 share the last counter.
            if (projective) ++g_projective.misses[std::min(i, 2)];
            return false;
        }
        const double z = rec[2];
        const uint32_t tw = w[word + 1];
        // The first colour shares word 0 with the opcode; in a shaded polygon each later colour
        // sits just before its position word.
        const uint32_t c = shaded ? (i == 0 ? w[0] : w[word - 1]) : w[0];
        // x and y are still multiplied by depth, so the drawing offset must be too: at depth 2000
        // an offset of 160 adds 320000, and the later divide turns that back into 160.
        v[i] = GlProjectedVertex{double(rec[0]) + double(s.draw_offset_x) * z,
                                 double(rec[1]) + double(s.draw_offset_y) * z,
                                 z,
                                 double(tw & 0xFF),
                                 double((tw >> 8) & 0xFF),
                                 double(c & 0xFF) / 255.0,
                                 double((c >> 8) & 0xFF) / 255.0,
                                 double((c >> 16) & 0xFF) / 255.0};
        int32_t x, y;
        parse_vertex(w[word], &x, &y);
        // -1024 and 1023 are the ends of the signed 11-bit range, so a vertex lying exactly there
        // counts as clamped. One such vertex is enough for the whole polygon.
        if (x == -1024 || x == 1023 || y == -1024 || y == 1023 || rec[2] < rec[3]) needed = true;
    }
    // Native-wide frames take the projective path only where the console's
    // coordinates failed a vertex; the ordinary path draws the others.
    if (!needed) return false;
    GpuState& g = g_gpu;
    // The page bits are the upper half of vertex 1's texture word, which is word 4 when flat and
    // word 5 when shaded.
    const uint32_t page = (w[1 + stride + 1] >> 16) & 0x1FF;
    g.texpage_x = page & 15;
    g.texpage_y = (page >> 4) & 1;
    g.semi_transparency = (page >> 5) & 3;
    g.texpage_colors = (page >> 7) & 3;
    if (projective) ++g_projective.draws;
    const uint32_t clut = w[2] >> 16;
    // The low six bits count steps of 16 pixels and the next nine are the row: 0x7FC3 gives x 48
    // and y 511.
    const uint16_t clut_x = uint16_t((clut & 0x3F) * 16), clut_y = uint16_t((clut >> 6) & 0x1FF);
    const int32_t raw = (w[0] >> 24) & 1;
    // -1 means opaque. The blend mode comes from the page just stored, so this must follow that
    // assignment.
    const int32_t blend = (w[0] >> 25) & 1 ? int32_t(g.semi_transparency) : -1;
    const int32_t flag = projective || gpu_texture_correction_enabled() ? 1 : 0;
    gr_draw_projected_triangle(v, page, clut_x, clut_y, raw, blend, flag);
    if (quad) {
        const GlProjectedVertex second[3] = {v[2], v[1], v[3]};
        gr_draw_projected_triangle(second, page, clut_x, clut_y, raw, blend, flag);
    }
    return true;
}

// Notes whether a drawing area matches the left or right half of the displayed picture. The flags
// gather over a frame until gpu_vblank_tick turns them into ages and clears them.
void split_trace_note_draw_area() {
    GpuState& s = g_gpu;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width < 256 || info.height < 128 || (info.width & 1) ||
        info.display_x + info.width > 1024 || info.display_y + info.height > 512)
        return;
    if (s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom) return;
    const uint16_t w = static_cast<uint16_t>(info.width), h = static_cast<uint16_t>(info.height);
    // Halves seen at another display size cannot be paired with the new one, so both flags start
    // again.
    if (s.split_display_w != 0 && (s.split_display_w != w || s.split_display_h != h))
        s.split_left_seen = s.split_right_seen = 0;
    s.split_display_w = w;
    s.split_display_h = h;
    const int32_t t = info.width < 288 ? 8 : info.width / 32;
    const int32_t X = info.display_x, C = X + info.width / 2;
    // For a 320-wide picture at x 0 the tolerance is 10: the left half must start by 10 and end
    // between 149 and 169, the right half must start between 150 and 170 and end at 309 or beyond.
    if (s.draw_area_left <= X + t && std::abs(s.draw_area_right - (C - 1)) <= t) s.split_left_seen = 1;
    if (s.draw_area_left >= C - t && s.draw_area_left <= X + t + info.width / 2 &&
        s.draw_area_right >= X + info.width - 1 - t)
        s.split_right_seen = 1;
}

}  // namespace gpu_dev
