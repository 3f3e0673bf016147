// The overlay pass: the host's window-sized overlay layer (panels,
// messages, the volume bar, the badge) sampled with its alpha, which the
// pipeline's blending lays over the picture.
#version 450

layout(set = 0, binding = 0) uniform sampler2D layer;

layout(push_constant) uniform OverlayConstants {
    vec4 source;  // left, top, right, bottom
} pc;

layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_colour;

void main() {
    o_colour = texture(layer, mix(pc.source.xy, pc.source.zw, v_t));
}
