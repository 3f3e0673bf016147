// The controller kinds on the pad protocol, byte by byte, and the setters
// that configure them.
#include <gtest/gtest.h>

#include "host/host_events.h"
#include "host/input/input_config.h"
#include "input/sio.h"
#include "menu/osd.h"
#include "sio_fixture.h"

namespace {

using fennrel_test::hex;

class PadProtocol : public fennrel_test::SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state(0xFF7F);
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    }
};

TEST_F(PadProtocol, AnalogPollAndConfigurationMode) {
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 73 5A 7F FF 33 44 11 22");
    // Enter configuration mode: the identifier becomes F3.
    EXPECT_EQ(hex(run({0x01, 0x43, 0x00, 0x01, 0x00})), "FF 73 5A 7F FF");
    EXPECT_EQ(sio_get_pad_config_mode(0), 1);
    EXPECT_EQ(hex(run({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})), "FF F3 5A 01 02 01 02 01 00");
    EXPECT_EQ(hex(run({0x01, 0x46, 0, 0x01, 0, 0, 0, 0, 0})), "FF F3 5A 00 00 01 01 01 14");
    EXPECT_EQ(hex(run({0x01, 0x4C, 0, 0x01, 0, 0, 0, 0, 0})), "FF F3 5A 00 00 00 07 00 00");
    // Analog, locked.
    run({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    // Motor map: the first poll parameter drives the small motor, the second the large.
    run({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    run({0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(hex(run({0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0})), "FF 73 5A 7F FF 33 44 11 22");
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0x80);
    // A locked pad ignores the analog button.
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
}

TEST_F(PadProtocol, AnalogButtonRequestsAToggleAtTheNextSelect) {
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1) << "a second press cancels the request";
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "nothing changes before the select";
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 73 5A 7F FF 33 44 11 22");
}

// The analog button (F3, a gamepad's Misc1) asks player 1's pad for the
// other mode and says which one; a mode the game locked is said to be so.
TEST_F(PadProtocol, AnalogButtonSaysWhatItAskedFor) {
    struct Restore {
        PlayerInput saved = player_input();
        ~Restore() {
            player_input() = saved;
            host_osd_reset();
        }
    } restore;
    player_input() = PlayerInput{};
    player_input().kind = kDeviceKeyboard;
    sio_reset_dualshock(0);
    sio_set_pad_connected(0, 1);
    host_osd_reset();
    toggle_live_pad_mode();
    EXPECT_STREQ(host_osd_message(), "Analog mode requested");
    run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "the pad changes at the next select";
    toggle_live_pad_mode();
    EXPECT_STREQ(host_osd_message(), "Digital mode requested");
    toggle_live_pad_mode();  // a second press takes the request back
    // The game locks the analog mode through the configuration commands.
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    run({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    run({0x01, 0x43, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(sio_get_pad_mode_locked(0), 1);
    host_osd_reset();
    toggle_live_pad_mode();
    EXPECT_STREQ(host_osd_message(), "Controller mode is locked by the game");
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
}

TEST_F(PadProtocol, UnansweredSelects) {
    std::vector<bool> acks;
    // Port 2 without swapped pads.
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0}, &acks, 1)), "FF FF FF FF FF");
    EXPECT_EQ(acks, std::vector<bool>(5, false));
    sio_set_pads_swapped(1);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0}, nullptr, 1)), "FF 41 5A 7F FF");
    sio_set_pads_swapped(0);
    // Unplugged.
    sio_set_pad_connected(0, 0);
    acks.clear();
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0}, &acks)), "FF FF FF FF FF");
    EXPECT_EQ(acks, std::vector<bool>(5, false));
    // A digital pad without configuration commands answers 0x43 with its identifier only.
    sio_set_pad_connected(0, 1);
    sio_set_pad_config_capable(0, 0);
    acks.clear();
    EXPECT_EQ(hex(run({0x01, 0x43, 0, 0}, &acks)), "FF 41 FF FF");
    EXPECT_EQ(acks, (std::vector<bool>{true, false, false, false}));
}

TEST_F(PadProtocol, SpecialControllers) {
    // Mouse moved by 300 units: 127, 127, then 46.
    sio_set_port_device(0, 1);
    sio_mouse_add_motion(0, 300, -5);
    sio_set_mouse_buttons(0, 1, 0);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0})), "FF 12 5A FF F4 7F FB");
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0})), "FF 12 5A FF F4 7F 00");
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0})), "FF 12 5A FF F4 2E 00");
    // A GunCon setter means nothing to a mouse.
    sio_set_guncon_state(0, 0x0000, 0x1234, 0x0056);
    sio_set_port_device(0, 3);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 63 5A FF FF 01 00 0A 00");
    sio_set_guncon_state(0, 0x0000, 0x1234, 0x0056);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 63 5A F7 9F 34 12 56 00");
    sio_set_port_device(0, 2);
    sio_set_negcon_state(0, 0x0000, 0x90, 0x10, 0x20, 0x30);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 23 5A 07 C7 90 10 20 30");
    // Kind 7 is no device: the pad again.
    sio_set_port_device(0, 7);
    EXPECT_EQ(sio_get_port_device(0), 0);
    // NeGcon and JogCon on the pad protocol.
    const PsxNetPad negcon{0xFFFF, 0x70, 0x05, 0x06, 0x07, 3, 1};
    psx_pad_apply_to_sio(0, &negcon);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF 23 5A FF FF 70 06 07 05");
    sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF E3 5A FF FF 10 00 01 00");
    EXPECT_EQ(hex(run({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})), "FF E3 5A FF FF 10 00 00 00");
}

TEST_F(PadProtocol, SettersServePortZeroOnly) {
    sio_set_pad_sticks(1, 1, 2, 3, 4);
    sio_set_pad_state_slot(1, 0x0000);
    sio_set_pad_type(1, 1, 0, 0, 0, 0);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(hex({sticks, sticks + 4}), "80 80 80 80");
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(hex({sticks, sticks + 4}), "11 22 33 44");
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFF7F);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

}  // namespace
