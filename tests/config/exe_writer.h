// Writes PS-X EXE images for the configuration tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fennrel_test {

// The defaults describe a consistent image: 0x800 program bytes loaded at 0x80010000 and entered
// at their first byte. A test changes just the fields it is about, and make_exe writes them as
// given, without checking them against each other.
struct ExeLayout {
    uint32_t pc0 = 0x80010000;
    uint32_t t_addr = 0x80010000;
    uint32_t t_size = 0x800;
    uint32_t b_addr = 0;
    uint32_t b_size = 0;
    uint32_t s_addr = 0x801FFF00;
    uint32_t word_38 = 0;
    const char* magic = "PS-X EXE";
    bool guard = false;
    uint32_t guard_bytes = 0;
    uint8_t fill = 0x11;       // program bytes
    int64_t extra_bytes = 0;   // bytes past (or, negative, short of) the declared end
};

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> make_exe(const ExeLayout& s) {
    // Signed 64-bit, so a negative extra_bytes can shorten the image: 0x800 program bytes with -16
    // give 4080.
    const int64_t total = 2048 + int64_t{s.t_size} + s.extra_bytes;
    // At least 2048 bytes, so the header writes below stay inside the buffer even when the total
    // is shorter.
    std::vector<uint8_t> b(static_cast<size_t>(total < 2048 ? 2048 : total), 0);
    std::memcpy(b.data(), s.magic, std::strlen(s.magic) < 8 ? std::strlen(s.magic) : 8);
    put32(b, 0x10, s.pc0);
    put32(b, 0x18, s.t_addr);
    put32(b, 0x1C, s.t_size);
    put32(b, 0x28, s.b_addr);
    put32(b, 0x2C, s.b_size);
    put32(b, 0x30, s.s_addr);
    put32(b, 0x38, s.word_38);
    if (s.guard) {
        std::memcpy(b.data() + 0x7E0, "PSXRGRD1", 8);
        put32(b, 0x7E8, s.guard_bytes);
    }
    for (size_t i = 2048; i < b.size(); ++i) b[i] = s.fill;
    // Cuts into the header when the total is below 2048.
    b.resize(static_cast<size_t>(total));
    return b;
}

}  // namespace fennrel_test
