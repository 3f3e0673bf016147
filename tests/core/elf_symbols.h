// Symbol addresses of a guest program's ELF file (32-bit little-endian), so
// that tests can aim at the program's own functions and labels.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "guest_run.h"

namespace fennrel_test {

// Walks the section headers for symbol tables and maps each named symbol to its value. A file
// without the expected header gives an empty map, and a repeated name keeps its last value.
inline std::map<std::string, uint32_t> elf_symbols(const std::string& path) {
    std::map<std::string, uint32_t> out;
    const std::vector<uint8_t> f = guest_run::read_all(path);
    // Reads past the end of the file give 0, so a truncated file needs no further checks on header
    // fields.
    auto u16 = [&](size_t o) -> uint32_t { return o + 2 <= f.size() ? uint32_t(f[o] | f[o + 1] << 8) : 0u; };
    auto u32 = [&](size_t o) -> uint32_t {
        return o + 4 <= f.size() ? uint32_t(f[o]) | uint32_t(f[o + 1]) << 8 | uint32_t(f[o + 2]) << 16 |
                                       uint32_t(f[o + 3]) << 24
                                 : 0u;
    };
    // The literal is split because \x7F would otherwise take the E as another hex digit.
    if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF\x01\x01", 6) != 0) return out;
    const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t(i) * shentsize;
        if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = u32(sh + 16), size = u32(sh + 20), link = u32(sh + 24);
        // The link field is the index of the section holding the names; offset 16 in its header is
        // its file position.
        const uint32_t stroff = u32(shoff + size_t(link) * shentsize + 16);
        for (uint32_t s = off; s + 16 <= off + size && s + 16 <= f.size(); s += 16) {
            const uint32_t name = u32(s);
            std::string n;
            for (size_t p = size_t(stroff) + name; p < f.size() && f[p]; ++p) n.push_back(char(f[p]));
            if (!n.empty()) out[n] = u32(s + 4);
        }
    }
    return out;
}

}  // namespace fennrel_test
