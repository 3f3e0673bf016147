// The memory-card commands through the serial port, checked against the
// card files they read and write.
#include <gtest/gtest.h>

#include <cstdlib>

#include "card_fixture.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/bus/io_ports.h"
#include "core/irq/vblank.h"

namespace {

using fennrel_test::file_bytes;
using fennrel_test::hex;

class CardProtocol : public fennrel_test::CardTest {
protected:
    // Starts a transfer, lets a vertical blank fall due during it and checks
    // the transfer holds it; gives the cycle the hold ends on as it stands.
    uint64_t hold_a_due_vertical_blank() {
        i_mask = 1;
        select();
        xfer(0x81);
        xfer(0x52);
        EXPECT_TRUE(sio_card_protocol_active());
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);  // due
        psx_advance_cycles(1);
        psx_devices_service_to_now();
        EXPECT_EQ(i_stat & 1u, 0u) << "the transfer holds the edge";
        return hold_end();
    }
    static uint64_t hold_end() {
        uint64_t last = 0;
        interrupts_serial_activity(nullptr, &last);
        return last + 10ull * g_psx_vblank_cycles;
    }
    // The edge comes on the hold's last cycle, not one before.
    static void expect_edge_at(uint64_t end) {
        psx_advance_cycles(uint32_t(end - 1 - psx_get_cycle_count()));
        psx_devices_service_to_now();
        EXPECT_EQ(i_stat & 1u, 0u) << "one cycle before the hold ends";
        psx_advance_cycles(1);
        psx_devices_service_to_now();
        EXPECT_EQ(i_stat & 1u, 1u) << "the edge on the hold's last cycle";
    }
};

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> d(128);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(seed + i * 7);
    return d;
}

TEST_F(CardProtocol, ReadOfFrameZeroOnAFreshCard) {
    std::vector<bool> acks;
    std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    cmd.resize(140, 0x00);
    const std::vector<uint8_t> r = run(cmd, &acks);
    EXPECT_EQ(hex({r.begin(), r.begin() + 10}), "FF 08 5A 5D 00 00 5C 5D 00 00");
    EXPECT_EQ(r[10], 'M');
    EXPECT_EQ(r[11], 'C');
    const std::vector<uint8_t> file = file_bytes(card(1));
    EXPECT_TRUE(std::equal(r.begin() + 10, r.begin() + 138, file.begin())) << "the frame is the file's";
    EXPECT_EQ(r[138], 0x00) << "checksum: the frame's own check byte cancels its XOR";
    EXPECT_EQ(r[139], 0x47);
    EXPECT_EQ(std::count(acks.begin(), acks.end(), true), 139);
    EXPECT_FALSE(acks.back());
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
    // The identifier command.
    EXPECT_EQ(hex(run({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0})), "FF 08 5A 5D 5C 5D 04 00 00 80");
}

TEST_F(CardProtocol, WritesReachTheFileAndClearTheFlag) {
    const std::vector<uint8_t> before = file_bytes(card(1));
    // A wrong checksum: 0x4E, the file unchanged.
    std::vector<uint8_t> r = write_frame(0x0123, pattern(1), 1);
    EXPECT_EQ(hex({r.begin(), r.begin() + 7}), "FF 08 5A 5D 00 01 23");
    EXPECT_EQ(hex({r.end() - 3, r.end()}), "5C 5D 4E");
    EXPECT_EQ(file_bytes(card(1)), before);
    // A good write: 0x47 and the frame in the file at once.
    r = write_frame(0x0123, pattern(2));
    EXPECT_EQ(hex({r.end() - 3, r.end()}), "5C 5D 47");
    std::vector<uint8_t> after = file_bytes(card(1));
    ASSERT_EQ(after.size(), 131072u);
    EXPECT_TRUE(std::equal(after.begin() + 0x123 * 128, after.begin() + 0x124 * 128, pattern(2).begin()));
    after.erase(after.begin() + 0x123 * 128, after.begin() + 0x124 * 128);
    std::vector<uint8_t> rest = before;
    rest.erase(rest.begin() + 0x123 * 128, rest.begin() + 0x124 * 128);
    EXPECT_EQ(after, rest) << "nothing else changed";
    // Card 1 now answers FLAG 00, card 2 still 08; reading gives the frame back.
    r = read_frame(0x0123);
    EXPECT_EQ(r[1], 0x00);
    EXPECT_TRUE(std::equal(r.begin() + 10, r.begin() + 138, pattern(2).begin()));
    EXPECT_EQ(read_frame(0, 1)[1], 0x08);
    // The FLAG stays with the card when a pad select follows the write in
    // the same select.
    ASSERT_EQ(memcard_init(dir().c_str()), 0);
    sio_init();
    std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, 0x00, 0x08};
    cmd.insert(cmd.end(), 128, 0x00);
    cmd.insert(cmd.end(), {0x08, 0x00, 0x00, 0x00, 0x01, 0x42});
    r = run(cmd);
    EXPECT_EQ(r[137], 0x47);
    EXPECT_EQ(read_frame(0)[1], 0x00);
    // Frames past the card: 0xFF.
    r = write_frame(0x0400, pattern(3));
    EXPECT_EQ(r.back(), 0xFF);
}

// A frame that does not reach the file is not reported as written, and the
// old file stays whole.
TEST_F(CardProtocol, FailedPublishAnswersN) {
    const std::vector<uint8_t> before = file_bytes(card(1));
    {
        fennrel_test::FileSizeLimit full(65536);
        EXPECT_EQ(write_frame(5, pattern(4)).back(), 0x4E);
    }
    EXPECT_EQ(file_bytes(card(1)), before);
    EXPECT_EQ(fennrel_test::file_count(dir()), 2u) << "no temporary file left";
    // Room again: the next write publishes the card with both frames' state.
    EXPECT_EQ(write_frame(6, pattern(5)).back(), 0x47);
    const std::vector<uint8_t> after = file_bytes(card(1));
    EXPECT_TRUE(std::equal(after.begin() + 5 * 128, after.begin() + 6 * 128, pattern(4).begin()));
    EXPECT_TRUE(std::equal(after.begin() + 6 * 128, after.begin() + 7 * 128, pattern(5).begin()));
}

TEST_F(CardProtocol, CardModelReplies) {
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-1.32.1", 1);
    sio_init();
    const std::vector<uint8_t> before = file_bytes(card(1));
    std::vector<bool> acks;
    std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> r = run(cmd, &acks);
    EXPECT_EQ(hex(r), "FF 08 5A 5D 00 04 5C 5D FF FF FF FF") << "sector 1024: silent until deselect";
    EXPECT_FALSE(acks[9]);
    // Under the card model, too, a frame that cannot be published answers 0x4E.
    {
        fennrel_test::FileSizeLimit full(65536);
        const std::vector<uint8_t> w = write_frame(7, pattern(6));
        EXPECT_EQ(w[w.size() - 1], 0x4E);
    }
    EXPECT_EQ(file_bytes(card(1)), before);
    const std::vector<uint8_t> w = write_frame(7, pattern(6));
    EXPECT_EQ(hex({w.end() - 3, w.end()}), "5C 5D 47");
    EXPECT_EQ(read_frame(7)[1], 0x00);
}

TEST_F(CardProtocol, EmptySlotIsNotAnswered) {
    const MemcardSlotOptions only_card1{nullptr, 1, nullptr, 0};
    ASSERT_EQ(memcard_init_slots(dir().c_str(), &only_card1), 0);
    std::vector<bool> acks;
    EXPECT_EQ(hex(run({0x81, 0x52, 0x00}, &acks, 1)), "FF FF FF");
    EXPECT_EQ(acks, std::vector<bool>(3, false));
}

// A transfer in progress holds a due vertical blank back for ten fields
// after the card's last activity. The device walk plans the edge for the end
// of the hold (rather than walking every cycle of the transfer, the edge
// being due all along), and the edge still comes on that very cycle.
TEST_F(CardProtocol, HeldVerticalBlankIsPlannedForTheEndOfTheHold) {
    const uint64_t end = hold_a_due_vertical_blank();
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(end, psx_get_cycle_count());
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank_walk(), end - psx_get_cycle_count());
    EXPECT_GT(psx_next_service_cycle, psx_cycle_count + 1) << "the walk is not asked for at the next cycle";
    while (psx_get_cycle_count() < end - 1) {
        psx_advance_cycles(uint32_t(std::min<uint64_t>(0x3000u, end - 1 - psx_get_cycle_count())));
        psx_devices_service_to_now();
    }
    expect_edge_at(end);
    deselect();
}

// A waiting loop during the transfer sees the held edge as the hold's end
// (or the port's next event, should that come first), not as due at once:
// the idle skip may move time up to it, and the edge still comes on the
// hold's last cycle.
TEST_F(CardProtocol, IdleSkipWaitsForTheEndOfTheHold) {
    const uint64_t end = hold_a_due_vertical_blank();
    ASSERT_FALSE(HasFailure());
    for (int port_event = 0; port_event < 2; ++port_event) {
        SCOPED_TRACE(port_event ? "a byte on the wire" : "the port idle");
        if (port_event) sio_write(fennrel_test::kSioData, 0x00);  // its byte ends 1088 cycles on
        const uint64_t now = psx_get_cycle_count();
        const uint64_t expected = port_event ? 1088u : end - now;
        EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), expected);
    }
    // Time moved as a skip moves it: up to the port's events (the byte, its
    // acknowledge), then to the end of the hold as it stands after them.
    psx_advance_cycles(psx_idle_cycles_to_next_observable_event());
    while (sio_cycles_to_irq(0xFFFFFFFFu) != 0xFFFFFFFFu) psx_advance_cycles(sio_cycles_to_irq(0xFFFFFFFFu));
    EXPECT_EQ(i_stat & 1u, 0u);
    const uint64_t held_to = hold_end();
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), held_to - psx_get_cycle_count());
    expect_edge_at(held_to);
    deselect();
}

// A card transfer's status poll, through the bus as the kernel's byte
// exchange reads it: a read with nothing due leaves the devices behind, and
// the poll still sees each byte's end (and its reply) on the cycle a walk
// at every read shows it.
TEST_F(CardProtocol, StatusPollSeesTheByteOnTheCycleAWalkShows) {
    struct Seen {
        std::vector<uint64_t> ready_at;  // the first read that saw each byte received (from the start)
        std::vector<uint8_t> replies;
        uint32_t walks = 0;
    };
    auto poll = [&](bool walk_each_read) -> Seen {
        Seen seen;
        interrupts_init();
        sio_init();
        psx_devices_service_to_now();
        const uint64_t start = psx_get_cycle_count();
        const uint32_t walks_before = g_psx_device_gen;
        mmio_write16(fennrel_test::kSioCtrl, fennrel_test::kCtrlSelect);
        for (uint8_t byte : {uint8_t(0x81), uint8_t(0x52), uint8_t(0x00)}) {
            mmio_write16(fennrel_test::kSioData, byte);
            for (int spins = 0;; ++spins) {
                if (spins == 1000) {
                    ADD_FAILURE() << "the byte never came";
                    break;
                }
                psx_advance_cycles(7);
                if (walk_each_read) psx_devices_service_to_now();
                if (mmio_read16(fennrel_test::kSioStat) & 2u) break;
            }
            seen.ready_at.push_back(psx_get_cycle_count() - start);
            seen.replies.push_back(uint8_t(mmio_read16(fennrel_test::kSioData)));
            // The acknowledge comes a little later; the kernel waits for it.
            for (int spins = 0; spins < 100 && !(i_stat & 0x80u); ++spins) {
                psx_advance_cycles(7);
                if (walk_each_read) psx_devices_service_to_now();
                (void)mmio_read16(fennrel_test::kSioStat);
            }
            mmio_write16(0x1F801070u, ~0x80u);
            mmio_write16(fennrel_test::kSioCtrl, fennrel_test::kCtrlSelect | 0x10u);
        }
        mmio_write16(fennrel_test::kSioCtrl, 0);
        seen.walks = g_psx_device_gen - walks_before;
        return seen;
    };
    const Seen quiet = poll(false);
    const Seen walked = poll(true);  // the same exchange on a fresh port
    ASSERT_EQ(quiet.ready_at.size(), 3u);
    EXPECT_EQ(hex(quiet.replies), "FF 08 5A");
    EXPECT_EQ(quiet.replies, walked.replies);
    EXPECT_EQ(quiet.ready_at, walked.ready_at);
    EXPECT_LT(quiet.walks * 4, walked.walks) << "the polls walked the devices at most reads";
}

}  // namespace
