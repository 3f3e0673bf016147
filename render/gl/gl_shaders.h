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

inline constexpr const char* kPresentFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_keep_alpha;
out vec4 frag;
vec2 lo() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 hi() { return max(u_uv_rect.xy, u_uv_rect.zw); }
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
void main() {
    vec3 c;
    if (u_sharp == 2) c = cubic(v_uv);
    else if (u_sharp == 3) c = area(v_uv);
    else if (u_sharp == 1) c = sharp(v_uv);
    else c = texture(u_tex, v_uv).rgb;
    if (u_chroma != 0) {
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
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0)
            c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = vec4(c, u_keep_alpha != 0 ? texture(u_tex, v_uv).a : 1.0);
}
)";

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
    "uniform int u_dither;\n"                                                           \
    "uniform int u_accurate;\n"                                                         \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"      \
    "bool skipped(vec2 npos) {\n"                                                       \
    "    return u_skip_field >= 0 && (int(floor(npos.y)) & 1) == u_skip_field;\n"       \
    "}\n"                                                                               \
    "const float kDither[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,\n"  \
    "                                    -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);\n" \
    "vec3 dither(vec3 c, vec2 npos) {\n"                                                \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(npos))) & 3;\n" \
    "    float o = kDither[p.y * 4 + p.x];\n"                                           \
    "    vec3 k = clamp(floor((c * 255.0 + o) / 8.0), 0.0, 31.0);\n"                     \
    "    return basis(k);\n"                                                            \
    "}\n"

inline constexpr const char* kFlatVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
out vec3 v_col;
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
    gl_Position = vec4((a_pos.x + ps + u_xoff) / u_xhalf - 1.0, (a_pos.y + ps) / 256.0 - 1.0, 0.0, 1.0);
}
)";

inline constexpr const char* kFlatFs = "#version 330 core\n" GLR_DRAW_COMMON R"(
in vec3 v_col;
in vec2 v_npos;
flat in float v_mask;
flat in int v_dith;
out vec4 frag;
void main() {
    if (skipped(v_npos)) discard;
    vec3 c = v_col;
    if (u_dither != 0 && v_dith != 0) c = dither(c, v_npos);
    frag = vec4(c, v_mask);
}
)";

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
uniform float u_xhalf;
out vec2 v_uv;
out vec3 v_col;
out vec2 v_npos;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_lim;
flat out int v_semi;
flat out int v_dith;
flat out int v_twin;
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
    v_uv = a_uv;
    v_col = a_col.rgb;
    float ps = u_shift + 0.015625;
    gl_Position = vec4((a_pos.x + ps + u_xoff) / u_xhalf - 1.0, (a_pos.y + ps) / 256.0 - 1.0, 0.0, 1.0);
}
)";

inline constexpr const char* kTexturedFs = "#version 330 core\n" GLR_DRAW_COMMON R"(
in vec2 v_uv;
in vec3 v_col;
in vec2 v_npos;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_lim;
flat in int v_semi;
flat in int v_dith;
flat in int v_twin;
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform float u_shift;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
out vec4 frag;
out vec4 blend_factor;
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
    if (v_depth == 2) return texelFetch(u_vram, ivec2((v_tpage.x + u) & 1023, row), 0).r;
    if (v_depth == 1) {
        uint w = texelFetch(u_vram, ivec2((v_tpage.x + u / 2) & 1023, row), 0).r;
        int idx = int((w >> uint((u & 1) * 8)) & 255u);
        return texelFetch(u_palette, ivec2((v_clut.x + idx) & 1023, v_clut.y & 511), 0).r;
    }
    uint w = texelFetch(u_vram, ivec2((v_tpage.x + u / 4) & 1023, row), 0).r;
    int idx = int((w >> uint((u & 3) * 4)) & 15u);
    return texelFetch(u_palette, ivec2((v_clut.x + idx) & 1023, v_clut.y & 511), 0).r;
}
void main() {
    if (skipped(v_npos)) discard;
    vec2 uv = v_uv;
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    uv += (dx + dy) * (0.5 / (u_shift + 0.015625)) * 0.015625;
    if (v_depth == 3) {
        // An untextured triangle: its vertex colour, in the passes of a
        // texel with bit 15 when semi-transparent; the mask bit is the
        // set-mask one alone.
        bool semi = v_semi != 0;
        if (u_semipass == 1 && semi) discard;
        if (u_semipass == 2 && !semi) discard;
        vec3 k = v_col;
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
    uint word = fetch_texel(ivec2(floor(uv)));
    if (word == 0u) discard;
    int stp = int(word >> 15u);
    if (u_semipass == 1 && stp == 1) discard;
    if (u_semipass == 2 && stp == 0) discard;
    vec3 c = basis(vec3(float(word & 31u), float((word >> 5u) & 31u), float((word >> 10u) & 31u)));
    if (v_raw == 0) c = clamp(c * v_col * (255.0 / 128.0), 0.0, 1.0);
    if (u_dither != 0 && v_dith != 0) c = dither(c, v_npos);
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp == 1) {
        int mode = v_semi - 1;
        if (mode == 0) {
            factor = 0.5;
            c *= 0.5;
        } else if (mode == 1) {
            factor = 1.0;
        } else if (mode == 3) {
            factor = 1.0;
            c *= 0.25;
        }
    }
    frag = vec4(c, (stp == 1 || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(factor);
}
)";

inline constexpr const char* kCopyVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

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

}  // namespace glr::shaders
