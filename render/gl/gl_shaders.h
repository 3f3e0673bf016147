// The OpenGL renderer's GLSL 330 programs.
#pragma once

namespace glr::shaders {

// A full-screen triangle from gl_VertexID; v runs from u_uv_rect.y at the
// top of the viewport to u_uv_rect.w at the bottom.
inline constexpr const char* kFullscreenVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    vec2 unit = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, unit);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The present program's fragment stage, one program per choice of filter
// and mode: the source is compiled with the five switches below defined
// before it (present_program_source), so a plain 1x present samples its
// texture once and does nothing else.
//   SHARP      0 plain, 1 sharp bilinear, 2 bicubic, 3 area average
//   CHROMA     smoothed movie chroma
//   SCANLINE   scanlines
//   GAMMA      post gamma
//   KEEP_ALPHA the texture's alpha (the overlay layer), else opaque
//   WIDEN      a surface holding 5-bit channels as c << 3 (accurate
//              blending) shown as the DAC shows them, c << 3 | c >> 2:
//              31 at full brightness (what lies between keeps its place)
inline constexpr const char* kPresentFsBody = R"(
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform float u_gamma;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;
vec2 lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }
#if SHARP == 2
vec3 cubic(vec2 uv) {
    vec2 ts = max(u_tex_size, vec2(1.0));
    vec2 p = uv * ts - 0.5;
    vec2 i = floor(p);
    vec2 f = p - i;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 s0 = w0 + w1, s1 = w2 + w3;
    vec2 t0 = (i - 0.5 + w1 / max(s0, vec2(1e-6))) / ts;
    vec2 t1 = (i + 1.5 + w3 / max(s1, vec2(1e-6))) / ts;
    t0 = clamp(t0, lo(), hi());
    t1 = clamp(t1, lo(), hi());
    return (texture(u_tex, vec2(t0.x, t0.y)).rgb * s0.x + texture(u_tex, vec2(t1.x, t0.y)).rgb * s1.x) * s0.y +
           (texture(u_tex, vec2(t0.x, t1.y)).rgb * s0.x + texture(u_tex, vec2(t1.x, t1.y)).rgb * s1.x) * s1.y;
}
#elif SHARP == 3
vec3 area(vec2 uv) {
    vec2 ts = max(u_tex_size, vec2(1.0));
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 n = clamp(ivec2(ceil(fp / 2.0)), ivec2(1), ivec2(8));
    vec2 st = fp / vec2(n);
    vec2 first = uv * ts - fp / 2.0 + st / 2.0;
    vec3 sum = vec3(0.0);
    for (int y = 0; y < n.y; ++y)
        for (int x = 0; x < n.x; ++x) {
            vec2 t = clamp((first + vec2(x, y) * st) / ts, lo(), hi());
            sum += texture(u_tex, t).rgb;
        }
    return sum / float(n.x * n.y);
}
#elif SHARP == 1
vec3 sharp(vec2 uv) {
    vec2 ts = max(u_tex_size, vec2(1.0));
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 p = uv * ts;
    vec2 c = floor(p) + 0.5;
    vec2 d = p - c;
    vec2 region = 0.5 - 0.5 / scale;
    vec2 o = clamp((abs(d) - region) * scale, vec2(0.0), vec2(0.5)) * sign(d);
    return texture(u_tex, clamp((c + o) / ts, lo(), hi())).rgb;
}
#endif
void main() {
#if SHARP == 2
    vec3 c = cubic(v_uv);
#elif SHARP == 3
    vec3 c = area(v_uv);
#elif SHARP == 1
    vec3 c = sharp(v_uv);
#else
    vec4 t = texture(u_tex, v_uv);
    vec3 c = t.rgb;
#endif
#if WIDEN
    c = min(c + floor((c * 255.0 + 0.5) / 32.0) / 255.0, vec3(1.0));
#endif
#if CHROMA
    {
        vec2 ts = max(u_tex_size, vec2(1.0));
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                vec3 s = texture(u_tex, clamp(v_uv + vec2(i, j) / ts, lo(), hi())).rgb;
                float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
                cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);
                cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);
            }
        float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        c = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
#endif
#if SCANLINE
    {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
#endif
#if GAMMA
    c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
#endif
#if KEEP_ALPHA
#if SHARP == 0
    frag = vec4(c, t.a);
#else
    frag = vec4(c, texture(u_tex, v_uv).a);
#endif
#else
    frag = vec4(c, 1.0);
#endif
}
)";

// Mixes two frames by u_alpha, then applies scanlines and gamma in the present program's order.
// Mode 1 avoids ghosting where the frames differ: the largest channel difference picks between a
// true mix (below 0.08) and the nearer frame alone (above 0.20). For u_alpha 0.3 and a difference
// of 0.14, safe is 0.5 and step gives 0, so a becomes 0.15; an u_alpha of exactly 0.5 snaps to
// u_curr. Scanlines fade in as u_scanline_scale goes from 1 to 2, darkening line edges and sparing
// line centres. A u_gamma of 0 or less skips pow, which also avoids the division by zero.
inline constexpr const char* kBlendFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
out vec4 frag;
void main() {
    vec3 p = texture(u_prev, v_uv).rgb, q = texture(u_curr, v_uv).rgb;
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(p - q);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec3 c = mix(p, q, a);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0)
            c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = vec4(c, 1.0);
}
)";

// Shared by the flat and textured programs: field skip and dithering.
#define GLR_DRAW_COMMON                                                                 \
    "uniform int u_skip_field;\n"                                                       \
    "uniform int u_bcls;\n"                                                             \
    "uniform int u_dither;\n"                                                           \
    "uniform int u_accurate;\n"                                                         \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"      \
    "bool skipped(vec2 npos) {\n"                                                       \
    "    return u_skip_field >= 0 && (int(floor(npos.y)) & 1) == u_skip_field;\n"       \
    "}\n"                                                                               \
    "// The console's 4 x 4 dither offsets (rows -4 0 -3 1, 2 -2 3 -1, -3 1 -4 0,\n"     \
    "// 3 -1 2 -2) by arithmetic: a table indexed per pixel is a gather per lane\n"      \
    "// on a software rasteriser.\n"                                                    \
    "float dither_offset(ivec2 p) {\n"                                                  \
    "    int x = p.x ^ (p.y & 2);\n"                                                    \
    "    float o = ((x & 1) != 0 ? 0.0 : -4.0) + ((x & 2) != 0 ? 1.0 : 0.0);\n"         \
    "    return o + ((p.y & 1) != 0 ? ((x & 1) != 0 ? -2.0 : 6.0) : 0.0);\n"             \
    "}\n"                                                                               \
    "vec3 dither(vec3 c, vec2 npos) {\n"                                                \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(npos))) & 3;\n" \
    "    float o = dither_offset(p);\n"                                                 \
    "    vec3 k = clamp(floor((c * 255.0 + o) / 8.0), 0.0, 31.0);\n"                     \
    "    return basis(k);\n"                                                            \
    "}\n"

// Backdrop stretch of a wide draw, shared by the flat and textured vertex
// programs: a positive factor scales about the centre; a negative one keeps
// the middle (half-width u_xhalf / factor) and pushes what lies beyond its
// edges outward by the factor.
#define FENNREL_GLSL_STRETCH_X                                                       \
    "uniform float u_xhalf;\n"                                                      \
    "uniform float u_xscale;\n"                                                     \
    "uniform float u_xcenter;\n"                                                    \
    "float stretch_x(float x) {\n"                                                  \
    "    if (u_xscale < 0.0) {\n"                                                   \
    "        float k = -u_xscale, h = u_xhalf / k;\n"                               \
    "        float lo = u_xcenter - h, hi = u_xcenter + h;\n"                       \
    "        if (x < lo) return lo + (x - lo) * k;\n"                               \
    "        if (x > hi) return hi + (x - hi) * k;\n"                               \
    "        return x;\n"                                                           \
    "    }\n"                                                                       \
    "    return u_xscale != 1.0 ? (x - u_xcenter) * u_xscale + u_xcenter : x;\n"    \
    "}\n"

// Places untextured vertices and unpacks the flags packed in the colour's alpha. A negative alpha
// means no flags. Otherwise the remainder after removing whole twos is the mask value, and
// anything from 262144 up asks for dithering: 262145 gives code 131072, so v_mask 1 and v_dith 1,
// while 1 gives v_mask 1 and no dithering. v_npos is taken before stretch and shift, so field skip
// and dithering follow native positions; the added 1/64 keeps a value that interpolates to just
// under an integer from flooring to the pixel before. u_xhalf divides x and must not be zero.
inline constexpr const char* kFlatVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
)" FENNREL_GLSL_STRETCH_X R"(out vec3 v_col;
out vec2 v_npos;
flat out float v_mask;
flat out int v_dith;
void main() {
    v_npos = a_pos + 0.015625;
    float a = a_col.a;
    float m = 0.0;
    int d = 0;
    if (a >= 0.0) {
        float code = floor(a / 2.0);
        m = a - 2.0 * code;
        if (code >= 131072.0) d = 1;
    }
    v_col = a_col.rgb;
    v_mask = m;
    v_dith = d;
    float ps = u_shift + 0.015625;
    gl_Position = vec4((stretch_x(a_pos.x) + ps + u_xoff) / u_xhalf - 1.0, (a_pos.y + ps) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The field test comes first, so a skipped row is dropped in the bloom passes too; a negative
// u_skip_field turns it off. In the bloom passes it is the discard that carries the result, not
// the colour. Dithering needs both the batch's u_dither and the triangle's v_dith, and it also
// quantises to 5 bits: a channel at 102 of 255 becomes 12 with offset -4 (98 / 8) and 13 with
// offset 3 (105 / 8). Without dithering the interpolated colour goes out unquantised. Alpha holds
// the mask bit, which the copy, pack and stencil programs test against 0.5.
inline constexpr const char* kFlatFs = "#version 330 core\n" GLR_DRAW_COMMON R"(
uniform int u_badd;
in vec3 v_col;
in vec2 v_npos;
flat in float v_mask;
flat in int v_dith;
out vec4 frag;
void main() {
    if (skipped(v_npos)) discard;
    if (u_bcls != 0) {
        // Bloom class: only additive blends (u_badd) mark; both passes
        // write nothing visible.
        if (u_bcls == 1 && u_badd == 0) discard;
        frag = vec4(0.0);
        return;
    }
    vec3 c = v_col;
    if (u_dither != 0 && v_dith != 0) c = dither(c, v_npos);
    frag = vec4(c, v_mask);
}
)";

// Integers arrive as float attributes and are rounded by adding 0.5; the limits also use floor, so
// negative values round properly. a_semi packs two fields: 9 gives v_dith 1 and v_semi 1. An alpha
// of -70536 means depth 5000 with perspective-correct colour. Depth maps to 1 - 512 / (sz + 256),
// so with no bias 256 lands at 0, 768 at 0.5, and farther vertices approach 1. The biased depth is
// held at 1 or more, which keeps the divisor positive and zn above -1. Without a depth, zn is 0
// and the perspective colour flag is cleared, even if q still supplies w.
inline constexpr const char* kTexturedVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform float u_shift;
uniform float u_xoff;
// PGXP depth: the colour passes compare a depth pulled nearer by u_zbias.
uniform float u_zbias;
)" FENNREL_GLSL_STRETCH_X R"(// Texture coordinates and colour both affine and perspective-correct; the
// fragment takes the ones v_pmode names (bit 0 perspective texturing, bit 1
// perspective-correct colour).
noperspective out vec2 v_uv;
smooth out vec2 v_uvp;
noperspective out vec3 v_col;
smooth out vec3 v_colp;
noperspective out vec2 v_npos;
flat out int v_pmode;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_lim;
flat out int v_semi;
flat out int v_dith;
flat out int v_twin;
flat out int v_filter;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
void main() {
    v_npos = a_pos + 0.015625;
    v_tpage = ivec2(a_tpage + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_lim = ivec4(floor(a_limits + 0.5));
    int semi = int(a_semi + 0.5);
    v_dith = semi >> 3;
    v_semi = semi & 7;
    v_twin = int(a_twin + 0.5);
    v_filter = int(a_filter + 0.5);
    v_hd_source = a_hd_source;
    v_hd_mode = int(a_hd_mode + 0.5);
    v_uv = a_uv;
    v_uvp = a_uv;
    v_col = a_col.rgb;
    v_colp = a_col.rgb;
    // The PGXP depth code in the colour's alpha: -(depth + 65536 cp), or
    // for a depth beyond 65535 a float whose low bits carry cp.
    float zn = 0.0;
    float a = a_col.a;
    float sz = 0.0;
    bool cp = false;
    if (a < 0.0) {
        float code = -a;
        cp = code >= 65536.0;
        sz = cp ? code - 65536.0 : code;
    } else if (a > 1.5) {
        uint bits = floatBitsToUint(a);
        cp = (bits & 2u) != 0u;
        sz = uintBitsToFloat(bits & 0xfffffff8u) - 2.0;
    }
    // The clip w: 1/q for perspective texturing, the depth for an affine
    // vertex with perspective-correct colour, else 1. Positions are
    // multiplied by it, so only the interpolation changes.
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    if (sz > 0.5) {
        zn = 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);
        if (a_q <= 0.0 && cp) w = sz / 1024.0;
    } else {
        cp = false;
    }
    v_pmode = (a_q > 0.0 ? 1 : 0) | (cp ? 2 : 0);
    float ps = u_shift + 0.015625;
    gl_Position = vec4(((stretch_x(a_pos.x) + ps + u_xoff) / u_xhalf - 1.0) * w, ((a_pos.y + ps) / 256.0 - 1.0) * w,
                       zn * w, w);
}
)";

// The textured program. Built a second time with GLR_PLAIN_TEXELS defined
// for batches with neither replacement images nor texture filters: a
// software rasteriser (llvmpipe) runs every branch of a program for every
// pixel, so the plain one costs a fraction of the general one.
inline constexpr const char* kTexturedFsBody = GLR_DRAW_COMMON R"(
noperspective in vec2 v_uv;
smooth in vec2 v_uvp;
noperspective in vec3 v_col;
smooth in vec3 v_colp;
noperspective in vec2 v_npos;
flat in int v_pmode;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_lim;
flat in int v_semi;
flat in int v_dith;
flat in int v_twin;
flat in int v_filter;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform float u_shift;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
out vec4 frag;
out vec4 blend_factor;
// A word of a 16-bit texture; outside it (a mod texture bank is smaller than
// VRAM) 0.
uint word_at(usampler2D t, ivec2 p) {
    ivec2 size = textureSize(t, 0);
    if (p.x >= size.x || p.y >= size.y) return 0u;
    return texelFetch(t, p, 0).r;
}
uint palette_entry(int idx) { return word_at(u_palette, ivec2((v_clut.x + idx) & 1023, v_clut.y & 511)); }
uint fetch_texel(ivec2 t) {
    int u = t.x & 255, v = t.y & 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if ((mx | my) != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        u = clamp(u, v_lim.x, v_lim.z);
        v = clamp(v, v_lim.y, v_lim.w);
    }
    int row = (v_tpage.y + v) & 511;
#ifdef GLR_NO_PALETTE
    return word_at(u_vram, ivec2((v_tpage.x + u) & 1023, row));
#endif
    // One page fetch and at most one palette fetch whatever the depth: a
    // software rasteriser runs every branch for every pixel, so the three
    // depths share their fetches instead of each making its own.
    int shift = v_depth == 2 ? 0 : (v_depth == 1 ? 1 : 2);
    uint w = word_at(u_vram, ivec2((v_tpage.x + (u >> shift)) & 1023, row));
    if (v_depth == 2) return w;
    uint bits = v_depth == 1 ? 8u : 4u;
    uint index = (w >> (uint(u & ((1 << shift) - 1)) * bits)) & ((1u << bits) - 1u);
    return palette_entry(int(index));
}
vec3 colour_of(uint w) { return basis(vec3(float(w & 31u), float((w >> 5u) & 31u), float((w >> 10u) & 31u))); }
// Bilinear taps at `p` (texel space, centres at +0.5) over opaque texels;
// with `only_stp` >= 0 only texels whose bit 15 equals it. rgb = weighted
// sum, a = weight, and the weighted bit 15 goes to `stp_sum`.
vec4 bilinear_taps(vec2 p, int only_stp, inout float stp_sum) {
    vec2 q = p - 0.5;
    ivec2 b = ivec2(floor(q));
    vec2 f = q - vec2(b);
    vec4 acc = vec4(0.0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            if (w <= 0.0) continue;
            uint t = fetch_texel(b + ivec2(i, j));
            if (t == 0u) continue;
            int st = int(t >> 15u);
            if (only_stp >= 0 && st != only_stp) continue;
            acc += vec4(colour_of(t) * w, w);
            stp_sum += float(st) * w;
        }
    return acc;
}
// YUV distance of two texels of the edge-directed filter; a transparent one
// against an opaque one is farther than any two colours.
float tdist(uint a, uint b) {
    vec3 d = colour_of(a) - colour_of(b);
    float y = abs(dot(d, vec3(0.299, 0.587, 0.114)));
    float u = abs(dot(d, vec3(-0.169, -0.331, 0.5)));
    float v = abs(dot(d, vec3(0.5, -0.419, -0.081)));
    return 48.0 * y + 7.0 * u + 6.0 * v + (((a == 0u) != (b == 0u)) ? 64.0 : 0.0);
}
// The page texel position of a replacement sample: wrapped and windowed like
// a native fetch, or clamped to the limits with the fraction pinned there.
vec2 hd_page_uv(vec2 uv) {
    ivec2 i = ivec2(floor(uv));
    vec2 f = uv - vec2(i);
    i &= 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if ((mx | my) != 0) {
        i.x = (i.x & ~(mx * 8)) | ((ox & mx) * 8);
        i.y = (i.y & ~(my * 8)) | ((oy & my) * 8);
        return vec2(i) + f;
    }
    if (i.x < v_lim.x) { i.x = v_lim.x; f.x = 0.0; }
    else if (i.x > v_lim.z) { i.x = v_lim.z; f.x = 0.999; }
    if (i.y < v_lim.y) { i.y = v_lim.y; f.y = 0.0; }
    else if (i.y > v_lim.w) { i.y = v_lim.w; f.y = 0.999; }
    return vec2(i) + f;
}
// One replacement texel, nearest, at image coordinate t (0..1).
vec4 hd_nearest(vec2 t) {
    ivec2 size = textureSize(u_hd_texture, 0);
    return texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);
}
void main() {
    if (skipped(v_npos)) discard;
    vec2 uv = (v_pmode & 1) != 0 ? v_uvp : v_uv;
    vec3 col = (v_pmode & 2) != 0 ? v_colp : v_col;
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    uv += (dx + dy) * (0.5 / (u_shift + 0.015625)) * 0.015625;
#ifndef GLR_NO_SOLID
    if (v_depth == 3) {
        // An untextured triangle: its vertex colour, in the passes of a
        // texel with bit 15 when semi-transparent; the mask bit is the
        // set-mask one alone.
        bool semi = v_semi != 0;
        if (u_bcls != 0) {
            // Bloom class: additive solids mark, opaque ones clear,
            // other semi-transparent ones keep what lies under them.
            if (u_bcls == 1 && !(v_semi == 2 || v_semi == 4)) discard;
            if (u_bcls == 2 && semi) discard;
            frag = vec4(0.0);
            blend_factor = vec4(0.0);
            return;
        }
        if (u_semipass == 1 && semi) discard;
        if (u_semipass == 2 && !semi) discard;
        vec3 k = col;
        if (u_dither != 0 && v_dith != 0) k = dither(k, v_npos);
        float solid_factor = 0.0;
        if (u_semimode == 4 && semi) {
            if (v_semi == 1) {
                solid_factor = 0.5;
                k *= 0.5;
            } else if (v_semi == 2) {
                solid_factor = 1.0;
            } else if (v_semi == 4) {
                solid_factor = 1.0;
                k *= 0.25;
            }
        }
        frag = vec4(k, u_maskset != 0 ? 1.0 : 0.0);
        blend_factor = vec4(solid_factor);
        return;
    }
#endif
#ifndef GLR_NO_TEXELS
    vec3 c;
    int stp;
#ifndef GLR_PLAIN_TEXELS
    if (v_hd_mode != 0) {
        // A replacement image stands for this part of the page.
        vec2 p = hd_page_uv(uv);
        vec2 ext = max(v_hd_source.zw, vec2(1.0));
        vec2 t = (p - v_hd_source.xy) / ext;
        vec2 gx = dx / ext, gy = dy / ext;
        bool inside = p.x >= 0.0 && p.y >= 0.0 && p.x < 256.0 && p.y < 256.0;
        vec4 r;
        if ((v_filter & 15) != 0 && (v_twin & 1023) == 0 && inside) {
            vec2 lo = (vec2(v_lim.xy) - v_hd_source.xy) / ext, hi = (vec2(v_lim.zw) + 1.0 - v_hd_source.xy) / ext;
            r = textureGrad(u_hd_texture, clamp(t, lo, hi), gx, gy);
        } else {
            r = hd_nearest(t);
        }
        if (v_hd_mode == 5) {
            // Indexed: red holds a palette index resolved through the live
            // palette, over up to 4 x 4 taps of the pixel's footprint.
            vec2 size = vec2(textureSize(u_hd_texture, 0));
            int nx = clamp(int(ceil(length(gx * size))), 1, 4), ny = clamp(int(ceil(length(gy * size))), 1, 4);
            vec3 sum = vec3(0.0);
            int opaque = 0;
            stp = -1;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    vec4 q = hd_nearest(t + gx * ((float(i) + 0.5) / float(nx) - 0.5) +
                                        gy * ((float(j) + 0.5) / float(ny) - 0.5));
                    if (q.a < 0.5) continue;
                    uint w = palette_entry(int(q.r * 255.0 + 0.5));
                    if (w == 0u) continue;
                    if (stp < 0) stp = int(w >> 15u);
                    sum += colour_of(w);
                    ++opaque;
                }
            if (opaque * 2 < nx * ny || opaque == 0) discard;
            c = sum / float(opaque);
        } else if (v_hd_mode == 1) {
            if (r.a <= 0.0) discard;
            uint word = fetch_texel(ivec2(floor(uv)));
            if (word == 0u) discard;
            stp = int(word >> 15u);
            c = r.rgb;
        } else if (v_hd_mode == 2) {
            if (r.a < 128.0 / 255.0) discard;
            stp = 0;
            c = r.rgb;
        } else if (v_hd_mode == 4) {
            if (r.a <= 0.0) discard;
            stp = r.a < 1.0 ? 1 : 0;
            c = r.rgb;
        } else {
            stp = r.a <= 242.0 / 255.0 ? 1 : 0;
            if (r == vec4(0.0) || (stp == 0 && r.rgb == vec3(0.0))) discard;
            c = r.rgb;
        }
    } else
#endif
    {
        // The console's texel decides cut-out and the mask bit; the filters
        // only smooth the colour around it.
        ivec2 base = ivec2(floor(uv));
        uint word = fetch_texel(base);
        if (word == 0u) discard;
        stp = int(word >> 15u);
        c = colour_of(word);
#ifndef GLR_PLAIN_TEXELS
        int mode = v_filter & 15;
        // The filters sample around the centre of the pixel's footprint: the
        // console's sample point (the pixel's corner) moved by half a pixel
        // along the texture gradients, so a magnified texture is not moved.
        vec2 centre = uv + 0.5 * (dx + dy);
        if (mode == 1) {
            float ssum = 0.0;
            vec4 acc = bilinear_taps(centre, -1, ssum);
            if (acc.a > 0.0) {
                c = acc.rgb / acc.a;
                stp = ssum / acc.a >= 0.5 ? 1 : 0;
            }
        } else if (mode == 2) {
            // Bilinear taps over the pixel's footprint (up to 4 x 4), each
            // mixing only opaque texels of the base texel's mask bit.
            vec2 ex = dx, ey = dy;
            float lx = length(ex), ly = length(ey);
            if (lx > 8.0) ex *= 8.0 / lx;
            if (ly > 8.0) ey *= 8.0 / ly;
            int nx = clamp(int(ceil(min(lx, 8.0))), 1, 4), ny = clamp(int(ceil(min(ly, 8.0))), 1, 4);
            vec4 acc = vec4(0.0);
            float ssum = 0.0;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    vec2 p = centre + ex * ((float(i) + 0.5) / float(nx) - 0.5) +
                             ey * ((float(j) + 0.5) / float(ny) - 0.5);
                    acc += bilinear_taps(p, stp, ssum);
                }
            if (acc.a > 0.0) c = acc.rgb / acc.a;
        } else if (mode == 3) {
            vec2 fw = abs(dx) + abs(dy);
            if (fw.x < 0.5 && fw.y < 0.5) {
                vec2 fr = clamp(centre - vec2(base), 0.0, 0.999);
                ivec2 sg = ivec2(fr.x >= 0.5 ? 1 : -1, fr.y >= 0.5 ? 1 : -1);
                uint E = word;
                uint F = fetch_texel(base + ivec2(sg.x, 0)), H = fetch_texel(base + ivec2(0, sg.y));
                if (E != F && E != H) {
                    uint I = fetch_texel(base + sg), B = fetch_texel(base + ivec2(0, -sg.y));
                    uint C = fetch_texel(base + ivec2(sg.x, -sg.y)), D = fetch_texel(base + ivec2(-sg.x, 0));
                    uint G = fetch_texel(base + ivec2(-sg.x, sg.y));
                    uint F4 = fetch_texel(base + ivec2(2 * sg.x, 0)), I4 = fetch_texel(base + ivec2(2 * sg.x, sg.y));
                    uint H5 = fetch_texel(base + ivec2(0, 2 * sg.y)), I5 = fetch_texel(base + ivec2(sg.x, 2 * sg.y));
                    float we = tdist(E, C) + tdist(E, G) + tdist(I, H5) + tdist(I, F4) + 4.0 * tdist(H, F);
                    float wi = tdist(H, D) + tdist(H, I5) + tdist(F, I4) + tdist(F, B) + 4.0 * tdist(E, I);
                    if (we < wi) {
                        uint P = tdist(E, F) <= tdist(E, H) ? F : H;
                        if (P != 0u) {
                            vec2 l = vec2(sg.x > 0 ? fr.x : 1.0 - fr.x, sg.y > 0 ? fr.y : 1.0 - fr.y);
                            float a = clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0);
                            c = mix(c, colour_of(P), a);
                        }
                    }
                }
            }
        }
        if ((v_filter & 16) != 0) {
            // Level of detail: where a pixel covers more than a texel, the
            // average of its footprint (up to `u_aniso` boxes along the longer
            // axis) over opaque texels of the base texel's mask bit.
            float lx = length(dx), ly = length(dy);
            float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
            if (major > 1.0) {
                vec2 axis = lx >= ly ? dx : dy;
                int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
                int k = clamp(int(ceil(max(minor, major / float(n)))), 1, 8);
                while (n * k * k > 64 && k > 1) --k;
                vec3 sum = vec3(0.0);
                float count = 0.0;
                for (int s = 0; s < n; ++s) {
                    vec2 at = centre + axis * ((float(s) + 0.5) / float(n) - 0.5);
                    ivec2 first = ivec2(floor(at - 0.5 * float(k) + 0.5));
                    for (int j = 0; j < k; ++j)
                        for (int i = 0; i < k; ++i) {
                            uint t = fetch_texel(first + ivec2(i, j));
                            if (t == 0u || int(t >> 15u) != stp) continue;
                            sum += colour_of(t);
                            count += 1.0;
                        }
                }
                if (count > 0.0) c = sum / count;
            }
        }
#endif
    }
    if (u_bcls != 0) {
        // Bloom class: the mark pass keeps additive semi-transparent texels
        // (modes 1 and 3), the clear pass every texel but semi-transparent
        // ones, which keep the class of what lies under them.
        bool additive = stp == 1 && (v_semi == 2 || v_semi == 4);
        if (u_bcls == 1 && !additive) discard;
        if (u_bcls == 2 && v_semi != 0 && stp == 1) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp == 1) discard;
    if (u_semipass == 2 && stp == 0) discard;
    if (v_raw == 0) c = clamp(c * col * (255.0 / 128.0), 0.0, 1.0);
    if (u_dither != 0 && v_dith != 0) c = dither(c, v_npos);
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp == 1) {
        int m = v_semi - 1;
        if (m == 0) {
            factor = 0.5;
            c *= 0.5;
        } else if (m == 1) {
            factor = 1.0;
        } else if (m == 3) {
            factor = 1.0;
            c *= 0.25;
        }
    }
    frag = vec4(c, (stp == 1 || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(factor);
#endif
}
)";
// Goes before kTexturedFsBody, which has no version line of its own; #version must precede the
// body's declarations, and extra defines belong between the two. The body also honours three
// switches that restrict what a batch may hold. GLR_NO_SOLID drops the v_depth 3 branch, so such a
// triangle would be sampled as if it had 4-bit texels. GLR_NO_TEXELS leaves only that branch, so a
// textured triangle would leave its outputs unwritten. GLR_NO_PALETTE returns the page word
// directly whatever v_depth says, which is right only for 16-bit pages. With none defined, each
// triangle chooses at run time.
inline constexpr const char* kTexturedFsHead = "#version 330 core\n";
// With this head v_hd_mode and v_filter are ignored, so a batch that sets either would silently
// draw native nearest texels. Everything after the colour lookup is shared with the general build:
// word 0 is cut out, bit 15 selects the semi-transparency pass, and modulation, dithering and
// blend_factor follow in that order. Palette lookup is the same too: at v_depth 1, u = 5 reads the
// word at page x + 2 and takes its high byte as the index. Modulation scales by 255 / 128, so a
// vertex colour of 128 / 255 leaves the texel unchanged and brighter ones lighten it up to the
// clamp.
inline constexpr const char* kTexturedPlainFsHead = "#version 330 core\n#define GLR_PLAIN_TEXELS 1\n";



// Maps positions in a 1024 x 512 space straight to clip space, with no stretch and no added 1/64,
// unlike the drawing programs. With u_shift 0, (512, 256) lands at the centre and row 0 at the
// bottom of clip space, so rows keep their order in the target. u_shift moves both axes by the
// same amount in native units. No texture coordinate is passed on: a fragment stage used with it
// has to find its source from gl_FragCoord, as kCopyFs does.
inline constexpr const char* kCopyVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Finds the source texel from the fragment's own position: with u_src_div 2 and an offset of 10,
// the fragment at 5.5 gives 12.75 and reads texel 12. The floor matters for negative results,
// which ivec2 alone would round towards zero. texelFetch avoids filtering, so the mask bit in
// alpha is not averaged with its neighbours. Pass 1 keeps texels without the bit and pass 2 those
// with it, so the two together cover each fragment once; other values copy everything. The passes
// test the source's bit, before u_maskset forces the written one. The divisor must not be zero.
inline constexpr const char* kCopyFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform float u_src_div;
uniform vec2 u_src_off;
out vec4 frag;
void main() {
    vec4 t = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / u_src_div + u_src_off)), 0);
    bool m = t.a >= 0.5;
    if (u_stp_pass == 1 && m) discard;
    if (u_stp_pass == 2 && !m) discard;
    frag = vec4(t.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Turns a scaled surface back into 16-bit words, one per native pixel. It reads a single pixel,
// the lowest-coordinate corner of each u_scale block, and does not average: at scale 4 output (3,
// 2) reads (12, 8). Rounding to 8 bits before the shift recovers the same 5-bit value from either
// colour basis: 16 is stored as 16 / 31, about 132, or as 128 / 255, and both shift down to 16.
// Red takes the low bits and alpha becomes bit 15. Black without the mask bit packs to 0, which
// the textured program treats as transparent. The target must be an unsigned integer format.
inline constexpr const char* kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_packed;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(round(c.rgb * 255.0)) >> 3u;
    o_packed = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Lets a fragment through only where the 16-bit source word has bit 15 set, so the discard selects
// what is marked and the colour written carries no information. Here u_off is a divisor, not an
// offset: at 4, target pixels 12 to 15 all read source texel 3, so one native word covers a 4 x 4
// block. It must not be zero. kStencilAlphaFs uses the same uniform name for an ivec2 that is
// subtracted, so the two need different uniform calls. This one reads an integer texture through a
// usampler2D, the other a colour texture's alpha.
inline constexpr const char* kStencilMarkFs = R"(#version 330 core
uniform usampler2D u_src;
uniform int u_off;
out vec4 frag;
void main() {
    uint w = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_off, 0).r;
    if ((w & 0x8000u) == 0u) discard;
    frag = vec4(0.0);
}
)";

// Stencil from alpha: fragments over a source texel whose alpha carries the
// mask bit survive (the stencil write marks them).
inline constexpr const char* kStencilAlphaFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
    if (c.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// Feedback copy between wide surfaces: a strip over `u_rect` (wide-local
// native pixels of a `u_size` surface); each fragment fetches the source at
// its native position plus `u_src_delta`, drops VRAM value 0, re-quantises
// to 5 bits and modulates unless raw.
inline constexpr const char* kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    vec2 corner = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(corner / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Works in native pixels so that source and target may have different scales. The source's scale
// comes from its height over 512 native rows: at u_dst_scale 2, a fragment at x 21.5 with a delta
// of 100 is native 110.75, and in a 1024-high source that reads texel 221. Black is dropped only
// without the mask bit; black with it is drawn. Colours are rounded to 8 bits before being cut to
// 5, so small errors from storage do not lower a step. u_mod runs from 0 to 255, and 128 is almost
// neutral, a factor of 256 / 255. The output's mask bit is always set.
inline constexpr const char* kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 frag;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    float src_scale = float(textureSize(u_src, 0).y) / 512.0;
    vec4 t = texelFetch(u_src, ivec2(floor(n * src_scale)), 0);
    if (t.a < 0.5 && t.rgb == vec3(0.0)) discard;
    vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
    vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);
    frag = vec4(c, 1.0);
}
)";

}  // namespace glr::shaders
