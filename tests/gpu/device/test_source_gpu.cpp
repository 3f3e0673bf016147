// The reference-timing GPU model: its NTSC raster, command lengths and
// triangle costs, the FIFO and decoder as words arrive, the failures that end
// a comparison run, and its wire forms and snapshot block.
#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "gpu/renderer_front.h"
#include "gpu/soft/sw_renderer.h"
#include "gpu/source_gpu.h"
#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

uint64_t gpu_cycles(uint64_t guest) { return guest * 103896 >> 16; }

TEST(SourceRaster, ThousandGuestCyclesAreFifteenHundredEightyFiveGpuCycles) {
    SourceGpuRaster r;
    input_route_raster_init(&r);
    input_route_raster_advance(&r, 1000);
    EXPECT_EQ(r.fraction, 21440u);
    EXPECT_EQ(r.remaining, 3212u - 1585u);
    EXPECT_EQ(r.raster_cycle, 1000u);
    // The published ratio: NTSC GPU clock / 33.8688 MHz CPU clock = 53.693175 / 33.8688,
    // within 2 ppm of 103896 / 65536.
    const double ratio = 103896.0 / 65536.0, published = 53.693175 / 33.8688;
    EXPECT_LT(std::abs(ratio - published) / published, 2e-6);
}

TEST(SourceRaster, LinesAlternate3412And3413GpuCycles) {
    SourceGpuRaster r;
    input_route_raster_init(&r);
    std::vector<uint64_t> starts;  // guest cycle at which each line began
    uint32_t line = 0;
    for (uint64_t c = 1; starts.size() < 4; ++c) {
        input_route_raster_advance(&r, 1);
        if (r.scanline != line) {
            line = r.scanline;
            starts.push_back(c);
        }
    }
    // Line k begins at the first guest cycle whose GPU count reaches its start.
    const uint64_t begins[4] = {3412, 3412 * 2, 3412 * 2 + 3413, 3412 * 3 + 3413};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(gpu_cycles(starts[i]), begins[i]) << "line " << i + 1;
        EXPECT_LT(gpu_cycles(starts[i] - 1), begins[i]) << "line " << i + 1;
    }
}

TEST(SourceRaster, FieldsAndInterlace) {
    SourceGpuRaster r;
    input_route_raster_init(&r);
    // Two progressive fields: vertical blanks 566,122 guest cycles (± 1) apart,
    // 263 lines each.
    uint32_t blanks = 0;
    uint64_t first = 0;
    while (r.blank_count < 2) {
        input_route_raster_advance(&r, 64);
        if (r.blank_count != blanks) {
            blanks = r.blank_count;
            if (blanks == 1) first = r.blank_cycle;
        }
    }
    const uint64_t field = r.blank_cycle - first;
    EXPECT_GE(field, 566121u);
    EXPECT_LE(field, 566123u);
    EXPECT_EQ(r.lines, 263u);
    EXPECT_EQ(r.field, 0u);

    // Interlaced: the field toggles at the last line; a frame after field 1 has 262 lines.
    r.mode = 0x24;
    const uint32_t f0 = r.field;
    while (r.scanline != r.lines - 1) input_route_raster_advance(&r, 64);
    EXPECT_NE(r.field, f0);
    while (r.scanline != 0) input_route_raster_advance(&r, 64);
    EXPECT_EQ(r.lines, 263u - r.field);
}

TEST(SourceRaster, WireChecks) {
    SourceGpuRaster r;
    input_route_raster_init(&r);
    input_route_raster_advance(&r, 12345);
    uint8_t b[80];
    input_route_raster_wire_write(&r, b);
    SourceGpuRaster back{};
    ASSERT_TRUE(input_route_raster_wire_check(b, &back));
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
    struct Case {
        const char* name;
        uint32_t offset, value;
    } cases[] = {
        {"fraction off its cycle", 16, r.fraction ^ 1},
        {"closing segment of 201 cycles", 24, 1},  // with remaining set below
        {"line parity 2", 28, 2},
        {"264 lines", 36, 264},
        {"mode with the PAL bit", 44, 0x08},
        {"displayed VRAM line 512", 72, 512},
    };
    for (const Case& c : cases) {
        uint8_t t[80];
        std::memcpy(t, b, 80);
        for (int i = 0; i < 4; ++i) t[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        if (c.offset == 24)
            for (int i = 0; i < 4; ++i) t[20 + i] = static_cast<uint8_t>(201u >> (8 * i));
        EXPECT_FALSE(input_route_raster_wire_check(t, nullptr)) << c.name;
    }
}

TEST(SourceGpuCommands, WordsNeededToStart) {
    struct Case {
        uint32_t op, words;
    } cases[] = {{0x20, 4},  {0x24, 7},  {0x30, 6}, {0x34, 9}, {0x28, 4}, {0x40, 3}, {0x50, 4}, {0x48, 3},
                 {0x60, 3},  {0x64, 4},  {0x68, 2}, {0x7C, 3}, {0x02, 3}, {0x80, 4}, {0xA0, 3}, {0xC0, 3},
                 {0xE1, 1},  {0x00, 1},  {0x1F, 1}};
    for (const Case& c : cases) EXPECT_EQ(source_gpu_command_length(c.op << 24), c.words) << std::hex << c.op;
}

SourceGpuServiceState cost_state(uint32_t cmd, std::initializer_list<uint32_t> vertices) {
    SourceGpuServiceState s{};
    s.clip_x1 = 1023;
    s.clip_y1 = 511;
    s.command_words[0] = cmd;
    const uint32_t stride = 1 + ((cmd >> 26) & 1) + ((cmd >> 28) & 1);
    uint32_t i = 0;
    for (uint32_t v : vertices) s.command_words[1 + i++ * stride] = v;
    return s;
}

TEST(SourceGpuCommands, TriangleCosts) {
    const auto tri = {vtx(0, 0), vtx(10, 0), vtx(0, 10)};
    SourceGpuServiceState flat = cost_state(0x20000000, tri);
    EXPECT_EQ(source_gpu_polygon_cost_of(&flat, 0), 84 + 55);
    // The same three vertices as a quad's second half (vertices 1, 2, 3).
    SourceGpuServiceState quad = cost_state(0x28000000, {vtx(50, 50), vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    EXPECT_EQ(source_gpu_polygon_cost_of(&quad, 1), 46 + 55);
    struct Case {
        const char* name;
        uint32_t cmd;
        int32_t fixed;
    } cases[] = {{"shaded textured", 0x34000000, 84 + 450},
                 {"textured", 0x24000000, 84 + 180},
                 {"shaded", 0x30000000, 84 + 288}};
    for (const Case& c : cases) {
        SourceGpuServiceState s = cost_state(c.cmd, tri);
        // Textured or shaded rows cost two a pixel.
        EXPECT_EQ(source_gpu_polygon_cost_of(&s, 0), c.fixed + 2 * 55) << c.name;
    }
    SourceGpuServiceState wide = cost_state(0x20000000, {vtx(0, 0), vtx(1024, 0), vtx(0, 10)});
    EXPECT_EQ(source_gpu_polygon_cost_of(&wide, 0), 84);
    // Walking down past the bottom of the drawing area ends the part; rows above
    // its top cost two each.
    SourceGpuServiceState clipped = cost_state(0x20000000, tri);
    clipped.clip_y1 = 5;
    EXPECT_EQ(source_gpu_polygon_cost_of(&clipped, 0), 84 + 10 + 9 + 8 + 7 + 6 + 5);
    clipped.clip_y0 = 2;
    EXPECT_EQ(source_gpu_polygon_cost_of(&clipped, 0), 84 + 2 + 2 + 8 + 7 + 6 + 5);
}

// A GPU with the model switched on at guest cycle 0.
class SourceGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        source_gpu_runtime_test_reset();
        psx_cycle_count = 0;
        source_gpu_runtime_init();
    }
    void TearDown() override {
        source_gpu_runtime_test_reset();
        psx_cycle_count = 0;
        gpu_init();
    }
    static SourceGpuServiceState state() {
        SourceGpuServiceState s;
        source_gpu_runtime_copy(nullptr, nullptr, &s);
        return s;
    }
    static void run_to(uint64_t cycle) {
        psx_cycle_count = cycle;
        source_gpu_runtime_advance();
    }
};

TEST_F(SourceGpuTest, DrawingAreaTakesEffectAtOnceWithoutBudget) {
    EXPECT_TRUE(source_gpu_runtime_active());
    gpu_write_gp0(0xE3000000 | 5u | 7u << 10);
    const SourceGpuServiceState s = state();
    EXPECT_EQ(s.clip_x0, 5u);
    EXPECT_EQ(s.clip_y0, 7u);
    EXPECT_EQ(s.budget, 0);
    EXPECT_EQ(s.queued, 0u);
    EXPECT_NE(gpu_read_gpustat() & (1u << 26), 0u);
}

TEST_F(SourceGpuTest, TriangleSpendsItsCostAndTheBudgetRegrows) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x20000000, vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    SourceGpuServiceState s = state();
    EXPECT_EQ(s.budget, -139);
    EXPECT_EQ(s.polygons_started, 1u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 0u);  // not ready for a command while in debt
    // The budget grows two units a guest cycle, at the 128-cycle service slices.
    run_to(127);
    EXPECT_EQ(state().budget, -139);
    run_to(128);
    EXPECT_EQ(state().budget, -139 + 256);
    EXPECT_NE(gpu_read_gpustat() & (1u << 26), 0u);
}

TEST_F(SourceGpuTest, QuadIsTimedInTwoHalves) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x28000000, vtx(20, 20), vtx(0, 0), vtx(10, 0)});
    EXPECT_EQ(state().phase, 2u);
    EXPECT_EQ(source_gpu_runtime_ready(), 0);
    run_to(400);
    gp0({vtx(0, 10)});
    const SourceGpuServiceState s = state();
    EXPECT_EQ(s.phase, 0u);
    EXPECT_EQ(s.quad_halves, 1u);
}

TEST_F(SourceGpuTest, GpuResetClearsTheFifoSide) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10, 0xE5000000 | 3u});
    gp0({0x20000000, vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    gpu_write_gp1(0x00000000);
    const SourceGpuServiceState s = state();
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.budget, 0);
    EXPECT_EQ(s.clip_x1, 0u);
    EXPECT_EQ(s.offset_x, 0);
}

using SourceGpuDeathTest = SourceGpuTest;

TEST_F(SourceGpuDeathTest, RunEndsOnWhatTheReferenceCannotDo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gpu_write_gp0(0x1F000000), ::testing::ExitedWithCode(2), "unsupported GP0 word");
    EXPECT_EXIT(gpu_write_gp1(0x08000008), ::testing::ExitedWithCode(2), "unsupported GP1 control");
    // Sixteen words wait behind a command in debt; the seventeenth overflows.
    EXPECT_EXIT(
        {
            gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
            gp0({0x20000000, vtx(0, 0), vtx(300, 0), vtx(0, 300)});
            for (int i = 0; i < 4; ++i) gp0({0x20000000, vtx(0, 0), vtx(1, 0), vtx(0, 1)});
            gpu_write_gp0(0x20000000);
        },
        ::testing::ExitedWithCode(2), "rejected incoming GP0=20000000 error=2");
}

TEST_F(SourceGpuTest, SixteenWaitingWordsFit) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x20000000, vtx(0, 0), vtx(300, 0), vtx(0, 300)});
    for (int i = 0; i < 4; ++i) gp0({0x20000000, vtx(0, 0), vtx(1, 0), vtx(0, 1)});
    EXPECT_EQ(state().queued, 16u);
    EXPECT_EQ(source_gpu_runtime_ready(), 0);
}

TEST_F(SourceGpuTest, FrameReturnLatchesAtTheFieldEnd) {
    // Armed at line 0 of the second frame, latched when it reaches line 256.
    uint64_t c = 0;
    while (source_gpu_runtime_cycles_to_event() != 0 && c < 3'000'000) run_to(c += 100);
    SourceGpuRaster r;
    SourceGpuServiceHeader h;
    source_gpu_runtime_copy(&r, &h, nullptr);
    EXPECT_EQ(h.frame_return_latched, 1u);
    EXPECT_EQ(r.scanline, 256u);
    EXPECT_TRUE(source_gpu_runtime_take_frame_return(c));
    source_gpu_runtime_copy_return(nullptr, &h, nullptr);
    EXPECT_EQ(h.frame_returns, 1u);
    EXPECT_EQ(h.frame_return_latched, 0u);
    EXPECT_GT(source_gpu_runtime_cycles_to_event(), 0u);
}

// With the FIFO empty the model asks for no walk at its 128-cycle services,
// only at the raster's segment ends: walked at those alone it closes the
// first frame at the same cycle, and stands as it stands walked every 100
// cycles, because each walk serves every service on the way in order.
TEST_F(SourceGpuTest, IdleModelIsWalkedAtSegmentEndsAlone) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x20000000, vtx(0, 0), vtx(10, 0), vtx(0, 10)});  // a budget in debt to regrow
    ASSERT_EQ(state().queued, 0u);
    uint64_t c = 0;
    while (source_gpu_runtime_cycles_to_event() != 0 && c < 3'000'000) run_to(c += 100);
    SourceGpuRaster every_r;
    SourceGpuServiceHeader every_h;
    SourceGpuServiceState every_s;
    source_gpu_runtime_copy(&every_r, &every_h, &every_s);
    ASSERT_EQ(every_h.frame_return_latched, 1u);

    source_gpu_runtime_test_reset();
    psx_cycle_count = 0;
    source_gpu_runtime_init();
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x20000000, vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    uint64_t at = 0;
    uint32_t walks = 0;
    for (uint32_t e; (e = source_gpu_runtime_cycles_to_event()) != 0 && at < 3'000'000; ++walks) {
        EXPECT_GT(e, 100u) << "at cycle " << at;
        run_to(at += e);
    }
    SourceGpuServiceHeader h;
    source_gpu_runtime_copy(nullptr, &h, nullptr);
    ASSERT_EQ(h.frame_return_latched, 1u);
    EXPECT_EQ(h.frame_request, every_h.frame_request);
    EXPECT_LE(at, c);
    EXPECT_LT(walks, c / 1000) << "about two walks a line";
    run_to(c);
    SourceGpuRaster r;
    SourceGpuServiceState s;
    source_gpu_runtime_copy(&r, &h, &s);
    EXPECT_EQ(0, std::memcmp(&r, &every_r, sizeof r));
    EXPECT_EQ(h.service_cycle, every_h.service_cycle);
    EXPECT_EQ(h.gpu_due, every_h.gpu_due);
    EXPECT_EQ(h.dma_due, every_h.dma_due);
    EXPECT_EQ(h.frame_armed, every_h.frame_armed);
    EXPECT_EQ(s.budget, every_s.budget);
    EXPECT_EQ(s.budget_cycle, every_s.budget_cycle);
    EXPECT_EQ(s.field_parity, every_s.field_parity);
}

TEST_F(SourceGpuTest, SnapshotBlockRoundTripsAndARefusedOneChangesNothing) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gp0({0x20000000, vtx(0, 0), vtx(10, 0), vtx(0, 10)});
    run_to(5000);
    ASSERT_EQ(source_gpu_runtime_snapshot_bytes(), 552u);
    std::vector<uint8_t> a(552), b(552);
    source_gpu_runtime_snapshot_write(a.data());
    EXPECT_EQ(std::memcmp(a.data(), "SGR1", 4), 0);
    ASSERT_TRUE(source_gpu_runtime_snapshot_read(a.data(), 552, 0));

    std::vector<uint8_t> bad = a;
    bad[8 + 52] = 4;  // phase 4 with no transfer words
    EXPECT_FALSE(source_gpu_runtime_snapshot_read(bad.data(), 552, 1));
    EXPECT_FALSE(source_gpu_runtime_snapshot_read(a.data(), 551, 1));
    source_gpu_runtime_snapshot_write(b.data());
    EXPECT_EQ(a, b);

    run_to(9000);
    ASSERT_TRUE(source_gpu_runtime_snapshot_read(a.data(), 552, 1));
    source_gpu_runtime_snapshot_write(b.data());
    EXPECT_EQ(a, b);

    // The GPU snapshot carries the block in its tail.
    std::vector<uint8_t> gpu(gpu_snapshot_bytes());
    ASSERT_TRUE(gpu_snapshot_write(gpu.data()));
    EXPECT_TRUE(gpu_snapshot_validate(gpu.data(), static_cast<uint32_t>(gpu.size()))) << gpu_snapshot_error();
}

TEST(SourceGpuOff, AcceptsOnlyAnEmptyBlock) {
    source_gpu_runtime_test_reset();
    EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
    EXPECT_TRUE(source_gpu_runtime_snapshot_read(nullptr, 0, 1));
    uint8_t b[552] = {'S', 'G', 'R', '1', 3};
    EXPECT_FALSE(source_gpu_runtime_snapshot_read(b, 552, 0));
    EXPECT_EQ(source_gpu_runtime_ready(), -2);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
    EXPECT_FALSE(source_gpu_service_perturb("service_budget"));
}

}  // namespace

namespace {

using namespace gpu_test;

class SourceRasterPath : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        gr_source_texture_control(0, 0);
        gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    }
    static int32_t tri(std::initializer_list<int32_t> pts, const SwSourceTexture* tex, uint32_t colour = 0x0000FF) {
        int32_t xs[3], ys[3];
        auto it = pts.begin();
        for (int i = 0; i < 3; ++i) {
            xs[i] = *it++;
            ys[i] = *it++;
        }
        const uint32_t colours[3] = {colour, colour, colour};
        int32_t cost = -1;
        EXPECT_EQ(gr_draw_source_triangle(xs, ys, colours, 0, 0, 0, 0, tex, &cost), 1);
        return cost;
    }
};

TEST_F(SourceRasterPath, TopLeftFillOfASmallTriangle) {
    tri({0, 0, 4, 0, 0, 4}, nullptr);
    const int last_x[4] = {3, 2, 1, 0};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = y < 4 && x <= last_x[y];
            EXPECT_EQ(px(x, y) != 0, inside) << x << "," << y;
        }
}

TEST_F(SourceRasterPath, PaletteCostsSixteenThenNothing) {
    // A 4-bit page at x 512 whose texels all name palette entry 1; the palette at (0, 256).
    gp0({0xA0000000, vtx(512, 0), vtx(4, 4)});
    for (int i = 0; i < 8; ++i) gpu_write_gp0(0x11111111u);
    gp0({0xA0000000, vtx(0, 256), vtx(16, 1)});
    for (int i = 0; i < 8; ++i) gpu_write_gp0(0x7FFF001Fu);  // odd entries white, even ones red
    SwSourceTexture tex{};
    tex.page = 8;                  // page x 8 (x 512), 4-bit
    tex.palette = (256u << 6) | 0;  // palette at (0, 256)
    tex.load_palette = 1;
    tex.uv[0] = 0;
    tex.uv[1] = 3;
    tex.uv[2] = 3u << 8;
    gr_source_texture_control(5, tex.page);
    const int32_t first = tri({100, 100, 103, 100, 100, 103}, &tex, 0xFFFFFF);
    EXPECT_GE(first, 16);
    EXPECT_EQ((first - 16) % 4, 0);  // the rest are texture cache loads
    const int32_t second = tri({100, 100, 103, 100, 100, 103}, &tex, 0xFFFFFF);
    EXPECT_EQ(second, 0);  // palette and lines already cached
    EXPECT_NE(px(100, 100), 0);

    // An upload into the page without a cache control draws the stale texels.
    gp0({0xA0000000, vtx(512, 0), vtx(4, 4)});
    for (int i = 0; i < 8; ++i) gpu_write_gp0(0x22222222u);
    const uint16_t before = px(100, 100);
    gp0({0x02000000, vtx(96, 96), vtx(16, 16)});  // clear the target
    tri({100, 100, 103, 100, 100, 103}, &tex, 0xFFFFFF);
    EXPECT_EQ(px(100, 100), before);
    // After the control call the new texels are read.
    gr_source_texture_control(2, 0);
    tri({100, 100, 103, 100, 100, 103}, &tex, 0xFFFFFF);
    EXPECT_NE(px(100, 100), before);
}

// A block command through the reference path: position from word 1 moved
// by `offset`, no clip, no interlace skip.
int32_t block(std::vector<uint32_t> words, uint32_t draw_mode = 0, int32_t offset_x = 0, int32_t offset_y = 0) {
    SwSourceBlock b{};
    b.words = words.data();
    b.draw_mode = draw_mode;
    b.x = static_cast<int32_t>(words[1] << 21) >> 21;
    b.y = static_cast<int32_t>(words[1] << 5) >> 21;
    b.x += offset_x;
    b.y += offset_y;
    b.clip_right = 1023;
    b.clip_bottom = 511;
    int32_t cost = -1;
    EXPECT_EQ(gr_draw_source_block(&b, &cost), 1);
    return cost;
}

int row_pixels(int y) {
    int n = 0;
    for (int x = 0; x < 1024; ++x) n += px(x, y) != 0;
    return n;
}

TEST_F(SourceRasterPath, FillWidthsRoundUpToSixteenColumns) {
    const struct {
        uint32_t width;
        int covered;
    } cases[] = {{0x3EF, 1008}, {0x3FF, 1024}, {0, 0}, {1, 16}};
    int y = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(block({0x02FFFFFFu, vtx(0, y), c.width | 2u << 16}), 0);
        EXPECT_EQ(row_pixels(y), c.covered);
        EXPECT_EQ(row_pixels(y + 1), c.covered);
        EXPECT_EQ(row_pixels(y + 2), 0);
        if (c.covered) {
            EXPECT_EQ(px(0, y), 0x7FFF);
        }
        y += 4;
    }
}

TEST_F(SourceRasterPath, CopyReadsEachChunkAfterTheOneBeforeIsWritten) {
    gp0({0xA0000000, vtx(0, 0), vtx(320, 1)});
    for (uint32_t x = 0; x < 320; x += 2) gpu_write_gp0((x + 1) | (x + 2) << 16);
    EXPECT_EQ(block({0x80000000u, vtx(0, 0), vtx(64, 0), 256u | 1u << 16}), 0);
    EXPECT_EQ(px(64, 0), 1);    // the first chunk: source 0-127 as it was
    EXPECT_EQ(px(191, 0), 128);
    // The second chunk reads source 128-255 after the first chunk wrote
    // 64-191: source 128 then holds what came from 64.
    EXPECT_EQ(px(192, 0), 65);
    EXPECT_EQ(px(255, 0), 128);
    EXPECT_EQ(px(256, 0), 193);  // source 192 was not written over
    EXPECT_EQ(px(319, 0), 256);
}

TEST_F(SourceRasterPath, FlippedSpriteRunsItsTextureBackwards) {
    // A 15-bit page at x 512 whose texel at u is 0x8000 | u.
    gp0({0xA0000000, vtx(512, 0), vtx(256, 1)});
    for (uint32_t u = 0; u < 256; u += 2) gpu_write_gp0((0x8000u | u) | (0x8000u | (u + 1)) << 16);
    const uint32_t mode = 8u | 2u << 7 | 1u << 12;  // page x 512, 15-bit, x-flip
    // Raw 16 x 16: each of the 16 rows loads four cache lines (u 0-11 and
    // 252-255), though only row 0 of the page holds texels.
    EXPECT_EQ(block({0x7D000000u, vtx(100, 50), 10u}, mode), 16 * 4 * 4);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(px(100 + i, 50), 0x8000 | (11 - i)) << i;
    EXPECT_EQ(px(116, 50), 0);
    EXPECT_EQ(row_pixels(65), 0);  // rows 50-65 hold v 0-15; only v 0 has texels
}

TEST_F(SourceRasterPath, LineRunsLeftToRightAndTakesTheDrawingOffset) {
    // (10, 10) red to (10, 0) green: drawn from (10, 0) after the swap,
    // moved 5 columns by the offset.
    block({0x500000F8u, vtx(10, 10), 0x0000F800u, vtx(10, 0)}, 0, 5, 0);
    for (int y = 0; y <= 10; ++y) EXPECT_NE(px(15, y), 0) << y;
    EXPECT_EQ(px(10, 5), 0);
    EXPECT_EQ(px(15, 0), 31 << 5);
    EXPECT_EQ(px(15, 10), 31);
    EXPECT_EQ(px(15, 11), 0);
}

TEST_F(SourceRasterPath, TextureCacheSnapshotChecks) {
    std::vector<uint8_t> a(sw_source_texture_snapshot_bytes());
    ASSERT_EQ(a.size(), 4624u);
    sw_source_texture_snapshot_write(a.data());
    EXPECT_EQ(sw_source_texture_snapshot_read(a.data(), 4624, 0), 1);
    EXPECT_EQ(sw_source_texture_snapshot_read(a.data(), 4623, 1), 0);
    std::vector<uint8_t> bad = a;
    bad[12] = 2;  // a line valid flag of 2
    EXPECT_EQ(sw_source_texture_snapshot_read(bad.data(), 4624, 1), 0);
    std::vector<uint8_t> b(4624);
    sw_source_texture_snapshot_write(b.data());
    EXPECT_EQ(a, b);
}

}  // namespace
