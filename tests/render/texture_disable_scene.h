// GP1(09h) and the texture-disable bit sent through the GPU ports as a
// program sends them: a 15-bit texture of one blue texel, then textured
// boxes and triangles with the bit clear and set (by GP0(E1h) and by a
// polygon's texture page attribute). While the bit is set they are drawn in
// their own colour. The renderer tests check each primitive's pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_device.h"

namespace fennrel_test {

constexpr uint16_t kTexDisableTexel = 0x7C00;    // blue, bit 15 clear
constexpr uint32_t kTexDisableColour = 0x1080F8; // R F8h, G 80h, B 10h
constexpr uint16_t kTexDisableColour15 = 0x0A1F; // the colour as 15 bits

// An 8x8 box inside one primitive, the pixel it must hold, and its first
// pixel as a GP0(C0h) read-back gave it right after the primitive.
struct TexDisableCheck {
    const char* name;
    int x, y;
    uint16_t want;
    uint16_t read_back = 0;
};

// One pixel through GP0(C0h) and GPUREAD, as a program reads it.
inline uint16_t read_back_pixel(int x, int y) {
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(1u << 16 | 1u);
    return uint16_t(gpu_read_gpuread());
}

inline std::vector<TexDisableCheck> send_texture_disable_scene() {
    std::vector<TexDisableCheck> checks = {{"textured box", 101, 101, kTexDisableTexel},
                                           {"textured box, texture disabled", 141, 101, kTexDisableColour15},
                                           {"textured triangle, texture disabled", 201, 101, kTexDisableColour15},
                                           {"shaded textured triangle, texture disabled", 251, 101, kTexDisableColour15},
                                           {"textured triangle, page bit 11 clear", 301, 101, kTexDisableTexel}};
    size_t drawn = 0;
    auto read = [&] {
        TexDisableCheck& c = checks[drawn++];
        c.read_back = read_back_pixel(c.x, c.y);
    };
    auto xy = [](uint32_t x, uint32_t y) { return y << 16 | x; };
    const uint32_t page = 0x108, page_off = 0x908;  // x 512, 15-bit; with bit 11
    gpu_write_gp1(0x00000000);
    gpu_write_gp1(0x09000001);
    for (uint32_t w : {0xE1000400u | page, 0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u})
        gpu_write_gp0(w);
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(512, 0));
    gpu_write_gp0(xy(16, 16));
    for (int i = 0; i < 128; ++i) gpu_write_gp0(uint32_t(kTexDisableTexel) << 16 | kTexDisableTexel);
    auto box = [&](uint32_t x, uint32_t y) {
        for (uint32_t w : {0x65000000u | kTexDisableColour, xy(x, y), 0u, xy(16, 16)}) gpu_write_gp0(w);
    };
    auto triangle = [&](uint32_t x, uint32_t y, uint32_t pg) {
        for (uint32_t w : {0x25000000u | kTexDisableColour, xy(x, y), 0u, xy(x + 32, y), pg << 16 | 15, xy(x, y + 32),
                           15u << 8})
            gpu_write_gp0(w);
    };
    auto shaded = [&](uint32_t x, uint32_t y, uint32_t pg) {
        for (uint32_t w : {0x34000000u | kTexDisableColour, xy(x, y), 0u, kTexDisableColour, xy(x + 32, y),
                           pg << 16 | 15, kTexDisableColour, xy(x, y + 32), 15u << 8})
            gpu_write_gp0(w);
    };
    box(100, 100);
    read();
    gpu_write_gp0(0xE1000400u | page_off);
    box(140, 100);
    read();
    triangle(200, 100, page_off);
    read();
    shaded(250, 100, page_off);
    read();
    triangle(300, 100, page);
    read();
    gpu_write_gp1(0x09000000);
    gpu_write_gp0(0xE1000000);
    return checks;
}

// Pixels of the 8x8 box at (x, y) of a 1024-wide picture that differ from `want`.
inline int texture_disable_misses(const uint16_t* vram, const TexDisableCheck& c) {
    int misses = 0;
    for (int y = c.y; y < c.y + 8; ++y)
        for (int x = c.x; x < c.x + 8; ++x) misses += vram[y * 1024 + x] != c.want;
    return misses;
}

}  // namespace fennrel_test
