// Shared helpers of the guest toolchain tests: file access, little-endian
// words, running the psxexe tool, and a tiny ELF32 writer for fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace guest_test {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline uint32_t word(const Bytes& b, size_t off) {
    return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16 |
           uint32_t(b.at(off + 3)) << 24;
}

inline void put32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = uint8_t(v >> (8 * i));
}
inline void put16(Bytes& b, size_t off, uint16_t v) {
    b.at(off) = uint8_t(v);
    b.at(off + 1) = uint8_t(v >> 8);
}

inline std::string psxexe_path() { return std::string(FENNREL_BINARY_DIR) + "/tools/psxexe"; }

struct RunResult {
    int status = -1;
    std::string err;
};

// Runs psxexe with the arguments (an argument vector, no shell), keeping
// what it printed: psxexe writes its messages to standard error.
inline RunResult run_psxexe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{psxexe_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    const fennrel::platform::SpawnResult s =
        fennrel::platform::spawn_and_read(argv, {}, [&](std::string_view line) {
            r.err.append(line);
            r.err += '\n';
        });
    r.status = s.spawn_error == 0 ? s.exit_code : -1;
    return r;
}

// A fresh scratch directory per test, in the test's own working folder.
inline std::filesystem::path scratch_dir(const std::string& name) {
    const std::filesystem::path d = std::filesystem::current_path() / "scratch" / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

struct Seg {
    uint32_t vaddr;
    Bytes data;
    uint32_t memsz;
    uint32_t type = 1;  // PT_LOAD
};

// A statically linked little-endian MIPS ELF32 executable with the given
// segments and, optionally, a symbol table holding _gp.
inline Bytes make_elf(uint32_t entry, const std::vector<Seg>& segs, std::optional<uint32_t> gp = {}) {
    Bytes f(52, 0);
    std::memcpy(f.data(), "\x7F" "ELF", 4);
    f[4] = 1;  // 32-bit
    f[5] = 1;  // little-endian
    f[6] = 1;
    put16(f, 16, 2);   // ET_EXEC
    put16(f, 18, 8);   // EM_MIPS
    put32(f, 20, 1);
    put32(f, 24, entry);
    put32(f, 28, 52);  // program headers right after the ELF header
    put16(f, 40, 52);
    put16(f, 42, 32);
    put16(f, 44, uint16_t(segs.size()));
    put16(f, 46, 40);
    f.resize(52 + 32 * segs.size(), 0);
    for (size_t i = 0; i < segs.size(); ++i) {
        const size_t ph = 52 + 32 * i;
        const uint32_t off = uint32_t(f.size());
        f.insert(f.end(), segs[i].data.begin(), segs[i].data.end());
        put32(f, ph, segs[i].type);
        put32(f, ph + 4, off);
        put32(f, ph + 8, segs[i].vaddr);
        put32(f, ph + 12, segs[i].vaddr);
        put32(f, ph + 16, uint32_t(segs[i].data.size()));
        put32(f, ph + 20, segs[i].memsz);
        put32(f, ph + 24, 7);
        put32(f, ph + 28, 4);
    }
    if (gp) {
        const uint32_t strtab = uint32_t(f.size());
        const char names[] = "\0_gp\0";
        f.insert(f.end(), names, names + sizeof names);
        while (f.size() % 4) f.push_back(0);
        const uint32_t symtab = uint32_t(f.size());
        f.resize(f.size() + 32, 0);
        put32(f, symtab + 16, 1);  // name "_gp"
        put32(f, symtab + 20, *gp);
        const uint32_t shoff = uint32_t(f.size());
        f.resize(f.size() + 3 * 40, 0);
        put32(f, shoff + 40 + 4, 2);  // SHT_SYMTAB
        put32(f, shoff + 40 + 16, symtab);
        put32(f, shoff + 40 + 20, 32);
        put32(f, shoff + 40 + 24, 2);  // linked string table
        put32(f, shoff + 40 + 36, 16);
        put32(f, shoff + 80 + 4, 3);  // SHT_STRTAB
        put32(f, shoff + 80 + 16, strtab);
        put32(f, shoff + 80 + 20, uint32_t(sizeof names));
        put32(f, 32, shoff);
        put16(f, 48, 3);
    }
    return f;
}

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + 1);
    return b;
}

}  // namespace guest_test
