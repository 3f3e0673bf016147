// The host control, geometry, GPU state, live video and render pass
// commands of the debug server, run through its dispatcher in this test
// process (no window, no OpenGL renderer): one golden table per group of
// request lines and the replies they get, then the cases that change
// settings, each put back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "host/video/video_settings.h"
#include "platform/host_frame_services.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::dispatch;

// One request and its exact answer. The reply is stored without the newline that ends it, and
// hv_expect_table adds that newline when it compares.
struct HvGolden {
    const char* request;
    const char* reply;  // the whole reply line
};

// Sends the rows strictly in order through the same dispatcher, so a row may rely on a setting
// that an earlier row left behind. A mismatch is an EXPECT, so the remaining rows still run and
// report. Moving or removing a row can therefore change the reply that a later row gets.
void hv_expect_table(const HvGolden* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // All rows fail on the same source line, so the trace adds the request text that tells
        // which one it was.
        SCOPED_TRACE(rows[i].request);
        EXPECT_EQ(dispatch(rows[i].request), std::string(rows[i].reply) + "\n");
    }
}

// For replies whose middle varies with the state of the process: the head is fixed, one later
// piece is looked for, and everything else is left open.
struct HvPrefix {
    const char* request;
    const char* start;  // the reply begins with this
    const char* piece;  // and holds this ("" for nothing more)
};

// Checks the head, one piece and the final newline of each reply, in table order. As with the
// golden tables, a failed row doesn't stop the ones after it.
void hv_expect_prefixes(const HvPrefix* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].request);
        const std::string r = dispatch(rows[i].request);
        // A reverse search limited to position 0 can only match at the very start, so this is a
        // starts-with test. It gives 0 on a match and npos otherwise.
        EXPECT_EQ(r.rfind(rows[i].start, 0), 0u) << r;
        // The piece may stand anywhere in the reply, and an empty piece is found in any string, so
        // such a row checks only the head and the line end.
        EXPECT_NE(r.find(rows[i].piece), std::string::npos) << r;
        EXPECT_EQ(r.back(), '\n');
    }
}

TEST(DebugHostCommands, GoldenReplies) {
    // The pause rows below spell out absolute depths, so a pause left over from another test would
    // make them all wrong. The test stops here in that case.
    ASSERT_EQ(psx_host_pause_depth(), 0);
    // The host_pause rows form one sequence. Switching off at depth 0 stays at 0 instead of going
    // below it, a request without "on" leaves the depth as it is, then on gives 1 and off gives 0
    // again. The table thus ends with the game unpaused, as it began.
    const HvGolden rows[] = {
        // No window in this process: nothing is queued.
        {"{\"cmd\":\"host_key\",\"id\":1,\"name\":\"Return\"}", "{\"id\":1,\"ok\":false}"},
        {"{\"cmd\":\"host_key\",\"id\":2,\"name\":\"NoSuchKey\",\"down\":1}", "{\"id\":2,\"ok\":false}"},
        {"{\"cmd\":\"host_button\",\"id\":3,\"name\":\"a\"}", "{\"id\":3,\"ok\":false}"},
        {"{\"cmd\":\"host_mouse\",\"id\":4,\"x\":10,\"y\":20}", "{\"id\":4,\"ok\":false}"},
        {"{\"cmd\":\"host_pause\",\"id\":5,\"on\":0}", "{\"id\":5,\"ok\":true,\"depth\":0}"},
        {"{\"cmd\":\"host_pause\",\"id\":6}", "{\"id\":6,\"ok\":true,\"depth\":0}"},
        {"{\"cmd\":\"host_pause\",\"id\":7,\"on\":1}", "{\"id\":7,\"ok\":true,\"depth\":1}"},
        {"{\"cmd\":\"host_pause\",\"id\":8,\"on\":0}", "{\"id\":8,\"ok\":true,\"depth\":0}"},
        {"{\"cmd\":\"debug_key\",\"id\":9,\"key\":5}",
         "{\"id\":9,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}"},
        {"{\"cmd\":\"debug_key\",\"id\":10,\"key\":20}", "{\"id\":10,\"ok\":false,\"state\":\"\"}"},
        {"{\"cmd\":\"netplay_status\",\"id\":11}",
         "{\"id\":11,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
         "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
         "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}"},
    };
    hv_expect_table(rows, std::size(rows));
    // The menu's unknown operation "wobble" turns "ok" false, yet the reply still carries the menu
    // state. The next row, with no operation at all, counts as a plain query and succeeds.
    const HvPrefix prefixes[] = {
        {"{\"cmd\":\"runtime_menu\",\"id\":12,\"op\":\"wobble\"}", "{\"id\":12,\"ok\":false,\"open\":false,",
         "\"tray_events\":"},
        {"{\"cmd\":\"runtime_menu\",\"id\":13}", "{\"id\":13,\"ok\":true,\"open\":false,\"selected\":", "\"last_result\":"},
        {"{\"cmd\":\"menu_host\",\"id\":14}", "{\"id\":14,\"ok\":true", ""},
        {"{\"cmd\":\"host_launch_timings\",\"id\":15,\"count\":0}",
         "{\"id\":15,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,",
         "\"entries\":["},
        {"{\"cmd\":\"game_options\",\"id\":16}", "{\"id\":16,\"ok\":true,\"go\":{", "}}"},
    };
    hv_expect_prefixes(prefixes, std::size(prefixes));
}

// Eight pauses fill the stack: the ninth is refused and the depth stays 8.
TEST(DebugHostCommands, PauseStackRefusesTheNinth) {
    // The stack has to be empty at the start. With one pause already held, the eighth request here
    // would be the ninth pause, get "ok":false and end the test at this line.
    for (int i = 0; i < 8; ++i) ASSERT_NE(dispatch("{\"cmd\":\"host_pause\",\"on\":1}").find("\"ok\":true"), std::string::npos);
    // A refused pause still reports the depth, which is 8 and not 9: the request took no place on
    // the stack.
    EXPECT_EQ(dispatch("{\"cmd\":\"host_pause\",\"id\":9,\"on\":1}"), "{\"id\":9,\"ok\":false,\"depth\":8}\n");
    // Eight releases match the eight accepted pauses. The refused ninth needs none, and the check
    // for depth 0 below confirms that.
    for (int i = 0; i < 8; ++i) dispatch("{\"cmd\":\"host_pause\",\"on\":0}");
    EXPECT_EQ(psx_host_pause_depth(), 0);
}

// Covers the error texts and the empty forms of the geometry dumps. The zero totals hold only
// while nothing in this test process has done geometry work before these rows run.
TEST(DebugGeometryCommands, GoldenReplies) {
    // A value that is absent and a value out of range get different errors: ws_margin answers
    // "missing value" without one, but names the number when given -2. The dumps are more lenient.
    // An offset of -5 is answered as offset 0, and a count of 9999 is accepted and simply emits
    // the 0 entries there are.
    const HvGolden rows[] = {
        {"{\"cmd\":\"ws_margin\",\"id\":1,\"value\":-2}",
         "{\"id\":1,\"ok\":false,\"error\":\"value -2 is out of range (>=0 to force, -1 to clear)\"}"},
        {"{\"cmd\":\"ws_margin\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}"},
        {"{\"cmd\":\"ws_aspect\",\"id\":3,\"num\":0,\"den\":3}",
         "{\"id\":3,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}"},
        {"{\"cmd\":\"gte_ring_dump\",\"id\":5,\"count\":9999}", "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":6,\"offset\":-5}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":7}", "{\"id\":7,\"ok\":true,\"emitted\":0,\"frames\":[]}"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":8}", "{\"id\":8,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}"},
        {"{\"cmd\":\"capture_quads\",\"id\":9}", "{\"id\":9,\"ok\":true}"},
        {"{\"cmd\":\"get_quads\",\"id\":10}", "{\"id\":10,\"ok\":true,\"count\":0,\"quads\":[]}"},
    };
    hv_expect_table(rows, std::size(rows));
    // Switches and thresholds are left open because they depend on the process's settings, while
    // the counters spelled out as 0 must not have moved.
    const HvPrefix prefixes[] = {
        {"{\"cmd\":\"ws_tag_stats\",\"id\":11}", "{\"id\":11,\"ok\":true,\"frame\":",
         "\"world_roles\":{\"tag_calls\":0,\"tag_rejected\":0,\"hit\":0,\"stale\":0,\"guard_mismatch\":0,"
         "\"last_tag_frame\":0,\"last_hit_frame\":0}}"},
        {"{\"cmd\":\"nclip_stats\",\"id\":12}", "{\"id\":12,\"ok\":true,\"enabled\":", "\"funcs\":["},
        {"{\"cmd\":\"ws_far_threshold\",\"id\":13}", "{\"id\":13,\"ok\":true,\"threshold\":", "\"sz_far\":"},
        {"{\"cmd\":\"ws_dome_probe\",\"id\":14}", "{\"id\":14,\"ok\":true,\"n\":", "\"funcs\":["},
        {"{\"cmd\":\"selk_freshfix\",\"id\":15,\"validate\":1}", "{\"id\":15,\"ok\":true,\"freshfix\":",
         "\"validate_total\":0,\"validate_bad\":0}"},
    };
    hv_expect_prefixes(prefixes, std::size(prefixes));
}

// Unlike the golden tables, this test changes margins and scanlines that other tests in the
// process share, so each part undoes its own change before the next begins.
TEST(DebugGeometryCommands, SettersActAndReport) {
    WsDebugRecord before{};
    gpu_ws_get_debug(&before);
    // The forced margin must come back as the override. The resulting x_margin is a derived value,
    // so the check ends just before its number.
    std::string r = dispatch("{\"cmd\":\"ws_margin\",\"id\":1,\"value\":12}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"override\":12,\"x_margin\":", 0), 0u) << r;
    // -1 is the one negative value ws_margin accepts. It clears the 12 forced above, so no later
    // test inherits that margin.
    r = dispatch("{\"cmd\":\"ws_margin\",\"id\":2,\"value\":-1}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"override\":-1,", 0), 0u) << r;
    // The backdrop margin's modes.
    const int32_t margin = g_ws_bd_margin;
    // The mode follows from the number: 0 is off, a positive value widens columns, -2 is adaptive,
    // and -7 stands for the whole-row case. The last row sends no "m" and must read back the 9 set
    // by the row before it, so it has to stay last.
    const struct {
        const char* request;
        const char* reply;
    } modes[] = {
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":3,\"m\":-2}", "{\"id\":3,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":4,\"m\":-7}", "{\"id\":4,\"ok\":true,\"margin\":-7,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":5,\"m\":0}", "{\"id\":5,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":6,\"m\":9}", "{\"id\":6,\"ok\":true,\"margin\":9,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":7}", "{\"id\":7,\"ok\":true,\"margin\":9,\"mode\":\"widen-cols\"}\n"},
    };
    for (const auto& m : modes) EXPECT_EQ(dispatch(m.request), m.reply);
    // The rows leave the margin at 9. The value saved ahead of the table is written straight back
    // to the global, without going through a request.
    g_ws_bd_margin = margin;
    // Scanlines: a strength outside 0..100 keeps the current one.
    double strength = 0;
    // The on flag is the return value and the strength comes through the pointer. Both are needed
    // to undo the two requests that follow.
    const int32_t on = psx_video_get_scanlines(&strength);
    // Sets a known 40 percent first, so the next request has something definite to keep.
    r = dispatch("{\"cmd\":\"scanline\",\"id\":8,\"on\":1,\"pct\":40}");
    EXPECT_EQ(r, "{\"id\":8,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    // 150 is beyond 100, yet the reply is "ok":true with the strength still at 40. No "on" is sent
    // either, and the scanlines stay on.
    r = dispatch("{\"cmd\":\"scanline\",\"id\":9,\"pct\":150}");
    EXPECT_EQ(r, "{\"id\":9,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    psx_video_set_scanlines(on, strength);
}

// The precise-geometry switches: geometry alone keeps the texture
// correction; a quoted tolerance reads as the bare one.
TEST(DebugGeometryCommands, PgxpSwitchesAndCounters) {
    // Three separate settings are saved here, because the requests below change the geometry
    // switch and the tolerance and must leave the texture switch alone. All three are put back at
    // the end.
    const int geometry = gte_geometry_correction_enabled(), texture = gpu_texture_correction_enabled();
    const float tolerance = pgxp_tolerance();
    std::string r = dispatch("{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"enabled\":", 0), 0u) << r;
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    // Compared with the saved state rather than a fixed 0 or 1, so the check holds whichever way
    // the texture correction stood before.
    EXPECT_EQ(gpu_texture_correction_enabled(), texture);
    // The tolerance arrives as a JSON string here and as a bare number in the next request. The
    // two use different values, 2.5 and 1.25, so the second check can't pass on what the first one
    // left.
    r = dispatch("{\"cmd\":\"pgxp\",\"id\":2,\"tolerance\":\"2.5\"}");
    EXPECT_NE(r.find("\"tolerance\":2.500,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"pgxp\",\"id\":3,\"tolerance\":1.25}");
    EXPECT_NE(r.find("\"tolerance\":1.250,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"depth_clear_reasons\":{\"config\":"), std::string::npos) << r;
    // The 1 expected in this reply comes from the first request of this test, which is why the
    // switches are restored only after it.
    r = dispatch("{\"cmd\":\"geom_correction\",\"id\":4}");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"geometry_correction\":1,", 0), 0u) << r;
    EXPECT_NE(r.find(",\"nclip_corrected\":"), std::string::npos) << r;
    EXPECT_NE(r.find("\"word\":{\"lookups\":"), std::string::npos) << r;
    // The last four characters must close three nested objects and end the line, which a reply cut
    // short would not do.
    EXPECT_EQ(r.substr(r.size() - 4), "}}}\n") << r;
    // The word-miss ring with no count asked for, and register shadows
    // that stop at the end of their space (34 slots).
    EXPECT_EQ(dispatch("{\"cmd\":\"pgxp_miss_ring\",\"id\":5,\"count\":0}").rfind("{\"id\":5,\"ok\":true,\"total\":", 0), 0u);
    // With a count of 0 the entry list must be empty, whatever the total says. The request above
    // checks the head of the reply and this one its tail.
    EXPECT_NE(dispatch("{\"cmd\":\"pgxp_miss_ring\",\"id\":6,\"count\":0}").find("\"entries\":[]}"), std::string::npos);
    // Ten slots from index 30 would run to 39, but the space holds 34, numbered 0 to 33, so only
    // 30 to 33 can be listed.
    r = dispatch("{\"cmd\":\"pgxp_shadow\",\"id\":7,\"space\":\"gpr\",\"index\":30,\"count\":10}");
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"slots\":[", 0), 0u) << r;
    // 0x22 is 34, the first index past the end. Its absence shows that the list stopped at the
    // limit.
    EXPECT_EQ(r.find("\"key\":\"0x00000022\""), std::string::npos) << r;
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texture);
    pgxp_set_tolerance(tolerance);
}

// Runs with no OpenGL renderer, so the commands that read from it must refuse with a reason, while
// the plain GPU queries succeed with empty results.
TEST(DebugGpuStateCommands, GoldenReplies) {
    // A frame of -1 gets the same "missing frame" error as no frame at all. Frame 3 is a valid
    // question with nothing recorded for it, so it succeeds with a count of 0.
    const HvGolden rows[] = {
        {"{\"cmd\":\"gpu_ring_stats\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":3,\"frame\":-1}", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":4,\"frame\":3}",
         "{\"id\":4,\"ok\":true,\"frame\":3,\"count\":0,\"max_words\":12,\"entries\":[]}"},
        {"{\"cmd\":\"frame_perf\",\"id\":5}",
         "{\"id\":5,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
         "yet)\"}"},
        {"{\"cmd\":\"gl_vram_diff\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"GL pipeline inactive\"}"},
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":7}",
         "{\"id\":7,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}"},
    };
    hv_expect_table(rows, std::size(rows));
    const HvPrefix prefixes[] = {
        {"{\"cmd\":\"present_ring\",\"id\":8,\"n\":1}", "{\"id\":8,\"ok\":true,\"total\":", "\"events\":["},
        {"{\"cmd\":\"frame_gen\",\"id\":9}", "{\"id\":9,\"ok\":true,", ""},
        {"{\"cmd\":\"gpu_opcodes\",\"id\":10}", "{\"id\":10,\"ok\":true,\"opcodes\":{", "}}"},
    };
    hv_expect_prefixes(prefixes, std::size(prefixes));
}

// Every opcode with a count is listed, in opcode order, with its count;
// the list is never cut.
TEST(DebugGpuStateCommands, OpcodesListEveryCountedOpcode) {
    // The expected text is built from the same counters the command reports, so the test holds
    // whatever earlier tests have counted. With no counts at all it stays empty and the reply must
    // hold an empty object.
    std::string want;
    for (uint32_t op = 0; op < 256; ++op)
        if (const uint32_t n = gpu_get_opcode_count(op)) {
            // The longest item is a comma, a quoted 0xNN of six characters, a colon and ten
            // digits: 18 characters and the terminator, well within 32.
            char item[32];
            // The comma depends on whether anything has been written yet, not on the opcode
            // number, because the first counted opcode need not be 0. Counts of 3 for 0x20 and 1
            // for 0x60 give "0x20":3,"0x60":1.
            std::snprintf(item, sizeof item, "%s\"0x%02X\":%u", want.empty() ? "" : ",", op, n);
            want += item;
        }
    EXPECT_EQ(dispatch("{\"cmd\":\"gpu_opcodes\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"opcodes\":{" + want + "}}\n");
}

// Keeps the live video settings from leaking between tests. GoogleTest calls TearDown even after a
// failed assertion in the test body, so the values read in SetUp go back in either case.
class DebugVideoLive : public ::testing::Test {
protected:
    void SetUp() override {
        const PsxVideoSession* v = psx_video_session();
        // The two terms are copied out of the session, because the tests change the aspect in that
        // same session.
        num_ = v->aspect_num, den_ = v->aspect_den;
        dithering_ = gl_renderer_dithering();
        ablate_ = gl_renderer_get_ws_ablate();
        lod_ = gl_renderer_texture_lod();
        aniso_ = gl_renderer_anisotropy();
    }
    void TearDown() override {
        // The fields are signed like the session's own, while the setter is given unsigned terms,
        // hence the casts.
        psx_debug_display_aspect(uint32_t(num_), uint32_t(den_), 0);
        gl_renderer_set_dithering(dithering_);
        gl_renderer_set_ws_ablate(ablate_);
        // Level of detail and anisotropy share one setter, so they are saved and restored as a
        // pair.
        gl_renderer_set_texture_lod(lod_, aniso_);
        gl_renderer_set_post_shader("");
    }
    // These starting values are overwritten by SetUp before a test body runs.
    int32_t num_ = 4, den_ = 3, dithering_ = 1, ablate_ = 0, lod_ = 0, aniso_ = 1;
};

// The rows both change settings and check refusals, so their order carries meaning. Dithering is
// set to 2, mode 5 is refused, and -1 then reads back 2, which proves that the refusal changed
// nothing. The texture_lod rows do the same: after two refusals, the last row must still report
// mode 1 with anisotropy 8.
TEST_F(DebugVideoLive, GoldenReplies) {
    // Many refused values sit just past a limit: 100 for an aspect term, 63 for a width, 999 for
    // the supersample factor. The aspect 3:4 fails because 3 * 3 is less than 4 * 4. The term
    // -4294967280 checks the full width of the number: its low 32 bits are 16, so a cut value
    // would pass as a valid 16:1. A 640x480 window is within range but still refused, as there is
    // no window.
    const HvGolden rows[] = {
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":16,\"den\":9}",
         "{\"id\":1,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}"},
        {"{\"cmd\":\"display_aspect\",\"id\":2,\"num\":4,\"den\":3}", "{\"id\":2,\"ok\":true,\"num\":4,\"den\":3,\"adaptive\":0}"},
        {"{\"cmd\":\"display_aspect\",\"id\":3,\"num\":3,\"den\":4}",
         "{\"id\":3,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}"},
        {"{\"cmd\":\"display_aspect\",\"id\":4,\"num\":100,\"den\":1}",
         "{\"id\":4,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}"},
        {"{\"cmd\":\"display_aspect\",\"id\":5,\"num\":-4294967280,\"den\":1}",
         "{\"id\":5,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}"},
        {"{\"cmd\":\"video_set\",\"id\":6}",
         "{\"id\":6,\"ok\":false,\"error\":\"video_set needs internal_resolution and/or supersample\"}"},
        {"{\"cmd\":\"video_set\",\"id\":7,\"internal_resolution\":0}",
         "{\"id\":7,\"ok\":false,\"error\":\"invalid internal_resolution (1 native, -1 match display, -2 auto, "
         "2..8640 lines)\"}"},
        {"{\"cmd\":\"video_set\",\"id\":8,\"supersample\":999}",
         "{\"id\":8,\"ok\":false,\"error\":\"invalid supersample (1000..4000 thousandths)\"}"},
        {"{\"cmd\":\"window_size\",\"id\":9,\"w\":63,\"h\":480}",
         "{\"id\":9,\"ok\":false,\"error\":\"need a window and 64<=w,h<=16384\"}"},
        {"{\"cmd\":\"window_size\",\"id\":10,\"w\":640,\"h\":480}",
         "{\"id\":10,\"ok\":false,\"error\":\"need a window and 64<=w,h<=16384\"}"},
        {"{\"cmd\":\"dynres_force\",\"id\":11}", "{\"id\":11,\"ok\":false,\"error\":\"need scale (0 releases)\"}"},
        {"{\"cmd\":\"dynres_force\",\"id\":12,\"scale\":2}",
         "{\"id\":12,\"ok\":false,\"error\":\"dynamic resolution is not on\"}"},
        {"{\"cmd\":\"dynres_check\",\"id\":13}", "{\"id\":13,\"ok\":false,\"error\":\"need seq\"}"},
        {"{\"cmd\":\"dynres_check\",\"id\":14,\"seq\":\"2,1\"}",
         "{\"id\":14,\"ok\":false,\"error\":\"runtime scale steps are not available\"}"},
        {"{\"cmd\":\"hd_textures\",\"id\":15,\"replacements\":2}",
         "{\"id\":15,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}"},
        {"{\"cmd\":\"hd_textures\",\"id\":16,\"dump\":1}",
         "{\"id\":16,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}"},
        // A mode out of range is refused with the range and leaves the one in
        // force (it was once taken as 0, switching the setting off).
        {"{\"cmd\":\"dithering\",\"id\":17,\"mode\":2}", "{\"id\":17,\"ok\":true,\"mode\":2}"},
        {"{\"cmd\":\"dithering\",\"id\":18,\"mode\":5}",
         "{\"id\":18,\"ok\":false,\"error\":\"mode 5 is out of range (0 off, 1 on, 2 fine)\"}"},
        {"{\"cmd\":\"dithering\",\"id\":19,\"mode\":-1}", "{\"id\":19,\"ok\":true,\"mode\":2}"},
        {"{\"cmd\":\"dithering\",\"id\":19,\"mode\":\"fine\"}",
         "{\"id\":19,\"ok\":false,\"error\":\"bad value for mode: \\\"fine\\\" is not an integer\"}"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":20,\"mode\":4}",
         "{\"id\":20,\"ok\":false,\"error\":\"mode 4 is out of range (0 to 3)\"}"},
        {"{\"cmd\":\"texture_filter\",\"id\":20,\"mode\":9}",
         "{\"id\":20,\"ok\":false,\"error\":\"mode 9 is out of range (0 nearest, 1 bilinear, 2 stable_bilinear, "
         "3 xbr)\"}"},
        {"{\"cmd\":\"accurate_blending\",\"id\":20,\"on\":-2}",
         "{\"id\":20,\"ok\":false,\"error\":\"on -2 is out of range (0 off, other on)\"}"},
        {"{\"cmd\":\"texture_lod\",\"id\":21,\"mode\":1,\"aniso\":8}", "{\"id\":21,\"ok\":true,\"mode\":1,\"aniso\":8}"},
        {"{\"cmd\":\"texture_lod\",\"id\":21,\"mode\":0,\"aniso\":32}",
         "{\"id\":21,\"ok\":false,\"error\":\"aniso 32 is out of range (1 to 16)\"}"},
        {"{\"cmd\":\"texture_lod\",\"id\":21,\"mode\":2}",
         "{\"id\":21,\"ok\":false,\"error\":\"mode 2 is out of range (0 off, 1 on)\"}"},
        {"{\"cmd\":\"texture_lod\",\"id\":21}", "{\"id\":21,\"ok\":true,\"mode\":1,\"aniso\":8}"},
    };
    hv_expect_table(rows, std::size(rows));
    // The hd_uploads row holds its complete reply in the head, leaving only the newline. The
    // post_shader row expects nothing loaded, which relies on no earlier test leaving a shader in
    // place.
    const HvPrefix prefixes[] = {
        {"{\"cmd\":\"overlay_status\",\"id\":22}", "{\"id\":22,\"ok\":true,\"save_menu_open\":false,", "\"rewind_open\":false,"},
        {"{\"cmd\":\"gl_interp\",\"id\":23}", "{\"id\":23,\"ok\":true,\"enabled\":", "\"source\":\""},
        {"{\"cmd\":\"video_info\",\"id\":24}", "{\"id\":24,\"ok\":true,\"dynamic\":0,", "\"hires_window_mib\":"},
        {"{\"cmd\":\"dynres\",\"id\":25}", "{\"id\":25,\"ok\":true,", ""},
        {"{\"cmd\":\"hd_textures\",\"id\":26}", "{\"id\":26,\"ok\":true,\"root\":\"\",\"active\":false,", "\"diagnostic\":\""},
        {"{\"cmd\":\"hd_uploads\",\"id\":27}", "{\"id\":27,\"ok\":true,\"count\":0,\"uploads\":[]}", ""},
        {"{\"cmd\":\"post_shader\",\"id\":28}", "{\"id\":28,\"ok\":true,\"loaded\":0", ""},
    };
    hv_expect_prefixes(prefixes, std::size(prefixes));
    // The aspect took: 16:9 reached the session, 3:4 left it alone.
    dispatch("{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}");
    // Neither reply is looked at here, since the table has already checked both. What matters is
    // the session after an accepted request followed by a refused one.
    dispatch("{\"cmd\":\"display_aspect\",\"num\":3,\"den\":4}");
    // The last aspect the table had accepted was 4:3, so 16:9 can only come from the request sent
    // again above, and the refused 3:4 must not have replaced it.
    EXPECT_EQ(psx_video_session()->aspect_num, 16);
    EXPECT_EQ(psx_video_session()->aspect_den, 9);
}

// A post shader comes only from the program's shader folder or the debug
// server's own folder; anything else is refused before the renderer sees it.
TEST_F(DebugVideoLive, PostShaderPathsStayInTheirFolders) {
    // The base is set first, so that the debug-out folder made below in the working folder is the
    // one the server checks paths against.
    debug_out_set_base("");
    std::filesystem::create_directories("debug-out");
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before any request names it.
    std::ofstream("debug-out/chain.slangp") << "shaders = 0\n";
    std::filesystem::create_directories("assets/shaders");
    // The link's own name lies inside an allowed folder, and only following it shows that it leads
    // elsewhere. Creating it throws if it already exists, so the test needs a working folder
    // without one.
    std::filesystem::create_symlink("/etc/passwd", "assets/shaders/leak.glsl");
    // Each path breaks the rule in its own way: absolute, climbing out at once, climbing out after
    // an allowed folder name, leaving through the link, a file that doesn't exist, and a folder
    // that merely resembles an allowed one. For example, debug-out/../settings.toml begins well
    // but ends up beside debug-out, not in it.
    const char* refused[] = {"/etc/passwd", "../x.slangp", "assets/shaders/../../etc/passwd",
                             "debug-out/../settings.toml", "assets/shaders/leak.glsl", "debug-out/missing.slangp",
                             "shaders/a.slangp"};
    for (const char* p : refused) {
        SCOPED_TRACE(p);
        // The path goes into the JSON text as it is, so a path added to the list must not contain
        // quotes or backslashes.
        const std::string r = dispatch(std::string("{\"cmd\":\"post_shader\",\"id\":1,\"path\":\"") + p + "\"}");
        // Every refusal gives the same text, so a missing file is answered just like one outside
        // the folders.
        EXPECT_EQ(r, "{\"id\":1,\"ok\":false,\"error\":\"post shader path must name a file in assets/shaders or "
                     "debug-out\"}\n");
    }
    // The file made above shows that the check lets a proper path through. The "loaded" number is
    // left open, since this test is about the path and not about what the renderer makes of the
    // file.
    const std::string r = dispatch("{\"cmd\":\"post_shader\",\"id\":2,\"path\":\"debug-out/chain.slangp\"}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"loaded\":", 0), 0u) << r;
    EXPECT_EQ(dispatch("{\"cmd\":\"post_shader\",\"id\":3,\"path\":\"\"}").rfind("{\"id\":3,\"ok\":true,", 0), 0u);
}

TEST(DebugRenderPassCommands, GoldenReplies) {
    // Establishes that OpenXR is neither compiled in nor enabled here. The refused openxr_control
    // row and the "not_compiled" stage further down both depend on it.
    const std::string stats = dispatch("{\"cmd\":\"openxr_stats\",\"id\":1}");
    EXPECT_EQ(stats.rfind("{\"id\":1,\"ok\":true,\"compiled\":0,\"enabled\":0,", 0), 0u) << stats;
    // The path is checked before the count: the first row lacks one and has a bad other, and the
    // reply names the path. A count of 0 is an error for stereo_dump, but render_pass_dump accepts
    // it, and that row follows the one asking for 2 so that no count stays set. The accepted
    // stereo_dump comes last and is the one still pending after the table.
    const HvGolden rows[] = {
        {"{\"cmd\":\"stereo_dump\",\"id\":2,\"count\":0}", "{\"id\":2,\"ok\":false,\"error\":\"missing path\"}"},
        {"{\"cmd\":\"stereo_dump\",\"id\":3,\"path\":\"p\",\"count\":0}",
         "{\"id\":3,\"ok\":false,\"error\":\"count must be 1..100\"}"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing path\"}"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":14,\"path\":\"../out\"}",
         "{\"id\":14,\"ok\":false,\"error\":\"path outside the debug folder\"}"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":15,\"path\":\"passes\",\"count\":2}", "{\"id\":15,\"ok\":true,\"count\":2}"},
        {"{\"cmd\":\"render_pass_dump\",\"id\":16,\"path\":\"passes\",\"count\":0}", "{\"id\":16,\"ok\":true,\"count\":0}"},
        {"{\"cmd\":\"openxr_control\",\"id\":5,\"enable\":1}",
         "{\"id\":5,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}"},
        {"{\"cmd\":\"stereo_dump\",\"id\":17,\"path\":\"../out\",\"count\":2}",
         "{\"id\":17,\"ok\":false,\"error\":\"path outside the debug folder\"}"},
        {"{\"cmd\":\"stereo_dump\",\"id\":18,\"path\":\"pairs\",\"count\":2}", "{\"id\":18,\"ok\":true,\"count\":2}"},
    };
    hv_expect_table(rows, std::size(rows));
    // No frame is drawn in this test, so the folder must have been made when the request was
    // accepted, not when a dump is written.
    EXPECT_TRUE(std::filesystem::is_directory("debug-out/passes"));
    // The next two published stereo pairs are armed for the folder.
    EXPECT_TRUE(std::filesystem::is_directory("debug-out/pairs"));
    EXPECT_EQ(gl_renderer_stereo_dump_pending(), 2);
    // Takes back the two pairs still waiting, so that later tests in this process don't write
    // stereo files.
    gl_renderer_stereo_dump_arm("", 0);
    EXPECT_EQ(gl_renderer_stereo_dump_pending(), 0);
    // A render_pass_refuse request without "on" switches the refusal on, so the row with 0 has to
    // follow it to leave the renderer as it was.
    const HvPrefix prefixes[] = {
        {"{\"cmd\":\"render_pass_stats\",\"id\":6}", "{\"id\":6,\"ok\":true,\"plans\":0,",
         "\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{\"reason\":0,"},
        {"{\"cmd\":\"openxr_control\",\"id\":7,\"enable\":0}", "{\"id\":7,\"ok\":true,\"compiled\":0,",
         "\"stage\":\"not_compiled\""},
        {"{\"cmd\":\"openxr_hands\",\"id\":8}", "{\"id\":8,\"ok\":true,\"sequence\":", "\"age_ms\":4294967295,"},
        {"{\"cmd\":\"openxr_input\",\"id\":9}", "{\"id\":9,\"ok\":true,\"sequence\":", "\"p1_source\":"},
        {"{\"cmd\":\"stereo_stats\",\"id\":10}", "{\"id\":10,\"ok\":true,\"attempts\":0,", "\"captures\":[]}"},
        {"{\"cmd\":\"render_pass_refuse\",\"id\":11}", "{\"id\":11,\"ok\":true,\"on\":1,\"status\":", ""},
        {"{\"cmd\":\"render_pass_refuse\",\"id\":12,\"on\":0}", "{\"id\":12,\"ok\":true,\"on\":0,\"status\":", ""},
    };
    hv_expect_prefixes(prefixes, std::size(prefixes));
    // The eye views arrive over four lines that together are one object.
    const std::string views = dispatch("{\"cmd\":\"openxr_views\",\"id\":13}");
    // Counting newlines checks the shape of the reply: a tool that stopped reading at the first
    // one would hold only part of the object.
    EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4) << views;
    EXPECT_NE(views.find("{\"eye\":1,"), std::string::npos) << views;
    // The array and the object close only at the very end, just before the fourth newline.
    EXPECT_EQ(views.substr(views.size() - 3), "]}\n");
}

}  // namespace
