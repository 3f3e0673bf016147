// The picture and frame records of the debug server without sockets: the
// present image ring, the GPU timeline, the display capture ring with its
// capture mark, the frame fingerprints, the screenshot family and the frame
// trace, each with its table of requests and the reply lines they get.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/frame_trace.h"
#include "core/diag/present_rings.h"
#include "debug/frame_count.h"
#include "debug/input_overrides.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/trace_rings.h"
#include "debug_dispatch.h"
#include "gpu/gpu_device.h"
#include "render/video_telemetry.h"

#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using fennrel_test::dispatch;

// One exchange with the debug server. The reply is the whole line without its closing line feed,
// which expect_golden appends before comparing, so a row must not end in one itself.
struct GoldenLine {
    const char* request;
    const char* reply;
};

// Sends the rows in array order, which matters because requests can change state: the first stats
// request switches a ring on, and a capture mark freezes it. A mismatch is reported with its
// request and the remaining rows still run.
void expect_golden(const GoldenLine* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(dispatch(rows[i].request), std::string(rows[i].reply) + "\n") << rows[i].request;
}

// ---- Present image ring and GPU timeline ----

class PresentRings : public ::testing::Test {
protected:
    // The ring drops pictures until a client has asked for it, and the reset clears that wish.
    // Asking here, after the reset, lets a test push pictures straight away without sending a
    // request first.
    void SetUp() override {
        present_image_ring_reset_for_tests();
        present_image_ring_want();
        gpu_timeline_reset_for_tests();
    }
    // Both records are process-wide, so frozen flags and stored entries would otherwise reach the
    // next test.
    void TearDown() override {
        present_image_ring_reset_for_tests();
        gpu_timeline_reset_for_tests();
    }
};

TEST_F(PresentRings, ThumbnailWidthsFollowTheAspect) {
    // The width is scaled to the ring's height of 120: 640 x 480 gives 640 * 120 / 480 = 160. The
    // result is kept between 1 and 720, so 1 x 1000 (0.12) becomes 1 and 10000 x 100 (12,000)
    // becomes 720. A zero or negative side gives 0, meaning no thumbnail.
    const struct {
        int w, h, want;
    } cases[] = {{640, 480, 160}, {320, 240, 160}, {1, 1000, 1}, {10000, 100, 720}, {0, 240, 0}, {256, -1, 0}};
    for (const auto& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(PresentRings, EmptyRingAnswersZeroesAndTheErrorsInOrder) {
    // Arguments are checked before the ring is searched: a get without a path, or without a frame
    // or sequence, is told what it lacks even though the ring is empty. Only the complete request
    // gets the lookup error.
    const GoldenLine rows[] = {
        {"{\"cmd\":\"present_image_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
         "\"frozen\":0,\"capacity\":600,\"height\":120}"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":2,\"frame\":3}",
         "{\"id\":2,\"ok\":false,\"error\":\"need frame or sequence and path\"}"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"path\":\"t.png\"}",
         "{\"id\":3,\"ok\":false,\"error\":\"need frame or sequence and path\"}"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":4,\"frame\":3,\"path\":\"t.png\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"image not in presented-image ring\"}"},
        {"{\"cmd\":\"gpu_timeline\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}"},
        {"{\"cmd\":\"gpu_timeline\",\"id\":6,\"from\":5,\"to\":4}", "{\"id\":6,\"ok\":false,\"error\":\"to < from\"}"},
    };
    expect_golden(rows, std::size(rows));
}

TEST_F(PresentRings, PushesAreTaggedConvertedAndFetchedBack) {
    // Holds 160 x 120 pixels of four bytes, 76,800 in total. The first push below claims 721 x 120
    // pixels, or 346,080 bytes, so it must be refused on its width before a pixel is read.
    std::vector<uint8_t> rgba(size_t(160) * 120 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 0xFF, rgba[i + 1] = 0x80, rgba[i + 2] = 0x10;
    // A width out of range is ignored without a sequence.
    present_image_ring_push(1, rgba.data(), 721, 721 * 4, 0);
    // This is the first picture to be stored, so it gets sequence 1. The refused push used up no
    // number, which the stats row confirms with an oldest_sequence of 1.
    present_image_ring_push(7, rgba.data(), 160, 160 * 4, 1);
    // A 640 x 480 picture comes down to 160 x 120.
    std::vector<uint32_t> argb(size_t(640) * 480, 0xFF204060u);
    present_image_ring_push_argb(8, argb.data(), 640, 480, 640);
    // A get by frame answers with sequence -1, since the request named none, while a get by
    // sequence reports the frame it found. The large numbers are 2^32 + 7 and 2^32 + 2: cut to 32
    // bits they would match frame 7 and sequence 2, which are both held.
    const GoldenLine rows[] = {
        {"{\"cmd\":\"present_image_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"oldest\":7,\"newest\":8,\"count\":2,\"oldest_sequence\":1,\"newest_sequence\":2,"
         "\"frozen\":0,\"capacity\":600,\"height\":120}"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":2,\"frame\":7,\"path\":\"a.png\"}",
         "{\"id\":2,\"ok\":true,\"frame\":7,\"sequence\":-1,\"width\":160,\"height\":120}"},
        // The sequence wins over the frame.
        {"{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":7,\"sequence\":2,\"path\":\"b.png\"}",
         "{\"id\":3,\"ok\":true,\"frame\":8,\"sequence\":2,\"width\":160,\"height\":120}"},
        // Past 32 bits: no frame or sequence held, never frame 7 or sequence 2.
        {"{\"cmd\":\"present_image_ring_get\",\"id\":4,\"frame\":4294967303,\"path\":\"c.png\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"image not in presented-image ring\"}"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":5,\"sequence\":4294967298,\"path\":\"c.png\"}",
         "{\"id\":5,\"ok\":false,\"error\":\"image not in presented-image ring\"}"},
    };
    expect_golden(rows, std::size(rows));
    int w = 0, h = 0, n = 0;
    // The get requests wrote their files under debug-out, relative to the working directory.
    // Asking for 3 channels makes px[0] to px[2] the red, green and blue of the first pixel. The
    // buffer belongs to the caller and is released with stbi_image_free.
    unsigned char* px = stbi_load("debug-out/a.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xF8);  // RGB565 keeps the top 5, 6 and 5 bits
    EXPECT_EQ(px[1], 0x80);
    EXPECT_EQ(px[2], 0x10);
    stbi_image_free(px);
    px = stbi_load("debug-out/b.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    // 0x20, 0x40 and 0x60 have no bits below the ones RGB565 keeps, and the picture is one flat
    // colour, so neither the reduction to 160 x 120 nor the packing alters them. Swapped channels
    // would show here.
    EXPECT_EQ(px[0], 0x20);
    EXPECT_EQ(px[1], 0x40);
    EXPECT_EQ(px[2], 0x60);
    stbi_image_free(px);
}

TEST_F(PresentRings, TheSixHundredAndFirstPushTakesTheFirstsPlace) {
    std::vector<uint8_t> rgba(size_t(4) * 120 * 4, 0x40);
    // Frames and sequences both start at 1 and advance together, so after 601 pushes into 600
    // places the two spans must agree: entry 1 is overwritten and 2 to 601 remain.
    for (uint32_t f = 1; f <= 601; ++f) present_image_ring_push(f, rgba.data(), 4, 16, 0);
    uint32_t lo = 0, hi = 0, slo = 0, shi = 0;
    int count = 0;
    present_image_ring_span(&lo, &hi, &count);
    present_image_ring_sequence_span(&slo, &shi);
    EXPECT_EQ(count, 600);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 601u);
    EXPECT_EQ(slo, 2u);
    EXPECT_EQ(shi, 601u);
    // Frozen: a push is not stored.
    present_image_ring_set_frozen(1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    present_image_ring_push(900, rgba.data(), 4, 16, 0);
    present_image_ring_set_frozen(0);
    uint8_t* rgb = nullptr;
    // The lookup comes after the ring is released, so the 0 shows that the push made while frozen
    // was dropped, not held back and stored later.
    EXPECT_EQ(present_image_ring_get_rgb(900, &rgb, nullptr, nullptr), 0);
}

// Until a client asks for the ring, a producer's picture is not kept; the
// first request of either command starts the recording.
TEST_F(PresentRings, NothingIsKeptBeforeAClientAsks) {
    // Takes back the wish that SetUp registered, so the ring is as it would be before a client's
    // first request.
    present_image_ring_reset_for_tests();
    std::vector<uint32_t> argb(16, 0xFF102030u);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    present_image_ring_push_argb(1, argb.data(), 4, 4, 4);
    const GoldenLine before[] = {
        {"{\"cmd\":\"present_image_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
         "\"frozen\":0,\"capacity\":600,\"height\":120}"},
    };
    // The request has two effects, checked in turn: it reports an empty ring, because the push of
    // frame 1 was dropped, and it starts the recording. Frame 2 is therefore the first picture
    // kept, and the later span begins at 2.
    expect_golden(before, std::size(before));
    EXPECT_EQ(present_image_ring_wanted(), 1);
    EXPECT_EQ(present_image_ring_accepting(), 1);
    present_image_ring_push_argb(2, argb.data(), 4, 4, 4);
    int count = 0;
    uint32_t lo = 0;
    present_image_ring_span(&lo, nullptr, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lo, 2u);
    // Clears the wish again so that the get command is tested by itself. Its lookup can find
    // nothing in an empty ring, but the request still counts as asking.
    present_image_ring_reset_for_tests();
    dispatch("{\"cmd\":\"present_image_ring_get\",\"id\":2,\"frame\":3,\"path\":\"t.png\"}");
    EXPECT_EQ(present_image_ring_wanted(), 1);
}

TEST_F(PresentRings, SwitchedOffTheRingStoresNothing) {
    // SetUp has already asked for the ring, so a refusal here comes from the switch and not from a
    // missing client. The switch overrides the wish.
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    std::vector<uint32_t> argb(16, 0xFFFFFFFFu);
    present_image_ring_push_argb(1, argb.data(), 4, 4, 4);
    // Starts at -1 so that the 0 below must have been written by the span call, which also accepts
    // null for the values the caller does not want.
    int count = -1;
    present_image_ring_span(nullptr, nullptr, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(PresentRings, TimelineListsTheLastEightFramesByDefault) {
    // Timeline entries take their frame number from this global, so it has to be set before each
    // note and put back at the end. Twelve vblank events on frames 0 to 11 plus one present event
    // make the total of 13.
    const uint64_t saved = s_frame_count;
    for (uint64_t f = 0; f < 12; ++f) {
        s_frame_count = f;
        gpu_timeline_note(1, uint32_t(f & 1), 0);
    }
    s_frame_count = 11;
    gpu_timeline_note(6, 2, 0x00F00010u);
    const std::string all = dispatch("{\"cmd\":\"gpu_timeline\",\"id\":9}");
    s_frame_count = saved;
    // Finding the text at position 0 means the reply starts with it. With frame 11 the newest, the
    // default window of eight frames is 4 to 11, so the first event listed is number 4, although
    // "frames" still gives the full span 0 to 11. The present event's last value, 0x00F00010, is
    // printed in decimal as 15728656.
    EXPECT_EQ(all.rfind("{\"id\":9,\"ok\":true,\"total\":13,\"frames\":[0,11],\"events\":[[4,", 0), 0u) << all;
    EXPECT_NE(all.find(",11,\"present\",2,15728656]],\"truncated\":false}"), std::string::npos) << all;
    EXPECT_EQ(all.find(",3,\"vblank\","), std::string::npos) << all;  // frame 3 is before the window
    // The bounds are inclusive, so 5 to 5 lists exactly one frame. Its event carries the value 1
    // because the loop noted f & 1.
    const std::string one = dispatch("{\"cmd\":\"gpu_timeline\",\"id\":2,\"from\":5,\"to\":5}");
    EXPECT_NE(one.find("\"events\":[[5,"), std::string::npos) << one;
    EXPECT_NE(one.find(",5,\"vblank\",1,0]],"), std::string::npos) << one;
}

TEST_F(PresentRings, TimelineWrapsAfter32768Events) {
    // Event numbers keep counting after the ring wraps. With 32,768 places, events 0 and 1 are
    // overwritten by 32,768 and 32,769, so number 2 is the oldest that can be fetched, and its
    // value shows that the slot still holds the right event.
    for (uint32_t i = 0; i < 32770; ++i) gpu_timeline_note(9, i, 0);
    GpuTimelineEntry e{};
    EXPECT_EQ(gpu_timeline_get(0, &e), 0);
    EXPECT_EQ(gpu_timeline_get(1, &e), 0);
    ASSERT_EQ(gpu_timeline_get(2, &e), 1);
    EXPECT_EQ(e.a, 2u);
    EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "fill");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    // The events were noted without changing the frame, so the default window covers the 32,768
    // still held. The listing starts at the oldest, number 2, and stops at its limit, which
    // "truncated" reports.
    const std::string r = dispatch("{\"cmd\":\"gpu_timeline\",\"id\":1}");
    EXPECT_NE(r.find("\"total\":32770,"), std::string::npos);
    EXPECT_NE(r.find("\"events\":[[2,"), std::string::npos);
    EXPECT_NE(r.find("\"truncated\":true}"), std::string::npos);  // 4,096 events at most
    // While frozen, a note is dropped without being counted, so the total stays at 32,770 and
    // event numbers have no gap for it.
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 32770u);
}

// ---- Display capture ring, capture mark, fingerprints ----

// A started server with a CPU and a 320 x 240 15-bit display whose VRAM
// holds a gradient; everything put back afterwards.
class RecordedFrames : public ::testing::Test {
protected:
    // The globals are saved before anything overwrites them. debug_cpu_ptr then points into this
    // fixture, so TearDown has to restore it before the object goes away. The display is switched
    // on because a blank display leaves ring entries invalid.
    void SetUp() override {
        saved_frames_ = s_frame_count;
        saved_cpu_ = debug_cpu_ptr;
        debug_cpu_ptr = &cpu_;
        dbg_display_ring_reset_for_tests();
        present_image_ring_reset_for_tests();
        gpu_timeline_reset_for_tests();
        gpu_init();
        gpu_write_gp1(0x03000000);  // display on
        gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
        paint(0);
        debug_server_init(0);
    }
    // The server is shut down first, while its CPU pointer and the records are still in place; the
    // rings, the GPU and finally the saved globals follow.
    void TearDown() override {
        debug_server_shutdown();
        dbg_trace_rings_reset();
        dbg_display_ring_reset_for_tests();
        dbg_fingerprint_reset();
        present_image_ring_reset_for_tests();
        gpu_timeline_reset_for_tests();
        gpu_init();
        debug_cpu_ptr = saved_cpu_;
        s_frame_count = saved_frames_;
    }
    // Fills the whole 1024 x 512 VRAM, so the picture is a gradient wherever the display area
    // starts. Each shift gives a different one: with 40 the first pixel is 40, which is red 8 and
    // green 1 in 15-bit colour. The mask keeps the top bit clear.
    static void paint(uint16_t shift) {
        uint16_t* vram = reinterpret_cast<uint16_t*>(gpu_get_vram());
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x + y + shift) & 0x7FFF);
    }
    // The recorder takes no frame argument and works with the global count, so the number must be
    // set before the call.
    static void record(uint64_t frame) {
        s_frame_count = frame;
        debug_server_record_frame();
    }
    CPUState cpu_{};
    uint64_t saved_frames_ = 0;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(RecordedFrames, DisplayRingHoldsThePicturesOfPastFrames) {
    // Not started until the first recorded frame.
    const GoldenLine before[] = {
        {"{\"cmd\":\"display_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}"},
        {"{\"cmd\":\"display_ring_get\",\"id\":2,\"path\":\"x.png\"}", "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}"},
        {"{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":1}", "{\"id\":3,\"ok\":false,\"error\":\"missing path\"}"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":4,\"frame\":1,\"path\":\"x.bin\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"display ring not started\"}"},
    };
    // These requests also count as a client asking, so the loop below is captured from frame 1.
    // Asking does not yet start the ring, though: the last row is still refused because no frame
    // has been recorded since.
    expect_golden(before, std::size(before));
    // VRAM is painted before each recording because the capture copies what is there at that
    // moment. Seventy frames into 64 places leave 70 - 64 + 1 = 7 as the oldest, so frame 6 is the
    // last one lost.
    for (uint64_t f = 1; f <= 70; ++f) {
        paint(uint16_t(f));
        record(f);
    }
    const GoldenLine after[] = {
        {"{\"cmd\":\"display_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":7,\"newest_frame\":70}"},
        {"{\"cmd\":\"display_ring_get\",\"id\":2,\"frame\":6,\"path\":\"x.png\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"frame not in display ring\"}"},
        {"{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":40,\"path\":\"f40.png\"}",
         "{\"id\":3,\"ok\":true,\"frame\":40,\"path\":\"debug-out/f40.png\",\"width\":320,\"height\":240,\"depth24\":0}"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":4,\"frame\":40,\"path\":\"f40.bin\"}",
         "{\"id\":4,\"ok\":true,\"frame\":40,\"path\":\"debug-out/f40.bin\",\"vram_words\":524288}"},
        {"{\"cmd\":\"display_ring_get\",\"id\":5,\"frame\":40,\"path\":\"../x.png\"}",
         "{\"id\":5,\"ok\":false,\"error\":\"path outside the debug folder\"}"},
        // A frame past 32 bits is no frame the ring holds, never its low 32 bits (frame 40).
        {"{\"cmd\":\"display_ring_get\",\"id\":6,\"frame\":4294967336,\"path\":\"wrap.png\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"frame not in display ring\"}"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":7,\"frame\":4294967336,\"path\":\"wrap.bin\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"frame not in display ring\"}"},
    };
    expect_golden(after, std::size(after));
    // The file is the raw VRAM: 524,288 words of two bytes each, not just the visible 320 x 240
    // picture.
    EXPECT_EQ(fs::file_size("debug-out/f40.bin"), 1048576u);
    // Frame 40's picture is the gradient of frame 40, not the current one.
    paint(40);
    ASSERT_NE(dispatch("{\"cmd\":\"screenshot_file\",\"path\":\"now.png\"}").find("\"ok\":true"), std::string::npos);
    std::ifstream a("debug-out/f40.png", std::ios::binary), b("debug-out/now.png", std::ios::binary);
    const std::string pa((std::istreambuf_iterator<char>(a)), {}), pb((std::istreambuf_iterator<char>(b)), {});
    // Two missing or empty files would compare equal, so this check has to come before the byte
    // comparison.
    EXPECT_FALSE(pa.empty());
    EXPECT_EQ(pa, pb);
    // Each capture is on the GPU timeline.
    GpuTimelineEntry e{};
    // Event numbers start at 0, so the newest is total - 1. It is the capture of frame 70, which
    // means that the exports and the screenshot after it noted nothing on the timeline.
    ASSERT_EQ(gpu_timeline_get(gpu_timeline_total() - 1, &e), 1);
    EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "disp_capture");
}

// An idle server copies no frame: the ring records from a client's first
// display-ring request on.
TEST_F(RecordedFrames, DisplayRingRecordsOnceAClientAsks) {
    // Frames 1 and 2 are recorded by the server before any display-ring request and must leave no
    // picture. The first stats request still shows 0 valid entries; only frame 3, recorded after
    // it, is kept.
    paint(1);
    record(1);
    record(2);
    const GoldenLine first[] = {
        {"{\"cmd\":\"display_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}"},
    };
    expect_golden(first, std::size(first));
    record(3);
    const GoldenLine then[] = {
        {"{\"cmd\":\"display_ring_stats\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"capacity\":64,\"valid\":1,\"oldest_frame\":3,\"newest_frame\":3}"},
    };
    expect_golden(then, std::size(then));
}

TEST_F(RecordedFrames, CaptureMarkFreezesTheRingsUntilReleased) {
    dispatch("display_ring_stats");  // a client asks: the ring records
    record(1);
    const GoldenLine rows[] = {
        {"{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"hold\"}",
         "{\"id\":1,\"ok\":false,\"error\":\"op must be status|mark|release\"}"},
        {"{\"cmd\":\"capture_mark\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\",\"wide_ok\":0,"
         "\"display_ring\":[1,1],\"gp0_ring\":[0,0],\"frame\":1}"},
        // The software renderer composes no wide picture here: no PNG, the
        // rings freeze all the same.
        {"{\"cmd\":\"capture_mark\",\"id\":3,\"op\":\"mark\"}",
         "{\"id\":3,\"ok\":true,\"frozen\":1,\"mark_frame\":1,\"count\":1,"
         "\"wide_path\":\"debug-out/capture_mark_1_wide.png\",\"wide_ok\":0,\"display_ring\":[1,1],\"gp0_ring\":[0,0],"
         "\"frame\":1}"},
    };
    // The rows run in order and the last one changes state. Without "op" the command only reports
    // the status, and an unknown op is refused before anything freezes.
    expect_golden(rows, std::size(rows));
    record(2);
    // Marking while already frozen changes nothing: the mark stays on frame 1 although frame 2 is
    // current, and the count stays 1. A repeated request therefore cannot lose the moment first
    // marked.
    EXPECT_NE(dispatch("{\"cmd\":\"capture_mark\",\"id\":4,\"op\":\"mark\"}").find("\"frozen\":1,\"mark_frame\":1,\"count\":1,"),
              std::string::npos);
    // One mark freezes the timeline and the presented images along with the display ring, so that
    // the records cover the same stretch of time.
    EXPECT_EQ(gpu_timeline_frozen(), 1);
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_NE(dispatch("display_ring_stats").find("\"valid\":1,"), std::string::npos);  // frame 2 not captured
    // Releasing ends the freeze but keeps the last mark's frame and the count. The count goes up
    // per freeze and not per request, so the next mark, on frame 3, is number 2.
    EXPECT_NE(dispatch("{\"cmd\":\"capture_mark\",\"op\":\"release\"}").find("\"frozen\":0,\"mark_frame\":1,\"count\":1,"),
              std::string::npos);
    EXPECT_EQ(gpu_timeline_frozen(), 0);
    record(3);
    EXPECT_NE(dispatch("{\"cmd\":\"capture_mark\",\"op\":\"mark\"}").find("\"mark_frame\":3,\"count\":2,"),
              std::string::npos);
}

TEST_F(RecordedFrames, BlankFramesAndTheSwitchLeaveEntriesInvalid) {
    gpu_write_gp1(0x03000001);  // display off
    dispatch("display_ring_stats");  // a client asks: the ring records
    record(1);
    EXPECT_NE(dispatch("display_ring_stats").find("\"valid\":0,"), std::string::npos);
    // The ring has started, so the error speaks of the frame and not of a missing ring. With the
    // switch off, below, the ring does not start at all and the same request gets the other error.
    EXPECT_EQ(dispatch("{\"cmd\":\"display_ring_get\",\"id\":1,\"frame\":1,\"path\":\"x.png\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
    dbg_display_ring_reset_for_tests();
    setenv("PSX_DISPLAY_RING", "0", 1);
    // Turns the display back on, so that a blank picture cannot be the reason why nothing is
    // recorded under the switch.
    gpu_write_gp1(0x03000000);
    dispatch("display_ring_stats");
    record(2);
    EXPECT_EQ(dispatch("{\"cmd\":\"display_ring_get\",\"id\":2,\"frame\":2,\"path\":\"x.png\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"display ring not started\"}\n");
}

TEST_F(RecordedFrames, FingerprintsCarryTheResetValues) {
    for (uint64_t f = 1; f <= 3; ++f) record(f);
    // Nothing was counted in these frames, so the four hashes stand at their common starting
    // value. The comparison ends before the value of "cyc", which is not pinned. A count of 0 is
    // raised to 1, and the listing begins with the oldest frame.
    const std::string one = dispatch("{\"cmd\":\"frame_fingerprint\",\"id\":1,\"count\":0}");
    EXPECT_EQ(one.rfind("{\"id\":1,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[{\"frame\":1,"
                        "\"wr\":\"0x14650fb0739d0383\",\"pc\":\"0x14650fb0739d0383\",\"wc\":0,"
                        "\"ws\":\"0x0000000000000000\",\"mmio\":\"0x14650fb0739d0383\",\"mc\":0,"
                        "\"sp\":\"0x14650fb0739d0383\",\"sc\":0,\"qc\":0,\"cyc\":",
                        0),
              0u)
        << one;
    EXPECT_EQ(one.find("\"frame\":2"), std::string::npos) << one;  // "count":0 lists one at most
    const std::string window = dispatch("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":2,\"frame_hi\":2}");
    EXPECT_NE(window.find("[{\"frame\":2,"), std::string::npos) << window;
    EXPECT_EQ(window.find("\"frame\":3"), std::string::npos) << window;
    // An armed reset happens at the next load.
    EXPECT_EQ(dispatch("{\"cmd\":\"frame_fingerprint\",\"id\":2,\"reset_on_load\":1}"), "{\"id\":2,\"ok\":true,\"armed\":1}\n");
    // Calling the hook directly takes the place of a real load. Afterwards the total is back to 0
    // along with the entries, so counting starts afresh.
    debug_server_note_savestate_loaded();
    EXPECT_EQ(dispatch("{\"cmd\":\"frame_fingerprint\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
}

// ---- The screenshot family on the software renderer, headless ----

TEST_F(RecordedFrames, ScreenshotFamilyWithoutWindowOrWideView) {
    // The counter belongs to the process and earlier shots may have moved it, so the test compares
    // it with this starting value instead of a fixed number.
    const int seq = present_shot_seq();
    const GoldenLine rows[] = {
        {"{\"cmd\":\"screenshot_hires\",\"id\":1,\"path\":\"hi.png\"}",
         "{\"id\":1,\"ok\":true,\"path\":\"debug-out/hi.png\",\"width\":320,\"height\":240,\"scale\":1}"},
        {"{\"cmd\":\"overlay_image\",\"id\":2,\"panel\":\"rewind\",\"path\":\"r.png\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"overlay is not open\"}"},
        {"{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"pause\",\"path\":\"r.png\"}",
         "{\"id\":3,\"ok\":false,\"error\":\"panel must be save_states or rewind\"}"},
        {"{\"cmd\":\"overlay_image\",\"id\":4,\"panel\":\"rewind\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"panel and path required\"}"},
        {"{\"cmd\":\"present_shot\",\"id\":5}",
         "{\"id\":5,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which has no "
         "present readback)\"}"},
        {"{\"cmd\":\"host_osd_shot\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"need path\"}"},
        {"{\"cmd\":\"wide_shot\",\"id\":7}",
         "{\"id\":7,\"ok\":false,\"error\":\"native-wide not engaged (extra=0; need a wide game frame)\"}"},
        {"{\"cmd\":\"wide_full\",\"id\":8}",
         "{\"id\":8,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}"},
        {"{\"cmd\":\"screenshot_wide_hires\",\"id\":9}",
         "{\"id\":9,\"ok\":false,\"error\":\"no wide surface (native-wide not engaged?)\"}"},
    };
    // For overlay_image the rows fix the order of the checks: missing arguments first, then the
    // panel's name, and only then whether the overlay is open. The wide commands are sent without
    // a path and still report the missing wide view.
    expect_golden(rows, std::size(rows));
    // The presented-frame shot's counter is untouched by the refusal.
    EXPECT_EQ(dispatch("{\"cmd\":\"present_shot_seq\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"seq\":" + std::to_string(seq) + ",\"wrote\":" +
                  std::to_string(present_shot_ok()) + "}\n");
    // The OSD image comes from the host's source when one is registered.
    static const uint32_t osd[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0, 0, 0xFFFFFFFFu};
    // The callback hands out a pointer to the pixels, so they are static and outlive the call. Its
    // return value of 1 says that there is an image. The second source is left null, and the
    // save_states request is then answered as an overlay that is not open.
    debug_server_set_picture_sources(
        [](const uint32_t** px, int* w, int* h) {
            *px = osd, *w = 3, *h = 2;
            return 1;
        },
        nullptr);
    EXPECT_EQ(dispatch("{\"cmd\":\"host_osd_shot\",\"id\":2,\"path\":\"osd.png\"}"), "{\"id\":2,\"ok\":true,\"width\":3,\"height\":2}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"save_states\",\"path\":\"s.png\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"overlay is not open\"}\n");
    // Unregisters the callback so that later tests run without an OSD image again.
    debug_server_set_picture_sources(nullptr, nullptr);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load("debug-out/osd.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    // The first three pixels are red, green and blue in ARGB. With three bytes per pixel, bytes 0,
    // 4 and 8 are the red of pixel 0, the green of pixel 1 and the blue of pixel 2, so a wrong
    // channel order would fail here.
    EXPECT_EQ(px[0], 0xFF);
    EXPECT_EQ(px[4], 0xFF);
    EXPECT_EQ(px[8], 0xFF);
    stbi_image_free(px);
}

// ---- Frame trace ----

class FrameTrace : public ::testing::Test {
protected:
    // Forgets the trace's settings, so the next use reads the environment switches again instead
    // of keeping the previous test's choice.
    void SetUp() override { psx_frame_trace_unconfigure_for_tests(); }
    void TearDown() override { psx_frame_trace_unconfigure_for_tests(); }
    // Commits one record with a single stage and no result, which the trace counts as missing. The
    // record must be open before a stage can be added, and a failed ASSERT leaves only this
    // helper, not the calling test.
    static void commit_one(uint64_t us) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        psx_frame_trace_add(FT_GUEST_SIM, us);
        psx_frame_trace_commit();
    }
};

TEST_F(FrameTrace, SwitchesPickStateAndCapacity) {
    // An empty switch or "0" means off. Capacities are rounded up to a power of two and capped at
    // 4096: 0x300 is 768 and becomes 1024, 100 becomes 128, and 5000 stops at 4096. Values below
    // 64 or without a number give the default of 2048 instead of being raised to the minimum.
    const struct {
        const char* on;
        const char* cap;
        int enabled;
        unsigned capacity;
    } cases[] = {
        {"0", "", 0, 2048},   {"", "63", 0, 2048},  {"yes", "64", 1, 64},  {"1", "0x300", 1, 1024},
        {"1", "9999", 1, 4096}, {"1", "100", 1, 128}, {"1", "5000", 1, 4096}, {"1", "lots", 1, 2048},
        {"1", "99999999999", 1, 4096},
    };
    for (const auto& c : cases) {
        // The settings are read once and then kept, so they must be cleared for each case before
        // the new values are tried.
        psx_frame_trace_unconfigure_for_tests();
        setenv("PSX_FRAME_TRACE", c.on, 1);
        setenv("PSX_FRAME_TRACE_CAP", c.cap, 1);
        EXPECT_EQ(psx_frame_trace_enabled(), c.enabled) << c.on;
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity) << c.cap;
    }
}

TEST_F(FrameTrace, FullRingDropsTheOldestAndExportsTheNewest) {
    psx_frame_trace_set_enabled(1);
    // Sequence numbers start at 1. Of 3,000 records the ring of 2,048 keeps the newest, so 3,000 -
    // 2,048 = 952 are dropped and 953 is the oldest left.
    for (int i = 0; i < 3000; ++i) commit_one(1);
    EXPECT_EQ(psx_frame_trace_committed(), 3000u);
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    std::vector<FrameTraceRecord> records(4096);
    ASSERT_EQ(psx_frame_trace_read(records.data(), 4096), 2048u);
    EXPECT_EQ(records[0].seq, 953u);
    EXPECT_EQ(records[2047].seq, 3000u);
    // A null buffer asks only for the length, which does not include the closing NUL; hence the
    // extra byte below. The second call must return the same length. A limit of 0 exports all
    // records held, from 953 to 3000.
    const int n = psx_frame_trace_to_json(nullptr, 0, 0);
    std::string json(size_t(n) + 1, '\0');
    EXPECT_EQ(psx_frame_trace_to_json(json.data(), n + 1, 0), n);
    json.resize(size_t(n));
    EXPECT_NE(json.find("\"records\":[{\"seq\":953,"), std::string::npos);
    EXPECT_NE(json.find("{\"seq\":3000,"), std::string::npos);
    EXPECT_EQ(json.find("{\"seq\":952,"), std::string::npos);
}

TEST_F(FrameTrace, RecordingRules) {
    psx_frame_trace_set_enabled(1);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // The refused second open leaves the first record open, and the stages and the result that
    // follow still go into it.
    EXPECT_EQ(psx_frame_trace_open(), 0);  // one at a time
    // The stage field has 32 bits and holds at its maximum: 5,000,000,000 is stored as 0xFFFFFFFF,
    // where wrapping would have left a believable 705,032,704.
    psx_frame_trace_add(5, 5000000000ull);
    psx_frame_trace_add(29, 7);  // no such stage
    psx_frame_trace_result(0, 9, 3, "timeout");
    psx_frame_trace_commit();
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // A failed result with an empty reason is marked as having no telemetry and is the one record
    // counted as missing. Its negative eye, -5, is stored as plain -1.
    psx_frame_trace_result(0, 10, -5, "");
    psx_frame_trace_commit();
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // An attempt with no result after it is committed as shed. That is a known outcome, so the
    // missing count stays at 1.
    psx_frame_trace_attempt(4, 2, 30);
    psx_frame_trace_commit();
    FrameTraceRecord r[3];
    ASSERT_EQ(psx_frame_trace_read(r, 3), 3u);
    EXPECT_EQ(r[0].stages_us[5], 0xFFFFFFFFu);
    EXPECT_EQ(r[0].flags, 0xAu);
    EXPECT_STREQ(r[0].failure, "timeout");
    EXPECT_EQ(r[0].eye_failed, 3);
    EXPECT_EQ(r[1].flags, FT_FLAG_STALE | FT_FLAG_NO_TELEMETRY);
    EXPECT_EQ(r[1].eye_failed, -1);
    EXPECT_EQ(r[2].flags, uint32_t(FT_FLAG_SHED));  // shed: not missing
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    char names[96];
    EXPECT_STREQ(psx_frame_trace_flag_names(FT_FLAG_STALE | FT_FLAG_NO_TELEMETRY, names, sizeof names), "stale|no_telemetry");
}

TEST_F(FrameTrace, ClockNeverRunsBackwards) {
    // Static, so that the lambda can read it without a capture and still convert to a plain
    // function pointer. The test moves the clock from 50 back to 20, and the second record keeps
    // 50.
    static uint64_t t = 50;
    psx_frame_trace_set_clock([]() -> uint64_t { return t; });
    psx_frame_trace_set_enabled(1);
    commit_one(1);
    t = 20;
    commit_one(1);
    FrameTraceRecord r[2];
    ASSERT_EQ(psx_frame_trace_read(r, 2), 2u);
    EXPECT_EQ(r[0].open_ms, 50u);
    EXPECT_EQ(r[1].open_ms, 50u);
}

TEST_F(FrameTrace, ChromeEventsLieEndToEnd) {
    static uint64_t t = 5;
    psx_frame_trace_set_clock([]() -> uint64_t { return t; });
    psx_frame_trace_set_enabled(1);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, 100);
    psx_frame_trace_add(1, 300);
    psx_frame_trace_result(1, 7, -1, nullptr);
    psx_frame_trace_commit();
    char out[1024];
    // Chrome's times are in microseconds, so a record opened at 5 ms starts at 5000. Stage starts
    // are added up from the durations and not measured: the second begins at 5000 + 100 = 5100.
    // Stages without time are left out.
    const int n = psx_frame_trace_to_chrome_json(out, sizeof out, 0);
    EXPECT_EQ(std::string(out, size_t(n)),
              "{\"traceEvents\":[{\"name\":\"guest_sim\",\"ph\":\"X\",\"ts\":5000,\"dur\":100,\"pid\":1,\"tid\":1,"
              "\"args\":{\"seq\":1,\"attempt\":0,\"pair_id\":7,\"flags\":\"published\"}},{\"name\":\"pair_total\","
              "\"ph\":\"X\",\"ts\":5100,\"dur\":300,\"pid\":1,\"tid\":1,\"args\":{\"seq\":1,\"attempt\":0,\"pair_id\":7,"
              "\"flags\":\"published\"}}]}");
    // A real buffer without room gives 0, unlike the null buffer used to ask for the length, and a
    // negative size is treated the same way.
    EXPECT_EQ(psx_frame_trace_to_chrome_json(out, 0, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_json(out, -1, 0), 0);
    const int csv = psx_frame_trace_to_csv(nullptr, 0, 0);
    std::string text(size_t(csv) + 1, '\0');
    psx_frame_trace_to_csv(text.data(), csv + 1, 0);
    EXPECT_EQ(text.rfind("seq,open_ms,guest_frame,", 0), 0u);
    EXPECT_NE(text.find("\n1,5,0,0,0,7,0,1,-1,\"published\",0,0,"), std::string::npos) << text;
}

TEST_F(FrameTrace, CommandRepliesWithTheCountersAndTheExport) {
    const GoldenLine rows[] = {
        {"{\"cmd\":\"frame_trace\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"enabled\":0,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,\"format\":\"json\","
         "\"max\":240,\"trace\":{\"enabled\":0,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,\"runtime\":\"\","
         "\"target_period_us\":0,\"records\":[]}}"},
        {"{\"cmd\":\"frame_trace\",\"id\":2,\"format\":\"chrome\",\"max\":-3}",
         "{\"id\":2,\"ok\":true,\"enabled\":0,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,"
         "\"format\":\"chrome\",\"max\":0,\"trace\":{\"traceEvents\":[]}}"},
        // CSV is not offered here: the JSON export, the format as asked.
        {"{\"cmd\":\"frame_trace\",\"id\":3,\"format\":\"csv\",\"max\":5}",
         "{\"id\":3,\"ok\":true,\"enabled\":0,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,\"format\":\"csv\","
         "\"max\":5,\"trace\":{\"enabled\":0,\"capacity\":2048,\"count\":0,\"dropped\":0,\"missing\":0,\"runtime\":\"\","
         "\"target_period_us\":0,\"records\":[]}}"},
    };
    // Without "max" the limit is 240, and a negative one is reported as 0. The export is embedded
    // as a JSON object and not as quoted text, and the command answers even while tracing is off.
    expect_golden(rows, std::size(rows));
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_session("run \"one\"", 16683);
    // This record has no result, so the reply must count it as missing and show its flags as a
    // number. The quotes in the session name check that the export escapes them.
    commit_one(0);
    const std::string r = dispatch("{\"cmd\":\"frame_trace\",\"id\":4}");
    EXPECT_NE(r.find("\"enabled\":1,\"capacity\":2048,\"count\":1,\"dropped\":0,\"missing\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"runtime\":\"run \\\"one\\\"\",\"target_period_us\":16683,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"flags\":128,"), std::string::npos) << r;
}

}  // namespace
