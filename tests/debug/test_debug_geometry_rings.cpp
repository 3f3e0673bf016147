// The precise-geometry rings and the widescreen backdrop commands of the
// debug server, run through its dispatcher in this test process: triangles
// noted by the GPU's triangle set-up filtered by frame, pass and screen box
// (newest first, written oldest first), the store ring's address window,
// an aspect-cone site's counters, and the backdrop stretch and its debug
// gate. Every switch a case changes is put back.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"

namespace {

using fennrel_test::dispatch;

// Frames no run of this process reaches: the test's own triangles.
constexpr uint32_t kGeoFrameA = 0x7FF00001u, kGeoFrameB = 0x7FF00002u;

uint32_t geo_vertex(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

// A triangle outside any render pass (the ring sets the pass flag itself).
void geo_note_triangle(uint32_t frame, uint32_t packet, int16_t x0, int16_t y0) {
    PgxpTriangleRecord r{};
    r.frame = frame;
    r.packet = packet;
    r.opcode = 0x20;
    for (int v = 0; v < 3; ++v) {
        r.word[v] = geo_vertex(int16_t(x0 + 10 * v), int16_t(y0 + v));
        r.word_index[v] = uint8_t(1 + v);
        r.x[v] = (x0 + 10 * v) * 65536 + 0x8000;
        r.y[v] = (y0 + v) * 65536;
        r.result[v] = uint8_t(v == 2 ? 0 : 1);
        r.z[v] = uint16_t(100 + v);
    }
    pgxp_note_triangle_detail(&r);
}

long long geo_number(const std::string& reply, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = reply.find(k);
    return at == std::string::npos ? -1 : std::stoll(reply.substr(at + k.size()));
}

TEST(DebugGeometryRings, TriangleRingFiltersNewestFirstAndAnswersOldestFirst) {
    geo_note_triangle(kGeoFrameA, 0x80100000u, 5, 7);
    geo_note_triangle(kGeoFrameA, 0x80100040u, 300, 200);
    geo_note_triangle(kGeoFrameB, 0x80100080u, -100, -50);
    const PgxpTriangleRecord* base = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_tri_ring(&base, &cap);
    ASSERT_GE(total, 3u);
    ASSERT_EQ(cap, 65536u);
    const std::string tail = ",\"total\":" + std::to_string(total);
    // The first of frame A, whole: word index, vertex word, native x and y,
    // precise 16.16 x and y, hit flag and depth per vertex.
    char first[512];
    std::snprintf(first, sizeof first,
                  "{\"seq\":%llu,\"f\":%u,\"a\":\"0x80100000\",\"op\":\"0x20\",\"pass\":0,\"v\":["
                  "[1,\"0x00070005\",5,7,360448,458752,1,100],[2,\"0x0008000F\",15,8,1015808,524288,1,101],"
                  "[3,\"0x00090019\",25,9,1671168,589824,0,102]]}",
                  static_cast<unsigned long long>(total - 3), kGeoFrameA);
    // Frame A, count 1: the newest of the two only.
    std::string r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":1,\"frame\":" + std::to_string(kGeoFrameA) +
                             ",\"count\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true" + tail + ",\"count\":1,\"tris\":[{\"seq\":" +
                          std::to_string(total - 2) + ",",
                      0),
              0u)
        << r;
    // Frame A, both: the older first, whole.
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":2,\"frame\":" + std::to_string(kGeoFrameA) + "}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true" + tail + ",\"count\":2,\"tris\":[" + first + ",{\"seq\":", 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
    // "count":0 reads as 1: the newest matching triangle only.
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":3,\"frame\":" + std::to_string(kGeoFrameB) + ",\"count\":0}");
    EXPECT_NE(r.find("\"count\":1,\"tris\":[{\"seq\":" + std::to_string(total - 1) + ","), std::string::npos) << r;
    // A box applies only with "x0": y0..y1 alone filter nothing.
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":4,\"frame\":" + std::to_string(kGeoFrameA) +
                 ",\"y0\":1000,\"y1\":1001}");
    EXPECT_EQ(geo_number(r, "count"), 2) << r;
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":5,\"frame\":" + std::to_string(kGeoFrameA) +
                 ",\"x0\":100,\"y0\":0}");
    EXPECT_EQ(geo_number(r, "count"), 1) << r;
    EXPECT_NE(r.find("\"a\":\"0x80100040\""), std::string::npos) << r;
    // Any vertex inside counts; a box missing every vertex keeps nothing.
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":6,\"frame\":" + std::to_string(kGeoFrameB) +
                 ",\"x0\":-85,\"x1\":-75,\"y0\":-50,\"y1\":-45}");
    EXPECT_EQ(geo_number(r, "count"), 1) << r;
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":7,\"frame\":" + std::to_string(kGeoFrameB) +
                 ",\"x0\":-99,\"x1\":-91}");
    EXPECT_EQ(r, "{\"id\":7,\"ok\":true" + tail + ",\"count\":0,\"tris\":[]}\n");
    // The pass filter: none of these was drawn inside a render pass.
    r = dispatch("{\"cmd\":\"pgxp_tri_ring\",\"id\":8,\"frame\":" + std::to_string(kGeoFrameA) + ",\"pass\":1}");
    EXPECT_EQ(r, "{\"id\":8,\"ok\":true" + tail + ",\"count\":0,\"tris\":[]}\n");
}

TEST(DebugGeometryRings, StoreRingAnswersItsWindow) {
    const int enabled = pgxp_enabled();
    const PgxpStoreRecord* base = nullptr;
    uint32_t cap = 0;
    if (pgxp_store_ring(&base, &cap) == 0 && !base) {
        EXPECT_EQ(dispatch("{\"cmd\":\"pgxp_store_ring\",\"id\":1}"),
                  "{\"id\":1,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
    }
    // Switching the engine on allocates the ring.
    pgxp_set_enabled(1);
    const uint64_t total = pgxp_store_ring(&base, &cap);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(cap, 262144u);
    // An empty window [lo, hi) keeps no store.
    EXPECT_EQ(dispatch("{\"cmd\":\"pgxp_store_ring\",\"id\":2,\"addr_lo\":\"0x80010000\",\"addr_hi\":\"0x80010000\"}"),
              "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(total) + ",\"count\":0,\"stores\":[]}\n");
    const std::string r = dispatch("{\"cmd\":\"pgxp_store_ring\",\"id\":3,\"count\":99999999}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":" + std::to_string(total) + ",\"count\":", 0), 0u) << r;
    pgxp_set_enabled(enabled);
}

TEST(DebugGeometryRings, AspectConeSiteCounters) {
    const struct {
        const char* request;
        const char* reply;
    } refused[] = {
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"missing address\"}\n"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":2,\"address\":\"0x80047000\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"aspect-cone site not configured\"}\n"},
    };
    for (const auto& c : refused) EXPECT_EQ(dispatch(c.request), c.reply) << c.request;
    const uint32_t a[] = {0x80047000u}, w[] = {0x0109502Au}, cosines[] = {724};
    const uint8_t obj[] = {4}, x[] = {8}, z[] = {9}, y[] = {10}, guards[] = {0};
    gpu_ws_set_aspect_cone(a, w, cosines, obj, x, z, y, guards, 1, 0x80030000u, nullptr, 0, 0, 0, nullptr, nullptr,
                           nullptr);
    uint32_t regs[32] = {};
    uint32_t out = 0;
    psx_ws_aspect_cone_site(regs, a[0], w[0], 1, &out);
    PsxWsAspectConeSiteDebug d{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(a[0], &d), 1);
    char want[512];
    std::snprintf(want, sizeof want,
                  "{\"id\":3,\"ok\":true,\"address\":\"0x80047000\",\"calls\":%llu,\"identity_43\":%llu,"
                  "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                  "\"outside_reject\":%llu,\"queue_reject\":%llu}\n",
                  static_cast<unsigned long long>(d.counters[0]), static_cast<unsigned long long>(d.counters[1]),
                  static_cast<unsigned long long>(d.counters[2]), static_cast<unsigned long long>(d.counters[3]),
                  static_cast<unsigned long long>(d.counters[4]), static_cast<unsigned long long>(d.counters[5]),
                  static_cast<unsigned long long>(d.counters[6]), static_cast<unsigned long long>(d.counters[7]));
    EXPECT_GE(d.counters[0], 1u);
    // The site's KSEG0 address, asked for through KSEG1 or physically.
    EXPECT_EQ(dispatch("{\"cmd\":\"ws_aspect_cone_site\",\"id\":3,\"address\":\"0xA0047000\"}"), want);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    EXPECT_NE(dispatch("{\"cmd\":\"ws_aspect_cone_site\",\"id\":4,\"address\":\"0x80047000\"}").find("not configured"),
              std::string::npos);
}

// The stretch switches and the debug gate, put back afterwards.
class DebugBackdropStretch : public ::testing::Test {
protected:
    void SetUp() override {
        on_ = g_ws_bd_stretch_on, pct_ = g_ws_bd_stretch_pct;
        thresh_ = g_ws_bd_phase_thresh, mode_ = g_ws_bd_phase_mode;
        psx_ws_dbg_gate_get(&gate_mode_, &lo_, &hi_, &clut_);
    }
    void TearDown() override {
        g_ws_bd_stretch_on = on_, g_ws_bd_stretch_pct = pct_;
        g_ws_bd_phase_thresh = thresh_, g_ws_bd_phase_mode = mode_;
        psx_ws_dbg_gate_set(gate_mode_, lo_, hi_, clut_);
    }

private:
    int32_t on_ = 0, pct_ = 0, thresh_ = 0, mode_ = 0, gate_mode_ = 0;
    uint32_t lo_ = 0, hi_ = 0, clut_ = 0;
};

TEST_F(DebugBackdropStretch, SettersStoreWhatIsZeroOrMore) {
    g_ws_bd_stretch_on = 0, g_ws_bd_stretch_pct = 0, g_ws_bd_phase_thresh = 24, g_ws_bd_phase_mode = 1;
    std::string r = dispatch("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1,\"on\":1,\"pct\":125,\"thresh\":-4,\"mode\":0}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"on\":1,\"pct\":125,\"thresh\":24,\"mode\":0,\"dbg\":{\"applied\":", 0), 0u)
        << r;
    char src[64];
    std::snprintf(src, sizeof src, "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}\n", g_bdg_src_lo, g_bdg_src_hi);
    EXPECT_NE(r.find(src), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"ws_backdrop_stretch\",\"id\":2}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"on\":1,\"pct\":125,\"thresh\":24,\"mode\":0,", 0), 0u) << r;
    EXPECT_EQ(g_ws_bd_stretch_pct, 125);
}

TEST_F(DebugBackdropStretch, DebugGateSwitchesStretchingOn) {
    g_ws_bd_stretch_on = 0, g_ws_bd_phase_mode = 3;
    // Mode 0 still turns stretching on with phase mode 1; addresses lose
    // their top three bits, the CLUT keeps 16.
    const std::string r = dispatch("{\"cmd\":\"ws_dbg_stretch\",\"id\":1,\"mode\":0,\"lo\":\"0x80012340\","
                                   "\"hi\":\"0xA0020000\",\"clut\":\"0x12345\"}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":", 0), 0u) << r;
    EXPECT_NE(r.find(",\"lo\":\"00012340\",\"hi\":\"00020000\",\"clut\":\"2345\",\"matched\":"), std::string::npos) << r;
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    int32_t mode = -1;
    uint32_t lo = 0, hi = 0, clut = 0;
    psx_ws_dbg_gate_get(&mode, &lo, &hi, &clut);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(lo, 0x00012340u);
    EXPECT_EQ(clut, 0x2345u);
    // Without a mode the gate keeps its own and stretching stays as it is.
    g_ws_bd_stretch_on = 0;
    const std::string k = dispatch("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"pct\":-1}");
    EXPECT_EQ(k.rfind("{\"id\":2,\"ok\":true,\"mode\":0,\"on\":0,", 0), 0u) << k;
    EXPECT_NE(k.find(",\"lo\":\"00012340\","), std::string::npos) << k;
}

}  // namespace
