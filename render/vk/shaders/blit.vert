// Uploads and VRAM copies: the destination rectangle as two triangles made
// from the vertex index, in native VRAM pixels.
#version 450
#extension GL_GOOGLE_include_directive : require

#include "blit_constants.glsl"

const vec2 kCorners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                 vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));

void main() {
    vec2 corner = kCorners[gl_VertexIndex];
    float x = mix(float(pc.dst.x), float(pc.dst.z), corner.x);
    float y = mix(float(pc.dst.y), float(pc.dst.w), corner.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
