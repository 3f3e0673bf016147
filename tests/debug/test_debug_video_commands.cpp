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
        {"{\"cmd\":\"post_aa\",\"id\":4,\"mode\":3}", "\"mode\":0,"},
        {"{\"cmd\":\"post_aa\",\"id\":5,\"mode\":1}", "\"mode\":1,"},
        {"{\"cmd\":\"post_aa\",\"id\":6}", "\"mode\":1,"},              // a query changes nothing
        {"{\"cmd\":\"post_aa\",\"id\":7,\"mode\":-4}", "\"mode\":1,"},  // negative: ignored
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

// A strength outside 0..2 leaves the strength alone; a quoted strength
// reads as its number, a word as 0.
TEST(DebugVideoCommands, BloomReadsDecimalFields) {
    const float saved = gl_renderer_get_bloom();
    gl_renderer_bloom_debug(0.5f, -1.0f, nullptr);
    std::string r = dispatch("{\"cmd\":\"bloom\",\"id\":1,\"strength\":3}");
    EXPECT_NE(r.find("{\"id\":1,\"ok\":true,\"strength\":0.500,\"threshold\":"), std::string::npos) << r;
    EXPECT_NE(r.find("\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":"),
              std::string::npos)
        << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":2,\"strength\": 1.25,\"threshold\":0.7}");
    EXPECT_NE(r.find("\"strength\":1.250,\"threshold\":0.700,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":3,\"strength\":\"1.5\"}");
    EXPECT_NE(r.find("\"strength\":1.500,"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"bloom\",\"id\":4,\"strength\":\"soft\"}");
    EXPECT_NE(r.find("\"strength\":0.000,"), std::string::npos) << r;
    gl_renderer_bloom_debug(saved, -1.0f, nullptr);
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
