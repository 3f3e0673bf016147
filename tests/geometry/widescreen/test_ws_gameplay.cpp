// Gameplay detection and the native 4:3 decision: mode 0, the gameplay gate,
// the GTE evidence window, the 2D test's hold, 24-bit and movie frames, and
// the scene predicates of mods.
#include "core/clock/clock.h"
#include "media/mdec/mdec.h"
#include "ws_fixture.h"

namespace {

using namespace ws_test;

constexpr uint32_t kState = 0x80030000u;

TEST_F(WsTest, ModeOffIsNeverNative43) {
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsTest, GameplayGateDecidesAlone) {
    wide(WS_MODE_NATIVE_WIDE);
    const uint32_t values[] = {7, 9};
    gpu_ws_set_gameplay_state_gate(kState, values, 2);
    gpu_ws_set_gte_game_mode(1);  // a 3D game: no 2D test once it is gameplay
    psx_write_word(kState, 9);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A menu value: native 4:3 whatever the GTE says.
    psx_write_word(kState, 3);
    gameplay();
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // Shown at 4:3, nothing beside the picture is revealed: no margin, so
    // culling keeps the 4:3 bounds (squashed frames hold the same).
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
    wide(WS_MODE_SQUASH);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    wide(WS_MODE_NATIVE_WIDE);
    // ...but a world predicate of a mod comes first.
    psx_mod_set_world_scene_predicate([]() -> int32_t { return 1; });
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_session_start();  // removes it
    EXPECT_EQ(ws_game_mode(), 0);
    // A native predicate presents 4:3 at once.
    psx_write_word(kState, 7);
    gpu_ws_set_native_scene_predicate([]() -> int32_t { return 1; });
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsTest, GteEvidenceWindowIs45Frames) {
    wide(WS_MODE_SQUASH);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_game_mode(), 0);  // two projections are not evidence
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_game_mode(), 1);
    next_frame(45);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame(1);  // 46 frames after
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // A sprite tag within the last two frames still counts.
    gpu_ws_note_tag_frame(uint32_t(s_frame_count) - 2);
    EXPECT_EQ(ws_game_mode(), 1);
    gpu_ws_note_tag_frame(uint32_t(s_frame_count) - 3);
    EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsTest, ProjectionCountsAndTheWorldRun) {
    wide(WS_MODE_NATIVE_WIDE);
    psx_ws_note_gte_project(48);
    next_frame();
    psx_ws_note_gte_project(3);
    EXPECT_EQ(gpu_ws_gte_verts(), 48u);  // the previous frame's count
    psx_ws_note_gte_project(45);
    EXPECT_EQ(gpu_ws_last_world3d_frame(), uint32_t(s_frame_count));
    next_frame(2);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_gte_verts(), 0u);  // not the directly preceding frame
}

TEST_F(WsTest, TwoDimensionalHold) {
    wide(WS_MODE_NATIVE_WIDE);
    gpu_ws_set_full_2d(0);
    gpu_ws_note_tag_frame(uint32_t(s_frame_count));  // gameplay by a sprite tag
    // No drawing evidence: native.
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // Drawing evidence 6 frames old widens and makes the hold sticky.
    gpu_ws_note_ovh_frame(uint32_t(s_frame_count) - 6);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The evidence ages out; the hold keeps widening for 6 more frames.
    next_frame();
    gpu_ws_note_tag_frame(uint32_t(s_frame_count));
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame(6);
    gpu_ws_note_tag_frame(uint32_t(s_frame_count));
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // PSX_WS_FORCE_2D, full_2d or the GTE mode skip the 2D test.
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsTest, Depth24FramesPresentNative) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_write_gp1(0x08000011);  // 24-bit display
    next_frame();               // the per-frame cache
    gpu_ws_set_gte_game_mode(1);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsTest, MovieFramesPresentNativeForThirtyFrames) {
    constexpr uint64_t kFrameCycles = 338688;  // one NTSC frame of CPU cycles
    const uint64_t saved_cycles = psx_cycle_count;
    mdec_init();
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A 15-bit colour decode through the data port: one parameter word of
    // end codes is enough to run it.
    psx_cycle_count = 1000000;
    mdec_write(0x1F801820u, (1u << 29) | (3u << 27) | 1u);
    mdec_write(0x1F801820u, 0xFE00FE00u);
    ASSERT_EQ(mdec_recently_active(0), 1);
    next_frame();  // the per-frame cache
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // Thirty frames later the movie still counts...
    psx_cycle_count += 30 * kFrameCycles;
    next_frame();
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // ...a frame after that it has stopped: gameplay widens again.
    psx_cycle_count += kFrameCycles;
    next_frame();
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A monochrome decode is no movie frame.
    mdec_write(0x1F801820u, (1u << 29) | (1u << 27) | 1u);
    mdec_write(0x1F801820u, 0xFE00FE00u);
    next_frame();
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    mdec_init();
    psx_cycle_count = saved_cycles;
}

TEST_F(WsTest, RetainedPredicateFreezesTheDecision) {
    wide(WS_MODE_NATIVE_WIDE);
    static int32_t code = 0;
    code = 0;
    psx_mod_set_retained_scene_predicate([]() -> int32_t { return code; });
    gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // stored: widened
    code = 1;
    next_frame(100);  // the evidence is long gone...
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // ...but the decision is retained
    code = 0;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST(WsForce2d, ReadOncePerProcess) {
    // Its own process: the variable is read once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_WS_FORCE_2D", "1", 1);
            gpu_ws_reset();
            gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
            const int first = ws_game_mode();
            setenv("PSX_WS_FORCE_2D", "0", 1);
            const int second = ws_game_mode();
            std::exit(first == 1 && second == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("PSX_WS_FORCE_2D", "yes", 1);
            gpu_ws_reset();
            gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
            std::exit(ws_game_mode() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
