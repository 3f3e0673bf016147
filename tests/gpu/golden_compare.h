// Compares a picture with a checked-in PNG under tests/gpu/golden/. On a
// difference the actual picture is written next to the build for a person
// to look at, and the test fails saying where.
#pragma once

#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_artefact.h"

namespace gpu_golden {

// 0xFFRRGGBB pixels to packed RGB bytes.
inline std::vector<uint8_t> argb_to_rgb(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[i * 3 + 0] = static_cast<uint8_t>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
    }
    return rgb;
}

inline void expect_matches(const std::vector<uint8_t>& actual, int width, int height, const std::string& name) {
    const std::string golden = std::string(FENNREL_SOURCE_DIR) + "/tests/gpu/golden/" + name + ".png";
    const std::string out = fennrel_test::artefact_path("gpu_golden_" + name + "_actual.png");
    int w = 0, h = 0, n = 0;
    uint8_t* expect = stbi_load(golden.c_str(), &w, &h, &n, 3);
    bool same = expect && w == width && h == height;
    int differing = 0;
    if (same) {
        for (int i = 0; i < width * height * 3; ++i) differing += expect[i] != actual[i];
        same = differing == 0;
    }
    stbi_image_free(expect);
    if (!same) {
        stbi_write_png(out.c_str(), width, height, 3, actual.data(), width * 3);
        ADD_FAILURE() << (w ? "" : "missing or unreadable golden " + golden + "; ") << differing
                      << " differing channel values; actual picture written to " << out
                      << " (FENNREL_TEST_ARTEFACTS names a folder that keeps it)";
    }
}

}  // namespace gpu_golden
