// Packs the scaled RGBA VRAM image back into 16-bit VRAM words in the raw
// mirror: each native pixel from the top-left sample of its scale x scale
// block, 8-bit channels to 5 bits, alpha to the mask bit.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;

layout(push_constant) uniform PackConstants {
    int scale;
    int origin_x;
    int origin_y;
} pc;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.origin_x, pc.origin_y);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(vram, p * pc.scale, 0);
    uint r5 = uint(c.r * 255.0 + 0.5) >> 3;
    uint g5 = uint(c.g * 255.0 + 0.5) >> 3;
    uint b5 = uint(c.b * 255.0 + 0.5) >> 3;
    uint word = r5 | (g5 << 5) | (b5 << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
    imageStore(raw_vram, p, uvec4(word, 0u, 0u, 0u));
}
