// Textured geometry. Per vertex: position and texture coordinate in native
// pixels and texels, modulation colour, the texture page and palette origins
// in VRAM words, the colour depth, the raw flag, the texel clamp box and the
// perspective value q (0 for affine drawing).
#version 450
#extension GL_GOOGLE_include_directive : require

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_clamp;
layout(location = 8) in float in_q;

#include "tex_constants.glsl"

layout(location = 0) noperspective out vec2 v_uv;
layout(location = 1) noperspective out vec4 v_colour;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_clamp;
layout(location = 7) out vec2 v_uv_perspective;
layout(location = 8) flat out int v_perspective;

void main() {
    v_uv = in_uv;
    v_uv_perspective = in_uv;
    v_colour = in_colour;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_clamp = ivec4(floor(in_clamp + 0.5));
    v_perspective = in_q > 0.0 ? 1 : 0;
    // The position is scaled by s and w = s, so the picture does not move;
    // only the perspective-corrected coordinate sees the difference.
    float s = in_q > 0.0 ? 1.0 / in_q : 1.0;
    vec2 ndc = vec2((in_position.x + pc.bias + pc.x_offset) / pc.half_width - 1.0,
                    (in_position.y + pc.bias) / 256.0 - 1.0);
    gl_Position = vec4(ndc * s, 0.0, s);
}
