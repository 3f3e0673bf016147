// The GPU driven by our own guest programs on the open boot ROM: the GPU test
// program checks its drawing through GPUREAD, and the demo's last frame is
// scanned out and compared with a checked-in picture.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/golden_compare.h"
#include "gpu/gpu_device.h"
#include "guest_run.h"

namespace {

TEST(GpuGuest, PortsAndDmaDrawWhatTheProgramReadsBack) {
    const std::string rom = guest_run::rom_path("gputest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=65 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    uint64_t misc, fills, prims, env, transfers;
    gpu_get_gp0_stats(&misc, &fills, &prims, &env, &transfers);
    // The clear, the fill of the list ended by bit 23, two fills of the
    // 16-pixel columns and the one after GP1(01h); the texture upload and
    // six small ones through the port (one cut short by GP1(01h)).
    EXPECT_EQ(fills, 5u);
    EXPECT_EQ(prims, 4u);
    EXPECT_EQ(gpu_get_a0_count(), 7u);
}

// Two uploads in a row the way the libraries' LoadImage makes them (status
// bits polled, GP0(A0h) through the port, the pixels by DMA): GPUSTAT is not
// ready for a command while a command's parameters or a transfer's pixels
// are expected, so the second upload waits and both land whole.
TEST(GpuGuest, UploadsInARowWaitForTheTransferBeforeTheNextCommand) {
    const std::string rom = guest_run::rom_path("gpuload");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("wrong pixels 0 of 65792\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=16 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(gpu_get_a0_count(), 3u);
}

// GP1(09h) on the GPU that reports version 2: no halt; E1h bit 11 shows in
// GPUSTAT bit 15 once the command allows it, and while it is set textured
// boxes and polygons are drawn in their own colour (read back by GP0(C0h)).
TEST(GpuGuest, TextureDisableFollowsTheGp1Permission) {
    const std::string rom = guest_run::rom_path("gp1texoff");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("PASS textured box without its texture\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=13 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
}

TEST(GpuGuest, DemoFrameMatchesTheCheckedInPicture) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_NE(r.tty.find("picture frames 8\ndemo done\n"), std::string::npos) << r.tty;
    GpuDisplayInfo info{};
    std::vector<uint32_t> argb(640 * 480);
    ASSERT_EQ(gpu_display_snapshot(argb.data(), argb.size(), &info), 240);
    ASSERT_EQ(info.width, 320);
    EXPECT_EQ(info.display_y, 256);  // the eighth frame went to the second buffer
    argb.resize(320 * 240);
    gpu_golden::expect_matches(gpu_golden::argb_to_rgb(argb), 320, 240, "demo_frame");
}

}  // namespace
