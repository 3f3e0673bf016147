// GP1 control, GPUSTAT and GPUREAD as the guest sees them, and the display
// geometry the registers describe.
#include <vector>

#include "core/hooks.h"
#include "core/irq/irq.h"
#include "gpu_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_services.h"

namespace {

using namespace gpu_test;

TEST_F(GpuTest, StatusAfterResetAndDisplayMode) {
    gpu_write_gp1(0x08000037);
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);

    // 37h: 640 wide, 480 lines, NTSC, 24-bit, interlaced; display on.
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000037);
    const uint32_t st = gpu_read_gpustat();
    EXPECT_EQ((st >> 17) & 3, 3u);
    EXPECT_EQ((st >> 19) & 1, 1u);
    EXPECT_EQ((st >> 20) & 1, 0u);
    EXPECT_EQ((st >> 21) & 1, 1u);
    EXPECT_EQ((st >> 22) & 1, 1u);
    EXPECT_EQ((st >> 23) & 1, 0u);
    EXPECT_TRUE(gpu_display_is_interlaced());

    // The DMA direction shows in bits 29-30 and the request in bit 25.
    gpu_write_gp1(0x04000002);
    EXPECT_EQ((gpu_read_gpustat() >> 25) & 0x3F, 0x2Bu);
}

TEST_F(GpuTest, InfoRequestsLatchIntoGpuread) {
    gpu_write_gp1(0x10000007);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    gpu_write_gp1(0x10000000);  // index 0 leaves the latch alone
    EXPECT_EQ(gpu_read_gpuread(), 2u);

    gp0({0xE3000000u | 10u | 20u << 10, 0xE4000000u | 300u | 200u << 10, 0xE5000000u | (0x7FFu & -3) | 5u << 11,
         0xE20ABCDEu});
    struct Case {
        uint32_t index, want;
    } cases[] = {{3, 0x500A}, {4, 300u | 200u << 10}, {5, 0x7FDu | 5u << 11}, {2, 0xABCDE}};
    for (const Case& c : cases) {
        gpu_write_gp1(0x10000000 | c.index);
        EXPECT_EQ(gpu_read_gpuread(), c.want) << c.index;
    }
    // The top bits of the previous answer stay on top of the new one.
    gpu_write_gp1(0x10000008);
    EXPECT_EQ(gpu_read_gpuread(), 0u);
}

TEST_F(GpuTest, ReadBackOfThreePixels) {
    gp0({0xA0000000, vtx(100, 50), vtx(4, 1), 0x22221111, 0x44443333});
    gpu_write_gp1(0x10000007);  // latch 2
    gp0({0xC0000000, vtx(100, 50), vtx(3, 1)});
    EXPECT_EQ((gpu_read_gpustat() >> 27) & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    // The last word's high half is the pixel right of the rectangle.
    EXPECT_EQ(gpu_read_gpuread(), 0x44443333u);
    EXPECT_EQ((gpu_read_gpustat() >> 27) & 1, 0u);
    // GPUREAD keeps the last word once the transfer has ended, not the
    // GP1(10h) answer from before it; an index that answers nothing leaves it.
    EXPECT_EQ(gpu_read_gpuread(), 0x44443333u);
    gpu_write_gp1(0x10000000);
    EXPECT_EQ(gpu_read_gpuread(), 0x44443333u);
    EXPECT_EQ(gpu_get_c0_count(), 1u);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0u);
}

// A new machine's diagnostics start from nothing.
TEST_F(GpuTest, InitStartsTheDiagnosticsAfresh) {
    gp0({0xA0000000, vtx(100, 50), vtx(2, 1), 0x22221111});
    gp0({0xC0000000, vtx(100, 50), vtx(2, 1)});
    gpu_read_gpuread();
    ASSERT_EQ(gpu_get_a0_count(), 1u);
    ASSERT_EQ(gpu_get_c0_count(), 1u);
    gpu_init();
    EXPECT_EQ(gpu_get_a0_count(), 0u);
    EXPECT_EQ(gpu_get_c0_count(), 0u);
    uint64_t misc = 1, fills = 1, prims = 1, env = 1, transfers = 1;
    gpu_get_gp0_stats(&misc, &fills, &prims, &env, &transfers);
    EXPECT_EQ(misc + fills + prims + env + transfers, 0u);
}

TEST_F(GpuTest, UnknownGp1CommandHalts) {
    EXPECT_EXIT(gpu_write_gp1(0x0A000000), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x0A \\(word 0x0A000000\\)");
}

TEST_F(GpuTest, DisplayInfoOfTheUsualModes) {
    struct Case {
        const char* name;
        uint32_t mode, hrange, vrange;
        int32_t width, height, screen_height, origin, offset;
    } cases[] = {
        {"NTSC 320x240", 0x08000001, 608u | 3168u << 12, 16u | 256u << 10, 320, 240, 240, 0, 0},
        {"PAL 320x256", 0x08000009, 608u | 3168u << 12, 35u | 291u << 10, 320, 256, 256, 0, 0},
        {"empty range: nominal width", 0x08000001, 608u | 608u << 12, 16u | 256u << 10, 320, 240, 240, 0, 0},
        {"span below one pixel group", 0x08000001, 608u | 615u << 12, 16u | 256u << 10, 4, 240, 240, 0, 0},
        {"NTSC 640x480 interlaced", 0x08000027, 608u | 3168u << 12, 16u | 256u << 10, 640, 480, 480, 0, 0},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.mode);
        gpu_write_gp1(0x06000000 | c.hrange);
        gpu_write_gp1(0x07000000 | c.vrange);
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
        EXPECT_EQ(info.screen_height, c.screen_height) << c.name;
        EXPECT_EQ(info.screen_origin_y, c.origin) << c.name;
        EXPECT_EQ(info.screen_offset_y, c.offset) << c.name;
    }
    // PAL with lines 35-291 starts 15 lines into the 288-line frame in
    // 24-bit mode.
    gpu_write_gp1(0x08000019);
    gpu_write_gp1(0x07000000 | 35u | 291u << 10);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.screen_height, 288);
    EXPECT_EQ(info.screen_origin_y, 15);
    EXPECT_EQ(info.height, 256);
}

// The display info follows every change of what it is worked out from, not
// only GP1 writes: a snapshot load and the 24-bit crop switch.
TEST_F(GpuTest, DisplayInfoFollowsASnapshotLoadAndTheCropSwitch) {
    const int crop_before = gpu_depth24_crop_to_picture();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x06000000 | 608u | 3168u << 12);
    gpu_write_gp1(0x07000000 | 16u | 256u << 10);
    std::vector<uint8_t> saved(gpu_snapshot_bytes());
    ASSERT_TRUE(gpu_snapshot_write(saved.data()));
    auto info = [] {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        return d;
    };
    gpu_write_gp1(0x08000003);  // 640 wide (over the same range: 512 columns of it)
    gpu_write_gp1(0x06000000 | 608u | 608u << 12);
    EXPECT_EQ(info().width, 640);
    ASSERT_TRUE(gpu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())));
    EXPECT_EQ(info().width, 320);
    EXPECT_EQ(info().height, 240);

    gpu_write_gp1(0x08000019);  // PAL 24-bit, lines 35-291: 15 lines into the frame
    gpu_write_gp1(0x07000000 | 35u | 291u << 10);
    gpu_set_depth24_crop_to_picture(0);
    EXPECT_EQ(info().screen_height, 288);
    EXPECT_EQ(info().screen_origin_y, 15);
    gpu_set_depth24_crop_to_picture(1);
    EXPECT_EQ(info().screen_height, 256);
    EXPECT_EQ(info().screen_origin_y, 0);
    gpu_set_depth24_crop_to_picture(crop_before);
}

TEST_F(GpuTest, VerticalBlankTogglesFieldAndRaisesTheInterrupt) {
    // Words 3 and 4 of the observer state: the displayed field and the
    // frame parity.
    uint32_t v[5];
    gpu_write_gp1(0x08000025);  // interlaced 480 lines
    for (int i = 0; i < 3; ++i) {
        i_stat = 0;
        gpu_vblank_tick();
        EXPECT_EQ(i_stat, 1u << PSX_IRQ_VBLANK) << i;
        gpu_observer_video_state(v);
        EXPECT_EQ(v[4], (i + 1u) & 1) << i;
        EXPECT_EQ(v[3], v[4] ^ 1) << i;
        EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, v[3]) << i;
    }
    // Without interlace the field is 0 and stays so, and GPUSTAT bit 13
    // reads 1 as on the console.
    gpu_write_gp1(0x08000001);
    gpu_vblank_tick();
    gpu_observer_video_state(v);
    EXPECT_EQ(v[3], 0u);
    EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, 1u);
}

// Every vertical blank reaches the mod runtime, plan or not, through the
// core's hook table: the GPU knows nothing of the mod runtime, and with no
// runtime entered the blanks reach nothing.
TEST_F(GpuTest, VerticalBlankReachesTheModRuntime) {
    const PsxCoreHooks saved = g_psx_core_hooks;
    psx_core_hooks_reset();
    const uint64_t before = mod_runtime_vblank_count();
    gpu_vblank_tick();
    EXPECT_EQ(mod_runtime_vblank_count(), before) << "no runtime entered";
    mod_runtime_register_core_hooks();
    for (int i = 0; i < 3; ++i) gpu_vblank_tick();
    EXPECT_EQ(mod_runtime_vblank_count(), before + 3);
    g_psx_core_hooks = saved;
}

}  // namespace
