// Boots the bus on a synthetic 524,288-byte BIOS image in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/irq.h"
#include "core/memory.h"

namespace fennrel_test {

inline std::filesystem::path temp_dir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("fennrel-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Word i of the image is i * 0x01010101 + 0x12345678 unless a pattern is given.
inline std::string write_bios(size_t bytes, const char* name = "bios.bin") {
    auto path = temp_dir() / name;
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const uint32_t w = uint32_t(i / 4) * 0x01010101u + 0x12345678u;
        data[i] = uint8_t(w >> (8 * (i % 4)));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return path.string();
}

class BusTest : public ::testing::Test {
protected:
    void boot(bool ram_8mb = false) {
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        memory_init(write_bios(524288).c_str());
        psx_cycles_reset_for_boot();
        psx_cpu_state_init(&cpu);
        psx_cpu_state_attach(&cpu);
        memory_set_cache_control(0);
    }
    void SetUp() override { boot(); }
    void TearDown() override {
        psx_cpu_state_attach(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(temp_dir(), ec);
    }
    CPUState cpu{};
};

}  // namespace fennrel_test
