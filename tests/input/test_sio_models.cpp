// Route models of the port (acknowledge delays and pulses, synchronous
// receive, mode button), the card transaction ring, the presentation hold
// and the card extension codec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "card_fixture.h"
#include "core/clock/clock.h"
#include "gpu/gpu_device.h"

namespace {

using fennrel_test::file_bytes;
using fennrel_test::hex;
using fennrel_test::kSioData;
using fennrel_test::kSioStat;

class SioModels : public fennrel_test::SioTest {
protected:
    void init_with(const char* name, const char* value) {
        setenv(name, value, 1);
        sio_init();
        sio_set_pad_connected(0, 1);
    }
    // Cycles from the end of a byte's transfer to interrupt 7 (0 for none within 400).
    uint32_t ack_delay_after(uint8_t byte) {
        sio_write(kSioData, byte);
        sio_advance(1088);
        for (uint32_t c = 1; c <= 400; ++c) {
            sio_advance(1);
            if (i_stat & 0x80) {
                i_stat = 0;
                sio_write(fennrel_test::kSioCtrl, fennrel_test::kCtrlSelect | 0x10);
                return c;
            }
        }
        return 0;
    }
};

TEST_F(SioModels, AcknowledgeDelaysByModel) {
    const struct {
        const char* name;
        const char* value;
        uint32_t pad_delay;
    } cases[] = {
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.32.1-dualshock", 64},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 64},
        {"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        init_with(c.name, c.value);
        select();
        EXPECT_EQ(ack_delay_after(0x01), c.pad_delay);
        deselect();
        unsetenv(c.name);
    }
    // With a pulse, STAT bit 7 drops 32 cycles after the acknowledge, read or not.
    init_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad");
    select();
    sio_write(kSioData, 0x01);
    sio_advance(1088 + 64);
    EXPECT_EQ(sio_peek_stat() & 0x80u, 0x80u);
    sio_advance(31);
    EXPECT_EQ(sio_peek_stat() & 0x80u, 0x80u);
    sio_advance(1);
    EXPECT_EQ(sio_peek_stat() & 0x80u, 0u);
}

TEST_F(SioModels, PadAckModelOneAnswersZeroOnce) {
    init_with("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital");
    EXPECT_EQ(hex(run({0x01, 0x42, 0x00, 0x00, 0x00})), "00 41 5A FF FF");
    EXPECT_EQ(hex(run({0x01, 0x42, 0x00, 0x00, 0x00})), "FF 41 5A FF FF");
}

// Synchronous receive: the reply is there at once, the acknowledge 1258
// cycles later.
TEST_F(SioModels, SynchronousReceive) {
    init_with("PSX_SIO_PAD_SYNC_RX", "1");
    select();
    sio_write(kSioData, 0x01);
    EXPECT_EQ(sio_read(kSioStat) & 0x2u, 0x2u);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    sio_advance(1257);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    sio_advance(1);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    uint32_t audit[21];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7], 1u) << "one pad byte";
    EXPECT_EQ(audit[8], 1u) << "one acknowledge armed";
}

// Mode-button emulation: a press toggles the analog bit at the end of a
// port-1 select; a locked pad does not toggle.
TEST_F(SioModels, ModeButtonTogglesAtSelectEnd) {
    init_with("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2");
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "held: no second toggle";
    sio_set_pad_mode_button(0, 0);
    run({0x01, 0x42, 0, 0, 0});
    sio_set_pad_mode_button(0, 1);
    run({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

class SioCardDiag : public fennrel_test::CardTest {};

TEST_F(SioCardDiag, TransactionRingAndPresentationHold) {
    read_frame(3);
    const SioCardTxn* ring = nullptr;
    uint32_t pos = 0;
    int live = 1;
    ASSERT_EQ(sio_get_card_txns(&ring, &pos, &live), 1u);
    EXPECT_EQ(live, 0);
    const SioCardTxn& t = ring[0];
    EXPECT_EQ(t.command, 0x52);
    EXPECT_EQ(t.sector, 3);
    EXPECT_EQ(t.reason, 1);
    EXPECT_EQ(t.state_before_close, 12);
    EXPECT_EQ(t.bytes, 140);
    EXPECT_EQ(t.host[0], 0x81);
    EXPECT_EQ(t.reply[1], 0x08);
    // A read that stops half-way: the picture waits, but not forever.
    select();
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00}) xfer(b);
    EXPECT_NE(sio_get_card_txn_live(), nullptr);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cyc_charge(5644800 - 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cyc_charge(1);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    deselect();
    EXPECT_EQ(sio_get_card_txns(&ring, &pos, &live), 2u);
    EXPECT_EQ(ring[1].reason, 6) << "deselect in the middle";
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

int g_refuse = 0;
int decode(int, const uint8_t*, const uint8_t* tail, uint32_t length) {
    return g_refuse || (length && std::memcmp(tail, "EXT", 3) != 0) ? -1 : 0;
}
int encode(int, const uint8_t*, uint8_t* out, uint32_t) {
    std::memcpy(out, "EXT", 3);
    return 3;
}

// A deferred present finds the card transfer running: the flush asks for
// the card's hold, whose timer starts there (online play is what defers a
// present; without it the present goes ahead).
TEST_F(SioCardDiag, DeferredPresentAsksForTheCardHold) {
    static int s_presents = 0;
    s_presents = 0;
    gpu_set_vblank_callback([] { ++s_presents; });
    select();
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00}) xfer(b);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // The hold was armed by the flush: it runs out 5644800 cycles later.
    psx_cyc_charge(5644800);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    deselect();
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
}

TEST_F(SioCardDiag, ExtensionCodec) {
    // Installed after the cards were loaded: they are kept from flushing.
    memcard_set_extension_codec(decode, encode);
    const std::vector<uint8_t> before = file_bytes(card(1));
    std::vector<uint8_t> data(128, 0x42);
    EXPECT_EQ(write_frame(9, data).back(), 0x4E);
    EXPECT_EQ(memcard_last_flush_result(0), -2);
    EXPECT_EQ(file_bytes(card(1)), before);
    // Loaded with the codec: the encoded tail is written behind the image.
    ASSERT_EQ(memcard_init(dir().c_str()), 0);
    EXPECT_EQ(write_frame(9, data).back(), 0x47);
    std::vector<uint8_t> after = file_bytes(card(1));
    ASSERT_EQ(after.size(), 131072u + 3);
    EXPECT_EQ(std::string(after.end() - 3, after.end()), "EXT");
    // A card the codec refuses is never written.
    g_refuse = 1;
    ASSERT_EQ(memcard_init(dir().c_str()), 0);
    EXPECT_EQ(write_frame(10, data).back(), 0x4E);
    EXPECT_EQ(file_bytes(card(1)), after);
    EXPECT_EQ(memcard_replay_supported(), 0);
    memcard_set_extension_codec(nullptr, nullptr);
    EXPECT_EQ(memcard_extension_codec_active(), 0);
}

}  // namespace
