// The textured programs' 48-byte push block, shared by both stages.
layout(push_constant) uniform TexConstants {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;      // 0 every texel, 1 mask bit clear only, 2 mask bit set only
    layout(offset = 16) int set_mask;  // force the mask bit on what is written
    layout(offset = 20) int filter_on; // 0 nearest texel, else the four-texel filter
    layout(offset = 32) ivec4 window;  // texture window: mask x, mask y, offset x, offset y (8-texel units)
} pc;
