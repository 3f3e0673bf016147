// A fresh MDEC driven through its ports, with helpers for the commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/clock/clock.h"
#include "media/mdec/mdec.h"
#include "mdec_encoder.h"

namespace mdec_test {

constexpr uint32_t kData = 0x1F801820u, kStatus = 0x1F801824u;
constexpr uint32_t kDecode = 1u << 29, kSetQuant = 2u << 29, kSetIdct = 3u << 29;
constexpr uint32_t kSigned = 1u << 26, kBit15 = 1u << 25;
enum Depth : uint32_t { D4 = 0, D8 = 1, D24 = 2, D15 = 3 };
constexpr uint32_t depth(Depth d) { return uint32_t(d) << 27; }

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        mdec_init();
    }
    static uint32_t status() { return mdec_read(kStatus); }
    static void send(uint32_t w) { mdec_write(kData, w); }
    // Sends halfwords as parameter words (low halfword first).
    static void send_halfwords(const std::vector<uint16_t>& h) {
        for (size_t i = 0; i < h.size(); i += 2) send(h[i] | uint32_t(i + 1 < h.size() ? h[i + 1] : 0) << 16);
    }
    static void set_idct() {
        send(kSetIdct);
        send_halfwords(idct_table());
    }
    // Luma (and chroma, when given) tables in zig-zag order.
    static void set_quant(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& chroma = {}) {
        send(kSetQuant | (chroma.empty() ? 0 : 1));
        std::vector<uint8_t> bytes = luma;
        bytes.insert(bytes.end(), chroma.begin(), chroma.end());
        std::vector<uint16_t> h;
        for (size_t i = 0; i < bytes.size(); i += 2) h.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
        send_halfwords(h);
    }
    // The standard cosine table and a DC step of 8, so a DC code v gives a
    // flat block of about v.
    static void standard_tables() {
        set_idct();
        std::vector<uint8_t> q(64, 8);
        set_quant(q, q);
    }
    // Runs a decode command over `h` (padded to whole words with FE00).
    static void decode(uint32_t flags, std::vector<uint16_t> h) {
        if (h.size() & 1) h.push_back(0xFE00);
        send(kDecode | flags | uint32_t(h.size() / 2));
        send_halfwords(h);
    }
    // Reads the data port until no output is pending.
    static std::vector<uint8_t> drain() {
        std::vector<uint8_t> out;
        while (!(status() & 0x80000000u)) {
            const uint32_t w = mdec_read(kData);
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        }
        return out;
    }
    static uint16_t dc(int v) { return uint16_t(v & 0x3FF); }
    // A macroblock of flat blocks: DC codes for Cr, Cb and the four Y blocks.
    static std::vector<uint16_t> flat_macroblock(int y, int cb, int cr) {
        std::vector<uint16_t> h;
        for (int v : {cr, cb, y, y, y, y}) {
            h.push_back(dc(v));
            h.push_back(0xFE00);
        }
        return h;
    }
    static MdecDebugState debug() {
        MdecDebugState s{};
        mdec_debug_get_state(&s);
        return s;
    }
};

}  // namespace mdec_test
