// The serial port's snapshot section: sizes, accepted older shapes, a
// round trip in the middle of a transfer, and refused values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "input/sio.h"
#include "sio_fixture.h"

namespace {

using fennrel_test::hex;
using fennrel_test::kSioData;

class SioSnapshot : public fennrel_test::SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_set_pad_connected(0, 1);
    }
    std::vector<uint8_t> take() {
        std::vector<uint8_t> s(sio_snapshot_bytes());
        sio_snapshot_write(s.data());
        return s;
    }
};

TEST_F(SioSnapshot, SizesAndOlderShapes) {
    EXPECT_EQ(sio_replay_snapshot_bytes(), 549u);
    EXPECT_EQ(sio_snapshot_bytes(), 553u);
    SioSectionEnds ends;
    sio_snapshot_section_ends(&ends);
    EXPECT_EQ(ends.registers_end, 10u);
    EXPECT_EQ(ends.pads_end, 34u);
    EXPECT_EQ(ends.card_end, 471u);
    EXPECT_EQ(ends.timing_end, 529u);
    EXPECT_EQ(ends.section_size, 553u);
    for (size_t len : {553u, 552u, 551u, 549u, 541u}) EXPECT_EQ(sio_snapshot_shape_ok(len), 1) << len;
    for (size_t len : {554u, 550u, 548u, 540u, 0u}) EXPECT_EQ(sio_snapshot_shape_ok(len), 0) << len;
    EXPECT_EQ(sio_replay_snapshot_shape_ok(541), 1);
    // The older body without rumble restores a fixed motor map.
    run({0x01, 0x43, 0x00, 0x01, 0x00});
    run({0x01, 0x4D, 0x00, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05});
    const std::vector<uint8_t> s = take();
    // Fixed offsets of the file format.
    EXPECT_EQ(s[2] | s[3] << 8, 0x0005) << "STAT";
    EXPECT_EQ(s[11], 1) << "pad connected";
    EXPECT_EQ(s[31], 1) << "configuration mode";
    EXPECT_EQ(hex({s.begin() + 32, s.begin() + 34}), "FF FF") << "no kind request, sign-extended";
    EXPECT_EQ(s[180], 0x08) << "card FLAG";
    EXPECT_EQ(s[323], 0x08) << "FLAG of parked slot 1";
    EXPECT_EQ(hex({s.begin() + 541, s.begin() + 549}), "05 05 05 05 05 05 00 00") << "rumble";
    EXPECT_EQ(hex({s.begin() + 549, s.end()}), "00 00 00 01") << "jog, lock, preferred analog kind";
    ASSERT_EQ(sio_snapshot_read(s.data(), 541), 1);
    EXPECT_EQ(hex(run({0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0})), "FF F3 5A 00 01 FF FF FF FF");
    // A preferred analog kind of 0 is refused in the full shape.
    std::vector<uint8_t> bad = take();
    bad.back() = 0;
    EXPECT_EQ(sio_snapshot_validate(bad.data(), bad.size()), 0);
    EXPECT_EQ(sio_snapshot_read(bad.data(), bad.size()), 0);
}

// Saved in the middle of a poll, restored later: the transfer goes on where
// it stopped, with the same reply and acknowledge timing.
TEST_F(SioSnapshot, RoundTripInTheMiddleOfATransfer) {
    sio_set_pad_state(0x1234);
    select();
    xfer(0x01);
    xfer(0x42);
    sio_write(kSioData, 0x00);
    sio_advance(500);
    const std::vector<uint8_t> saved = take();
    sio_advance(588);
    const uint32_t reply = sio_read(kSioData);
    EXPECT_EQ(reply, 0x5Au);
    // Elsewhere: a reset, other buttons; then back to the saved point.
    sio_init();
    sio_set_pad_state(0xFFFF);
    ASSERT_EQ(sio_snapshot_validate(saved.data(), saved.size()), 1);
    ASSERT_EQ(sio_snapshot_read(saved.data(), saved.size()), 1);
    EXPECT_EQ(take(), saved);
    i_stat = 0;
    sio_advance(587);
    EXPECT_EQ(sio_read(fennrel_test::kSioStat) & 0x2u, 0u);
    sio_advance(1);
    EXPECT_EQ(sio_read(kSioData), 0x5Au);
    sio_advance(170);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
}

TEST(SioSnapshotModels, RouteModelTails) {
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", 1);
    sio_init();
    EXPECT_EQ(sio_replay_snapshot_bytes(), 549u + 20u);
    EXPECT_EQ(sio_snapshot_bytes(), 549u + 20u + 3u);
    EXPECT_EQ(sio_snapshot_shape_ok(549 + 20 + 4), 1);
    EXPECT_EQ(sio_snapshot_shape_ok(549 + 20 + 1), 0) << "no older shapes under a route model";
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    sio_init();
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    EXPECT_EQ(sio_snapshot_validate(s.data(), s.size()), 1);
    s[549] = 33;  // ack_pulse_remaining above 32
    EXPECT_EQ(sio_snapshot_validate(s.data(), s.size()), 0);
    EXPECT_EQ(sio_replay_snapshot_validate(s.data(), sio_replay_snapshot_bytes()), 0);
}

}  // namespace
