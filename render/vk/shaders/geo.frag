// Untextured geometry: the interpolated colour, alpha carrying the mask bit.
#version 450

layout(early_fragment_tests) in;

layout(location = 0) noperspective in vec4 v_colour;
layout(location = 0) out vec4 o_colour;

void main() {
    o_colour = v_colour;
}
