// The frame work's JogCon force feedback over a fake haptic device: the
// wheel is opened once, the game's motor command becomes a constant force
// (turned round when the player inverts it) or a centring spring, and the
// force stops when the command ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/jogcon_frame.h"
#include "input/fake_host_input.h"
#include "host/input/jogcon_ffb.h"

namespace {

namespace hp = fennrel::platform;

std::vector<std::string> g_calls;
int g_opens = 0;

void install_wheel() {
    hp::HostInputBackend b = hp::host_input_backend();
    b.haptic_open = [](void*, void*) -> void* {
        ++g_opens;
        return &g_calls;
    };
    b.haptic_features = [](void*, void*) { return uint32_t(hp::kHapticConstant | hp::kHapticSpring); };
    b.haptic_new_effect = [](void*, void*, const hp::HostHapticEffect* e) { return e->kind == 1 ? 0 : 1; };
    b.haptic_update_effect = [](void*, void*, int id, const hp::HostHapticEffect* e) {
        g_calls.push_back("update " + std::to_string(id) + " level " + std::to_string(e->level) + " coeff " +
                          std::to_string(e->right_coeff));
        return 0;
    };
    b.haptic_run_effect = [](void*, void*, int, uint32_t) { return 0; };
    b.haptic_stop_effect = [](void*, void*, int) { return 0; };
    b.haptic_stop_all = [](void*, void*) { g_calls.push_back("stop all"); };
    b.haptic_close = [](void*, void*) {};
    hp::set_host_input_backend(&b);
}

class JogconFrame : public fake_input::InputTest {
protected:
    void SetUp() override {
        fake_input::install();
        fake_input::use_gamepad(1);
        install_wheel();
        g_calls.clear();
        g_opens = 0;
        host_jogcon_frame_reset();
    }
    void TearDown() override {
        psx_jogcon_haptic_close(&player_input().haptic);
        host_jogcon_frame_reset();
        fake_input::InputTest::TearDown();
    }
};

TEST_F(JogconFrame, MotorCommandsBecomeForcesOnTheWheel) {
    PlayerInput& p = player_input();
    testing::internal::CaptureStdout();
    // Command 2 at full strength: the constant force to the left, opened once.
    EXPECT_EQ(host_jogcon_frame(p, 2, 15, false, true), uint32_t(uint16_t(-32767)));
    EXPECT_EQ(host_jogcon_frame(p, 2, 15, false, true), uint32_t(uint16_t(-32767)));
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(p.ffb_playing, 1);
    // Inverted: the same command pushes the other way.
    EXPECT_EQ(host_jogcon_frame(p, 2, 15, true, true), 32767u);
    // Command 3: the spring, in the high half of the word.
    EXPECT_EQ(host_jogcon_frame(p, 3, 15, false, true), 32767u << 16);
    // Strength 5 of 15 is a third.
    EXPECT_EQ(host_jogcon_frame(p, 1, 5, false, false), uint32_t(5 * 32767 / 15));
    // No command: the force stops.
    EXPECT_EQ(host_jogcon_frame(p, 0, 0, false, true), 0u);
    EXPECT_EQ(p.ffb_playing, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring yes)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel ffb: slot=1 jogcon cmd=2 strength=15 constant=-32767 spring=0 host=wheel\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fennrel ffb: slot=1 jogcon cmd=3 strength=15 constant=0 spring=32767 host=wheel\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_calls.front(), "update 0 level -32767 coeff 0");
    EXPECT_EQ(g_calls.back(), "stop all");
}

}  // namespace
