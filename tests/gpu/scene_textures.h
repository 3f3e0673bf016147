// The textures of the fixed GPU test scenes, uploaded through the renderer
// front: the golden-picture scene and the OpenGL-against-software scenes
// sample the same pages.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/renderer_front.h"

namespace gpu_scene {

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// Textures right of the display area: page 10 (x 640) holds a 4-bit checker,
// page 11 (x 704) an 8-bit ramp, page 12 (x 768) a 15-bit gradient whose
// right half is semi-transparent; palettes sit at row 480.
// `semi_palette_entry` also sets the semi-transparency bit of the 4-bit
// palette's entry 7.
inline void upload_textures(bool semi_palette_entry = false) {
    // 4-bit palette: 16 colours, index 0 transparent.
    std::vector<uint16_t> pal4(16);
    for (int i = 1; i < 16; ++i)
        pal4[size_t(i)] = uint16_t(rgb15(31 - i * 2, i * 2, 10 + i) | (semi_palette_entry && i == 7 ? 0x8000 : 0));
    gr_vram_transfer_in(640, 480, 16, 1, pal4.data());
    // 4-bit texture 32 x 32 texels = 8 x 32 halfwords: 4 x 4 checker of indices.
    std::vector<uint16_t> tex4(8 * 32);
    for (int v = 0; v < 32; ++v)
        for (int hw = 0; hw < 8; ++hw) {
            uint16_t w = 0;
            for (int n = 0; n < 4; ++n) {
                const int u = hw * 4 + n;
                const int idx = ((u / 4 + v / 4) & 1) ? 1 + (u + v) % 15 : (u / 8 == 3 ? 0 : 15);
                w |= uint16_t(idx << (n * 4));
            }
            tex4[size_t(v * 8 + hw)] = w;
        }
    gr_vram_transfer_in(640, 0, 8, 32, tex4.data());
    // 8-bit palette: 256-entry warm ramp.
    std::vector<uint16_t> pal8(256);
    for (int i = 0; i < 256; ++i) pal8[size_t(i)] = rgb15(i >> 3, (i >> 4) + 4, 31 - (i >> 3));
    gr_vram_transfer_in(640, 481, 256, 1, pal8.data());
    // 8-bit texture 64 x 64 texels = 32 x 64 halfwords: diagonal ramp.
    std::vector<uint16_t> tex8(32 * 64);
    for (int v = 0; v < 64; ++v)
        for (int hw = 0; hw < 32; ++hw) {
            const int u0 = hw * 2, u1 = u0 + 1;
            tex8[size_t(v * 32 + hw)] = uint16_t(((u0 + v) * 2 & 255) | (((u1 + v) * 2 & 255) << 8));
        }
    gr_vram_transfer_in(704, 0, 32, 64, tex8.data());
    // 15-bit texture 64 x 64: gradient, the right half semi-transparent.
    std::vector<uint16_t> tex15(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
            tex15[size_t(v * 64 + u)] = uint16_t(rgb15(u / 2, v / 2, 31 - u / 2) | (u >= 32 ? 0x8000 : 0));
    gr_vram_transfer_in(768, 0, 64, 64, tex15.data());
}

}  // namespace gpu_scene
