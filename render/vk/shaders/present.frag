// The present pass: the picture's source rectangle (normalised coordinates)
// sampled with the bound sampler, nearest or linear. The VRAM images hold
// 5-bit channels as c << 3; they are shown as the DAC shows them, c << 3 |
// c >> 2, 31 at full brightness (what lies between keeps its place).
#version 450

layout(early_fragment_tests) in;

layout(set = 0, binding = 0) uniform sampler2D picture;

layout(push_constant) uniform PresentConstants {
    vec4 source;  // left, top, right, bottom
} pc;

layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_colour;

void main() {
    vec3 colour = texture(picture, mix(pc.source.xy, pc.source.zw, v_t)).rgb;
    colour = min(colour + floor((colour * 255.0 + 0.5) / 32.0) / 255.0, vec3(1.0));
    o_colour = vec4(colour, 1.0);
}
