// A CPU model of what the Vulkan renderer's textured and pack programs
// compute for one fragment or pixel (shaders/geo_tex.frag, pack.comp): the
// texel addressing (page, palette, texture window, clamp box, VRAM wrap),
// the four-texel filter, the mask-bit passes and modulation, and the
// 8-bit-to-15-bit packing. Tests hold it against the software rasteriser,
// and the GPU's results against it.
#pragma once

#include <cstdint>

namespace vkr {

// The flat inputs of one textured primitive.
struct TexelSource {
    int32_t page_x = 0, page_y = 0;  // VRAM words
    int32_t depth = 2;               // 0 4-bit, 1 8-bit, 2 15-bit direct
    int32_t clut_x = 0, clut_y = 0;
    int32_t clamp[4] = {0, 0, 255, 255};  // min u, min v, max u, max v
    int32_t window[4] = {0, 0, 0, 0};     // mask x, mask y, offset x, offset y (8-texel units)
};

// The 16-bit word for integer texel (u, v) of a 1024 x 512 VRAM.
uint16_t model_texel(const uint16_t* vram, const TexelSource& src, int32_t u, int32_t v);

struct ModelFragment {
    bool discarded = true;
    float r = 0, g = 0, b = 0, a = 0;
};
struct FragmentState {
    int32_t filter = 0;   // 0 nearest
    float bias = 0.484375f;
    int32_t pass = 0;     // 0 all, 1 mask bit clear only, 2 mask bit set only
    int32_t set_mask = 0;
    int32_t raw = 1;
    float modulation[3] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
};
// The textured program's output at texture coordinate (u, v).
ModelFragment model_textured_fragment(const uint16_t* vram, const TexelSource& src, float u, float v,
                                      const FragmentState& state);

// A colour as it lands in the RGBA8 VRAM image and is packed back to a VRAM word.
uint8_t model_unorm8(float c);
uint16_t model_pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// The word a fragment leaves in VRAM after the pack pass.
inline uint16_t model_fragment_word(const ModelFragment& f) {
    return model_pack(model_unorm8(f.r), model_unorm8(f.g), model_unorm8(f.b), model_unorm8(f.a));
}

}  // namespace vkr
