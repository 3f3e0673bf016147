// Untextured geometry: positions in native VRAM pixels, the colour's alpha
// is the mask bit to write.
#version 450

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec4 in_colour;

layout(push_constant) uniform GeoConstants {
    float bias;        // sub-pixel nudge of the scaled target
    float x_offset;    // widescreen surfaces: where VRAM x lands
    float half_width;  // half the target's width in native pixels
} pc;

layout(location = 0) noperspective out vec4 v_colour;

void main() {
    gl_Position = vec4((in_position.x + pc.bias + pc.x_offset) / pc.half_width - 1.0,
                       (in_position.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    v_colour = in_colour;
}
