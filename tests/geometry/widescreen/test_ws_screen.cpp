// Screen-space operations of the wide picture: host packets and the vertex
// width rule, margin bars of screen masks, repeat copies, tiled strips,
// feedback spans, the backdrop coverage grid and its veto, and the command
// execution's view step that clears the margins of a trimmed view.
#include <fstream>
#include <string>
#include <vector>

#include "core/bus/mod_memory.h"
#include "gpu/renderer_front.h"
#include "gpu/ws_census.h"
#include "temp_folder.h"
#include "ws_fixture.h"

namespace {

using namespace ws_test;

class WsScreenTest : public WsTest {
protected:
    void TearDown() override {
        gpu_ws_set_current_command(nullptr, 0, 0xFFFFFFFFu);
        WsTest::TearDown();
    }
    std::vector<uint32_t> words_;
    // The GPU about to draw `words`, fetched from `source`.
    void command(std::vector<uint32_t> words, uint32_t source) {
        words_ = std::move(words);
        gpu_ws_set_current_command(words_.data(), int32_t(words_.size()), source);
    }
};

constexpr uint32_t kArena = 0x80040000u;

TEST_F(WsScreenTest, HostArenaAndTheVertexWidthRule) {
    struct Case {
        uint32_t base, size, want_size;
    } cases[] = {{kArena + 16, 64, 0}, {kArena, 31, 0}, {kArena, 32, 32}, {kArena | 0xA0000000u, 64, 64}};
    for (const Case& c : cases) {
        gpu_ws_bg2d_set_host_arena(c.base, c.size);
        EXPECT_EQ(gpu_ws_bg2d_host_arena_size(), c.want_size) << std::hex << c.base << " " << c.size;
    }
    // One slot: link word, a 16x16 sprite, view x, trims, marker.
    gpu_ws_bg2d_set_host_arena(kArena, 32);
    psx_write_word_raw(kArena + 28, 0x52344247u);
    command({0x7C808080u, 0x00000400u, 0}, kArena + 4);
    EXPECT_EQ(ws_bg2d_host_packet(), kArena & 0x1FFFFFFFu);
    EXPECT_EQ(ws_vertex_x(0x00000400u), 1024);
    EXPECT_EQ(ws_vertex_x(0x0000FC00u), -1024);
    // Not in a slot, or no marker: the 11-bit field.
    command({0x7C808080u, 0x00000400u, 0}, kArena + 8);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    EXPECT_EQ(ws_vertex_x(0x00000400u), -1024);
    psx_write_word_raw(kArena + 28, 0x12345678u);
    command({0x7C808080u, 0x00000400u, 0}, kArena + 4);
    EXPECT_EQ(ws_vertex_x(0x00000400u), -1024);
    // The marker's bit 31 is ignored; the 16-bit view x form is sign-extended.
    psx_write_word_raw(kArena + 28, 0xD2344248u);
    psx_write_word_raw(kArena + 16, 0x0001FFF6u);  // view x -10
    psx_write_word_raw(kArena + 20, 2);
    psx_write_word_raw(kArena + 24, 4);
    command({0x7C808080u, 0x00000400u, 0}, kArena + 4);
    EXPECT_EQ(ws_bg2d_host_packet_mirrored(), 1);
    int32_t v[5];
    ws_view_packet(v);  // widescreen off: v = 0
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{-12, 6, -10, 2, 4}));
    // Without an arena nothing is a host packet.
    gpu_ws_bg2d_set_host_arena(0, 0);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    EXPECT_EQ(ws_vertex_x(0x00000400u), -1024);
}

TEST_F(WsScreenTest, ArenaLeavesTheColumnFunctionsAlone) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36u);
    gpu_ws_bg2d_set_host_arena(kArena, 64);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100u);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21u);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100u);
    EXPECT_EQ(psx_ws_bg2d_undercap(60, 50), 0u);  // the caller's cap
    // Each layer-0 view begun with an arena is a new generation.
    const uint32_t g = gpu_ws_bg2d_generations();
    gpu_ws_bg2d_begin_view_layer(0, 0x80010000u, 1);
    gpu_ws_bg2d_begin_view_layer(1, 0x80010000u, 1);
    EXPECT_EQ(gpu_ws_bg2d_generations(), g + 1);
}

TEST_F(WsScreenTest, PrimitiveExtent) {
    command({0x28000000u, 0x00000010u, 0x000007F0u, 0x00100020u, 0x00100005u}, 0x80010004u);
    int32_t mn = 0, mx = 0;
    prim_sx_extent(0x28, &mn, &mx);
    EXPECT_EQ(mn, -16);
    EXPECT_EQ(mx, 32);
    command({0x2C808080u, 0x00000010u, 0, 0x00000050u, 0, 0x00100002u, 0, 0x00100060u, 0}, 0x80010004u);
    prim_sx_extent(0x2C, &mn, &mx);
    EXPECT_EQ(mn, 2);
    EXPECT_EQ(mx, 96);
    command({0x60808080u, 0x00000030u, 0x00100010u}, 0x80010004u);
    prim_sx_extent(0x60, &mn, &mx);
    EXPECT_EQ(mn, 48);
    EXPECT_EQ(mx, 48);
}

TEST_F(WsScreenTest, ScreenMaskBars) {
    struct Case {
        const char* name;
        int32_t xs[4], ys[4];
        std::vector<std::vector<int32_t>> want;
    } cases[] = {
        {"top band", {0, 320, 0, 320}, {0, 0, 40, 40}, {{-53, 0, 53, 40}, {320, 0, 53, 40}}},
        {"bottom band", {-10, 330, -10, 330}, {200, 200, 240, 240}, {{-53, 200, 43, 40}, {330, 200, 43, 40}}},
        {"band over the whole height", {0, 320, 0, 320}, {0, 0, 240, 240}, {{-53, 0, 53, 240}}},
        {"right edge curtain", {100, 330, 100, 330}, {0, 0, 240, 240}, {{330, 0, 43, 240}}},
        {"middle band", {0, 320, 0, 320}, {100, 100, 140, 140}, {}},
        {"not axis-aligned", {0, 320, 10, 320}, {0, 0, 40, 40}, {}},
    };
    for (const Case& c : cases) {
        int32_t out[2][4];
        const int n = ws_screen_mask_bars(c.xs, c.ys, 320, 240, 53, out);
        std::vector<std::vector<int32_t>> got;
        for (int i = 0; i < n; ++i) got.push_back({out[i][0], out[i][1], out[i][2], out[i][3]});
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST_F(WsScreenTest, RepeatRectanglePieces) {
    WsRectPiece p[128];
    // u + width past the texture page is refused; up to its end accepted.
    EXPECT_EQ(ws_repeat_rect_pieces(0, 200, 100, 64, 0, 320, 53, p, 128), -1);
    const int32_t n = ws_repeat_rect_pieces(0, 156, 100, 156, 0, 320, 53, p, 128);
    ASSERT_EQ(n, 2);
    // Left margin [-53, 0): the copy at -156 covers it from texel 100 + 103.
    EXPECT_EQ(p[0].x, -53);
    EXPECT_EQ(p[0].w, 53);
    EXPECT_EQ(p[0].u, 203);
    // Right margin [320, 373): the copy at 312 from texel 100 + 8.
    EXPECT_EQ(p[1].x, 320);
    EXPECT_EQ(p[1].w, 53);
    EXPECT_EQ(p[1].u, 108);
    struct Refused {
        const char* name;
        int32_t x, w, u, period, left, W, m;
    } refused[] = {
        {"period 0", 0, 16, 0, 0, 0, 320, 53},     {"period above 4096", 0, 16, 0, 4097, 0, 320, 53},
        {"no margin", 0, 16, 0, 16, 0, 320, 0},    {"margin above 2048", 0, 16, 0, 16, 0, 320, 2049},
        {"x far away", 9000, 16, 0, 16, 0, 320, 53}, {"area left past VRAM", 0, 16, 0, 16, 1024, 320, 53},
        {"too many pieces", 0, 1, 0, 1, 0, 320, 100},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(ws_repeat_rect_pieces(r.x, r.w, r.u, r.period, r.left, r.W, r.m, p, 128), -1) << r.name;
}

TEST_F(WsScreenTest, TiledStripAcrossTheSquashedView) {
    wide(WS_MODE_SQUASH);
    WsRectPiece t[128];
    // 16:9 squash 3/4 about 0: the view maps back to [0, 426]; 64-pixel
    // tiles squash to 48.
    const int32_t n = ws_tiled_strip_tiles(0, 64, 0, 64, t, 128);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(t[0].x, 0);
    EXPECT_EQ(t[0].w, 48);
    EXPECT_EQ(t[6].x, 288);
    EXPECT_EQ(ws_tiled_strip_tiles(0, 2, 0, 2, t, 128), -1);  // over 128 tiles
}

TEST_F(WsScreenTest, FeedbackSpans) {
    int32_t s[2][3];
    // A full-width copy: a span into each margin.
    ASSERT_EQ(ws_feedback_rect_spans(0, 320, 0, 0, 320, 53, s), 2);
    EXPECT_EQ(std::vector<int32_t>(s[0], s[0] + 3), (std::vector<int32_t>{-53, -53, 53}));
    EXPECT_EQ(std::vector<int32_t>(s[1], s[1] + 3), (std::vector<int32_t>{320, 320, 53}));
    // Only its left edge on screen's left.
    ASSERT_EQ(ws_feedback_rect_spans(0, 100, 8, 0, 320, 53, s), 1);
    EXPECT_EQ(s[0][0], -53);
    EXPECT_EQ(s[0][1], 8 - 53);
    EXPECT_EQ(ws_feedback_rect_spans(10, 100, 0, 0, 320, 53, s), 0);
}

TEST_F(WsScreenTest, BackdropCoverageGridAndVeto) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    ws_bdx_begin_frame(uint32_t(s_frame_count));
    WsBdx b{};
    ws_bdx_get(&b);
    EXPECT_EQ(b.origin, -53);
    EXPECT_EQ(b.cols, 54);
    EXPECT_EQ(b.row_h, 8);
    EXPECT_EQ(b.rows, 30);
    // The 4:3 area alone: full but short; a second short frame 6 frames later
    // sets the veto, 7 frames later it does not.
    const auto short_frame = [](uint32_t frame) {
        ws_bdx_begin_frame(frame);
        ws_bdx_rect(0, 0, 320, 240);
        ws_bdx_evaluate();
    };
    struct Case {
        uint32_t gap;
        int veto;
    } cases[] = {{6, 1}, {7, 0}};
    for (const Case& c : cases) {
        ws_bdx_reset();
        const uint32_t f = uint32_t(s_frame_count);
        short_frame(f);
        short_frame(f + c.gap);
        ws_bdx_get(&b);
        EXPECT_EQ(b.res.full, 1);
        EXPECT_EQ(b.res.short_, 1);
        EXPECT_EQ(b.res.canon_pct, 100);
        EXPECT_EQ(b.res.left_pct, 0);
        EXPECT_EQ(b.res.veto, c.veto) << c.gap;
        EXPECT_EQ(b.res.short_frames, 2u);
    }
    // The 4:3 columns are [7, 47): a box over exactly them is full.
    ws_bdx_reset();
    ws_bdx_begin_frame(uint32_t(s_frame_count));
    ws_bdx_rect(0, 0, 320, 240);
    ws_bdx_get(&b);
    EXPECT_EQ(b.mask[6], 0u);
    EXPECT_EQ(b.mask[7], (1u << 30) - 1);
    EXPECT_EQ(b.mask[46], (1u << 30) - 1);
    EXPECT_EQ(b.mask[47], 0u);
    // A backdrop over the whole wide screen is not short.
    ws_bdx_rect(-53, 0, 373, 240);
    ws_bdx_evaluate();
    ws_bdx_get(&b);
    EXPECT_EQ(b.res.short_, 0);
    EXPECT_EQ(b.res.left_pct, 100);
    WsDebugRecord r{};
    gpu_ws_get_debug(&r);
    EXPECT_EQ(r.backdrop_rects, 2);
    EXPECT_EQ(r.backdrop_x[0], -53);
    EXPECT_EQ(r.backdrop_x[1], 373);
    EXPECT_EQ(r.backdrop_reveal, 53);
}

TEST_F(WsScreenTest, VetoHoldsSixFramesAfterTheLastShortFrame) {
    wide(WS_MODE_NATIVE_WIDE);
    const uint32_t f = uint32_t(s_frame_count);
    EXPECT_EQ(ws_bdx_veto_active(), 0);
    for (uint32_t frame : {f - 3, f}) {
        ws_bdx_begin_frame(frame);
        ws_bdx_rect(0, 0, 320, 240);
        ws_bdx_evaluate();
    }
    struct Case {
        uint32_t age;
        int active;
    } cases[] = {{0, 1}, {6, 1}, {7, 0}};
    for (const Case& c : cases) {
        s_frame_count = f + c.age;
        EXPECT_EQ(ws_bdx_veto_active(), c.active) << c.age;
        WsDebugRecord r{};
        gpu_ws_get_debug(&r);
        EXPECT_EQ(r.backdrop_veto, c.active) << c.age;
        EXPECT_EQ(r.backdrop_last_short, int32_t(f));
    }
}

// The wide margins of the picture, read back from the wide target: the
// colour at the left and right margin of row y (0 when there is no target).
std::pair<uint32_t, uint32_t> margins_at(int32_t y) {
    std::vector<uint32_t> px(size_t(426) * 512);
    int32_t w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), int32_t(px.size()), &w, &h, 0) <= 0 || w != 426) return {0, 0};
    return {px[size_t(y) * 426 + 10], px[size_t(y) * 426 + 420]};
}

TEST_F(WsScreenTest, TrimmedViewClearsTheMarginsOncePerFrame) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    gpu_write_gp1(0x05000000u);  // display from VRAM x 0
    gpu_write_gp0(0xE3000000u);  // drawing area (0, 0)..(319, 239)
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    // A camera near narrow bounds: a view trimmed by 23 pixels each side.
    const uint32_t x = 0x80020000u, lo = 0x80020004u, hi = 0x80020008u, enable = 0x8002000Cu;
    psx_write_word_raw(x, 130);
    psx_write_word_raw(lo, 100);
    psx_write_word_raw(hi, 160);
    psx_write_word_raw(enable, 1);
    gpu_ws_set_view_anchor(x, lo, hi, enable);
    const uint16_t red = 0x1F;
    gr_wide_clear_margins(0, 0, 240, red, 3);
    const auto red_margins = margins_at(100);
    ASSERT_NE(red_margins.first, 0u) << "no wide target";
    // The first drawing command of the frame clears them (a dot far away).
    gpu_write_gp0(0x68000000u);
    gpu_write_gp0(0x00C800C8u);
    EXPECT_NE(margins_at(100).first, red_margins.first);
    EXPECT_NE(margins_at(100).second, red_margins.second);
    // Once per frame: painted again, they stay until the next frame.
    gr_wide_clear_margins(0, 0, 240, red, 3);
    gpu_write_gp0(0x68000000u);
    gpu_write_gp0(0x00C800C8u);
    EXPECT_EQ(margins_at(100), red_margins);
    next_frame();
    gameplay();
    gpu_write_gp0(0x68000000u);
    gpu_write_gp0(0x00C800C8u);
    EXPECT_NE(margins_at(100).first, red_margins.first);
    EXPECT_NE(margins_at(100).second, red_margins.second);
}

TEST_F(WsScreenTest, DrawingAreaBoundsFollowTheViewShift) {
    gpu_write_gp1(0x05000000u);  // display from VRAM x 0
    gpu_write_gp0(0xE3000000u);  // drawing area (0, 0)..(319, 239)
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    int32_t lo = 0, hi = 0;
    ws_draw_area_wide_bounds(0, 319, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 319) << "widescreen off: the drawing area itself";
    wide(WS_MODE_NATIVE_WIDE);
    const uint32_t x = 0x80020000u, lo_addr = 0x80020004u, hi_addr = 0x80020008u, enable = 0x8002000Cu;
    psx_write_word_raw(lo_addr, 100);
    psx_write_word_raw(hi_addr, 1000);
    psx_write_word_raw(enable, 1);
    gpu_ws_set_view_anchor(x, lo_addr, hi_addr, enable);
    // Side offset 53: a shifted view reveals up to 2 x 53 on one side.
    struct Case {
        int32_t camera, shift, left, right;
    } cases[] = {
        {110, -43, -53, 415},  // near the left bound: the view shifts left, the right side reaches further
        {990, 43, -96, 372},   // near the right bound
        {500, 0, -53, 372},    // far from both: the plain wide margins
    };
    for (const Case& c : cases) {
        next_frame();
        gameplay();
        psx_write_word_raw(x, uint32_t(c.camera));
        gpu_write_gp0(0x68000000u);  // a dot: the view step runs for it
        gpu_write_gp0(0x00100010u);
        EXPECT_EQ(ws_view_command_shift(), c.shift) << c.camera;
        ws_draw_area_wide_bounds(0, 319, &lo, &hi);
        EXPECT_EQ(lo, c.left) << c.camera;
        EXPECT_EQ(hi, c.right) << c.camera;
    }
    // Without a view anchor the step does not run: no shift.
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_write_gp0(0x68000000u);
    gpu_write_gp0(0x00100010u);
    EXPECT_EQ(ws_view_command_shift(), 0);
}

TEST_F(WsScreenTest, CensusRecordsEveryDrawingCommand) {
    fennrel_test::TempFolder dir("fennrel-census-");
    ASSERT_FALSE(dir.path().empty());
    const std::string csv = (dir.path() / "census.csv").string();
    gpu_ws_census_set(1);
    ASSERT_EQ(gpu_ws_census_enabled(), 1);
    const uint64_t seq = gpu_ws_census_seq();
    psx_write_half_raw(0x1F800000u, 0xFFF6u);  // the camera the census reads: x -10, y 7
    psx_write_half_raw(0x1F800002u, 7u);
    gpu_write_gp0(0xE3000000u | 64u);           // drawing area left 64: an environment command, not counted
    s_frame_count = 9001;
    gpu_write_gp0(0x68000000u);                 // a dot at (16, 32)
    gpu_write_gp0(0x00200010u);
    s_frame_count = 9002;
    gpu_write_gp0(0x20000000u);                 // a flat triangle from x -5 to 40
    gpu_write_gp0(0x0000FFFBu);
    gpu_write_gp0(0x00080028u);
    gpu_write_gp0(0x00100000u);
    EXPECT_EQ(gpu_ws_census_seq(), seq + 2);
    gpu_ws_census_set(0);
    gpu_write_gp0(0x68000000u);  // off: not recorded
    gpu_write_gp0(0x00200010u);
    EXPECT_EQ(gpu_ws_census_seq(), seq + 2);
    struct Case {
        uint32_t first, last;
        std::vector<std::string> rows;
    } cases[] = {
        {9001, 9002,
         {"9001,0xFFFFFFFF,-10,7,16,32,16,16,64,0x68,0", "9002,0xFFFFFFFF,-10,7,-5,0,-5,40,64,0x20,0"}},
        {9002, 9002, {"9002,0xFFFFFFFF,-10,7,-5,0,-5,40,64,0x20,0"}},
        {9003, 9100, {}},
        {9002, 9001, {}},  // an empty range
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gpu_ws_census_dump(c.first, c.last, csv.c_str()), uint32_t(c.rows.size())) << c.first;
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
        std::vector<std::string> got;
        while (std::getline(in, line)) got.push_back(line);
        EXPECT_EQ(got, c.rows) << c.first;
    }
    EXPECT_EQ(gpu_ws_census_dump(9001, 9002, (dir.path() / "none" / "x.csv").c_str()), 0xFFFFFFFFu)
        << "a folder that does not exist";
}

// A background tile of a host packet whose CLUT field names a texture bank
// needs the OpenGL renderer; the software renderer drops it and draws the
// plain tiles (tests/render draws the bank tile on a real GL).
TEST_F(WsScreenTest, LiveClutBankTilesNeedTheOpenGlRenderer) {
    ASSERT_EQ(gr_backend(), 0);
    gpu_write_gp0(0xE3000000u);  // drawing area (0, 0)..(319, 239)
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    gpu_write_gp0(0xE1000000u | 2u << 7);  // 15-bit texels from page 0
    gpu_write_gp0(0x0200F800u);  // green texels at (0, 0)..(15, 15)
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(0x00100010u);
    gpu_ws_bg2d_set_host_arena(kArena, 64);
    struct Case {
        uint32_t clut_word;
        int32_t x;
        bool drawn;
    } cases[] = {{0x00000000u, 40, true}, {0x00090000u, 80, false}};
    for (const Case& c : cases) {
        psx_write_word_raw(kArena + 28, 0x52344248u);
        psx_write_word_raw(kArena + 16, 0);
        const uint32_t words[3] = {0x7D808080u, uint32_t(c.x) | (100u << 16), c.clut_word};
        for (int i = 0; i < 3; ++i) {  // the packet in guest RAM, fed as its DMA would
            psx_write_word_raw(kArena + 4 + 4u * uint32_t(i), words[i]);
            gpu_set_gp0_source(kArena + 4 + 4u * uint32_t(i));
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        EXPECT_EQ(gpu_vram_peek(uint32_t(c.x) + 4, 104) != 0, c.drawn) << std::hex << c.clut_word;
    }
    gpu_ws_bg2d_set_host_arena(0, 0);
}

TEST_F(WsScreenTest, GameSpecificStageWrappers) {
    // Not widened: inputs come back unchanged, the caps are the stage's own.
    EXPECT_EQ(psx_ws_selk_bg_startx(100), 100u);
    EXPECT_EQ(psx_ws_selk_bg_undercap(999), 1u);
    EXPECT_EQ(psx_ws_selk_bg_undercap(1000), 0u);
    EXPECT_EQ(psx_ws_selk_bg_bufbase(0x80123456u), 0x80123456u);
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(psx_ws_selk_bg_cols(21), 29u);
    EXPECT_EQ(psx_ws_selk_bg_startcol(2), 62u);
    EXPECT_EQ(psx_ws_selk_bg_startx(100), 36u);
    EXPECT_EQ(psx_ws_selk_bg_stream_left(100), 36u);
    EXPECT_EQ(psx_ws_selk_bg_stream_right(100), 164u);
    // The stage start counts once per frame, only with the reveal clear on.
    const uint32_t starts = gpu_ws_selk_stage_starts();
    psx_ws_selk_bg_stage_init();
    EXPECT_EQ(gpu_ws_selk_stage_starts(), starts);
    next_frame();
    gameplay();
    gpu_ws_set_clear_reveal(1);
    psx_ws_selk_bg_stage_init();
    psx_ws_selk_bg_stage_init();
    EXPECT_EQ(gpu_ws_selk_stage_starts(), starts + 1);
}

}  // namespace
