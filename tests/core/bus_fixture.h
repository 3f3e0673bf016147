// Boots the bus on a synthetic 524,288-byte BIOS image in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "host/host_services.h"
#include "temp_folder.h"

namespace fennrel_test {

// One private folder for the test process (made again when a test's tear-down
// removed it), removed with what it holds when the process ends normally. A
// death test's forked child that calls exit() runs this destructor too: only
// the process that made the folder removes it.
inline std::filesystem::path temp_dir() {
    struct ProcessFolder {
        std::filesystem::path path = make_temp_folder("fennrel-bus-");
        pid_t owner = ::getpid();
        ~ProcessFolder() {
            std::error_code ec;
            if (!path.empty() && ::getpid() == owner) std::filesystem::remove_all(path, ec);
        }
    };
    static const ProcessFolder folder;
    std::error_code ec;
    if (!folder.path.empty()) std::filesystem::create_directories(folder.path, ec);
    return folder.path;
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

// A synthetic image whose last four bytes are chosen so that the whole image
// has the given CRC-32 (the identity the kernel write guards key on).
inline std::string write_bios_with_crc(uint32_t target, const char* name = "crc.bin") {
    std::vector<unsigned char> data(524288);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 31u) ^ (i >> 9));
    uint32_t table[256], top_index[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        top_index[c >> 24] = i;
    }
    const size_t n = data.size() - 4;
    const uint32_t before = ~uint32_t(crc32(crc32(0L, Z_NULL, 0), data.data(), uInt(n)));
    uint32_t x = ~target;
    for (int k = 0; k < 4; ++k) {
        const uint32_t idx = top_index[x >> 24];
        x = ((x ^ table[idx]) << 8) | idx;
    }
    const uint32_t patch = x ^ before;
    for (int k = 0; k < 4; ++k) data[n + k] = uint8_t(patch >> (8 * k));
    auto path = temp_dir() / name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return path.string();
}

class BusTest : public ::testing::Test {
protected:
    void boot(bool ram_8mb = false) {
        // The layers above the core in the hook table, as the program has them.
        fennrel_register_core_hooks();
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        memory_init(write_bios(524288).c_str());
        psx_cycles_reset_for_boot();
        psx_cpu_state_init(&cpu);
        psx_cpu_state_attach(&cpu);
        memory_set_cache_control(0);
    }
    void SetUp() override { boot(); }
    // Activates a backend whose image record has the CRC-32 `crc`: the
    // identity the kernel write guards and the shell sender test key on.
    void activate_image(uint32_t crc) {
        image_ = PsxBiosImage{};
        image_.size = 524288;
        image_.crc32 = crc;
        image_.image_id = "bus-test";
        backend_ = PsxBiosBackend{};
        backend_.image = &image_;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
    }
    void TearDown() override {
        // The run layout a test may have set, and a text image that points
        // into its fixture, are put back as a fresh process has them.
        dirty_ram_forget_text_image();
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x00800000u;
        psx_cpu_state_attach(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(temp_dir(), ec);
    }
    CPUState cpu{};
    PsxBiosImage image_{};
    PsxBiosBackend backend_{};
};

}  // namespace fennrel_test
