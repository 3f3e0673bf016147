// The guest movie program: a frame we encode here is placed in guest RAM,
// the program feeds it to the MDEC through DMA channel 0 and drains the
// pixels through channel 1, and prints their CRC-32. The host decodes the
// same stream through the ports and compares, and the guest's 24-bit
// pixels are compared with the source picture.
#include <cstdio>

#include "core/bus/memory.h"
#include "guest_run.h"
#include "core/checksums.h"
#include "mdec_encoder.h"
#include "media/mdec/mdec.h"

namespace {

using namespace mdec_test;

constexpr int W = 64, H = 48;  // 4 x 3 macroblocks
constexpr uint32_t kMacroblocks = (W / 16) * (H / 16);
constexpr uint32_t kMovie = 0x100000, kPixels = 0x180000, kPixels15 = 0x1C0000;
constexpr uint32_t kGuestMdecData = 0x1F801820u, kGuestMdecStatus = 0x1F801824u;

struct Movie {
    std::vector<uint8_t> rgb = test_picture(W, H);
    std::vector<uint32_t> quant, idct, params;
    uint32_t command = 0, out_words = kMacroblocks * 192;

    Movie() {
        const std::vector<uint8_t> q = quant_zigzag();
        std::vector<uint8_t> both = q;
        both.insert(both.end(), q.begin(), q.end());
        for (size_t i = 0; i < both.size(); i += 4)
            quant.push_back(uint32_t(both[i]) | both[i + 1] << 8 | both[i + 2] << 16 | uint32_t(both[i + 3]) << 24);
        const std::vector<uint16_t> t = idct_table();
        for (size_t i = 0; i < t.size(); i += 2) idct.push_back(t[i] | uint32_t(t[i + 1]) << 16);
        std::vector<uint16_t> h = encode_picture(rgb, W, H, q, 1);
        while (h.size() % 64) h.push_back(0xFE00);  // whole 32-word DMA blocks
        for (size_t i = 0; i < h.size(); i += 2) params.push_back(h[i] | uint32_t(h[i + 1]) << 16);
        command = 1u << 29 | 2u << 27 | uint32_t(params.size());  // decode, 24 bits
    }
};

const Movie& movie() {
    static const Movie m;
    return m;
}

void put_words(uint32_t at, const std::vector<uint32_t>& words) {
    uint8_t* ram = memory_get_ram_ptr();
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) ram[at + 4 * i + size_t(b)] = uint8_t(words[i] >> (8 * b));
}

// Runs after activation, where a loader would have read the movie in.
void place_movie() {
    mdec_init();
    const Movie& m = movie();
    put_words(kMovie, {0x4345444Du, m.command, uint32_t(m.params.size()), m.out_words});
    put_words(kMovie + 0x40, m.quant);
    put_words(kMovie + 0xC0, m.idct);
    put_words(kMovie + 0x140, m.params);
}

// The host's decode of one command through the ports; returns the bytes.
std::vector<uint8_t> host_decode(uint32_t command) {
    const Movie& m = movie();
    mdec_init();
    mdec_write(kGuestMdecData, 0x40000001u);
    for (uint32_t w : m.quant) mdec_write(kGuestMdecData, w);
    mdec_write(kGuestMdecData, 0x60000000u);
    for (uint32_t w : m.idct) mdec_write(kGuestMdecData, w);
    mdec_write(kGuestMdecData, command);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < m.params.size(); ++i) {
        mdec_write(kGuestMdecData, m.params[i]);
        while (!(mdec_read(kGuestMdecStatus) & 0x80000000u)) {
            const uint32_t w = mdec_read(kGuestMdecData);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
        }
    }
    return out;
}

std::string crc_line(const char* key, const std::vector<uint8_t>& bytes) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %u crc %08X\n", key, unsigned(bytes.size() / 4),
                  unsigned(crc32_compute(bytes.data(), bytes.size())));
    return line;
}

TEST(MdecGuest, MovieFrameThroughDmaMatchesTheHostDecodeAndThePicture) {
    const std::string rom = guest_run::rom_path("mdectest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom, place_movie);
    EXPECT_NE(r.tty.find("DONE passed=8 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);

    const uint8_t* ram = memory_get_ram_ptr();
    const std::vector<uint8_t> guest24(ram + kPixels, ram + kPixels + movie().out_words * 4);
    const std::vector<uint8_t> guest15(ram + kPixels15, ram + kPixels15 + movie().out_words * 8 / 3);
    const double psnr = psnr_24bit(guest24.data(), movie().rgb, W, H);
    EXPECT_GE(psnr, 30.0);
    std::printf("guest decode PSNR %.1f dB over %u macroblocks\n", psnr, unsigned(kMacroblocks));

    const std::vector<uint8_t> host24 = host_decode(movie().command);
    const std::vector<uint8_t> host15 = host_decode((movie().command & ~(3u << 27)) | 3u << 27 | 1u << 25);
    ASSERT_EQ(host24.size(), guest24.size());
    ASSERT_EQ(host15.size(), guest15.size());
    EXPECT_TRUE(host24 == guest24);
    EXPECT_TRUE(host15 == guest15);
    EXPECT_NE(r.tty.find(crc_line("mdec out", host24)), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find(crc_line("mdec out15", host15)), std::string::npos) << r.tty;
}

// A macroblock sent block by block through the data port moves the status
// on per block, with output ready after Y1; then a picture read out by the
// CPU through the data port, word by word on the status bit, its input sent
// by DMA channel 0 with the last block padded past the command: every stripe
// arrives, at 15 and at 24 bits.
TEST(MdecGuest, CpuReadOutThroughTheDataPortGetsTheWholePicture) {
    const std::string rom = guest_run::rom_path("mdeccpu");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r = guest_run::boot_and_run(rom);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("15-bit stripes 20 words 38400\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("24-bit stripes 20 words 57600\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("PASS status after Y1: block 1\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=14 failed=0\n"), std::string::npos) << r.tty;
}

}  // namespace
