// A fresh SPU on a guest clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/clock/clock.h"
#include "core/irq/irq.h"
#include "media/spu/spu.h"

namespace spu_test {

constexpr uint32_t kVoice(int v, uint32_t reg) { return 0x1F801C00u + 16u * uint32_t(v) + reg; }
constexpr uint32_t kMainVolL = 0x1F801D80u, kMainVolR = 0x1F801D82u;
constexpr uint32_t kKonLo = 0x1F801D88u, kKoffLo = 0x1F801D8Cu;
constexpr uint32_t kNon = 0x1F801D94u, kEon = 0x1F801D98u;
constexpr uint32_t kEndxLo = 0x1F801D9Cu, kEndxHi = 0x1F801D9Eu;
constexpr uint32_t kReverbBase = 0x1F801DA2u, kIrqAddr = 0x1F801DA4u, kTransferAddr = 0x1F801DA6u;
constexpr uint32_t kFifo = 0x1F801DA8u, kSpucnt = 0x1F801DAAu, kSpustat = 0x1F801DAEu;
constexpr uint32_t kCdVolL = 0x1F801DB0u, kCdVolR = 0x1F801DB2u;
constexpr uint32_t kReverbReg = 0x1F801DC0u;
enum : uint32_t { VOL_L = 0, VOL_R = 2, PITCH = 4, START = 6, ADSR_LO = 8, ADSR_HI = 10, ENV = 12, REPEAT = 14 };

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        g_psx_cyc_batch = 0;
        i_stat = 0;
        spu_init();
    }
    static void w(uint32_t address, uint32_t value) { spu_write(address, value); }
    static uint32_t r(uint32_t address) { return spu_read(address); }
    // Moves the guest clock by `cycles` without serving any device.
    static void advance(uint64_t cycles) { psx_cycle_count += cycles; }
    // Renders `frames` output frames now.
    static void render(uint64_t frames) {
        advance(frames * SPU_CYCLES_PER_FRAME);
        spu_catch_up();
    }
    // Everything in the output ring, interleaved.
    static std::vector<int16_t> drain() {
        std::vector<int16_t> out(2 * size_t(spu_output_available()));
        out.resize(2 * size_t(spu_output_pop(out.data(), spu_output_available())));
        return out;
    }
    // Writes bytes through the transfer FIFO at byte address `at`.
    static void upload(uint32_t at, const std::vector<uint8_t>& bytes) {
        w(kTransferAddr, at / 8);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) w(kFifo, bytes[i] | bytes[i + 1] << 8);
    }
    // Voice v's sample start (byte address), pitch, volumes and envelope.
    static void set_voice(int v, uint32_t start, uint16_t pitch, uint16_t volume_left, uint16_t volume_right,
                          uint16_t adsr_low, uint16_t adsr_high) {
        w(kVoice(v, START), start / 8);
        w(kVoice(v, PITCH), pitch);
        w(kVoice(v, VOL_L), volume_left);
        w(kVoice(v, VOL_R), volume_right);
        w(kVoice(v, ADSR_LO), adsr_low);
        w(kVoice(v, ADSR_HI), adsr_high);
    }
    static uint16_t ram16(uint32_t at) {
        const uint8_t* ram = spu_get_ram();
        return uint16_t(ram[at] | ram[at + 1] << 8);
    }
};

// A block of 28 equal nibbles `n` (filter 0) with the given shift and flags.
inline std::vector<uint8_t> flat_block(int n, int shift, uint8_t flags) {
    std::vector<uint8_t> b(16, uint8_t((n & 0xF) * 0x11));
    b[0] = uint8_t(shift);
    b[1] = flags;
    return b;
}

}  // namespace spu_test
