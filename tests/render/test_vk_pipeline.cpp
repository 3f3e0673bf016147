// The Vulkan renderer's pipeline tables, batch draw choices, scissors and
// GPU program modules, and its textured program's texel addressing (a CPU
// model of the program) held against the software rasteriser. No device.
#include <gtest/gtest.h>

// A build without the Vulkan renderer (-DFENNREL_VULKAN=OFF) has nothing here.
#ifndef FENNREL_NO_VULKAN

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gpu/device/gpu_state.h"
#include "gpu/soft/sw_renderer.h"
#include "render/gl/gl_logic.h"
#include "render/vk/vk_batch.h"
#include "render/vk/vk_device.h"
#include "render/vk/vk_pipeline.h"
#include "render/vk/vk_pipeline_model.h"

extern const uint32_t spv_geo_vert[];
extern const size_t spv_geo_vert_size;
extern const uint32_t spv_geo_frag[];
extern const size_t spv_geo_frag_size;
extern const uint32_t spv_geo_tex_vert[];
extern const size_t spv_geo_tex_vert_size;
extern const uint32_t spv_geo_tex_frag[];
extern const size_t spv_geo_tex_frag_size;
extern const uint32_t spv_blit_vert[];
extern const size_t spv_blit_vert_size;
extern const uint32_t spv_blit_frag[];
extern const size_t spv_blit_frag_size;
extern const uint32_t spv_pack_comp[];
extern const size_t spv_pack_comp_size;
extern const uint32_t spv_present_vert[];
extern const size_t spv_present_vert_size;
extern const uint32_t spv_present_frag[];
extern const size_t spv_present_frag_size;
extern const uint32_t spv_overlay_frag[];
extern const size_t spv_overlay_frag_size;

// Inside the renderer's namespace rather than a using-directive, which
// would reach the other test files of this file's unity batch.
namespace vkr {
namespace {

// ---- Modules ----------------------------------------------------------------

struct ModuleCase {
    const char* name;
    const uint32_t* words;
    size_t bytes;
    uint32_t model;  // SPIR-V execution model: 0 vertex, 4 fragment, 5 compute
};

// The execution model of the module's one OpEntryPoint named "main"; -1 when
// there is none.
int64_t main_entry_model(const uint32_t* w, size_t count) {
    for (size_t i = 5; i < count;) {
        const uint32_t op = w[i] & 0xFFFF, len = w[i] >> 16;
        if (len == 0 || i + len > count) return -1;
        if (op == 15 /* OpEntryPoint */ && len >= 4 && std::strcmp(reinterpret_cast<const char*>(&w[i + 3]), "main") == 0)
            return w[i + 1];
        i += len;
    }
    return -1;
}

TEST(VkModules, NineSpirv13ModulesWithTheirMainEntry) {
    const ModuleCase cases[] = {
        {"geo vert", spv_geo_vert, spv_geo_vert_size, 0},
        {"geo frag", spv_geo_frag, spv_geo_frag_size, 4},
        {"tex vert", spv_geo_tex_vert, spv_geo_tex_vert_size, 0},
        {"tex frag", spv_geo_tex_frag, spv_geo_tex_frag_size, 4},
        {"blit vert", spv_blit_vert, spv_blit_vert_size, 0},
        {"blit frag", spv_blit_frag, spv_blit_frag_size, 4},
        {"pack comp", spv_pack_comp, spv_pack_comp_size, 5},
        {"present vert", spv_present_vert, spv_present_vert_size, 0},
        {"present frag", spv_present_frag, spv_present_frag_size, 4},
        {"overlay frag", spv_overlay_frag, spv_overlay_frag_size, 4},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes, 20u);
        EXPECT_EQ(c.bytes % 4, 0u);
        EXPECT_EQ(c.words[0], 0x07230203u);  // magic
        EXPECT_EQ(c.words[1], 0x00010300u);  // SPIR-V 1.3
        EXPECT_EQ(main_entry_model(c.words, c.bytes / 4), int64_t(c.model));
    }
}

// ---- Pipeline tables ----------------------------------------------------------

TEST(VkPipelineTables, CacheIndexCoversEveryKeyOnceWithin180) {
    std::set<int> seen;
    for (int kind = 0; kind < 3; ++kind)
        for (int blend = 0; blend < 5; ++blend)
            for (int stencil = 0; stencil < 3; ++stencil)
                for (int off = 0; off < 2; ++off) {
                    const int i = pipeline_index(kind, blend, stencil, off);
                    EXPECT_GE(i, 0);
                    EXPECT_LT(i, kPipelineSlots);
                    EXPECT_TRUE(seen.insert(i).second) << kind << blend << stencil << off;
                }
    EXPECT_EQ(pipeline_index(1, 2, 1, 1), ((1 * 10 + 2) * 3 + 1) * 2 + 1);
    EXPECT_EQ(pipeline_index(2, 4, 2, 1), 149);  // the last slot used
    // Keys outside the tables have no slot.
    EXPECT_EQ(pipeline_index(3, 0, 0, 0), -1);
    EXPECT_EQ(pipeline_index(0, 5, 0, 0), -1);
    EXPECT_EQ(pipeline_index(0, 0, 3, 0), -1);
    EXPECT_EQ(pipeline_index(0, 0, 0, 2), -1);
    EXPECT_EQ(pipeline_index(-1, 0, 0, 0), -1);
}

TEST(VkPipelineTables, BlendTypesCarryTheFourSemiTransparencyModes) {
    struct Case {
        int type;
        bool on;
        VkBlendFactor src, dst;
        VkBlendOp op;
        float constant;
    } cases[] = {
        {0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 1.0f},
        {1, true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f},
        {2, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f},
        {3, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f},
        {4, true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f},
    };
    for (const Case& c : cases) {
        const BlendSpec& b = blend_spec(c.type);
        EXPECT_EQ(b.enable, c.on) << c.type;
        if (c.on) {
            EXPECT_EQ(b.src, c.src) << c.type;
            EXPECT_EQ(b.dst, c.dst) << c.type;
            EXPECT_EQ(b.op, c.op) << c.type;
        }
        EXPECT_FLOAT_EQ(b.constant, c.constant) << c.type;
    }
    // Mode words: none (-1, -2) is unblended; mode 1 (B + F) is type 2.
    EXPECT_EQ(blend_type_for(-2), 0);
    EXPECT_EQ(blend_type_for(-1), 0);
    EXPECT_EQ(blend_type_for(0), 1);
    EXPECT_EQ(blend_type_for(1), 2);
    EXPECT_EQ(blend_type_for(3), 4);
}

TEST(VkPipelineTables, StencilModesAndTheMaskFlags) {
    EXPECT_EQ(stencil_spec(0).compare, VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(stencil_spec(0).pass, VK_STENCIL_OP_REPLACE);
    EXPECT_EQ(stencil_spec(1).compare, VK_COMPARE_OP_EQUAL);
    EXPECT_EQ(stencil_spec(1).pass, VK_STENCIL_OP_KEEP);
    EXPECT_EQ(stencil_spec(2).compare, VK_COMPARE_OP_EQUAL);
    EXPECT_EQ(stencil_spec(2).pass, VK_STENCIL_OP_INVERT);
    struct Case {
        int check, set, mode;
        uint32_t ref;
    } cases[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 2, 0}};
    for (const Case& c : cases) {
        const StencilChoice s = stencil_for(c.check, c.set);
        EXPECT_EQ(s.mode, c.mode) << c.check << c.set;
        EXPECT_EQ(s.reference, c.ref) << c.check << c.set;
    }
}

TEST(VkPipelineTables, VertexLayoutsMatchTheBatchVertices) {
    const VertexLayout geo = vertex_layout(kKindGeometry);
    EXPECT_EQ(geo.stride, 24u);
    ASSERT_EQ(geo.count, 2u);
    EXPECT_EQ(geo.attributes[1].offset, 8u);
    EXPECT_EQ(geo.attributes[1].format, VK_FORMAT_R32G32B32A32_SFLOAT);
    const VertexLayout tex = vertex_layout(kKindTextured);
    EXPECT_EQ(tex.stride, 76u);
    ASSERT_EQ(tex.count, 9u);
    const uint32_t offsets[9] = {0, 8, 16, 32, 40, 48, 52, 56, 72};
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(tex.attributes[i].location, i);
        EXPECT_EQ(tex.attributes[i].offset, offsets[i]);
    }
    // The last attribute ends at the stride.
    EXPECT_EQ(tex.attributes[8].offset + 4, tex.stride);
    EXPECT_EQ(vertex_layout(kKindBlit).stride, 0u);
}

// A pipeline that cannot be built is not cached (the next request tries
// again) and is named once per key, not at every batch that needs it.
TEST(VkPipelineTables, UnbuildablePipelineIsReportedOncePerKey) {
    if (g_vk.device) GTEST_SKIP() << "a renderer is up";
    testing::internal::CaptureStdout();
    const VkPipeline a = get_pipeline(kKindGeometry, 1, 0, 0);
    const VkPipeline b = get_pipeline(kKindGeometry, 1, 0, 0);
    const VkPipeline c = get_pipeline(kKindTextured, 0, 2, 1);
    const VkPipeline outside = get_pipeline(kKindBlit, 7, 0, 0);
    pipelines_destroy();  // forgets what was reported, as a shutdown does
    const VkPipeline d = get_pipeline(kKindGeometry, 1, 0, 0);
    pipelines_destroy();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, VK_NULL_HANDLE);
    EXPECT_EQ(b, VK_NULL_HANDLE);
    EXPECT_EQ(c, VK_NULL_HANDLE);
    EXPECT_EQ(outside, VK_NULL_HANDLE);
    EXPECT_EQ(d, VK_NULL_HANDLE);
    EXPECT_EQ(g_vk.pipelines[pipeline_index(kKindGeometry, 1, 0, 0)], VK_NULL_HANDLE);
    size_t lines = 0;
    for (size_t at = out.find("graphics pipeline create failed"); at != std::string::npos;
         at = out.find("graphics pipeline create failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << out;  // the first key twice (before and after the reset), the second once
    EXPECT_NE(out.find("fennrel: vulkan: graphics pipeline create failed (kind 1, blend 0, stencil 2, colour writes off)"),
              std::string::npos)
        << out;
}

// ---- Batch draw choices --------------------------------------------------------

TEST(VkBatchDraws, GeometryDrawFromTheBatchKey) {
    const DrawState d = geometry_draw(1, 0, 1);
    EXPECT_EQ(d.kind, kKindGeometry);
    EXPECT_EQ(d.blend_type, 2);  // B + F
    EXPECT_EQ(d.stencil_mode, 0);
    EXPECT_EQ(d.reference, 1u);
    EXPECT_EQ(d.colour_off, 0);
    EXPECT_EQ(geometry_draw(-2, 1, 0).blend_type, 0);
    EXPECT_EQ(geometry_draw(-2, 1, 0).stencil_mode, 1);
}

TEST(VkBatchDraws, TexturedBatchSplitsTexelsByTheirMaskBit) {
    struct Case {
        const char* what;
        int32_t mode, check, set;
        DrawState main, second;
    } cases[] = {
        // Opaque, no mask flags: every texel written with stencil 0, then
        // (colour off) stencil 1 where the texel carries the mask bit.
        {"opaque", -1, 0, 0, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 2}},
        // Mode 2: texels without the bit opaque, with it reverse-subtracted.
        {"semi mode 2", 2, 0, 0, {1, 0, 0, 0, 0, 1}, {1, 3, 0, 0, 1, 2}},
        // Mask check: both draws only where the pixel's mask bit is clear.
        {"check", -1, 1, 0, {1, 0, 1, 0, 0, 0}, {1, 0, 2, 1, 0, 2}},
        {"check and set, mode 0", 0, 1, 1, {1, 0, 2, 0, 0, 1}, {1, 1, 2, 0, 0, 2}},
        {"set", -2, 0, 1, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        DrawState d[2];
        textured_draws(c.mode, c.check, c.set, d);
        const DrawState* want[2] = {&c.main, &c.second};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(c.what) + (i ? " second" : " main"));
            EXPECT_EQ(d[i].kind, want[i]->kind);
            EXPECT_EQ(d[i].blend_type, want[i]->blend_type);
            EXPECT_EQ(d[i].stencil_mode, want[i]->stencil_mode);
            EXPECT_EQ(d[i].colour_off, want[i]->colour_off);
            EXPECT_EQ(d[i].reference, want[i]->reference);
            EXPECT_EQ(d[i].pass, want[i]->pass);
        }
    }
}

TEST(VkBatchDraws, BlitCarriesTheSourceMaskBit) {
    DrawState d[2];
    blit_draws(0, 0, d);  // an upload: stencil = the uploaded mask bit
    EXPECT_EQ(d[0].stencil_mode, 0);
    EXPECT_EQ(d[0].reference, 0u);
    EXPECT_EQ(d[0].pass, 1);
    EXPECT_EQ(d[1].stencil_mode, 0);
    EXPECT_EQ(d[1].reference, 1u);
    EXPECT_EQ(d[1].pass, 2);
    blit_draws(1, 1, d);  // a copy with mask check and set
    EXPECT_EQ(d[0].stencil_mode, 2);
    EXPECT_EQ(d[0].reference, 0u);
    EXPECT_EQ(d[1].stencil_mode, 2);
    EXPECT_EQ(d[1].reference, 0u);
    blit_draws(0, 1, d);
    EXPECT_EQ(d[0].reference, 1u);
    EXPECT_EQ(d[0].kind, kKindBlit);
}

TEST(VkBatchDraws, ScissorsFromTheDrawingArea) {
    struct Case {
        int32_t l, t, r, b, scale;
        int32_t x, y;
        uint32_t w, h;
    } cases[] = {
        {0, 0, 1023, 511, 1, 0, 0, 1024, 512},
        {10, 20, 29, 39, 2, 20, 40, 40, 40},
        {-5, -5, 2000, 900, 3, 0, 0, 3072, 1536},  // clipped to VRAM
        {100, 0, 99, 511, 1, 100, 0, 0, 512},       // right < left: zero width
        {100, 0, 50, 511, 4, 400, 0, 0, 2048},
        {0, 300, 1023, 100, 1, 0, 300, 1024, 0},
    };
    for (const Case& c : cases) {
        const VkRect2D r = area_scissor(c.l, c.t, c.r, c.b, c.scale);
        EXPECT_EQ(r.offset.x, c.x) << c.l << "," << c.t;
        EXPECT_EQ(r.offset.y, c.y) << c.l << "," << c.t;
        EXPECT_EQ(r.extent.width, c.w) << c.l << "," << c.t;
        EXPECT_EQ(r.extent.height, c.h) << c.l << "," << c.t;
    }
    VkRect2D w = wide_scissor(424, 10, 12, 16, 223, 2);
    EXPECT_EQ(w.offset.x, 20);
    EXPECT_EQ(w.offset.y, 32);
    EXPECT_EQ(w.extent.width, 804u);
    EXPECT_EQ(w.extent.height, 416u);
    w = wide_scissor(424, 0, 0, 300, 100, 1);  // bottom above top
    EXPECT_EQ(w.extent.height, 0u);
    w = wide_scissor(100, 60, 60, 0, 511, 1);  // insets wider than the surface
    EXPECT_EQ(w.extent.width, 0u);
}

TEST(VkBatchDraws, DrawnBoxIsClippedToTheAreaBeforePacking) {
    Box out{-1, -1, -1, -1};
    EXPECT_TRUE(clip_box_to_area(Box{-3, 5, 40, 600}, 0, 0, 1023, 511, &out));
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 5);
    EXPECT_EQ(out.right, 40);
    EXPECT_EQ(out.bottom, 511);
    // Wholly outside: nothing to pack, and the output is untouched.
    out = Box{7, 7, 7, 7};
    EXPECT_FALSE(clip_box_to_area(Box{300, 10, 320, 20}, 0, 0, 255, 239, &out));
    EXPECT_EQ(out.left, 7);
    EXPECT_FLOAT_EQ(wide_x_offset(52, 4, 320), -264.0f);
    EXPECT_FLOAT_EQ(target_bias(1), 0.484375f);
    EXPECT_FLOAT_EQ(target_bias(4), 0.109375f);
}

// ---- Texel addressing: the program's model ------------------------------------

class VkTexelModel : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    uint16_t& px(int x, int y) { return vram[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
};

TEST_F(VkTexelModel, FourBitTexelReadsItsNibbleThroughThePalette) {
    TexelSource src;
    src.depth = 0;
    src.page_x = 64;
    src.page_y = 256;
    src.clut_x = 16;
    src.clut_y = 480;
    px(64 + 1, 256 + 3) = 0x00A0;  // u = 5: word 1, bits 4..7 = 0xA
    px(16 + 0xA, 480) = 0x1234;
    EXPECT_EQ(model_texel(vram.data(), src, 5, 3), 0x1234);
    // 8-bit: u = 5 is the high byte of word 2.
    src.depth = 1;
    px(64 + 2, 256 + 3) = 0x7B00;
    px(16 + 0x7B, 480) = 0x4321;
    EXPECT_EQ(model_texel(vram.data(), src, 5, 3), 0x4321);
    // Direct 15-bit, wrapping at the VRAM edge.
    src.depth = 2;
    src.page_x = 960;
    px(960 + 100 - 1024, 256 + 3) = 0x5555;
    EXPECT_EQ(model_texel(vram.data(), src, 100, 3), 0x5555);
}

TEST_F(VkTexelModel, TextureWindowAndClampBox) {
    TexelSource src;
    src.depth = 2;
    px(16, 0) = 0x0111;
    src.window[0] = 0x1F;  // mask x
    src.window[2] = 0x02;  // offset x: u = 200 -> 16
    EXPECT_EQ(model_texel(vram.data(), src, 200, 0), 0x0111);
    // No window: outside the clamp box is the box's edge.
    TexelSource boxed;
    boxed.depth = 2;
    boxed.clamp[0] = 10;
    boxed.clamp[1] = 4;
    boxed.clamp[2] = 20;
    boxed.clamp[3] = 8;
    px(20, 8) = 0x0222;
    px(10, 4) = 0x0333;
    EXPECT_EQ(model_texel(vram.data(), boxed, 30, 100), 0x0222);
    EXPECT_EQ(model_texel(vram.data(), boxed, 2, 1), 0x0333);
}

TEST_F(VkTexelModel, FilterDropsTransparentNeighboursAndDiscardsATransparentBase) {
    TexelSource src;
    src.depth = 2;
    FragmentState st;
    st.filter = 1;
    st.bias = 0.0f;
    px(4, 4) = 0;        // base transparent
    px(5, 4) = 0x7FFF;   // neighbours opaque
    px(4, 5) = 0x7FFF;
    px(5, 5) = 0x7FFF;
    EXPECT_TRUE(model_textured_fragment(vram.data(), src, 4.75f, 4.75f, st).discarded);
    px(4, 4) = 31;       // red base, transparent right neighbour
    px(5, 4) = 0;
    const ModelFragment f = model_textured_fragment(vram.data(), src, 4.75f, 4.5f, st);
    ASSERT_FALSE(f.discarded);
    EXPECT_FLOAT_EQ(f.r, 1.0f);  // only the base remains in the average
    EXPECT_FLOAT_EQ(f.g, 0.0f);
}

TEST_F(VkTexelModel, PassesSplitByMaskBitAndModulationDoubles) {
    TexelSource src;
    src.depth = 2;
    px(0, 0) = 0x8000 | 16;
    FragmentState st;
    st.pass = 1;
    EXPECT_TRUE(model_textured_fragment(vram.data(), src, 0.2f, 0.2f, st).discarded);
    st.pass = 2;
    st.raw = 0;
    st.modulation[0] = 128 / 255.0f;
    const ModelFragment f = model_textured_fragment(vram.data(), src, 0.2f, 0.2f, st);
    ASSERT_FALSE(f.discarded);
    EXPECT_EQ(f.a, 1.0f);
    EXPECT_EQ(model_fragment_word(f), 0x8000 | 16);  // 128 leaves the texel as it is
    // Packing: channel 0.5 becomes 5-bit 16; alpha 0.5 sets the mask bit.
    EXPECT_EQ(model_pack(128, 0, 255, 128), 16 | 31 << 10 | 0x8000);
    EXPECT_EQ(model_pack(8, 7, 0, 127), 1);
}

// Sprites drawn by the software rasteriser against the model at each
// pixel's sampling point (scale 1 and both sub-pixel rows and columns of
// scale 2): raw texels must match exactly, modulated ones within one 5-bit
// step per channel.
class VkTexelVsSoftware : public VkTexelModel {
protected:
    void SetUp() override {
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        sw_set_texture_filter(0);
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint16_t(seed >> 8); };
        // Texture data in the page at (512, 256) and beyond; palettes on row 500.
        for (int y = 256; y < 512; ++y)
            for (int x = 512; x < 1024; ++x) px(x, y) = next();
        for (int i = 0; i < 256; ++i) {
            uint16_t c = next();
            if (i % 7 == 3) c = 0;  // transparent entries
            px(100 + i, 500) = c;
        }
    }
    void TearDown() override {
        sw_set_texture_window(0);
        sw_set_color_modulation(128, 128, 128, 0);
        sw_renderer_rebind_vram(gpu_dev::g_vram);
    }
};

TEST_F(VkTexelVsSoftware, SpritesAddressTheSameTexels) {
    struct Case {
        const char* what;
        int32_t depth;
        uint32_t window;
        int32_t u, v, w, h;
        bool raw;
    } cases[] = {
        {"4-bit", 0, 0, 8, 16, 64, 40, false},
        {"8-bit raw", 1, 0, 3, 7, 50, 30, true},
        {"15-bit raw", 2, 0, 17, 33, 70, 20, true},
        {"4-bit, window", 0, 0x3 | 0x3 << 5 | 0x1 << 10 | 0x2 << 15, 0, 0, 64, 64, true},
        {"15-bit, window", 2, 0x7 << 5 | 0x5 << 15, 5, 0, 40, 40, false},
        {"8-bit, across u 255", 1, 0, 230, 250, 60, 20, true},
    };
    const int32_t x = 16, y = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int yy = 0; yy < 100; ++yy)
            for (int xx = 0; xx < 120; ++xx) px(xx, yy) = 0;
        const uint16_t page = uint16_t(8 | 16 | c.depth << 7);  // page (512, 256)
        sw_set_texture_window(c.window);
        sw_set_color_modulation(200, 90, 128, c.raw ? 1 : 0);
        sw_draw_textured_rect(x, y, c.w, c.h, c.u, c.v, 100, 500, page);

        TexelSource src;
        src.depth = c.depth;
        src.page_x = 512;
        src.page_y = 256;
        src.clut_x = 100;
        src.clut_y = 500;
        src.window[0] = int32_t(c.window & 31);
        src.window[1] = int32_t(c.window >> 5 & 31);
        src.window[2] = int32_t(c.window >> 10 & 31);
        src.window[3] = int32_t(c.window >> 15 & 31);
        int32_t shift = 0;
        glr::rect_uv_box(c.u, c.u + c.w, &src.clamp[0], &src.clamp[2], &shift);
        glr::rect_uv_box(c.v, c.v + c.h, &src.clamp[1], &src.clamp[3], &shift);
        FragmentState st;
        st.raw = c.raw ? 1 : 0;
        st.modulation[0] = 200 / 255.0f;
        st.modulation[1] = 90 / 255.0f;
        st.modulation[2] = 128 / 255.0f;

        int mismatches = 0;
        for (int scale = 1; scale <= 2; ++scale) {
            const float bias = target_bias(scale);
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i)
                    for (int sub = 0; sub < scale; ++sub) {
                        // The fragment centre of target pixel (x + i) * scale + sub
                        // against a vertex drawn at x + bias.
                        const float du = (float(sub) + 0.5f) / float(scale) - bias;
                        const ModelFragment f = model_textured_fragment(
                            vram.data(), src, float(c.u + i) + du, float(c.v + j) + du, st);
                        const uint16_t sw = px(x + i, y + j);
                        if (f.discarded) {
                            mismatches += sw != 0;
                            continue;
                        }
                        const uint16_t gpu = model_fragment_word(f);
                        if (c.raw) {
                            mismatches += gpu != sw;
                            continue;
                        }
                        for (int k = 0; k < 3; ++k) {
                            const int a = gpu >> (5 * k) & 31, b = sw >> (5 * k) & 31;
                            mismatches += (a > b ? a - b : b - a) > 1;
                        }
                        mismatches += (gpu & 0x8000) != (sw & 0x8000);
                    }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace vkr

#endif  // FENNREL_NO_VULKAN
