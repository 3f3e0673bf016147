// The blit programs' 48-byte push block, shared by both stages.
layout(push_constant) uniform BlitConstants {
    layout(offset = 0) float bias;
    layout(offset = 4) int pass;         // 1 source texels without the mask bit, 2 with it
    layout(offset = 8) int set_mask;     // force the mask bit on what is written
    layout(offset = 12) int divisor;     // target pixels per source texel
    layout(offset = 16) ivec2 src_offset;
    layout(offset = 32) ivec4 dst;       // destination left, top, right, bottom (right and bottom exclusive)
} pc;
