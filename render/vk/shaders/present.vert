// The present pass: one triangle that covers the viewport.
#version 450

layout(location = 0) out vec2 v_t;

void main() {
    int i = gl_VertexIndex;
    vec2 t = vec2(float((i << 1) & 2), float(i & 2));
    v_t = t;
    gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);
}
