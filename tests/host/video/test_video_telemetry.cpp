// Present cadence statistics, the present ring, screenshot requests and the
// PNG and atomic file writers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <stb/stb_image.h>

#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "host/vblank_host_work.h"
#include "render/video_telemetry.h"
#include "media/disc_fixture.h"

namespace {

// Starts from an empty telemetry and feeds it made-up times, so results don't depend on the host's
// speed. The first present at 1,000,000 us opens the first interval: n gaps make n + 1 presents
// but n swaps.
void presents_at(const std::vector<uint64_t>& gaps_us) {
    psx_video_telemetry_reset();
    uint64_t t = 1000000;
    psx_video_telemetry_present_at(1, t);
    for (uint64_t g : gaps_us) psx_video_telemetry_present_at(1, t += g);
}

TEST(VideoTelemetry, CadenceStatistics) {
    presents_at({16000, 17000, 16000, 40000});
    PsxVideoCadence c;
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1u);
    EXPECT_EQ(c.swaps, 4u);
    EXPECT_EQ(c.p50_us, 17000u);
    // Sorted, the gaps are 16,000, 16,000, 17,000 and 40,000 us: with an even count the median is
    // the upper of the two middle values.
    EXPECT_EQ(c.max_us, 40000u);
    EXPECT_EQ(c.hitches, 1u) << "40 ms > 1.5 x 17 ms";
    // The four gaps add up to 89,000 us, so the mean is 89,000 / 4 = 22,250 us and the rate 4 /
    // 0.089 s = 44.94 fps.
    EXPECT_EQ(c.mean_us, 22250u);
    EXPECT_DOUBLE_EQ(c.span_ms, 89.0);
    EXPECT_NEAR(c.fps, 44.94, 0.01);
    char json[512];
    ASSERT_GT(psx_video_telemetry_cadence_json(0, 0, json, sizeof json), 0);
    // The text is a run of members without outer braces. With four swaps, p95 and p99 stay at the
    // third value, so the 40 ms outlier shows up in max_us and hitches alone.
    EXPECT_STREQ(json,
                 "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":4,\"span_ms\":89.0,\"fps\":44.94,"
                 "\"mean_us\":22250,\"p50_us\":17000,\"p95_us\":17000,\"p99_us\":17000,\"max_us\":40000,"
                 "\"hitches\":1");
}

TEST(VideoTelemetry, WindowAndReset) {
    presents_at(std::vector<uint64_t>(120, 16667));  // two seconds of presents
    PsxVideoCadence c;
    // The first argument is a window in milliseconds, and 0 takes everything held. 59 intervals of
    // 16,667 us make 983,353 us; 60 would make 1,000,020 us.
    psx_video_telemetry_cadence(1000, 0, &c);
    EXPECT_EQ(c.swaps, 59u) << "a 60th interval would pass 1,000,000 us";
    psx_video_telemetry_cadence(0, 1, &c);  // the current content, then a reset
    EXPECT_EQ(c.swaps, 120u);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1u);
    EXPECT_EQ(c.swaps, 0u) << "a pending reset reads as empty";
    psx_video_telemetry_present_at(1, 99000000);  // empties the ring instead of adding
    // The present that emptied the ring still marks the start of an interval, so this one
    // completes a single swap of 16,000 us.
    psx_video_telemetry_present_at(1, 99016000);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.swaps, 1u);
    psx_video_telemetry_present_at(-1, 99030000);
    PsxVideoTelemetrySnapshot s;
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.failures, 1u);
    EXPECT_EQ(s.last_ok, 0u);
    psx_video_telemetry_compose(1, 2, 0, 0, 640, 480, 0, 0);
    psx_video_telemetry_snapshot(&s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.value1, 1u);
    EXPECT_EQ(s.value5, 640u);
    EXPECT_EQ(s.value6, 480u);
}

TEST(VideoTelemetry, PresentRingHoldsTheLast4096) {
    // The total runs on for the whole process, so the test counts from its present value instead
    // of 0.
    const uint64_t base = present_ring_total();
    for (int i = 0; i < 4097; ++i) present_ring_commit(3, 320, 240, uint16_t(i));
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, base + 4097);
    PresentRingEntry e;
    // Indices are absolute, counted from the first commit. Index total - 4097 is this test's i =
    // 0, overwritten by the 4,097th commit; total - 4096 is i = 1, which is why its present_width
    // is 1. The total itself is one past the newest entry.
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    ASSERT_EQ(present_ring_get(total - 4096, &e), 1);
    EXPECT_EQ(e.present_width, 1);
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.width, 320);
    EXPECT_EQ(present_ring_get(total, &e), 0);
}

TEST(VideoTelemetry, PresentRingCarriesTheWidescreenDecisions) {
    const uint64_t saved = s_frame_count;
    s_frame_count = 7000;
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_ws_reset();
    PresentRingEntry e;
    present_ring_commit(1, 320, 240, 320);
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.frame, 7000u);
    EXPECT_EQ(e.native_wide_offset, 0);
    EXPECT_EQ(e.gameplay, 0);
    // With no event since the reset, the distance reads as the largest int32_t.
    EXPECT_EQ(e.frames_since_event, 0x7FFFFFFF);
    // Native wide at 16:9 in a 3D frame: 2 x 53 columns more, widened.
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    present_ring_commit(2, 320, 240, 426);
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    // The offset is the sum of both sides: 320 + 106 gives the 426 columns committed above.
    EXPECT_EQ(e.native_wide_offset, 106);
    EXPECT_EQ(e.native_43, 0);
    EXPECT_EQ(e.gameplay, 1);
    // The widescreen state and the frame counter are global, so both are put back for the tests
    // that follow.
    gpu_ws_reset();
    s_frame_count = saved;
}

TEST(VideoTelemetry, ScreenshotRequests) {
    present_shot_set_available(0);
    EXPECT_EQ(present_shot_request("/tmp/shot.png"), 0) << "refused on a headless run";
    present_shot_set_available(1);
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request(nullptr), 0);
    const std::string p511(511, 'a'), p512(512, 'b');
    // The two entry points treat a long path differently: capture refuses 512 characters, while
    // present_shot_request below accepts them and cuts the path.
    EXPECT_EQ(psx_video_telemetry_capture(p512.c_str(), 0), 0);
    EXPECT_EQ(psx_video_telemetry_capture(p511.c_str(), 0), 1);
    char got[600];
    ASSERT_EQ(present_shot_take(got, sizeof got), 1);
    EXPECT_EQ(std::string(got), p511);
    EXPECT_EQ(present_shot_take(got, sizeof got), 0) << "taken once";
    EXPECT_EQ(present_shot_request(p512.c_str()), 1);
    // The buffer has room for 600 bytes, so the cut to 511 characters comes from the stored
    // request and not from this call.
    ASSERT_EQ(present_shot_take(got, sizeof got), 1);
    EXPECT_EQ(std::string(got), p512.substr(0, 511)) << "truncated to 511 characters";
    const int seq = present_shot_seq();
    present_shot_done(1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    present_shot_set_available(0);
}

TEST(VideoTelemetry, PngOfStoredBlocks) {
    // 1,000 x 1,000 pixels: 3,001,000 bytes of image data in 46 stored blocks.
    const uint32_t w = 1000, h = 1000;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // i * 7 alone would repeat every 256 bytes; i / 3001 shifts the pattern as it goes, so data
    // copied from a wrong offset is likely to differ.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 3001);
    const std::vector<uint8_t> png = psx::encode_png_rgb(rgb.data(), w, h);
    // Each row is a filter byte and 3,000 colour bytes. A stored block holds at most 65,535 bytes,
    // so 3,001,000 bytes need 46 blocks with 5 header bytes each, between the 2-byte zlib header
    // and the 4-byte checksum.
    const size_t idat_len = 2 + 46 * 5 + 3001000 + 4;
    // 8 bytes of signature, 25 of IHDR, 12 of framing around the image data and 12 of IEND. The
    // IDAT name is thus at 8 + 25 + 4 = 37 and its data at 41.
    EXPECT_EQ(png.size(), 8 + 25 + (12 + idat_len) + 12);
    EXPECT_EQ(std::memcmp(png.data() + 37, "IDAT", 4), 0);
    EXPECT_EQ(png[41], 0x78);
    EXPECT_EQ(png[42], 0x01);
    int dw = 0, dh = 0, n = 0;
    stbi_uc* back = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &n, 3);
    ASSERT_NE(back, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, 1000);
    EXPECT_EQ(dh, 1000);
    EXPECT_EQ(std::memcmp(back, rgb.data(), rgb.size()), 0);
    stbi_image_free(back);
}

// Follows links, and gives an empty string for a file that can't be opened.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(VideoTelemetry, FilesAreReplacedNeverWrittenThrough) {
    disc_fixture::TempDir dir("shots");
    const uint8_t px[3] = {1, 2, 3};
    // A link at the path: the link is replaced, its target untouched.
    disc_fixture::write_text(dir / "target.txt", "keep me");
    std::filesystem::create_symlink(dir / "target.txt", dir / "shot.png");
    ASSERT_TRUE(psx::write_png_rgb((dir / "shot.png").string(), px, 1, 1));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "shot.png"));
    EXPECT_EQ(slurp(dir / "target.txt"), "keep me");
    EXPECT_EQ(slurp(dir / "shot.png").substr(1, 3), "PNG");
    // An existing file that another name shares is not truncated.
    disc_fixture::write_text(dir / "old.png", "old data");
    // Both names now share one inode, so writing into old.png in place would change other.png as
    // well.
    ASSERT_EQ(::link((dir / "old.png").c_str(), (dir / "other.png").c_str()), 0);
    ASSERT_TRUE(psx::write_png_rgb((dir / "old.png").string(), px, 1, 1));
    EXPECT_EQ(slurp(dir / "other.png"), "old data");
    // Failures say why and leave nothing behind.
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file((dir / "missing" / "x.png").string(), {1, 2}, &error));
    EXPECT_EQ(error, "temporary write failed");
    // Joining an empty name leaves a path that ends in a separator.
    EXPECT_FALSE(psx::atomic_write_file((dir / "").string(), {1, 2}, &error));
    EXPECT_EQ(error, "destination has no filename");
    size_t files = 0;
    // Links are counted too, so a leftover temporary file or a surviving link would show in the
    // total.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() || e.is_symlink();
    EXPECT_EQ(files, 4u);  // target.txt, shot.png, old.png, other.png
}

}  // namespace

namespace {

TEST(VideoTelemetry, LoadTransitionsAndFrameStamps) {
    // One record more than the 512 that are kept. The exact total below holds as long as nothing
    // else in the process has recorded a transition before.
    for (int i = 0; i < 513; ++i) load_transition_record(uint32_t(i), 70000, i & 1, true, false);
    LoadTransition t;
    EXPECT_EQ(load_transition_total(), 513u);
    EXPECT_EQ(load_transition_get(0, &t), 0) << "513 behind is gone";
    ASSERT_EQ(load_transition_get(512, &t), 1);
    EXPECT_EQ(t.frame, 512u);
    // Cut to 16 bits without saturation, 70,000 would read as 4,464.
    EXPECT_EQ(t.reads, 0xFFFF) << "saturated";
    EXPECT_EQ(t.load_in_progress, 1);

    char small[2048];
    // One frame in 128 is sampled, so 300 frames leave samples at 128 and 256, while "now" follows
    // the latest frame.
    for (uint32_t f = 1; f <= 300; ++f) stack_profile_frame(f);
    ASSERT_GT(stack_profile_json(small, sizeof small), 0);
    EXPECT_STREQ(small,
                 "{\"now\":{\"f\":300,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,\"kb\":0},"
                 "{\"f\":256,\"kb\":0}]}");
    // Samples stop while fewer than 48 bytes of room remain; the text still closes.
    for (uint32_t f = 301; f <= 128 * 40; ++f) stack_profile_frame(f);
    char tiny[200];
    // Frames up to 5,120 pass 40 sampling points, whose text would take over 600 characters. The
    // result is the length of the text written, which is how the closing characters are found.
    const int32_t n = stack_profile_json(tiny, sizeof tiny);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(tiny).substr(size_t(n) - 2), "]}");
}

TEST(VideoTelemetry, DisplayTimingJson) {
    char buf[1024];
    ASSERT_GT(psx_display_timing_json(buf, sizeof buf), 0);
    const std::string j = buf;
    // rfind with position 0 tests for a prefix: the text must begin with these members.
    EXPECT_EQ(j.rfind("\"pal\":false,\"guest_hz\":59.940000,", 0), 0u) << j;
    EXPECT_NE(j.find("\"fast_forward_target\":4.0,"), std::string::npos) << j;
    // The OpenGL swap-gap histogram: not kept without PSX_PRESENT_TIMING.
    EXPECT_NE(j.find("\"swaps\":{\"measured\":0,\"gap_ms\":[0,0,"), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 4), ",0]}") << j;
}

}  // namespace
