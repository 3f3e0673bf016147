// Serial port registers, byte timing, acknowledges and interrupt 7.
#include <gtest/gtest.h>

#include <cstdlib>

#include "input/sio.h"
#include "sio_fixture.h"

namespace {

using fennrel_test::hex;
using fennrel_test::kSioCtrl;
using fennrel_test::kSioData;
using fennrel_test::kSioStat;

class SioPort : public fennrel_test::SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_set_pad_connected(0, 1);
    }
};

// 01 42 00 00 00 to a digital pad answers FF 41 5A lo hi, acknowledged after
// the first four bytes only.
TEST_F(SioPort, DigitalPadPollRepliesAndAcknowledges) {
    sio_set_pad_state(0xFFFE);
    std::vector<bool> acks;
    EXPECT_EQ(hex(run({0x01, 0x42, 0x00, 0x00, 0x00}, &acks)), "FF 41 5A FE FF");
    EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(hex(run({0x01, 0x42, 0x00, 0x00, 0x00})), "FF 41 5A FE FF");
}

// The reply is there 1088 cycles after the write, the acknowledge 170
// cycles later raises interrupt 7, and STAT bit 7 shows on exactly two reads.
TEST_F(SioPort, AcknowledgeTimingAndVisibleReads) {
    select();
    sio_write(kSioData, 0x01);
    EXPECT_EQ(sio_read(kSioStat) & 0x7u, 0x1u) << "byte on the wire: the buffer free, not finished";
    sio_advance(1087);
    EXPECT_EQ(sio_read(kSioStat) & 0x2u, 0u);
    sio_advance(1);
    EXPECT_EQ(sio_read(kSioStat) & 0x7u, 0x7u);
    EXPECT_EQ(sio_read(kSioData), 0xFFu);
    EXPECT_EQ(sio_read(kSioStat) & 0x2u, 0u) << "reading DATA cleared bit 1";
    sio_advance(169);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1u);
    EXPECT_EQ(sio_cycles_to_irq(0x00), 0xFFFFFFFFu) << "no deadline while line 7 is masked";
    sio_advance(1);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    EXPECT_EQ(sio_read(kSioStat) & 0x280u, 0x280u);
    EXPECT_EQ(sio_read(kSioStat) & 0x80u, 0x80u);
    EXPECT_EQ(sio_read(kSioStat) & 0x80u, 0u);
    // A second acknowledge while the request stands raises nothing new.
    i_stat = 0;
    sio_write(kSioData, 0x42);
    sio_advance(1088 + 170);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_read(kSioStat) & 0x200u, 0x200u);
    sio_write(kSioCtrl, fennrel_test::kCtrlSelect | 0x10);
    EXPECT_EQ(sio_read(kSioStat) & 0x200u, 0u);
}

// CTRL bit 11 (one-byte mode) raises interrupt 7 when the reply is in, with
// or without an acknowledge to follow (the last byte of a reply has none),
// also with the synchronous receive; with the acknowledge interrupt off the
// acknowledge raises nothing. Another byte count (bits 8-9) raises nothing:
// the port keeps one received byte.
TEST_F(SioPort, ReceiveInterruptAtEachByte) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synchronous receive" : "paced");
        if (sync) setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state(0xFFFE);
        sio_write(kSioCtrl, 0x0803);  // select, transmit, receive interrupt
        std::string reply;
        for (const uint8_t out : {0x01, 0x42, 0x00, 0x00, 0x00}) {
            i_stat = 0;
            sio_write(kSioData, out);
            if (!sync) {
                sio_advance(1087);
                EXPECT_EQ(i_stat & 0x80u, 0u) << "byte on the wire";
                sio_advance(1);
            }
            EXPECT_EQ(i_stat & 0x80u, 0x80u) << "reply in";
            EXPECT_EQ(sio_read(kSioStat) & 0x202u, 0x202u);
            reply += hex({uint8_t(sio_read(kSioData))}) + " ";
            i_stat = 0;
            sio_advance(1000);
            EXPECT_EQ(i_stat & 0x80u, 0u) << "the acknowledge raised nothing new";
            sio_write(kSioCtrl, 0x0813);  // the request taken
            EXPECT_EQ(sio_read(kSioStat) & 0x200u, 0u);
        }
        EXPECT_EQ(reply, "FF 41 5A FE FF ");
        deselect();
        sio_write(kSioCtrl, 0x0903);  // two-byte mode
        i_stat = 0;
        sio_write(kSioData, 0x01);
        sio_advance(3000);
        EXPECT_EQ(i_stat & 0x80u, 0u);
        deselect();
        unsetenv("PSX_SIO_PAD_SYNC_RX");
    }
    sio_init();
}

TEST_F(SioPort, GatedQueuedAndDroppedBytes) {
    // Transmit disabled: no reply, no acknowledge, no interrupt.
    sio_write(kSioCtrl, 0x1002);
    const uint32_t gated = sio_get_tx_gated();
    sio_write(kSioData, 0x01);
    sio_advance(3000);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_get_seq(), 0u);
    // Back to back: the second byte waits, a third is dropped.
    sio_write(kSioCtrl, fennrel_test::kCtrlSelect);
    sio_write(kSioData, 0x01);
    sio_write(kSioData, 0x42);
    sio_write(kSioData, 0x00);
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[4], 1u) << "one byte queued";
    EXPECT_EQ(pace[10], 1u) << "one byte dropped";
    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), 1u);
    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), 2u);
    EXPECT_EQ(sio_read(kSioData), 0x41u) << "the queued command byte reached the pad";
}

TEST_F(SioPort, RegistersOfTheWindow) {
    sio_write(0x1F801048u, 0x000D);
    sio_write(0x1F80104Eu, 0x0088);
    sio_write(0x1F80105Au, 0xFFFF);
    EXPECT_EQ(sio_read(0x1F801048u), 0x000Du);
    EXPECT_EQ(sio_read(0x1F80104Eu), 0x0088u);
    EXPECT_EQ(sio_read(0x1F80105Au), 0xFFAFu) << "second port CTRL bits 4 and 6 never stick";
    EXPECT_EQ(sio_read(0x1F801049u), 0u) << "odd address";
    EXPECT_EQ(sio_read(0x1F80104Cu), 0u);
    EXPECT_EQ(sio_read(kSioStat), 0x5u);
    // Reset (CTRL bit 6) puts the port back.
    sio_write(kSioCtrl, 0x0040);
    EXPECT_EQ(sio_read(0x1F801048u), 0u);
    EXPECT_EQ(sio_read(kSioCtrl), 0u);
}

// Unknown route models stop the program at start-up; an unknown mode
// model is ignored.
TEST(SioRouteModels, UnknownNamesAreRefused) {
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-9", "Unsupported input route card model: nymashock-9"},
        {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-g", "Unsupported pad command model: pin-g"},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "x", "Unsupported input route pad ACK model: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                setenv(c.name, c.value, 1);
                sio_init();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EXIT(
        {
            setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", 1);
            setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
            sio_init();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "Source pad ACK timing requires cycle-paced RX");
    EXPECT_EXIT(
        {
            setenv("PSX_INPUT_ROUTE_MODE_MODEL", "whatever", 1);
            sio_init();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
