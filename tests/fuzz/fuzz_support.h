// What the fuzz targets share: a scratch folder for the readers that take a
// path, and a booted machine for the snapshot sections.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/irq/vblank.h"
#include "core/bus/memory.h"

namespace fennrel_fuzz {

// The process's own scratch folder: made on first use, removed at exit.
inline const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "fennrel-fuzz-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                std::perror("fennrel fuzz: mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path, bytes.data(), bytes.size());
}

// A file for the readers that must not block on, nor swallow, what a folder
// may hold: an input beginning "\0fifo\n" becomes a FIFO at `path`, one
// beginning "\0big\n" the rest of its bytes followed by a hole up to `big`
// bytes (no disk is used), anything else the bytes as they are.
inline void place_file(const std::filesystem::path& path, const uint8_t* data, size_t size, uint64_t big) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (size >= 6 && std::memcmp(data, "\0fifo\n", 6) == 0) {
        if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
        return;
    }
    if (size >= 5 && std::memcmp(data, "\0big\n", 5) == 0) {
        write_file(path, data + 5, size - 5);
        if (::truncate(path.c_str(), off_t(big)) != 0) std::abort();
        return;
    }
    write_file(path, data, size);
}

// `size` bytes of input cut or zero-padded to `n`: a section reader refuses
// every other length, so a target tries the bytes at the section's length too.
inline std::vector<uint8_t> fit(const uint8_t* data, size_t size, size_t n) {
    std::vector<uint8_t> out(n, 0);
    std::memcpy(out.data(), data, size < n ? size : n);
    return out;
}

// The bus booted once per process on a synthetic 512 KiB boot image, with a
// fresh CPU record and interrupt controller for each input (targets reset
// the devices they restore themselves).
// Guest time only moves on from input to input, as devices expect.
inline CPUState& machine() {
    static CPUState cpu{};
    static const bool booted = [] {
        std::vector<uint8_t> rom(524288);
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7u + (i >> 11));
        const std::filesystem::path path = scratch() / "boot.rom";
        write_file(path, rom);
        memory_init(path.c_str());
        psx_cycles_reset_for_boot();
        return true;
    }();
    (void)booted;
    psx_cpu_state_init(&cpu);
    psx_cpu_state_attach(&cpu);
    memory_set_cache_control(0);
    interrupts_init();
    return cpu;
}

}  // namespace fennrel_fuzz
