// The Vulkan renderer's pipelines and textured drawing on a real device
// (Mesa's lavapipe under Xvfb): every pipeline the cache can hold builds
// with the validation layer silent, and textured sprites and triangles read
// back as the software rasteriser draws them. Without a display a test runs
// itself again under xvfb-run; without a Vulkan device it is skipped.
#include <gtest/gtest.h>

// A build without the Vulkan renderer (-DFENNREL_VULKAN=OFF) has nothing here.
#ifndef FENNREL_NO_VULKAN

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_rerun.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_vulkan.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_pipeline.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"
#include "texture_disable_scene.h"

namespace {

bool vk_textured_on_a_display() {
    return fennrel_test::on_a_display({{"LSAN_OPTIONS=detect_leaks=0"}, /*skip_passes=*/true});
}

// Texture data: a page of pseudo-random words at (512, 256) and two
// palettes on row 500, some entries transparent.
void upload_textures() {
    std::vector<uint16_t> page(256 * 256);
    uint32_t seed = 4242;
    for (uint16_t& w : page) w = uint16_t((seed = seed * 1103515245u + 12345u) >> 8);
    gr_vram_transfer_in(512, 256, 256, 256, page.data());
    std::vector<uint16_t> clut(256);
    for (size_t i = 0; i < clut.size(); ++i) {
        clut[i] = uint16_t((seed = seed * 1103515245u + 12345u) >> 8);
        if (i % 7 == 3) clut[i] = 0;
    }
    gr_vram_transfer_in(100, 500, 256, 1, clut.data());
}

uint16_t page_word(int depth) { return uint16_t(8 | 16 | depth << 7); }

// Raw sprites: texel addressing only (4-bit, 8-bit, 15-bit, a texture
// window, across u = 255, a flipped scaled sprite), each in its own box.
void draw_raw_sprites() {
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    gr_set_texture_filter(0);
    gr_fill_rect(0, 0, 512, 256, 0x0000);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_set_texture_window(0);
    gr_draw_textured_rect(8, 8, 64, 40, 8, 16, 100, 500, page_word(0));
    gr_draw_textured_rect(80, 8, 50, 30, 3, 7, 100, 500, page_word(1));
    gr_draw_textured_rect(140, 8, 70, 20, 17, 33, 100, 500, page_word(2));
    gr_draw_textured_rect(220, 8, 60, 20, 230, 250, 100, 500, page_word(1));
    gr_set_texture_window(0x3 | 0x3 << 5 | 0x1 << 10 | 0x2 << 15);
    gr_draw_textured_rect(8, 60, 64, 64, 0, 0, 100, 500, page_word(0));
    gr_set_texture_window(0);
}

// Modulated, semi-transparent and mask-bit work: sprites and triangles.
void draw_mixed_textured() {
    gr_set_color_modulation(200, 90, 128, 0);
    gr_draw_textured_rect(100, 60, 80, 50, 20, 20, 100, 500, page_word(1));
    gr_draw_textured_triangle(200, 60, 0, 0, 300, 70, 90, 10, 220, 160, 10, 90, 100, 500, page_word(0));
    gr_draw_shaded_textured_triangle(310, 60, 40, 40, 0x00FF8040u, 400, 90, 120, 60, 0x004080FFu, 330, 200, 60, 130,
                                     0x00808080u, 100, 500, page_word(2), 0);
    for (int mode = 0; mode < 4; ++mode) {
        gr_set_semi_transparency(1, mode);
        gr_draw_textured_rect(20 + mode * 60, 140, 50, 40, 30, 60, 100, 500, page_word(1));
    }
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(1, 0);
    gr_draw_textured_rect(20, 190, 60, 30, 0, 100, 100, 500, page_word(2));
    gr_set_mask_bits(0, 1);
    gr_draw_textured_rect(40, 200, 60, 30, 64, 0, 100, 500, page_word(1));
    gr_set_mask_bits(0, 0);
}

struct Closeness {
    size_t exact = 0, close = 0, total = 0;
};

// Pixels of the box (x0, y0)-(x1, y1) exclusive, exactly equal and within
// one 5-bit step per channel with the same mask bit.
Closeness compare_box(const uint16_t* got, const uint16_t* want, int x0, int y0, int x1, int y1) {
    Closeness c;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint16_t a = got[y * 1024 + x], b = want[y * 1024 + x];
            ++c.total;
            c.exact += a == b;
            bool ok = (a & 0x8000) == (b & 0x8000);
            for (int s = 0; s < 15; s += 5) ok = ok && std::abs((a >> s & 31) - (b >> s & 31)) <= 1;
            c.close += ok;
        }
    return c;
}

// Pixels of the box for which the software picture holds a value within
// one step at the same place or one of the eight around it: a triangle's
// texture coordinates interpolated in floating point may land one texel or
// one edge pixel away from the console's fixed-point walk.
Closeness compare_box_near(const uint16_t* got, const uint16_t* want, int x0, int y0, int x1, int y1) {
    Closeness c;
    auto near = [](uint16_t a, uint16_t b) {
        bool ok = (a & 0x8000) == (b & 0x8000);
        for (int s = 0; s < 15; s += 5) ok = ok && std::abs((a >> s & 31) - (b >> s & 31)) <= 1;
        return ok;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            ++c.total;
            bool ok = false;
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) ok = near(got[y * 1024 + x], want[(y + dy) * 1024 + x + dx]);
            c.close += ok;
        }
    return c;
}

class VkTextured : public VkWindowTest {
protected:
    // The software rasteriser's VRAM after `draw`.
    static std::vector<uint16_t> software(void (*draw)()) {
        gr_set_backend(0);
        gpu_init();
        upload_textures();
        draw();
        std::vector<uint16_t> want(1024 * 512);
        std::memcpy(want.data(), gpu_get_vram(), want.size() * 2);
        return want;
    }
};

TEST_F(VkTextured, EveryPipelineBuildsWithTheValidationLayerSilent) {
    if (!vk_textured_on_a_display()) return;
    // The loader adds the layer for this instance; the layer reports to
    // standard output. (The test's environment is put back after it.)
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_LOADER_DEBUG", "layer", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool opened = open(2);
    int built = 0;
    if (opened) {
        for (int kind = 0; kind < 3; ++kind)
            for (int blend = 0; blend < 5; ++blend)
                for (int stencil = 0; stencil < 3; ++stencil)
                    for (int off = 0; off < 2; ++off) built += vkr::get_pipeline(kind, blend, stencil, off) != nullptr;
        upload_textures();
        draw_raw_sprites();
        draw_mixed_textured();
        gr_sync_cpu();
        vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
        vk_renderer_shutdown();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (!opened) GTEST_SKIP() << "no Vulkan device";
    if (err.find("VK_LAYER_KHRONOS_validation") == std::string::npos)
        GTEST_SKIP() << "the validation layer is not installed (Debian: vulkan-validationlayers)";
    EXPECT_EQ(built, 90);
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Validation Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("pipeline create failed"), std::string::npos) << out;
}

TEST_F(VkTextured, TexturedDrawingReadsBackAsSoftwareDraws) {
    if (!vk_textured_on_a_display()) return;
    const std::vector<uint16_t> want_raw = software(draw_raw_sprites);
    const std::vector<uint16_t> want_mixed = software([] {
        draw_raw_sprites();
        draw_mixed_textured();
    });
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        if (!open(scale)) GTEST_SKIP() << "no Vulkan device";
        upload_textures();
        draw_raw_sprites();
        gr_sync_cpu();
        const auto* got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
        // Raw texels: the same texel, word for word.
        const Closeness raw = compare_box(got, want_raw.data(), 0, 0, 512, 256);
        EXPECT_EQ(raw.exact, raw.total);
        draw_mixed_textured();
        gr_sync_cpu();
        got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
        // Sprites, modulated, semi-transparent and with the mask flags:
        // every pixel within one step.
        const int sprites[][4] = {{100, 60, 180, 110}, {20, 140, 190, 180}, {20, 190, 100, 230}};
        for (const auto& b : sprites) {
            const Closeness c = compare_box(got, want_mixed.data(), b[0], b[1], b[2], b[3]);
            EXPECT_EQ(c.close, c.total) << "sprites at " << b[0] << "," << b[1];
        }
        // Triangles (and the last sprite, drawn over one): allowing a
        // texel's or an edge pixel's shift (99.1% on lavapipe).
        const Closeness tris = compare_box_near(got, want_mixed.data(), 200, 60, 400, 200);
        EXPECT_GE(tris.close * 100, tris.total * 97) << tris.close << " of " << tris.total;
        // The texture data itself is untouched.
        EXPECT_EQ(compare_box(got, want_mixed.data(), 512, 256, 768, 512).exact, 256u * 256u);
        TearDown();
    }
}

// GP1(09h) and the texture-disable bit: textured boxes and triangles drawn
// by Vulkan in their own colour while the bit is set, textured otherwise.
// Each is read back through GPUREAD right after it is drawn, so a flat
// primitive still in the batch after a read-back must reach the next one.
TEST_F(VkTextured, TextureDisableDrawsTexturedPrimitivesInTheirColour) {
    if (!vk_textured_on_a_display()) return;
    if (!open(1)) GTEST_SKIP() << "no Vulkan device";
    const int timing = gpu_draw_timing();
    gpu_set_draw_timing(0);
    const std::vector<fennrel_test::TexDisableCheck> checks = fennrel_test::send_texture_disable_scene();
    gr_sync_cpu();
    const auto* got = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    for (const auto& c : checks) {
        EXPECT_EQ(fennrel_test::texture_disable_misses(got, c), 0) << c.name;
        EXPECT_EQ(c.read_back, c.want) << c.name;  // read back right after it was drawn
    }
    gpu_set_draw_timing(timing);
}

}  // namespace

#endif  // FENNREL_NO_VULKAN
