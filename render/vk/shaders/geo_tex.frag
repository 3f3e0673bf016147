// Textured geometry: texels read as raw 16-bit VRAM words from the raw
// mirror (4-bit and 8-bit through the palette), a word of 0 transparent,
// modulated unless raw, split by the mask bit into the batch's two passes.
// Discards happen here, so the fragment tests (the stencil plane that holds
// the mask bits) run after the program.
#version 450
#extension GL_GOOGLE_include_directive : require

layout(set = 0, binding = 0) uniform usampler2D raw_vram;

#include "tex_constants.glsl"

layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) noperspective in vec4 v_colour;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_clamp;
layout(location = 7) in vec2 v_uv_perspective;
layout(location = 8) flat in int v_perspective;

layout(location = 0) out vec4 o_colour;

uint vram_word(int x, int y) {
    return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r;
}

uint texel(ivec2 t) {
    int u = t.x & 255;
    int v = t.y & 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        u = (u & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        v = (v & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        // min(max()) rather than clamp(): defined for any box.
        u = min(max(u, v_clamp.x), v_clamp.z);
        v = min(max(v, v_clamp.y), v_clamp.w);
    }
    if (v_depth == 0) {
        uint word = vram_word(v_page.x + (u >> 2), v_page.y + v);
        int index = int((word >> uint((u & 3) * 4)) & 15u);
        return vram_word(v_clut.x + index, v_clut.y);
    }
    if (v_depth == 1) {
        uint word = vram_word(v_page.x + (u >> 1), v_page.y + v);
        int index = int((word >> uint((u & 1) * 8)) & 255u);
        return vram_word(v_clut.x + index, v_clut.y);
    }
    return vram_word(v_page.x + u, v_page.y + v);
}

vec3 decode(uint word) {
    return vec3(float(word & 31u), float((word >> 5) & 31u), float((word >> 10) & 31u)) * 0.032258063;
}

void main() {
    vec2 coord = v_perspective != 0 ? v_uv_perspective : v_uv;
    vec3 colour;
    uint mask;
    if (pc.filter_on == 0) {
        uint word = texel(ivec2(floor(coord)));
        if (word == 0u) discard;
        colour = decode(word);
        mask = (word >> 15) & 1u;
    } else {
        vec2 c = coord + vec2(pc.bias);
        ivec2 base = ivec2(floor(c));
        vec2 f = fract(c) - 0.5;
        ivec2 step_dir = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 w = abs(f);
        uint t0 = texel(base);
        if (t0 == 0u) discard;
        uint t1 = texel(base + ivec2(step_dir.x, 0));
        uint t2 = texel(base + ivec2(0, step_dir.y));
        uint t3 = texel(base + step_dir);
        float w0 = (1.0 - w.x) * (1.0 - w.y);
        float w1 = t1 == 0u ? 0.0 : w.x * (1.0 - w.y);
        float w2 = t2 == 0u ? 0.0 : (1.0 - w.x) * w.y;
        float w3 = t3 == 0u ? 0.0 : w.x * w.y;
        float total = w0 + w1 + w2 + w3;
        colour = (decode(t0) * w0 + decode(t1) * w1 + decode(t2) * w2 + decode(t3) * w3) / total;
        float m = (float((t0 >> 15) & 1u) * w0 + float((t1 >> 15) & 1u) * w1 +
                   float((t2 >> 15) & 1u) * w2 + float((t3 >> 15) & 1u) * w3) / total;
        mask = m >= 0.5 ? 1u : 0u;
    }
    if (pc.pass == 1 && mask == 1u) discard;
    if (pc.pass == 2 && mask == 0u) discard;
    if (v_raw == 0) colour = clamp(colour * v_colour.rgb * 2.0, 0.0, 1.0);
    o_colour = vec4(colour, (mask == 1u || pc.set_mask == 1) ? 1.0 : 0.0);
}
