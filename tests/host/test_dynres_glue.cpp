// The glue of dynamic resolution with a stand-in renderer (its ceiling, its
// scale and its steps): the floor from the switches, the start line, the
// inert case, forcing and the hold after a state load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/video/dynres_glue.h"

namespace {

// The ops below are bare function pointers with no context argument, so the fake keeps its state
// in globals, which SetUp resets for each test.
int32_t g_fake_ceiling = 6, g_fake_scale = 6, g_fake_steps = 0;
int32_t fake_ceiling() { return g_fake_ceiling; }
int32_t fake_scale() { return g_fake_scale; }
// A step takes effect at once: fake_scale() reports the new value straight away, so tests read the
// outcome from g_fake_scale.
int32_t fake_step(int32_t scale) {
    ++g_fake_steps;
    g_fake_scale = scale;
    return 1;
}
int32_t fake_no_thread() { return 0; }
// Filled by position. It has static storage, so the pointer handed over in SetUp stays valid for
// the whole test.
const DynresRendererOps kFake = {fake_ceiling, fake_scale, fake_step, fake_no_thread};

class DynresGlue : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake_ceiling = g_fake_scale = 6;
        g_fake_steps = 0;
        dynres_set_renderer_ops(&kFake);
    }
    void TearDown() override {
        // The switch goes off and the fake is removed before dynres_setup() runs, so the next test
        // does not inherit this one's settings. The capture only keeps setup's output out of the
        // test log.
        dynres_configure(false, 0);
        dynres_set_renderer_ops(nullptr);
        testing::internal::CaptureStdout();
        dynres_setup();  // back to off
        testing::internal::GetCapturedStdout();
    }
    // Returns what dynres_setup() printed, "" if nothing. gtest allows one stdout capture at a
    // time, so this must not be called while another is open.
    std::string setup(bool on, int32_t floor_code) {
        dynres_configure(on, floor_code);
        testing::internal::CaptureStdout();
        dynres_setup();
        return testing::internal::GetCapturedStdout();
    }
    std::string status() {
        char buf[4096];
        psx_dynres_status_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(DynresGlue, FloorScales) {
    struct Case {
        int32_t code, reference, display, cap, want;
    };
    // A line count is divided by the reference height and rounded up: 1080 / 240 = 4.5 gives 5.
    // Code -1 takes the display's height instead, 1440 / 240 = 6, and a cap of 720 lowers that to
    // 3. Codes 1 and -2 give 0, and 100000 stops at 32.
    const Case cases[] = {
        {1080, 240, 0, 0, 5}, {720, 240, 0, 0, 3},    {240, 240, 0, 0, 1},   {-103, 240, 0, 0, 3},
        {-1, 240, 1440, 0, 6}, {-1, 240, 1440, 720, 3}, {1, 240, 0, 0, 0},   {1080, 0, 0, 0, 5},
        {-2, 240, 0, 0, 0},   {100000, 240, 0, 0, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dynres_floor_scale(c.code, c.reference, c.display, c.cap), c.want) << c.code << " " << c.display;
}

TEST_F(DynresGlue, StartLineAndInertCase) {
    EXPECT_EQ(setup(true, 1080), "fennrel: dynamic resolution on: 5x..6x (1200..1440 lines)\n");
    EXPECT_EQ(dynres_running(), 1);
    int32_t enabled = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(floor, 5);
    EXPECT_EQ(ceiling, 6);
    EXPECT_EQ(level, 6);

    // 1440 / 240 = 6 equals the fake's ceiling, which leaves no range to move in; the 50 vblanks
    // below must then not complete a single window.
    EXPECT_EQ(setup(true, 1440), "fennrel: dynamic resolution inert (floor = ceiling): 6x..6x (1440..1440 lines)\n");
    EXPECT_EQ(dynres_running(), 0);
    for (int i = 0; i < 50; ++i) dynres_vblank(false);
    EXPECT_NE(status().find("\"windows\":0,"), std::string::npos) << status();

    g_fake_ceiling = 1;
    EXPECT_EQ(setup(true, 720),
              "fennrel: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
              "dual raster)\n");
    // Switched off by the player, setup prints nothing; the explanation above appears only when
    // the switch is on.
    EXPECT_EQ(setup(false, 720), "");
}

TEST_F(DynresGlue, ForceWhileOffAndOn) {
    setup(true, 1440);  // inert
    EXPECT_EQ(psx_dynres_force(3), -1);
    setup(true, 240);  // 1x..6x
    // Forcing steps the renderer inside the call, with no vblank needed.
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(g_fake_scale, 2);
    EXPECT_NE(status().find("\"forced\":2,"), std::string::npos) << status();
    EXPECT_EQ(psx_dynres_force(0), 2);  // released, the level stays
    EXPECT_NE(status().find("\"forced\":0,"), std::string::npos) << status();
    EXPECT_STREQ(dynres_last_reason(), "force released");
    EXPECT_EQ(psx_dynres_force(40), 6);  // clamped to the ceiling

    // PSX_DYNRES_FORCE switches it on, forced, even where it would be inert.
    setenv("PSX_DYNRES_FORCE", "6", 1);
    // The variable is read during setup, so it has to be set before this call.
    setup(true, 1440);
    EXPECT_EQ(dynres_running(), 1);
    setenv("PSX_DYNRES_FORCE", "seven", 1);
    // A bad value costs only the forcing, and the message quotes it.
    EXPECT_NE(setup(true, 240).find("fennrel: PSX_DYNRES_FORCE = \"seven\" is not a level of 1..32; not forced\n"),
              std::string::npos);
    // The environment belongs to the process, so a value left here would reach later tests.
    unsetenv("PSX_DYNRES_FORCE");
}

TEST_F(DynresGlue, StateLoadHoldsTwoSeconds) {
    setup(true, 240);
    dynres_vblank(false);  // the first sample only starts the clock
    dynres_note_state_load();
    dynres_vblank(false);
    EXPECT_STREQ(dynres_hold_reason(), "savestate load");
    const std::string s = status();
    const size_t at = s.find("\"hold_s\":");
    ASSERT_NE(at, std::string::npos) << s;
    // The 9 skips the key itself, "hold_s": with its quotes and colon, and atof stops at the comma
    // or brace after the number.
    const double left = std::atof(s.c_str() + at + 9);
    // The hold runs on real time, so up to 0.2 s may pass between the load and the status call.
    EXPECT_GT(left, 1.8);
    EXPECT_LE(left, 2.0);
    EXPECT_EQ(g_fake_scale, 6);
}

TEST_F(DynresGlue, TraceFileHeader) {
    const std::string path = "dynres_trace.csv";
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    setup(true, 240);
    // Setup has already taken the path, so the variable can go before the first decision is
    // traced.
    unsetenv("PSX_DYNRES_TRACE");
    psx_dynres_force(3);  // a decision
    dynres_vblank(false);
    dynres_vblank(false);
    setup(false, 0);  // closes the file
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "t_s,level,load,late,vblank_hz,decision\n");
    // A path that is not a regular file is named and not opened.
    setenv("PSX_DYNRES_TRACE", ".", 1);
    EXPECT_NE(setup(true, 240).find("fennrel: PSX_DYNRES_TRACE = \".\" is not a regular file; no trace\n"),
              std::string::npos);
    unsetenv("PSX_DYNRES_TRACE");
}

}  // namespace
