// What the OpenGL renderer's textured path draws in place of guest texels,
// on a real GL: an HD replacement image lent by the texture packs (cached as
// a texture under its key pair, while the software rasteriser keeps the
// guest's own picture as the authoritative VRAM), and a mod texture bank
// sampled in place of VRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gl_fixture.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "render/texture_banks.h"
#include "render/gl_renderer.h"
#include "replace/hd_gl_images.h"

namespace {

using fennrel_test::GlRender;
using fennrel_test::gl_on_a_display;

constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;
constexpr uint16_t kPage15 = 2 << 7;  // page 0, 15-bit

// The lender of the test: a 32 x 32 image standing for the page's 16 x 16
// texels at (64, 0), opaque green, under keys (1, 2); keys (3, 4) lend an
// image whose rows are padded (which the renderer refuses to cache).
std::vector<uint8_t> g_green;
int g_lent = 0, g_released = 0;

int32_t lend(uint16_t, int32_t, int32_t, const int32_t bounds[4], uint32_t, int32_t, GpuHdImage* image) {
    ++g_lent;
    const bool padded = bounds[0] >= 100;
    image->pixels = g_green.data();
    image->width = 32;
    image->height = 32;
    image->pitch = padded ? 32 * 4 + 16 : 32 * 4;
    image->key_a = padded ? 3 : 1;
    image->key_b = padded ? 4 : 2;
    image->source_x = padded ? 100 : 64;
    image->source_y = 0;
    image->source_w = 16;
    image->source_h = 16;
    image->kind = 4;  // alpha 0 is cut out, below 1 semi-transparent
    image->owner = nullptr;
    return 1;
}
void give_back(GpuHdImage*) { ++g_released; }

class GlReplacements : public GlRender {
protected:
    bool start() {
        if (!open(1)) return false;
        gr_set_draw_area(0, 0, 319, 239);
        gr_set_draw_offset(0, 0);
        gr_fill_rect(0, 0, 320, 240, 0);
        gr_set_color_modulation(128, 128, 128, 1);
        std::vector<uint16_t> red(256 * 16, kRed);  // the guest's texels: red
        gr_vram_transfer_in(0, 256, 256, 16, red.data());
        return true;
    }
    void TearDown() override {
        gl_renderer_set_hd_texture_mode(0);
        gl_renderer_select_texture_bank(0);
        gpu_hd_textures_set_gl_lender(nullptr, nullptr);
        psx_mod_forget_texture_bank_range(1, 65535);
        psx_mod_set_texture_bank_batching(0);
        GlRender::TearDown();
    }
    void reset() {
        gl_renderer_set_hd_texture_mode(0);
        gl_renderer_select_texture_bank(0);
        gl_renderer_set_cpu_auth_dual(0);
        gr_fill_rect(0, 0, 320, 240, 0);
    }
};

uint16_t gl_at(int x, int y) {
    uint16_t p = 0;
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, 1, 1, &p), 1);
    return p & 0x7FFF;
}

constexpr uint16_t kLowerPage15 = kPage15 | 1 << 4;  // page y 256

// HD texture mode with a lent image: GL draws the replacement, the software
// rasteriser (the VRAM the guest reads) the guest's texels. The image is
// cached under its keys and given back after each draw; an image with padded
// rows is not cached and the draw keeps the guest's texels; clearing the
// cache forgets the keys.
void HdImageReplacesTheGuestTexelsOnTheGlSide() {
    g_green.assign(32 * 32 * 4, 0);
    for (size_t i = 0; i < 32 * 32; ++i) g_green[i * 4 + 1] = 255, g_green[i * 4 + 3] = 255;
    g_lent = g_released = 0;
    gpu_hd_textures_set_gl_lender(lend, give_back);

    gr_draw_textured_rect(10, 10, 16, 16, 64, 0, 0, 0, kLowerPage15);
    EXPECT_EQ(gl_at(15, 15), kRed) << "HD texture mode off: the guest's texels";
    EXPECT_EQ(g_lent, 0);

    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_hd_texture_mode(), 1);
    gr_draw_textured_rect(40, 10, 16, 16, 64, 0, 0, 0, kLowerPage15);
    EXPECT_EQ(gl_at(45, 15), uint16_t(31 << 5)) << "the replacement, green";
    EXPECT_EQ(gr_vram_read(45, 15) & 0x7FFF, kRed) << "the guest reads its own texels";
    EXPECT_GT(g_lent, 0);
    EXPECT_EQ(g_released, g_lent);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 2, &w, &h), 1);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 32u);

    gr_draw_textured_rect(70, 10, 16, 16, 100, 0, 0, 0, kLowerPage15);
    EXPECT_EQ(gl_at(75, 15), kRed) << "padded rows: drawn with the guest's texels";
    EXPECT_EQ(gl_renderer_hd_texture_cached(3, 4, nullptr, nullptr), 0);

    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 2, nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "no banks under HD texture mode";
}

// A mod texture bank selected in the renderer is sampled in place of VRAM;
// deselecting it samples VRAM again; a forgotten bank cannot be selected.
void TextureBankIsSampledInPlaceOfVram() {
    std::vector<uint16_t> blue(16 * 16, kBlue);
    ASSERT_EQ(psx_mod_define_texture_bank(7, 16, 16, blue.data()), 1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(8), 0) << "an undefined bank";
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
    gr_draw_textured_rect(10, 10, 16, 16, 0, 0, 0, 0, kPage15);
    // Past the bank's 16 x 16 texels nothing is drawn (a texel outside reads 0).
    gr_draw_textured_rect(40, 10, 16, 16, 16, 0, 0, 0, kPage15);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    gr_draw_textured_rect(70, 10, 16, 16, 0, 0, 0, 0, kLowerPage15);
    EXPECT_EQ(gl_at(15, 15), kBlue) << "the bank's texels";
    EXPECT_EQ(gl_at(45, 15), 0) << "outside the bank: transparent";
    EXPECT_EQ(gl_at(75, 15), kRed) << "VRAM again";

    ASSERT_EQ(psx_mod_forget_texture_bank_range(7, 1), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0) << "past bank 65535";
    gl_renderer_forget_texture_bank_range(65535, 2);  // ignored
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_EQ(psx_mod_define_texture_bank(7, 16, 16, blue.data()), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0) << "no banks under dual raster";
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
}

// A background tile of a 2D-background host packet (second marker kind)
// whose CLUT field names a bank: the bank's 8-bit indices are coloured
// through the palette VRAM holds when the tile is drawn, so a palette
// change shows on the next tile; the bank is deselected after the tile.
void LiveClutHostTileSamplesTheBankThroughVram() {
    constexpr uint32_t kArena = 0x80040000u;
    constexpr int32_t kBank = 9;  // the CLUT field: palette at (144, 0)
    std::vector<uint16_t> indices(16 * 16, 0x0101);  // every texel index 1
    ASSERT_EQ(psx_mod_define_texture_bank(kBank, 16, 16, indices.data()), 1);
    auto palette_entry_1 = [](uint16_t colour) {
        for (uint32_t w : {0xA0000000u, 145u, 0x00010001u, uint32_t(colour)}) gpu_write_gp0(w);
    };
    auto tile = [&](int32_t x) {
        psx_write_word_raw(kArena + 16, 0);
        psx_write_word_raw(kArena + 20, 0);
        psx_write_word_raw(kArena + 24, 0);
        psx_write_word_raw(kArena + 28, 0x52344248u);
        const uint32_t words[3] = {0x7D808080u, uint32_t(x) | 40u << 16, uint32_t(kBank) << 16};
        for (int i = 0; i < 3; ++i) {  // the packet in guest RAM, fed as its DMA would
            psx_write_word_raw(kArena + 4 + 4u * uint32_t(i), words[i]);
            gpu_set_gp0_source(kArena + 4 + 4u * uint32_t(i));
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
    };
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE1000000u | 1u << 7}) gpu_write_gp0(w);
    gpu_ws_bg2d_set_host_arena(kArena, 64);
    palette_entry_1(kBlue);
    tile(40);
    palette_entry_1(kRed);
    tile(80);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gr_draw_textured_rect(120, 40, 16, 16, 0, 0, 0, 0, kPage15);  // after the tile: VRAM again
    EXPECT_EQ(gl_at(45, 45), kBlue) << "the bank's indices through the palette at the time";
    EXPECT_EQ(gl_at(85, 45), kRed) << "the palette changed: the next tile shows it";
    EXPECT_EQ(gl_at(125, 45), 0) << "the bank is deselected after the tile (VRAM's texels there are 0)";
}

// A bank is defined once: the same size and pixels again are accepted,
// anything else refused; the limits of a bank's size and number.
TEST(ModTextureBanks, DefineRulesAndBatching) {
    std::vector<uint16_t> a(4 * 2, 0x1234), b(4 * 2, 0x4321);
    EXPECT_EQ(psx_mod_define_texture_bank(9, 4, 2, a.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(9, 4, 2, a.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(9, 4, 2, b.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(9, 2, 4, a.data()), 0);
    uint32_t w = 0, h = 0;
    ASSERT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(mod_texture_bank_pixels(10, &w, &h), nullptr);
    EXPECT_EQ(w, 0u);
    const struct {
        int32_t bank;
        uint32_t width;
    } bad[] = {{0, 4}, {65536, 4}, {11, 0}, {11, 1025}};
    for (const auto& c : bad) EXPECT_EQ(psx_mod_define_texture_bank(c.bank, c.width, 2, a.data()), 0) << c.bank;
    EXPECT_EQ(psx_mod_forget_texture_bank_range(9, 1), 1);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);

    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching off";
    psx_mod_set_texture_bank_batching(1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 3), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0) << "never under the mask check";
    EXPECT_EQ(mod_texture_bank_batchable(0, 0, 0), 0) << "no bank";
    psx_mod_set_texture_bank_batching(0);
}

// A plugin's texture packet: a raw textured Gouraud triangle in a packet
// region of the mod GPU-DMA arena whose spare colour bytes name bank 7 is
// drawn from the bank; the same triangle naming no bank samples VRAM.
void TexturePacketDrawsTheBanksTexels() {
    std::vector<uint16_t> blue(16 * 16, kBlue);
    ASSERT_EQ(psx_mod_define_texture_bank(7, 16, 16, blue.data()), 1);
    const auto saved_bank = g_psx_core_hooks.mod_texture_packet_bank;
    const auto saved_precision = g_psx_core_hooks.mod_texture_packet_precision;
    mod_texture_banks_register_hooks();
    const uint32_t region = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(region, 0u);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_write_gp0(w);
    auto triangle = [&](uint32_t at, uint32_t x, uint32_t bank, uint16_t page) {
        const uint32_t words[9] = {0x35808080u,
                                   x | 100u << 16,
                                   0,
                                   (bank & 0xFF) << 24 | 0x808080u,
                                   (x + 15) | 100u << 16,
                                   uint32_t(page) << 16 | 15u,
                                   (bank >> 8) << 24 | 0x808080u,
                                   x | 115u << 16,
                                   15u << 8};
        for (uint32_t i = 0; i < 9; ++i) {  // the packet in the arena, fed as its DMA would
            psx_write_word_raw(at + 4 * i, words[i]);
            gpu_set_gp0_source(at + 4 * i);
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
    };
    // The bank stands for the page's texels (page 0 holds none in VRAM);
    // without a bank the triangle samples the red page at y 256.
    triangle(region, 20, 7, kPage15);
    triangle(region + 40, 60, 0, kLowerPage15);
    triangle(region + 40, 100, 0, kPage15);
    EXPECT_EQ(gl_at(23, 103), kBlue) << "the bank's texels";
    EXPECT_EQ(gl_at(63, 103), kRed) << "no bank: VRAM's texels";
    EXPECT_EQ(gl_at(103, 103), 0) << "no bank at page 0: VRAM's transparent texels";
    g_psx_core_hooks.mod_texture_packet_bank = saved_bank;
    g_psx_core_hooks.mod_texture_packet_precision = saved_precision;
    mod_texture_banks_reset_session();
}

// The cases above on one GL context (each test re-runs the executable under
// Xvfb and compiles the programs, which costs more than the drawing).
TEST_F(GlReplacements, HdImagesAndTextureBanks) {
    if (!gl_on_a_display()) return;
    if (!start()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    {
        SCOPED_TRACE("HdImageReplacesTheGuestTexelsOnTheGlSide");
        reset();
        HdImageReplacesTheGuestTexelsOnTheGlSide();
    }
    {
        SCOPED_TRACE("TextureBankIsSampledInPlaceOfVram");
        reset();
        TextureBankIsSampledInPlaceOfVram();
    }
    {
        SCOPED_TRACE("LiveClutHostTileSamplesTheBankThroughVram");
        reset();
        LiveClutHostTileSamplesTheBankThroughVram();
    }
    {
        SCOPED_TRACE("TexturePacketDrawsTheBanksTexels");
        reset();
        TexturePacketDrawsTheBanksTexels();
    }
}

}  // namespace
