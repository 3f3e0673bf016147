// Drives the serial port the way a game does: register writes and reads
// with the guest clock advanced between them, interrupt 7 seen in I_STAT.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"

namespace fennrel_test {

constexpr uint32_t kSioData = 0x1F801040u, kSioStat = 0x1F801044u, kSioMode = 0x1F801048u,
                   kSioCtrl = 0x1F80104Au, kSioBaud = 0x1F80104Eu;
// Transmit enable, select, acknowledge interrupt enable; port 2 adds bit 13.
constexpr uint32_t kCtrlSelect = 0x1003u;

struct Exchange {
    uint8_t reply;
    bool ack;  // interrupt 7 followed the byte
};

class SioTest : public ::testing::Test {
protected:
    void SetUp() override {
        interrupts_init();
        sio_init();
    }
    // What sio_init keeps (the configured devices) goes back to the defaults.
    void TearDown() override {
        sio_set_port_device(0, 0);
        sio_set_port_device(1, 0);
        sio_set_pads_swapped(0);
        sio_set_multitap_analog(0);
    }

    void select(int port = 0) { sio_write(kSioCtrl, kCtrlSelect | (port ? 0x2000u : 0u)); }
    void deselect() { sio_write(kSioCtrl, 0); }

    // One byte: written, 1088 cycles on the wire, the reply read back, then
    // up to 400 cycles for an acknowledge, which is cleared as a game does.
    Exchange xfer(uint8_t byte) {
        sio_write(kSioData, byte);
        sio_advance(1088);
        const uint8_t reply = uint8_t(sio_read(kSioData));
        bool ack = false;
        for (int i = 0; i < 40 && !ack; ++i) {
            sio_advance(10);
            ack = (i_stat & 0x80) != 0;
        }
        if (ack) {
            i_stat &= ~0x80u;
            sio_write(kSioCtrl, sio_peek_ctrl() | 0x10u);
        }
        return {reply, ack};
    }

    // A whole select: returns the replies; `acks` gets one flag per byte.
    std::vector<uint8_t> run(const std::vector<uint8_t>& bytes, std::vector<bool>* acks = nullptr, int port = 0) {
        select(port);
        std::vector<uint8_t> out;
        for (uint8_t b : bytes) {
            const Exchange e = xfer(b);
            out.push_back(e.reply);
            if (acks) acks->push_back(e.ack);
        }
        deselect();
        return out;
    }
};

inline std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", v[i]);
        s += buf;
    }
    return s;
}

}  // namespace fennrel_test
