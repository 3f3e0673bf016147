// Shared set-up of the GPU device tests: a started GPU with VRAM cleared,
// helpers that feed GP0/GP1 words and replay word-stream files, and a VRAM
// hash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "gpu/gpu_device.h"

namespace gpu_test {

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

inline uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

inline uint16_t px(int x, int y) { return gpu_vram_peek(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }

// 64-bit FNV-1a over all of VRAM.
inline uint64_t vram_hash() {
    const uint8_t* p = gpu_get_vram();
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < gpu_get_vram_bytes(); ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Replays a word-stream file: lines "gp0 XXXXXXXX", "gp1 XXXXXXXX" and
// "read XXXXXXXX" (GPUREAD must answer that word); '#' starts a comment.
// Answers the number of words fed.
inline int replay(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    int n = 0, line_no = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string kind, hex;
        ls >> kind >> hex;
        const uint32_t w = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        if (kind == "gp0") {
            gpu_write_gp0(w);
        } else if (kind == "gp1") {
            gpu_write_gp1(w);
        } else if (kind == "read") {
            char want[16];
            std::snprintf(want, sizeof want, "%08X", gpu_read_gpuread());
            EXPECT_EQ(hex, want) << path << ":" << line_no;
        } else {
            ADD_FAILURE() << path << ":" << line_no << ": unknown line kind " << kind;
        }
        ++n;
    }
    return n;
}

inline std::string data_path(const char* name) {
    return std::string(FENNREL_SOURCE_DIR) + "/tests/gpu/device/data/" + name;
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_init();
        gpu_set_draw_timing(0);
    }
};

}  // namespace gpu_test
