// The CPU model of the textured and pack programs; it follows the GLSL in
// shaders/ step for step (float where the program uses float).
#include "render/vk/vk_pipeline_model.h"

#include <algorithm>
#include <cmath>

namespace vkr {

namespace {

// Computes on the CPU the colour and mask bit one textured fragment gets, and packs an RGBA8 pixel
// into a 15-bit colour word with its mask bit. model_textured_fragment fetches one or four texels
// through model_texel, which applies the window or the clamp box, then page and palette; decode
// turns each word into floats. The mask passes and the modulation follow. Coordinates wrap in
// word_at, so no lookup leaves the 1024 x 512 words, and nothing here keeps state between calls.
uint16_t word_at(const uint16_t* vram, int32_t x, int32_t y) { return vram[(y & 511) * 1024 + (x & 1023)]; }

void decode(uint16_t w, float out[3]) {
    out[0] = float(w & 31) * 0.032258063f;
    out[1] = float((w >> 5) & 31) * 0.032258063f;
    out[2] = float((w >> 10) & 31) * 0.032258063f;
}

int32_t floor_i(float f) { return int32_t(std::floor(f)); }

}  // namespace

uint16_t model_texel(const uint16_t* vram, const TexelSource& src, int32_t u, int32_t v) {
    u &= 255;
    v &= 255;
    if (src.window[0] != 0 || src.window[1] != 0) {
        // The window replaces the masked bits of the coordinate by the offset's bits, in units of
        // 8 texels: mask 1 and offset 1 turn u = 5 into 13. The clamp box is not applied then.
        u = (u & ~(src.window[0] * 8)) | ((src.window[2] & src.window[0]) * 8);
        v = (v & ~(src.window[1] * 8)) | ((src.window[3] & src.window[1]) * 8);
    } else {
        u = std::min(std::max(u, src.clamp[0]), src.clamp[2]);
        v = std::min(std::max(v, src.clamp[1]), src.clamp[3]);
    }
    if (src.depth == 0) {
        // Four texels share a word, lowest bits first: u = 6 reads the word at page_x + 1 and
        // shifts by 8 to get its palette index.
        const uint16_t w = word_at(vram, src.page_x + (u >> 2), src.page_y + v);
        return word_at(vram, src.clut_x + ((w >> ((u & 3) * 4)) & 15), src.clut_y);
    }
    if (src.depth == 1) {
        const uint16_t w = word_at(vram, src.page_x + (u >> 1), src.page_y + v);
        return word_at(vram, src.clut_x + ((w >> ((u & 1) * 8)) & 255), src.clut_y);
    }
    return word_at(vram, src.page_x + u, src.page_y + v);
}

ModelFragment model_textured_fragment(const uint16_t* vram, const TexelSource& src, float u, float v,
                                      const FragmentState& st) {
    ModelFragment out;
    float colour[3];
    uint32_t mask;
    if (st.filter == 0) {
        const uint16_t w = model_texel(vram, src, floor_i(u), floor_i(v));
        if (w == 0) return out;
        decode(w, colour);
        mask = (w >> 15) & 1;
    } else {
        const float cu = u + st.bias, cv = v + st.bias;
        const int32_t bu = floor_i(cu), bv = floor_i(cv);
        const float fx = (cu - std::floor(cu)) - 0.5f, fy = (cv - std::floor(cv)) - 0.5f;
        const int32_t sx = fx < 0.0f ? -1 : 1, sy = fy < 0.0f ? -1 : 1;
        const float wx = std::fabs(fx), wy = std::fabs(fy);
        const uint16_t t[4] = {model_texel(vram, src, bu, bv), model_texel(vram, src, bu + sx, bv),
                               model_texel(vram, src, bu, bv + sy), model_texel(vram, src, bu + sx, bv + sy)};
        // The texel under the biased coordinate alone decides the discard. Since wx and wy are at
        // most 0.5, its weight is at least 0.25, so the total divided by below is never zero.
        if (t[0] == 0) return out;
        float w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
        for (int i = 1; i < 4; ++i)
            if (t[i] == 0) w[i] = 0.0f;
        const float total = w[0] + w[1] + w[2] + w[3];
        float sum[3] = {0, 0, 0}, m = 0.0f;
        for (int i = 0; i < 4; ++i) {
            float c[3];
            decode(t[i], c);
            for (int k = 0; k < 3; ++k) sum[k] += c[k] * w[i];
            m += float((t[i] >> 15) & 1) * w[i];
        }
        for (int k = 0; k < 3; ++k) colour[k] = sum[k] / total;
        mask = m / total >= 0.5f ? 1u : 0u;
    }
    if (st.pass == 1 && mask == 1) return out;
    if (st.pass == 2 && mask == 0) return out;
    if (st.raw == 0)
        for (int k = 0; k < 3; ++k) colour[k] = std::clamp(colour[k] * st.modulation[k] * 2.0f, 0.0f, 1.0f);
    out.discarded = false;
    out.r = colour[0];
    out.g = colour[1];
    out.b = colour[2];
    out.a = (mask == 1 || st.set_mask == 1) ? 1.0f : 0.0f;
    return out;
}

uint8_t model_unorm8(float c) { return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

uint16_t model_pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The pack program reads each channel back as byte / 255 and rounds.
    auto five = [](uint8_t c) { return uint32_t(float(c) / 255.0f * 255.0f + 0.5f) >> 3; };
    // Alpha 128 gives about 0.502 and sets bit 15; 127 gives about 0.498 and leaves it clear.
    return uint16_t(five(r) | five(g) << 5 | five(b) << 10 | (float(a) / 255.0f >= 0.5f ? 0x8000u : 0u));
}

}  // namespace vkr
