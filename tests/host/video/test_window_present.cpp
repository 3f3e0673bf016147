// The game window on a real X server (Xvfb): the software presenter draws
// the display letterboxed into the 4:3 logical area and answers screenshot
// requests with the window's whole output. Without a display the test runs
// itself again under xvfb-run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <stb/stb_image.h>

#include "command_output.h"
#include "display_rerun.h"
#include "core/clock/idle_skip.h"
#include "gpu/gpu_device.h"
#include "guest_run.h"
#include "host/video/software_present.h"
#include "host/video/video_telemetry.h"
#include "host/video/window_frame.h"
#include "platform/process.h"
#include "test_artefact.h"

namespace {

using fennrel_test::on_a_display;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

Picture load_png(const std::string& path) {
    Picture p;
    int n = 0;
    stbi_uc* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
    if (data) {
        p.rgb.assign(data, data + size_t(p.w) * size_t(p.h) * 3);
        stbi_image_free(data);
    }
    return p;
}

// Asks for a shot and presents the current display once.
bool shoot(const std::string& path) {
    std::filesystem::remove(path);
    const int seq = present_shot_seq();
    if (present_shot_request(path.c_str()) != 1) return false;
    host_present_frame();
    return present_shot_seq() == seq + 1 && present_shot_ok() == 1;
}

void fill(uint32_t bgr, int x, int y, int w, int h) {
    gpu_write_gp0_body(0x02000000u | bgr);
    gpu_write_gp0_body(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0_body(uint32_t(h) << 16 | uint32_t(w));
}

// A 256 x 224 display: four bands across, stretched to 640 x 448 with black
// bands of 16 lines above and below.
TEST(WindowPresent, NarrowDisplayIsLetterboxed) {
    if (!on_a_display()) return;
    gpu_init();
    gpu_write_gp1(0x08000000u);                             // 256 wide, NTSC, 15-bit
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);          // 224 lines
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);                             // display on
    const uint32_t bands[4] = {0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8};  // GP0 colours are BGR
    for (int i = 0; i < 4; ++i) fill(bands[i], 64 * i, 0, 64, 224);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 256);
    ASSERT_EQ(info.height, 224);

    ASSERT_EQ(host_av_start(nullptr, false), 0);
    const std::string path = fennrel_test::artefact_path("window_256x224.png");
    ASSERT_TRUE(shoot(path));
    const Picture p = load_png(path);
    ASSERT_EQ(p.w, 640);
    ASSERT_EQ(p.h, 480);
    const uint32_t rgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // 5-bit colours widen to 8 bits
    for (int i = 0; i < 4; ++i) {
        const int x = 160 * i + 80;
        EXPECT_EQ(p.at(x, 0), 0u) << "band " << i;
        EXPECT_EQ(p.at(x, 15), 0u) << "band " << i;
        EXPECT_EQ(p.at(x, 16), rgb[i]) << "band " << i;
        EXPECT_EQ(p.at(x, 240), rgb[i]) << "band " << i;
        EXPECT_EQ(p.at(x, 463), rgb[i]) << "band " << i;
        EXPECT_EQ(p.at(x, 464), 0u) << "band " << i;
        EXPECT_EQ(p.at(160 * i + 2, 240), rgb[i]) << "band " << i << " starts at x = 160 i";
    }
    PsxVideoTelemetrySnapshot s;
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.value1, 1u) << "software present path";
    EXPECT_EQ(s.value5, 640u);
    EXPECT_EQ(s.value6, 480u);
    host_av_stop();
}

// The demo, run in a window to its end: its last picture matches the
// checked-in one.
TEST(WindowPresent, DemoPictureMatchesTheReference) {
    if (!on_a_display()) return;
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    setenv("PSX_IDLE_SKIP", "1", 1);  // the demo's waits for the next field cost nothing
    const guest_run::Result r = guest_run::boot_and_run(rom, [] {
        psx_idle_skip_startup(nullptr);
        ASSERT_EQ(host_av_start(nullptr, false), 0);
        gpu_set_vblank_callback(host_av_vblank);
    });
    EXPECT_NE(r.tty.find("demo done"), std::string::npos) << r.tty;
    EXPECT_GT(host_av_frame_count(), 30u);
    EXPECT_GT(present_ring_total(), 30u) << "a present every frame";
    const std::string path = fennrel_test::artefact_path("window_demo.png");
    ASSERT_TRUE(shoot(path));
    const Picture got = load_png(path);
    const Picture want = load_png(std::string(FENNREL_SOURCE_DIR) + "/tests/host/video/data/window_demo.png");
    ASSERT_EQ(want.w, 640) << "reference picture missing";
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    size_t differing = 0;
    for (size_t i = 0; i < got.rgb.size(); ++i) differing += got.rgb[i] != want.rgb[i];
    EXPECT_EQ(differing, 0u) << "the screenshot is kept at " << path;
    host_av_stop();
}

}  // namespace

namespace {

// The executable without --headless on SDL's offscreen video and dummy audio
// drivers, drawing through the software presenter (the OpenGL one has tests
// of its own): a window, the audio device, the frame report and FPS telemetry,
// and the exit timer ending the run. The guest is one that draws for ever:
// the built-in demo ends after about 40 frames, which can come before the
// first one-second FPS line on a slow start.
TEST(WindowedRun, OpensTheWindowAndAudioAndEndsOnTheTimer) {
    const std::string rom = guest_run::rom_path("session");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {"timeout", "60", FENNREL_EXE, "--no-launcher", "--renderer", "software", "--bios", rom}, &status,
        {{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=2500", "PSX_FRAME_REPORT_MS=250",
          "PSX_FPS_TELEMETRY=1"},
         ""});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The configured width (1280 by default) kept within the offscreen
    // driver's 1024 x 768 display.
    EXPECT_NE(out.find("fennrel: window 1024x768 via offscreen"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: audio 44100 Hz via dummy (bridge-pull)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: present cadence: wall-clock pacer"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: frame report every 250 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: frames="), std::string::npos) << out;
    EXPECT_NE(out.find("[FPS] game: "), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: PSX_EXIT_AFTER_MS reached, exiting"), std::string::npos) << out;
}

}  // namespace
