// Per-frame pad sampling against a fake host-input backend: overrides and
// their sticks, environment holds, the save-state input guard, gamepad maps
// in analog and digital mode, any-gamepad input, mod controller sources, pad
// transforms and controller-presentation policies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../config/temp_tree.h"
#include "fake_host_input.h"
#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/pad_ext.h"
#include "host/input/pad_sampling.h"
#include "host/vblank_host_work.h"
#include "debug/input_overrides.h"
#include "debug/server/debug_server.h"
#include "input/sio.h"
#include "menu/savestate_notices.h"
#include "mods/controller_policy.h"

namespace {

// The five fixtures add nothing to InputTest; they just give the tests separate suite names, so
// that a filter can pick one group.
class PadSampling : public fake_input::InputTest {};
class PlayerDevices : public fake_input::InputTest {};
class ModControllerSource : public fake_input::InputTest {};
class ModPadTransform : public fake_input::InputTest {};
class ControllerPolicy : public fake_input::InputTest {};

using fake_input::host;

// Default input.ini and keybinds.ini in a fresh folder, the fake installed.
struct InputFixture {
    // The folder lives as long as the fixture, so the config files in it are removed only after
    // the destructor body has taken the fake backend out.
    fennrel_test::TempTree tree;
    // The order matters: the configuration is loaded first, then the device is set to keyboard in
    // pad mode 1 (analog), so each test starts from that device whatever the defaults chose.
    // Stdout is captured to keep the loader's messages out of the test output.
    InputFixture() {
        testing::internal::CaptureStdout();
        load_input_config((tree.root() / "fennrel").c_str());
        testing::internal::GetCapturedStdout();
        fake_input::install();
        set_player_device("keyboard", 1);
        // Both variables change what the sampling reads, so values from the shell that runs the
        // tests must not reach them.
        unsetenv("PSX_DEV_INPUT");
        unsetenv("PSX_HOLD_PADS");
    }
    ~InputFixture() { fennrel::platform::set_host_input_backend(nullptr); }
};

// What port 1 holds after sampling. Buttons are active low: a cleared bit is a pressed button and
// 0xFFFF is a released pad. The sticks are left X, left Y, right X, right Y, with 128 as the
// centre.
struct PortPad {
    uint16_t buttons;
    uint8_t sticks[4];
};
PortPad port1() {
    PortPad p{sio_get_pad_buttons_slot(0), {}};
    sio_get_pad_sticks(0, p.sticks);
    return p;
}

// An override word has no stick data, so in pad mode 1 the left stick is derived from the d-pad
// bits: Up 0x10, Right 0x20, Down 0x40, Left 0x80. For example, 0xFFBF clears 0x40, so left Y goes
// to 255, while 0xFF5F clears both 0x80 and 0x20 and left X ends at 255. The word itself reaches
// the port unchanged in both modes.
TEST_F(PadSampling, OverrideWordDrivesButtonsAndDigitalSticks) {
    InputFixture s;
    const struct {
        int32_t pad_mode;
        uint16_t word;
        uint8_t lx, ly;
    } cases[] = {
        {1, 0xFFBF, 128, 255},  // Down held, analog: LY 255
        {2, 0xFFBF, 128, 128},  // digital: every stick centred
        {1, 0xFF5F, 255, 128},  // Left and Right both: Right wins
        {1, 0xFFEF, 128, 0},    // Up
    };
    for (const auto& c : cases) {
        set_player_device("keyboard", c.pad_mode);
        sample_pad_into_sio(c.word);
        const PortPad p = port1();
        EXPECT_EQ(p.buttons, c.word);
        EXPECT_EQ(p.sticks[0], c.lx) << std::hex << c.word << " mode " << c.pad_mode;
        EXPECT_EQ(p.sticks[1], c.ly) << std::hex << c.word << " mode " << c.pad_mode;
        EXPECT_EQ(p.sticks[2], 128);
        EXPECT_EQ(p.sticks[3], 128);
    }
}

// The start-up hands over the words it read (PSX_HOLD_PADS, checked against
// the option table on the host's side); they are named once and held on
// every frame.
TEST_F(PadSampling, EnvironmentHoldSetOnceAppliedEachFrame) {
    // The second row counts two ports, but port 1's own word is 0xFFFF, so port 1 reads as
    // released. The last row passes a count of zero: no line is printed and the port is not
    // written.
    InputFixture s;
    const struct {
        std::vector<unsigned> words;
        const char* line;
        uint16_t port1;
    } cases[] = {
        {{0xFFBF}, "fennrel: PSX_HOLD_PADS 1 port(s)\n", 0xFFBF},
        {{0xFFFF, 0xFFFE}, "fennrel: PSX_HOLD_PADS 2 port(s)\n", 0xFFFF},
        {{}, "", 0x1234},  // nothing held: the port keeps its word
    };
    for (const auto& c : cases) {
        // Drops the hold of the previous row; without it the empty row could still see the words
        // of the row before.
        pad_sampling_reset_for_tests();
        sio_set_pad_state_slot(0, 0x1234);
        // The capture spans the set and both applies, so comparing the whole text proves that the
        // line appears once and not once per frame.
        testing::internal::CaptureStderr();
        env_pad_hold_set(c.words.data(), int(c.words.size()));
        env_pad_hold_apply();
        env_pad_hold_apply();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port1);
    }
    pad_sampling_reset_for_tests();
}

TEST_F(PadSampling, FrameStepHeadlessAndWindowed) {
    InputFixture s;
    host().keys[27] = 1;  // Cross
    pad_frame_settings().headless = true;
    // A stale word in the port, so that the 0xFFFF expected below must come from the frame step
    // and cannot be a leftover. The argument -1 means that there is no override.
    sio_set_pad_state_slot(0, 0x1234);
    psx_input_frame(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "a headless run releases the pad";
    psx_input_frame(0xFFBF);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF) << "but takes overrides";
    pad_frame_settings().headless = false;
    psx_input_frame(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    const unsigned hold = 0x7FFF;  // as the start-up hands PSX_HOLD_PADS=7fff over
    testing::internal::CaptureStderr();
    env_pad_hold_set(&hold, 1);
    psx_input_frame(-1);
    testing::internal::GetCapturedStderr();
    // The hold replaces the sampled word and is not merged with it: Cross is still down on the
    // keyboard (0xBFFF), and a merge with 0x7FFF would give 0x3FFF.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x7FFF) << "the hold comes last";
    // The hold is kept in state outside the fixture, so it has to be cleared here or it would
    // reach later tests.
    pad_sampling_reset_for_tests();
}

TEST_F(PadSampling, SaveStateInputGuardWindow) {
    InputFixture s;
    // The fake clock counts nanoseconds and moves only when the test adds to it, so the guard's
    // limits can be checked without waiting.
    const uint64_t ms = 1'000'000;
    savestate_input_guard_arm();
    host().now_ns += 50 * ms;
    EXPECT_TRUE(savestate_input_guard_active()) << "held for at least 90 ms";
    host().now_ns += 50 * ms;
    EXPECT_FALSE(savestate_input_guard_active()) << "ends once nothing is held";
    EXPECT_FALSE(savestate_input_guard_active());

    // The second round covers the upper limit. At 300 ms the minimum has passed, but a held key
    // keeps the guard up; 400 ms later both keys are still down and the guard ends all the same.
    savestate_input_guard_arm();
    host().keys[40] = 1;  // Return still held from the menu
    host().now_ns += 300 * ms;
    EXPECT_TRUE(savestate_input_guard_active());
    // While the guard holds, the pad is neutral even with Cross bound and held.
    host().keys[27] = 1;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    host().now_ns += 400 * ms;
    EXPECT_FALSE(savestate_input_guard_active()) << "always ends at 700 ms";
    // Return is let go so that Cross is the one key left down, and 0xBFFF is exactly its bit,
    // 0x4000, cleared.
    host().keys[40] = 0;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF) << "Cross reaches the port afterwards";
}

TEST_F(PadSampling, KeyboardNeedsWindowFocus) {
    // The key stays down through both samples and only the focus changes, so the difference at the
    // port comes from the focus alone.
    InputFixture s;
    host().keys[27] = 1;  // X: Cross
    host().window = true;
    host().focused = false;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    host().focused = true;
    sample_pad_into_sio(-1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
}

TEST_F(PadSampling, GamepadMapInAnalogAndDigitalMode) {
    InputFixture s;
    fake_input::Pad& pad = fake_input::use_gamepad(1);
    ControllerMap map;
    // Works on a copy, because the checks further down need the default map without the added
    // source.
    for (int i = 0; i < kControllerMapEntries; ++i) map[i] = default_controller_map()[i];
    // Adds the left stick's rightward half as a source for Cross. In digital mode one push then
    // presses two buttons: Cross (0x4000) and the stick's own Right (0x0020), so 0xFFFF becomes
    // 0xBFDF.
    apply_sources_to_map(map, "cross", "leftx+");
    const int32_t t = global_deadzone();

    // One step past the deadzone is the smallest push that counts, as the comparison is strict;
    // the next check uses the deadzone value itself.
    pad.axes[0] = int16_t(t + 1);
    EXPECT_EQ(controller_pad_buttons(map, &pad, true, 0, 0), 0xFFFF) << "analog: stick axes press nothing";
    EXPECT_EQ(controller_pad_buttons(map, &pad, false, 0, 0), 0xBFDF) << "digital: Cross and ls_right's Right";
    pad.axes[0] = int16_t(t);
    EXPECT_EQ(controller_pad_buttons(map, &pad, false, 0, 0), 0xFFFF) << "exactly at the threshold is not active";
    pad.axes[0] = 0;

    pad.axes[1] = -20000;  // left stick up
    EXPECT_EQ(controller_pad_buttons(default_controller_map(), &pad, false, 0, 0), 0xFFEF);
    pad.axes[1] = 0;
    pad.axes[3] = -20000;  // right stick up presses nothing
    EXPECT_EQ(controller_pad_buttons(default_controller_map(), &pad, false, 0, 0), 0xFFFF);
    pad.axes[3] = 0;

    pad.buttons[0] = true;  // A: Cross
    EXPECT_EQ(controller_pad_buttons(default_controller_map(), &pad, true, 0, 0), 0xBFFF);
    // The last argument is a mask of gamepad button indexes to leave out; bit 0 stands for button
    // 0, which is A here.
    EXPECT_EQ(controller_pad_buttons(default_controller_map(), &pad, true, 0, 1u << 0), 0xFFFF)
        << "a button the hotkey chords hold does not reach player 1";
    // The same mask, this time taken from the frame settings. pad_buttons_for applies it by player
    // number, so the same input gives 0xFFFF for player 1 and 0xBFFF for player 2.
    pad_frame_settings().suppressed_buttons = 1u << 0;
    EXPECT_EQ(pad_buttons_for(player_input(), 1, true), 0xFFFF);
    EXPECT_EQ(pad_buttons_for(player_input(), 2, true), 0xBFFF) << "suppression is player 1's";
}

TEST_F(PadSampling, GamepadSticksReachThePortInAnalogMode) {
    InputFixture s;
    pad_frame_settings().pad_mode_fixed = true;  // the player's pad mode, not the port's live toggle
    fake_input::Pad& pad = fake_input::use_gamepad(1);
    // The two ends of the axis range: 32767 must become 255 and -32768 must become 0, while an
    // axis at rest gives 128.
    pad.axes[0] = 32767;
    pad.axes[3] = -32768;
    pad.buttons[1] = true;  // B: Circle
    sample_pad_into_sio(-1);
    PsxNetPad got{};
    ASSERT_EQ(capture_pad_slot_view(0, &got, false, false), 1);
    EXPECT_EQ(got.type, 1);
    EXPECT_EQ(got.buttons, 0xDFFF);
    EXPECT_EQ(got.lx, 255);
    EXPECT_EQ(got.ly, 128);
    EXPECT_EQ(got.rx, 128);
    EXPECT_EQ(got.ry, 0);
    set_player_device("gamepad", 2);
    // No device refresh runs in this test, so the gamepad is handed to the player directly after
    // the device change.
    player_input().gamepad = &pad;
    ASSERT_EQ(capture_pad_slot_view(0, &got, false, false), 1);
    EXPECT_EQ(got.type, 0);
    EXPECT_EQ(got.lx, 128) << "a digital pad's sticks are centred";
    // The left stick is still fully right, so Right (0x0020) is cleared in addition to Circle
    // (0x2000): 0xDFFF becomes 0xDFDF.
    EXPECT_EQ(got.buttons, 0xDFDF) << "the stick's Right comes through the d-pad mask";
}

TEST_F(PadSampling, AnyGamepadInputReadsEveryGamepad) {
    InputFixture s;
    // The spaces and the capital letter are deliberate: the value has to be accepted in this form
    // too. The sampling state is reset after each change of the variable so that the new value
    // takes effect.
    setenv("PSX_DEV_INPUT", " Yes ", 1);
    pad_sampling_reset_for_tests();
    // With no device chosen, whatever reaches the port must have come through the any-gamepad
    // path.
    set_player_device("none", 1);
    pad_frame_settings().pad_mode_fixed = true;
    host().pads.resize(2);
    host().pads[1].buttons[3] = true;  // Y: Triangle on the second pad
    host().pads[0].axes[0] = -32768;
    // The two pads push the same axis in opposite directions. A result of 255 shows that the
    // second replaced the first; buttons are taken from the second pad as well, though the first
    // has none down.
    host().pads[1].axes[0] = 32767;  // the later pad's stick wins
    PsxNetPad got{};
    ASSERT_EQ(capture_pad_slot_view(0, &got, false, false), 1);
    EXPECT_EQ(got.buttons, 0xEFFF);
    EXPECT_EQ(got.lx, 255);
    EXPECT_EQ(got.present, 1);
    unsetenv("PSX_DEV_INPUT");
    pad_sampling_reset_for_tests();
    EXPECT_EQ(capture_pad_slot_view(0, &got, false, false), 0) << "no device and no any-gamepad input";
}

TEST_F(PlayerDevices, RefreshOpensTheWantedGamepadAndPushesTheProfile) {
    InputFixture s;
    host().pads.resize(2);
    host().pads[0] = {"0300aaaa", "Pad A"};
    host().pads[1] = {"0300bbbb", "Logitech G920 Driving Force"};
    // Asks for the second pad, so picking the first one in the list would fail. The wheel is
    // recognised along the way, yet the port's device kind stays 0.
    set_player_device("0300bbbb", 1);
    testing::internal::CaptureStdout();
    refresh_player_devices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fennrel runtime: opened controller for slot 1 (instance 1): Logitech G920 Driving Force\n"
              "fennrel runtime: steering wheel detected for slot 1; using JogCon SIO input\n");
    EXPECT_EQ(player_input().gamepad, &host().pads[1]);
    EXPECT_EQ(player_input().wheel, 1);
    EXPECT_EQ(sio_get_port_device(0), 0);
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    // A missing gamepad does not leave the player without input. The refresh closes the pad held
    // before, opens the first one, clears the wheel flag and writes the opened pad's identifier
    // into the player's settings in place of the absent one.
    set_player_device("0300cccc", 1);  // absent: the first gamepad will do
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(host().pads[1].open);
    EXPECT_EQ(player_input().gamepad, &host().pads[0]);
    EXPECT_EQ(player_input().wheel, 0);
    EXPECT_STREQ(player_input().guid, "0300aaaa");

    // Changing to a device that is no gamepad must release the open pad as well, and the port then
    // becomes device kind 1, the mouse.
    set_player_device("mouse", 1);
    refresh_player_devices();
    EXPECT_EQ(player_input().gamepad, nullptr);
    EXPECT_FALSE(host().pads[0].open);
    EXPECT_EQ(sio_get_port_device(0), 1);
}

// ---- Mod controller sources and pad transforms

PSXModControllerState g_state;
int g_source_calls = 0;
// Returns 1 to say that it supplied a state. It copies g_state at call time, so a test changes the
// next frame's input by assigning that variable, and the counter shows how often the runtime
// really asked.
int source(PSXModControllerState* out) {
    ++g_source_calls;
    *out = g_state;
    return 1;
}

TEST_F(ModControllerSource, StatesAreValidatedAndMergedWithTheHost) {
    InputFixture s;
    ASSERT_EQ(psx_mod_set_controller_source(1, source), 0) << "only player 0";
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);

    // The first field is the struct size, which is checked against 28. With active-low words,
    // merging the pressed buttons is an AND: 0xFFFE and 0xBFFF give 0xBFFE. The stick values 10 to
    // 40 are there to show that they are dropped when analog is 0.
    g_state = {28, 0xFFFE, 10, 20, 30, 40, 0};  // Select, digital
    host().keys[27] = 1;                         // and Cross held on the keyboard
    // Opens a new frame for the source. Sampling without this step reuses the state already taken,
    // which is what the zero call count below relies on.
    mod_controller_source_begin_frame();
    sample_pad_into_sio(-1);
    PortPad p = port1();
    EXPECT_EQ(p.buttons, 0xBFFE) << "both sets of pressed buttons";
    EXPECT_EQ(p.sticks[0], 128) << "analog 0 centres the sticks";
    EXPECT_EQ(p.sticks[3], 128);
    host().keys[27] = 0;

    // The source is called at most once per frame.
    g_source_calls = 0;
    PSXModControllerState out{};
    int released = 0;
    mod_controller_source_sample(0, &out, &released);
    mod_controller_source_sample(0, &out, &released);
    EXPECT_EQ(g_source_calls, 0);

    // Every button is pressed and the sticks are at 0 in this bad state, so any part of it that
    // leaked through would differ from the neutral pad expected in each frame.
    g_state = {32, 0x0000, 0, 0, 0, 0, 1};  // wrong struct size
    testing::internal::CaptureStderr();
    // 601 frames are the fewest that reach the second log line: the first failure is logged, then
    // the 601st.
    for (int frame = 0; frame < 601; ++frame) {
        mod_controller_source_begin_frame();
        ASSERT_EQ(mod_controller_source_sample(0, &out, &released), 1);
        ASSERT_EQ(out.buttons, 0xFFFFu);
        ASSERT_EQ(out.lx, 128u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("returned an invalid state (struct_size 32, expected 28; buttons 0x0 lx 0 ly 0 rx 0 ry 0 "
                       "analog 1); delivering neutral (1 so far)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(601 so far)"), std::string::npos);
    EXPECT_EQ(err.find("(2 so far)"), std::string::npos) << "logged at the 1st and every 600th";

    // Removal delivers one released, present pad, then host capture resumes.
    psx_mod_set_controller_source(0, nullptr);
    mod_controller_source_begin_frame();
    PsxNetPad pad{};
    // Cross is already down before the release frame is resolved, so the 0xFFFF there shows that
    // the neutral pad takes precedence over the host's input for that one frame.
    host().keys[27] = 1;
    // The last three hooks are null, so no pad transform takes part and the result depends on the
    // source and the local capture.
    const PsxPadExt table = {nullptr, pad_ext_guard_active, pad_ext_capture_local, pad_ext_source_sample,
                             pad_ext_source_release, pad_ext_source_resolve, pad_ext_mouse_reset, pad_ext_mouse_fold,
                             nullptr, nullptr, nullptr};
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.present, 1);
    mod_controller_source_begin_frame();
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xBFFF);
}

PSXModPadOutput g_transform_out;
int g_transform_result = 1;
int g_transform_calls = 0;
// With a result of 0 the output is left unwritten, which tells the caller to keep the pad as it
// was. The call counter lets the guard check tell a transform that ran from one that was skipped.
int transform(const PSXModPadFrame*, PSXModPadOutput* out) {
    ++g_transform_calls;
    if (g_transform_result) *out = g_transform_out;
    return g_transform_result;
}

TEST_F(ModPadTransform, RegistrationOutputsAndTheGuard) {
    InputFixture s;
    // allowed_types is a bit mask by pad type: 0x3 allows types 0 and 1, so an initial type of 2
    // is refused although the size and the callback are right. In the second registration 0x2
    // allows type 1 alone, which matches its initial type.
    PSXModPadTransform t = {24, 0x3, 2, 0, transform};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(0, &t), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x3, initial_type 2\n");
    t = {24, 0x2, 1, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &t), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);

    host().keys[27] = 1;  // Cross
    PsxNetPad pad{};
    const PsxPadExt table = {nullptr, pad_ext_guard_active, pad_ext_capture_local, pad_ext_source_sample,
                             pad_ext_source_release, pad_ext_source_resolve, pad_ext_mouse_reset, pad_ext_mouse_fold,
                             pad_ext_host_extras, pad_ext_pad_transform, pad_ext_host_pad};
    g_transform_result = 0;  // passes the pad through
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xBFFF);
    EXPECT_EQ(pad.type, 1);

    g_transform_result = 1;
    // The size of 40 is right, so the type alone makes this frame invalid. The whole frame is then
    // replaced by a neutral pad; its buttons are not kept.
    g_transform_out = {40, 0x7FFF, 3, 1, 2, 3, 4, 5, 6, 7};  // type 3 is not allowed
    testing::internal::CaptureStderr();
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame (struct_size 40, type 3, "
                                                          "buttons 0x7fff); delivering neutral (1 so far)"),
              std::string::npos);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.lx, 128);

    // The same buttons with the allowed type 1 go through, and the sticks arrive as given.
    g_transform_out = {40, 0x7FFF, 1, 1, 2, 3, 4, 0, 0, 0};
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0x7FFF);
    EXPECT_EQ(pad.lx, 1);
    EXPECT_EQ(pad.ry, 4);

    // Under the save-state guard the transform still runs; its pad is discarded.
    savestate_input_guard_arm();
    // Counts from zero for the guarded call. The fake clock has not moved since the guard was
    // armed, so the guard is still inside its minimum time.
    g_transform_calls = 0;
    ASSERT_EQ(pad_ext_resolve(&table, 0, &pad), 1);
    EXPECT_EQ(g_transform_calls, 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.lx, 128);
}

uint32_t g_policy_answer = 0;
// Ignores the query and returns whatever the test has set, including values that are not valid
// modes.
uint32_t policy(const PSXModControllerQuery*) { return g_policy_answer; }

TEST_F(ControllerPolicy, AnswersDecideTheModeAndBadOnesAreReported) {
    InputFixture s;
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 2, 1), 1);
    const uint8_t sticks[4] = {128, 128, 128, 128};
    const PadSources src = {1, 1, 0};
    // A valid answer wins over the mode passed in: the call hands over 1 and gets 2 back.
    g_policy_answer = 2;
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, src, player_input(), 0xFFFF, sticks), 2);
    g_policy_answer = 0;
    testing::internal::CaptureStderr();
    // An invalid answer falls back to the mode passed as the third argument, shown with 1 and then
    // with 2. Each bad answer prints its own line here, unlike the source errors, which are
    // thinned out.
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, src, player_input(), 0xFFFF, sticks), 1);
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 2, src, player_input(), 0xFFFF, sticks), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod controller policy returned invalid mode 0 (player 1)\n"
              "fennrel: mod controller policy returned invalid mode 0 (player 1)\n");
    testing::internal::CaptureStderr();
    // A refused registration returns 0. This message counts players from 0, while the one about
    // invalid answers counts them from 1.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 3, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fennrel: mod rejected controller-presentation policy (player 0, initial mode 3)\n");
    EXPECT_FALSE(live_pad_mode(0)) << "a policy turns the live analog toggle off";
}

}  // namespace

namespace {

// The debug server's words are taken once a frame: the second sample of a
// frame (low-latency input samples again after the wait) runs no countdown.
TEST_F(PadSampling, DebugWordsAreTakenOnceAFrame) {
    InputFixture s;
    pad_frame_settings().headless = true;
    // The frame counter is a global shared with the rest of the program, so it is put back at the
    // end.
    const uint64_t saved = s_frame_count;
    debug_server_input_reset();
    pad_sampling_reset_for_tests();
    size_t n = 0;
    // 65534 is 0xFFFE, one button held for two frames. If each sample counted, the two samples of
    // frame 10 would use the press up and frame 11 would already read 0xFFFF.
    debug_server_dispatch_for_tests("{\"cmd\":\"press\",\"buttons\":65534,\"frames\":2}", &n);
    const uint16_t want[] = {0xFFFE, 0xFFFE, 0xFFFF};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // The frame number is what tells a repeated sample from a new frame, so it has to change
        // on each pass and stay the same for both calls.
        s_frame_count = 10 + uint64_t(f);
        psx_input_frame(-1);
        psx_input_frame(-1);  // the same frame again
        EXPECT_EQ(sio_get_pad_buttons_slot(0), want[f]);
    }
    s_frame_count = saved;
    debug_server_input_reset();
    pad_sampling_reset_for_tests();
}

}  // namespace
