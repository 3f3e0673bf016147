// The picture and frame records over loopback on the real program running
// our guest program debugtarget: headless, a past frame's picture from the
// display capture ring is that frame's screenshot; in a window (under
// Xvfb), the presented-frame shot is written by the next present, the GPU
// timeline and the present image ring fill from the presenter and the frame
// trace commits a record per presented frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "display_rerun.h"
#include "loopback_client.h"
#include "running_program.h"
#include "temp_folder.h"

#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fennrel_test::loopback_ask;
using fennrel_test::RunningProgram;

// Returns the first whole number that follows `"key":` in the reply, or -1 when there is none,
// which also covers a value in quotation marks. The opening quotation mark is part of the pattern,
// so asking for `frame` in `{"newest_frame":12}` gives -1, not 12. A real -1 looks the same as a
// missing field, so callers compare against 0 or more. The key goes into the regex as it is and
// must hold no regex characters.
long long pic_number(const std::string& reply, const std::string& key) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")) ? std::stoll(m[1].str()) : -1;
}

// Calls f about every 20 ms until it holds or the limit has passed, then once more, so f runs at
// least once even with a limit of 0. The limit is only looked at between calls: an f that blocks
// makes the wait longer. Callers let f write to captured variables, which afterwards hold what its
// last call saw.
bool pic_eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// Decodes an image file to three bytes per pixel, row by row, whatever channels the file has, so
// pictures from different commands compare byte for byte. An unreadable file gives an empty
// vector; w and h mean something only when the result is not empty.
std::vector<unsigned char> pic_pixels(const fs::path& file, int* w, int* h) {
    int n = 0;
    unsigned char* px = stbi_load(file.c_str(), w, h, &n, 3);
    if (!px) return {};
    // The size is worked out in size_t, since the product of three ints could overflow. The copy
    // must come before stbi_image_free.
    std::vector<unsigned char> out(px, px + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(px);
    return out;
}

std::string debugtarget_rom() { return std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom"; }

TEST(DebugPicturesProgram, PastFramesPictureIsThatFramesScreenshot) {
    if (!fs::exists(debugtarget_rom())) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir("fennrel-pictures-");
    // Port 0 lets the system pick a free port, which p.port() then reports, so runs side by side
    // do not collide. The program works inside dir, which is why its debug-out folder is looked
    // for there; dir is declared first and so outlives p.
    RunningProgram p({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir", (dir.path() / "cards").string(),
                      "--bios", debugtarget_rom()},
                     dir.path());
    const int port = p.port();
    ASSERT_GT(port, 0) << p.output();
    // The ring records from the first of these requests on, not from the
    // run's start: four frames back stays held once it holds more than eight.
    long long newest = -1;
    // Both numbers come from one reply, so newest belongs to the same moment as the count that
    // ended the wait. With frames 12 to 20 held, the frame asked for below is 16.
    ASSERT_TRUE(pic_eventually([&] {
        const std::string stats = loopback_ask(port, "display_ring_stats\n");
        newest = pic_number(stats, "newest_frame");
        return pic_number(stats, "valid") > 8;
    })) << p.output();
    const long long past = newest - 4;
    const std::string got = loopback_ask(
        port, "{\"cmd\":\"display_ring_get\",\"id\":1,\"frame\":" + std::to_string(past) + ",\"path\":\"past.png\"}\n");
    // The whole line is compared, so a field added, dropped or moved in this reply fails here.
    EXPECT_EQ(got, "{\"id\":1,\"ok\":true,\"frame\":" + std::to_string(past) +
                       ",\"path\":\"debug-out/past.png\",\"width\":320,\"height\":240,\"depth24\":0}\n");
    // debugtarget draws the same picture every frame while no pad is pressed.
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"screenshot\",\"path\":\"now.png\"}\n").find("\"ok\":true"), std::string::npos);
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const auto a = pic_pixels(dir.path() / "debug-out/past.png", &w1, &h1);
    const auto b = pic_pixels(dir.path() / "debug-out/now.png", &w2, &h2);
    // Without this check two unreadable files would pass as equal: both vectors empty, both sizes
    // 0.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(a == b);
    const std::string aux = loopback_ask(
        port, "{\"cmd\":\"display_ring_aux\",\"frame\":" + std::to_string(past) + ",\"path\":\"past.bin\"}\n");
    EXPECT_NE(aux.find("\"vram_words\":524288}"), std::string::npos) << aux;
    // 524288 words of two bytes each are 1048576 bytes.
    EXPECT_EQ(fs::file_size(dir.path() / "debug-out/past.bin"), 1048576u);

    // The GPU timeline holds the vertical blanks and the captures.
    const std::string timeline = loopback_ask(port, "gpu_timeline\n");
    EXPECT_NE(timeline.find("\"vblank\""), std::string::npos) << timeline.substr(0, 400);
    EXPECT_NE(timeline.find("\"disp_capture\""), std::string::npos) << timeline.substr(0, 400);
    // Headless: no presented-frame shot; its counter stays.
    const std::string shot = loopback_ask(port, "{\"cmd\":\"present_shot\",\"id\":4}\n");
    EXPECT_NE(shot.find("present_shot unavailable"), std::string::npos) << shot;
    // A reply without the field would read as -1, so 0 also shows that the counter is reported.
    EXPECT_EQ(pic_number(loopback_ask(port, "present_shot_seq\n"), "seq"), 0);
    // One fingerprint per recorded frame.
    EXPECT_GT(pic_number(loopback_ask(port, "{\"cmd\":\"frame_fingerprint\",\"count\":1}\n"), "total"), 8);
}

TEST(DebugPicturesProgram, WindowedPresentShotTimelineAndThumbnails) {
    if (!fs::exists(debugtarget_rom())) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    fennrel_test::TempFolder dir("fennrel-pictures-win-");
    // SDL's dummy audio driver spares the run a sound device. PSX_FRAME_TRACE=1 is what the
    // `"enabled":1` check at the end of this test relies on.
    RunningProgram p({FENNREL_EXE, "--no-launcher", "--renderer", "opengl", "--debug-port", "0", "--memcard-dir",
                      (dir.path() / "cards").string(), "--bios", debugtarget_rom()},
                     dir.path(), {"SDL_AUDIODRIVER=dummy", "PSX_FRAME_TRACE=1"});
    const int port = p.port();
    ASSERT_GT(port, 0) << p.output();
    ASSERT_TRUE(pic_eventually([&] { return pic_number(loopback_ask(port, "frame\n"), "frame") > 10; })) << p.output();

    const std::string staged = loopback_ask(port, "{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"win.png\"}\n");
    // The counter as it stood when the shot was staged, the baseline for the wait below. A missing
    // field gives -1, which then fails the comparison with the full reply.
    const long long seq = pic_number(staged, "seq");
    ASSERT_EQ(staged, "{\"id\":2,\"ok\":true,\"path\":\"debug-out/win.png\",\"staged\":true,\"seq\":" +
                          std::to_string(seq) + "}\n")
        << p.output();
    std::string polled;
    // The picture is written by a later present, so the file is opened only once the counter has
    // passed the baseline: staged at 0, the wait ends at 1 or more.
    ASSERT_TRUE(pic_eventually([&] {
        polled = loopback_ask(port, "present_shot_seq\n");
        return pic_number(polled, "seq") > seq;
    })) << polled;
    EXPECT_NE(polled.find("\"wrote\":1}"), std::string::npos) << polled;
    int w = 0, h = 0;
    EXPECT_FALSE(pic_pixels(dir.path() / "debug-out/win.png", &w, &h).empty());
    EXPECT_GT(w, 0);

    const std::string timeline = loopback_ask(port, "gpu_timeline\n");
    EXPECT_NE(timeline.find("\"vblank\""), std::string::npos) << timeline.substr(0, 400);
    // Either kind of entry will do. The closing quotation mark keeps `"present"` from matching
    // `"present_skip"`, so both have to be searched for.
    EXPECT_TRUE(timeline.find("\"present\"") != std::string::npos ||
                timeline.find("\"present_skip\"") != std::string::npos)
        << timeline.substr(0, 400);

    std::string stats;
    ASSERT_TRUE(pic_eventually([&] {
        stats = loopback_ask(port, "present_image_ring_stats\n");
        return pic_number(stats, "count") > 0;
    })) << stats;
    // Taken from the reply that ended the wait, when the ring held at least one image.
    const long long newest = pic_number(stats, "newest_sequence");
    const std::string got = loopback_ask(port, "{\"cmd\":\"present_image_ring_get\",\"sequence\":" +
                                                   std::to_string(newest) + ",\"path\":\"thumb.png\"}\n");
    // The closing brace makes this the exact number: a height of 1200 would not match.
    EXPECT_NE(got.find("\"height\":120}"), std::string::npos) << got;
    EXPECT_FALSE(pic_pixels(dir.path() / "debug-out/thumb.png", &w, &h).empty());
    // Measured from the decoded file, independently of the height the reply claims.
    EXPECT_EQ(h, 120);

    // One frame-trace record per presented frame.
    const std::string trace = loopback_ask(port, "{\"cmd\":\"frame_trace\",\"max\":2}\n");
    EXPECT_NE(trace.find("\"enabled\":1,"), std::string::npos) << trace.substr(0, 300);
    // The request asks for at most 2 records, yet more than 5 are expected here: `count` is not
    // limited by `max`.
    EXPECT_GT(pic_number(trace, "count"), 5) << trace.substr(0, 300);
    EXPECT_NE(trace.find("\"source\":1,"), std::string::npos) << trace.substr(0, 600);  // published
}

}  // namespace

#ifndef FENNREL_NO_VULKAN
namespace {

// The same on Vulkan (Mesa's lavapipe under Xvfb): every present is a
// "present" on the GPU timeline and leaves its thumbnail in the ring.
TEST(DebugPicturesProgram, VulkanPresentsFeedTheTimelineAndTheImageRing) {
    if (!fs::exists(debugtarget_rom())) GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display({{"LIBGL_ALWAYS_SOFTWARE=1"}, true})) return;
    fennrel_test::TempFolder dir("fennrel-pictures-vk-");
    RunningProgram p({FENNREL_EXE, "--no-launcher", "--renderer", "vulkan", "--debug-port", "0", "--memcard-dir",
                      (dir.path() / "cards").string(), "--bios", debugtarget_rom()},
                     dir.path(), {"SDL_AUDIODRIVER=dummy"});
    const int port = p.port();
    ASSERT_GT(port, 0) << p.output();
    ASSERT_TRUE(pic_eventually([&] { return pic_number(loopback_ask(port, "frame\n"), "frame") > 10; })) << p.output();
    // Frames also advance when another renderer is in use, so the program's own output decides
    // whether this run says anything about Vulkan. It is read after the frame wait, when start-up
    // is over.
    if (p.output().find("fennrel: renderer = vulkan (vulkan)") == std::string::npos)
        GTEST_SKIP() << "no Vulkan device here\n" << p.output();
    std::string stats;
    ASSERT_TRUE(pic_eventually([&] {
        stats = loopback_ask(port, "present_image_ring_stats\n");
        return pic_number(stats, "count") > 0;
    })) << stats << p.output();
    const long long newest = pic_number(stats, "newest_sequence");
    const std::string got = loopback_ask(port, "{\"cmd\":\"present_image_ring_get\",\"sequence\":" +
                                                   std::to_string(newest) + ",\"path\":\"vkthumb.png\"}\n");
    EXPECT_NE(got.find("\"height\":120}"), std::string::npos) << got;
    int w = 0, h = 0;
    // The pixels are kept for the check below, where the count of zero bytes equals the size only
    // if every channel of every pixel is 0.
    const auto px = pic_pixels(dir.path() / "debug-out/vkthumb.png", &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(h, 120);
    // debugtarget's picture is not all black.
    EXPECT_NE(std::count(px.begin(), px.end(), 0), std::ptrdiff_t(px.size()));
    const std::string timeline = loopback_ask(port, "gpu_timeline\n");
    // Stricter than the OpenGL test: a `"present_skip"` alone does not pass.
    EXPECT_NE(timeline.find("\"present\""), std::string::npos) << timeline.substr(0, 400);
}

}  // namespace
#endif
