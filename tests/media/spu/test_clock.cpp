// The render clock, the output ring and the CD-audio input ring.
#include "spu_fixture.h"

using namespace spu_test;

namespace {
// Moves the guest clock by hand and checks how many frames spu_catch_up renders, how they reach
// the output ring, and how the CD input ring drops its oldest frames. The overlay sees each
// rendered block and numbers its frames, so a popped sample tells which frame it was; the gate
// decides whether rendered frames are kept. Both hooks are plain functions working on globals, and
// the tests that install them take them out again at the end.
std::vector<int32_t> g_blocks;
uint32_t g_stamp = 0;
// Records the block sizes and stamps every frame with its running number.
void stamping_overlay(int16_t* frames, int32_t count) {
    g_blocks.push_back(count);
    for (int32_t i = 0; i < count; ++i) frames[2 * i] = int16_t(uint16_t(g_stamp++));
}
int g_gate_answer = 0;
int gate(uint64_t) { return g_gate_answer; }
uint64_t rendered() {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    return d.render_frames;
}
}  // namespace

TEST_F(SpuTest, FramesFallDueEvery768Cycles) {
    struct Step {
        uint64_t cycles;
        uint64_t total_frames;
    };
    // Leftover cycles carry over: 768 + 10000 = 10768 makes 14 frames (10752) with 16 left, 751
    // more reaches 767, and the last cycle completes frame 15.
    const Step steps[] = {{767, 0}, {1, 1}, {10000, 14}, {751, 14}, {1, 15}};
    for (const Step& st : steps) {
        advance(st.cycles);
        spu_catch_up();
        EXPECT_EQ(rendered(), st.total_frames) << "after " << st.cycles;
    }
    // Time that went back re-anchors the clock without rendering.
    psx_cycle_count -= 5000;
    // This call must come before the clock moves on, since it takes the earlier time as the new
    // start; the next frame is then due a full 768 cycles later.
    spu_catch_up();
    advance(767);
    spu_catch_up();
    EXPECT_EQ(rendered(), 15u);
    advance(1);
    spu_catch_up();
    EXPECT_EQ(rendered(), 16u);
}

TEST_F(SpuTest, BlocksOf2048AndRingOverflow) {
    spu_set_pcm_overlay(stamping_overlay);
    render(5000);
    EXPECT_EQ(g_blocks, (std::vector<int32_t>{2048, 2048, 904}));
    render(15000);
    // 20000 frames were rendered into a ring of 16384, so the oldest 3616 are gone.
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 3616u);
    int16_t first[2];
    ASSERT_EQ(spu_output_pop(first, 1), 1u);
    EXPECT_EQ(uint16_t(first[0]), 3616u) << "the first frame popped is the 3,617th rendered";
    // Frame 3616 was popped and 3617 to 3716 are skipped here, so 3717 comes next; 102 frames have
    // left the ring in all.
    spu_output_drop(100);
    ASSERT_EQ(spu_output_pop(first, 1), 1u);
    EXPECT_EQ(uint16_t(first[0]), 3717u);
    EXPECT_EQ(spu_output_available(), 16384u - 102);
    EXPECT_EQ(spu_output_pop(nullptr, 5), 0u);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
    spu_set_pcm_overlay(nullptr);
}

TEST_F(SpuTest, GateDiscardsWhileTheClockRuns) {
    render(10);
    spu_set_output_gate(gate);
    g_gate_answer = 1;
    // The gated frames count as rendered but never enter the ring, and the 10 queued earlier stay.
    render(500);
    EXPECT_EQ(spu_output_available(), 10u);
    EXPECT_EQ(rendered(), 510u);
    g_gate_answer = 0;
    render(5);
    EXPECT_EQ(spu_output_available(), 15u);
    spu_set_output_gate(nullptr);
}

TEST_F(SpuTest, CdRingKeepsTheNewestFrames) {
    std::vector<int16_t> frames(2 * 400000);
    // Left holds the low 15 bits of the frame number and right the rest, so the pair names the
    // frame: 47200 is 14432 on the left and 1 on the right.
    for (size_t i = 0; i < 400000; ++i) frames[2 * i] = int16_t(i & 0x7FFF), frames[2 * i + 1] = int16_t(i >> 15);
    spu_cd_audio_push(frames.data(), 400000);
    SpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 352800u);
    EXPECT_EQ(d.cd_overflow_frames, 47200u);
    EXPECT_EQ(d.cd_push_frames, 352800u);
    // The oldest frame kept is number 47,200: its raw left sample reaches
    // the CD-left capture buffer.
    w(kSpucnt, 0x8001);
    render(1);
    EXPECT_EQ(ram16(0), uint16_t(47200 & 0x7FFF));
    EXPECT_EQ(ram16(0x400), uint16_t(47200 >> 15));
    // A push that overfills drops the oldest frames.
    spu_cd_audio_push(frames.data(), 10);
    // The rendered frame took one from the full ring, so 10 new ones overfill it by 9, not 10.
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 352800u);
    EXPECT_EQ(d.cd_overflow_frames, 47200u + 9);
    spu_cd_audio_reset();
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 0u);
    EXPECT_EQ(d.cd_overflow_frames, 0u);
    EXPECT_EQ(d.cd_push_frames, 0u);
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(frames.data(), 0);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 0u);
}
