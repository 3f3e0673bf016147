// The display list the GPU benchmarks draw: a deterministic frame shaped like
// a 3D game's at 320 x 240 (shaded textured quads, textured and shaded
// triangles, a few sprites and a background fill), over an 8-bit texture at
// page 10 and its palette at row 480.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/gpu_device.h"

namespace bench_gp0 {

struct Frame {
    std::vector<uint32_t> words;
    std::vector<size_t> ends;  // one past the last word of each command
    int64_t primitives = 0;
    double pixels = 0;  // pixels drawn, about
};

inline uint32_t xy(int x, int y) {
    return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF);
}

// A deterministic frame of `n` polygons of about `size` pixels on a side.
inline Frame make_frame(int n, int size) {
    Frame f;
    auto& w = f.words;
    w.reserve(size_t(n) * 13 + 16);
    w.insert(w.end(), {0xE1000200u | 10u | 1u << 7, 0xE2000000u, 0xE3000000u, 0xE4000000u | 319u | 239u << 10,
                       0xE5000000u, 0xE6000000u});
    for (size_t i = 1; i <= w.size(); ++i) f.ends.push_back(i);
    w.insert(w.end(), {0x02202020u, xy(0, 0), xy(320, 240)});
    f.ends.push_back(w.size());
    f.primitives += 1;
    f.pixels += 320.0 * 240.0;
    const uint32_t clut = (480u << 6) << 16, page = (10u | 1u << 7) << 16;
    uint32_t seed = 12345;
    auto rnd = [&](int m) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(m));
    };
    for (int i = 0; i < n; ++i) {
        const int x = rnd(320 - size), y = rnd(240 - size), s = size / 2 + rnd(size / 2 + 1);
        switch (i % 8) {
        case 0:
        case 1:
        case 2:  // shaded textured quad
            w.insert(w.end(), {0x3C808080u, xy(x, y), clut, 0x00604020u, xy(x + s, y), page | 0x003F, 0x00206040u,
                               xy(x, y + s), 0x3F00, 0x00402060u, xy(x + s, y + s), 0x3F3F});
            f.pixels += double(s) * s;
            break;
        case 3:
        case 4:  // textured triangle
            w.insert(w.end(), {0x24808080u, xy(x, y), clut, xy(x + s, y), page | 0x003F, xy(x, y + s), 0x3F00});
            f.pixels += double(s) * s / 2;
            break;
        case 5:
        case 6:  // shaded triangle
            w.insert(w.end(), {0x300000FFu, xy(x, y), 0x0000FF00u, xy(x + s, y + s / 3), 0x00FF0000u, xy(x + s / 3, y + s)});
            f.pixels += double(s) * s / 3;
            break;
        default:  // 16x16 sprite
            w.insert(w.end(), {0x7C808080u, xy(x, y), clut});
            f.pixels += 256;
            break;
        }
        ++f.primitives;
        f.ends.push_back(w.size());
    }
    return f;
}

// The frame's 8-bit texture at page 10 and its palette, uploaded through GP0.
inline void upload_texture() {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(640, 0));
    gpu_write_gp0(xy(128, 256));
    for (int i = 0; i < 128 * 256 / 2; ++i) gpu_write_gp0(static_cast<uint32_t>(i * 0x01030507u));
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(0, 480));
    gpu_write_gp0(xy(256, 1));
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0x00010001u * static_cast<uint32_t>(i * 0x421 & 0x7FFF));
}

// The console's time for one frame, from the cost of each command as the
// frame's words are written once.
inline double console_seconds(const Frame& f) {
    double cost = 0;
    size_t next = 0;
    for (size_t end : f.ends) {
        for (; next < end; ++next) gpu_write_gp0(f.words[next]);
        cost += gpu_queue_command_cost();
    }
    return cost / (2.0 * 33868800.0);
}

}  // namespace bench_gp0
