// The game window on a real X server (Xvfb): the software presenter draws
// the display into the 4:3 logical area (a short range letterboxed) and answers screenshot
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
#include "render/video_telemetry.h"
#include "host/video/video_settings.h"
#include "host/video/window_frame.h"
#include "platform/process.h"
#include "test_artefact.h"
#include "program_place.h"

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

// A 256 x 224 display (16..240, the common NTSC range): four bands across,
// stretched over the whole 640 x 480 picture. A range of 120 lines
// (76..196) keeps its share of a 240-line screen: 240 rows, black bands of
// 120 rows above and below.
TEST(WindowPresent, ShortDisplayRangeIsLetterboxed) {
    if (!on_a_display()) return;
    struct Case {
        uint32_t y1, y2;
        int top, bottom;  // the picture's first and last window rows
    } cases[] = {{16, 240, 0, 479}, {76, 196, 120, 359}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lines " + std::to_string(c.y1) + ".." + std::to_string(c.y2));
        gpu_init();
        gpu_write_gp1(0x08000000u);  // 256 wide, NTSC, 15-bit
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
        gpu_write_gp1(0x07000000u | c.y1 | c.y2 << 10);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);  // display on
        const uint32_t bands[4] = {0x0000F8, 0x00F800, 0xF80000, 0xF8F8F8};  // GP0 colours are BGR
        for (int i = 0; i < 4; ++i) fill(bands[i], 64 * i, 0, 64, 240);
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        ASSERT_EQ(info.width, 256);
        ASSERT_EQ(info.height, int32_t(c.y2 - c.y1));

        ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
        const std::string path = fennrel_test::artefact_path("window_256x" + std::to_string(c.y2 - c.y1) + ".png");
        ASSERT_TRUE(shoot(path));
        const Picture p = load_png(path);
        ASSERT_EQ(p.w, 640);
        ASSERT_EQ(p.h, 480);
        const uint32_t rgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // 5-bit colours widen to 8 bits
        for (int i = 0; i < 4; ++i) {
            const int x = 160 * i + 80;
            if (c.top > 0) {
                EXPECT_EQ(p.at(x, 0), 0u) << "band " << i;
                EXPECT_EQ(p.at(x, c.top - 1), 0u) << "band " << i;
            }
            EXPECT_EQ(p.at(x, c.top), rgb[i]) << "band " << i;
            EXPECT_EQ(p.at(x, 240), rgb[i]) << "band " << i;
            EXPECT_EQ(p.at(x, c.bottom), rgb[i]) << "band " << i;
            if (c.bottom < 479) {
                EXPECT_EQ(p.at(x, c.bottom + 1), 0u) << "band " << i;
                EXPECT_EQ(p.at(x, 479), 0u) << "band " << i;
            }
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
}

// The scanline rows of the software presenter: nothing at 1:1, an even
// darkening at exactly twice the height, rows of dark and bright from
// three times on (a sine over each picture line, as the OpenGL present).
TEST(WindowPresent, ScanlineRowsFollowThePictureLines) {
    std::vector<uint32_t> rows;
    EXPECT_FALSE(sw_scanline_rows(224, 224, 0.5f, rows)) << "not magnified";
    EXPECT_FALSE(sw_scanline_rows(672, 224, 0.0f, rows)) << "no strength";
    EXPECT_FALSE(sw_scanline_rows(0, 224, 0.5f, rows));
    ASSERT_TRUE(sw_scanline_rows(448, 224, 0.5f, rows));
    ASSERT_EQ(rows.size(), 448u);
    EXPECT_EQ(rows[0], rows[1]) << "two rows a line: both at a quarter from its middle";
    EXPECT_EQ(rows[0] >> 24, 37u);  // 0.5 x (1 - sin(pi / 4)) of 255
    ASSERT_TRUE(sw_scanline_rows(672, 224, 0.5f, rows));
    EXPECT_EQ(rows[0] >> 24, 64u) << "a line's first row: 0.5 x (1 - sin(pi / 6))";
    EXPECT_EQ(rows[1] >> 24, 0u) << "its middle row is not darkened";
    EXPECT_EQ(rows[2] >> 24, 64u);
    EXPECT_EQ(rows[3], rows[0]) << "the next line repeats it";
    for (uint32_t r : rows) EXPECT_EQ(r & 0xFFFFFFu, 0u) << "black, only the alpha darkens";
    // 1.5 times the height: the gate lets half the strength through.
    ASSERT_TRUE(sw_scanline_rows(6, 4, 1.0f, rows));
    EXPECT_LE(rows[0] >> 24, 128u);
    // Strength beyond 1 is taken as 1.
    std::vector<uint32_t> full;
    ASSERT_TRUE(sw_scanline_rows(672, 224, 1.0f, full));
    ASSERT_TRUE(sw_scanline_rows(672, 224, 7.0f, rows));
    EXPECT_EQ(rows, full);
}

// F6's switch (the session's scanlines) reaches the software presenter: on a
// window three times the picture's height, rows of every line darken.
TEST(WindowPresent, ScanlinesDarkenTheSoftwarePicture) {
    if (!on_a_display()) return;
    gpu_init();
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 76u | 196u << 10);  // 120 lines, letterboxed
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    fill(0xF8F8F8, 0, 0, 256, 224);
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    psx_sdl_set_window_size(host_game_window(), 960, 720);
    psx_sdl_pump_events();
    const std::string off_path = fennrel_test::artefact_path("window_scanlines_off.png");
    ASSERT_TRUE(shoot(off_path));
    psx_video_set_scanlines(1, 0.5);
    const std::string on_path = fennrel_test::artefact_path("window_scanlines_on.png");
    const bool shot = shoot(on_path);
    psx_video_set_scanlines(0, 0.5);
    ASSERT_TRUE(shot);
    const Picture off = load_png(off_path), on = load_png(on_path);
    ASSERT_EQ(off.w, 960);
    ASSERT_EQ(on.w, 960);
    ASSERT_EQ(on.h, off.h);
    // The picture fills 360 of the 720 rows (180 black above): three rows a
    // line, the first and last darkened by a quarter, the middle one not.
    EXPECT_EQ(off.at(480, 180 + 30), 0xFFFFFFu);
    EXPECT_EQ(off.at(480, 180 + 31), 0xFFFFFFu);
    EXPECT_EQ(on.at(480, 180 + 31), 0xFFFFFFu) << "a line's middle row";
    const uint32_t dark = on.at(480, 180 + 30);
    EXPECT_NEAR(int(dark & 0xFF), 191, 3) << "a line's first row";
    EXPECT_EQ(on.at(480, 180 + 32), dark) << "a line's last row";
    EXPECT_EQ(on.at(480, 10), 0u) << "the black band above stays black";
    host_av_stop();
}

// After the program flips its display (GP1(05h)) without a present, the
// held picture is the display shown now, the same as a screenshot of it.
TEST(WindowPresent, HeldPictureIsTheDisplayShownNow) {
    if (!on_a_display()) return;
    gpu_init();
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12);
    gpu_write_gp1(0x07000000u | 24u | 248u << 10);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    fill(0x0000F8, 0, 0, 256, 224);    // red at y 0
    fill(0xF80000, 0, 256, 256, 224);  // blue at y 256
    ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
    host_present_frame();
    gpu_write_gp1(0x05000000u | 256u << 10);  // the other buffer
    const std::string path = fennrel_test::artefact_path("window_held.png");
    std::filesystem::remove(path);
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    if (!host_present_hold_last()) host_present_frame();  // the ended program's window loop
    const Picture p = load_png(path);
    ASSERT_EQ(p.w, 640);
    EXPECT_EQ(p.at(320, 240), 0x0000FFu) << "the display the GPU points at";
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
        ASSERT_EQ(host_av_start(fennrel_test::in_process_argv0(), false), 0);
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
    EXPECT_NE(out.find("fennrel: audio 44100 Hz via dummy (bridge-pull, buffer 180 ms)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: present cadence: wall-clock pacer"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: frame report every 250 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: frames="), std::string::npos) << out;
    EXPECT_NE(out.find("[FPS] game: "), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: PSX_EXIT_AFTER_MS reached, exiting"), std::string::npos) << out;
}

// The software renderer draws at the console's resolution: asked for 4x, its
// line says 1x and names what was asked.
TEST(WindowedRun, SoftwareRendererSaysTheScaleItDraws) {
    const std::string rom = guest_run::rom_path("session");
    SKIP_WITHOUT_GUEST_ROM(rom);
    int status = -1;
    const std::string out = fennrel_test::program_output(
        {"timeout", "60", FENNREL_EXE, "--no-launcher", "--renderer", "software", "--bios", rom}, &status,
        {{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=300",
          "PSX_INTERNAL_RESOLUTION=4x"},
         ""});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("fennrel: internal scale 1x (the software renderer draws at 1x; 4x asked)"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("fennrel: internal scale 4x"), std::string::npos) << out;
}

}  // namespace
