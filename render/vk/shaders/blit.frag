// Uploads and VRAM copies: each target pixel takes its source texel (target
// pixel / divisor + offset); the mask bit travels in alpha. Discards happen
// here, so the stencil test runs after the program.
#version 450
#extension GL_GOOGLE_include_directive : require

layout(set = 0, binding = 0) uniform sampler2D source;

#include "blit_constants.glsl"

layout(location = 0) out vec4 o_colour;

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_offset;
    vec4 texel = texelFetch(source, at, 0);
    bool mask = texel.a >= 0.5;
    if (pc.pass == 1 && mask) discard;
    if (pc.pass == 2 && !mask) discard;
    o_colour = vec4(texel.rgb, (mask || pc.set_mask != 0) ? 1.0 : 0.0);
}
