// The video settings commands of the debug server: the toggles keep the
// renderer's ranges and answer with the value in force, bloom reads its
// decimal fields, and the display timing and render thread reports frame
// the writers' members.
#include <gtest/gtest.h>

#include <string>

#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "render/video_telemetry.h"
#include "render/gl_renderer.h"

namespace {

using fennrel_test::dispatch;

TEST(DebugVideoCommands, TogglesKeepTheRenderersRanges) {
    const int32_t post_aa = gl_renderer_post_aa(), wide_fast = gl_renderer_get_wide_fast();
    const struct {
        const char* line;
        const char* piece;
    } cases[] = {
        {"{\"cmd\":\"post_aa\",\"id\":3,\"mode\":2}", "{\"id\":3,\"ok\":true,\"mode\":2,\"passes\":0,\"gpu_us\":0.0}"},
        // Out of range: refused with the range, the mode in force kept (it was
        // once taken as 0, which switched antialiasing off).
        {"{\"cmd\":\"post_aa\",\"id\":4,\"mode\":3}",
         "{\"id\":4,\"ok\":false,\"error\":\"mode 3 is out of range (0 off, 1 fxaa, 2 fxaa_hq)\"}"},
        {"{\"cmd\":\"post_aa\",\"id\":5}", "\"mode\":2,"},
        {"{\"cmd\":\"post_aa\",\"id\":5,\"mode\":1}", "\"mode\":1,"},
        {"{\"cmd\":\"post_aa\",\"id\":6}", "\"mode\":1,"},  // a query changes nothing
        {"{\"cmd\":\"post_aa\",\"id\":7,\"mode\":-4}", "\"error\":\"mode -4 is out of range"},
        {"{\"cmd\":\"post_aa\",\"id\":7,\"mode\":\"fxaa\"}", "\"ok\":false,\"error\":\"bad value for mode"},
        {"{\"cmd\":\"post_aa\",\"id\":6}", "\"mode\":1,"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":8,\"on\":1}", "{\"id\":8,\"ok\":true,\"on\":1}"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":9}", "\"on\":1}"},
        {"{\"cmd\":\"gl_wide_fast\",\"id\":10,\"on\":0}", "\"on\":0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        EXPECT_NE(r.find(c.piece), std::string::npos) << r;
    }
    gl_renderer_set_post_aa(post_aa);
    gl_renderer_set_wide_fast(wide_fast);
}

// Bloom reads its decimal fields quoted or bare; a strength outside 0..2, a
// threshold not above 0 or a value that is no number is refused naming it,
// and nothing changes (a word once read as 0 and switched bloom off).
TEST(DebugVideoCommands, BloomReadsDecimalFields) {
    const float saved = gl_renderer_get_bloom();
    gl_renderer_bloom_debug(0.5f, 0.55f, nullptr);
    std::string r = dispatch("{\"cmd\":\"bloom\",\"id\":1}");
    EXPECT_NE(r.find("{\"id\":1,\"ok\":true,\"strength\":0.500,\"threshold\":0.550,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":"),
              std::string::npos)
        << r;
    const struct {
        const char* line;
        const char* reply;
    } refused[] = {
        {"{\"cmd\":\"bloom\",\"id\":2,\"strength\":3}",
         "{\"id\":2,\"ok\":false,\"error\":\"strength 3 is out of range (0 to 2)\"}\n"},
        {"{\"cmd\":\"bloom\",\"id\":3,\"strength\":-0.5}",
         "{\"id\":3,\"ok\":false,\"error\":\"strength -0.5 is out of range (0 to 2)\"}\n"},
        {"{\"cmd\":\"bloom\",\"id\":4,\"strength\":\"soft\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"bad value for strength: \\\"soft\\\" is not a number\"}\n"},
        {"{\"cmd\":\"bloom\",\"id\":5,\"strength\":\"1.5x\"}",
         "{\"id\":5,\"ok\":false,\"error\":\"bad value for strength: \\\"1.5x\\\" is not a number\"}\n"},
        {"{\"cmd\":\"bloom\",\"id\":6,\"strength\":1,\"threshold\":0}",
         "{\"id\":6,\"ok\":false,\"error\":\"threshold 0 is out of range (above 0)\"}\n"},
        {"{\"cmd\":\"bloom\",\"id\":7,\"threshold\":nan}",
         "{\"id\":7,\"ok\":false,\"error\":\"bad value for threshold: \\\"nan\\\" is not a number\"}\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dispatch(c.line), c.reply);
    }
    r = dispatch("{\"cmd\":\"bloom\",\"id\":8}");
    EXPECT_NE(r.find("\"strength\":0.500,\"threshold\":0.550,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":9,\"strength\": 1.25,\"threshold\":0.7}");
    EXPECT_NE(r.find("\"strength\":1.250,\"threshold\":0.700,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":10,\"strength\":\"1.5\", \"threshold\" : \"0.6\" }");
    EXPECT_NE(r.find("\"strength\":1.500,\"threshold\":0.600,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":11,\"strength\":0}");
    EXPECT_NE(r.find("\"strength\":0.000,"), std::string::npos) << r;
    gl_renderer_bloom_debug(saved, 0.55f, nullptr);
}

TEST(DebugVideoCommands, ReportsFrameTheirWriters) {
    char direct[4096];
    ASSERT_GT(psx_display_timing_json(direct, sizeof direct), 0);
    std::string r = dispatch("{\"cmd\":\"display_timing\",\"id\":4}");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"pal\":", 0), 0u) << r;
    EXPECT_NE(r.find("\"swaps\":{\"measured\":"), std::string::npos) << r;
    EXPECT_NE(r.find("]}}\n"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"render_thread\",\"id\":5}");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"active\":0,", 0), 0u) << r;
    EXPECT_NE(r.find("\"present_thread\":{\"active\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find(",\"costs\":["), std::string::npos) << r;
}

}  // namespace
