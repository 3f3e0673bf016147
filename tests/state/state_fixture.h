// A machine for the snapshot tests: the statetest ROM loaded, every device
// initialised, nothing run; and the per-part digests that tell whether a
// refused load left it untouched.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/vblank.h"
#include "core/le_bytes.h"
#include "core/checksums.h"
#include "core/timers/timers.h"
#include "gpu/gpu_device.h"
#include "guest_run.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/boot_state.h"
#include "state/state_digest.h"

namespace state_fixture {

// The one machine of the process; every helper here works on it, so tests in one process share its
// state.
inline CPUState& cpu() { return guest_run::machine_cpu(); }

// Boots nothing: loads the ROM and initialises the devices. One per process.
inline void make_machine(bool start_sio = true) {
    // When the statetest ROM is not there, a 512 KiB file of zeros is written to the current
    // folder and loaded in its place.
    const std::string rom = guest_run::rom_path("statetest");
    std::vector<uint8_t> blank(524288, 0);
    const std::string path = (std::filesystem::current_path() / "state_fixture_blank.rom").string();
    const char* use = rom.c_str();
    if (!std::filesystem::exists(rom)) {
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(blank.data(), 1, blank.size(), f);
            std::fclose(f);
        }
        use = path.c_str();
    }
    memory_init(use);
    psx_cpu_state_init(&cpu());
    psx_cpu_state_attach(&cpu());
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    spu_init();
    mdec_init();
    cdrom_init(nullptr);
    gpu_init();
    // With `start_sio` false, sio_init is left to the caller.
    if (start_sio) sio_init();
}

// Puts recognisable values into the parts a snapshot carries.
inline void scribble(uint32_t seed) {
    CPUState& c = cpu();
    // Register 0 is skipped because it is fixed at zero on MIPS. The product wraps at 32 bits, so
    // different seeds give different values: seed 1 puts 2654435762 in register 1.
    for (int i = 1; i < 32; ++i) c.gpr[i] = seed * 2654435761u + uint32_t(i);
    // Stays word-aligned and within 0x80010000 to 0x800103FC; seed 3 gives 0x8001000C.
    c.pc = 0x80010000u + (seed & 0xFF) * 4;
    c.hi = seed;
    c.lo = ~seed;
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0x10000; i < 0x20000; ++i) ram[i] = uint8_t(seed + i * 7);
    memory_get_scratchpad_ptr()[5] = uint8_t(seed);
    spu_get_ram_ptr()[0x2000] = uint8_t(seed ^ 0x5A);
    // The three writes form one fill command and must stay together in this order: command with a
    // 24-bit colour, the corner at 0,0, then the size, height in the upper half, 16 x 16.
    psx_write_word(0x1F801810u, 0x02000000u | (seed & 0xFFFFFF));  // fill
    psx_write_word(0x1F801810u, 0);
    psx_write_word(0x1F801810u, (16u << 16) | 16u);
    psx_write_word(0x1F801074u, seed & 0x7F);                       // I_MASK
    // The seed also changes how far time moves: seed 5 advances 1005 cycles.
    psx_advance_cycles(1000 + seed);
}

// Two digests are equal only if all four parts are, so a change in any one of them shows.
struct Digest {
    uint32_t core, av, ext, cpu_bytes;
    bool operator==(const Digest&) const = default;
};

inline Digest digest() {
    // The CRC covers the CPU struct's raw bytes up to `reserved0`; that field and whatever follows
    // it are not counted.
    return {netplay_core_digest(&cpu()), netplay_av_digest(), netplay_baseline_ext_digest(),
            crc32_compute(&cpu(), offsetof(CPUState, reserved0))};
}

// The numbers 0x1111 and 0x80010000 are the same ones load() passes. The library's buffer is
// copied into the vector and then released with free(), so the caller owns only the copy.
inline std::vector<uint8_t> save(bool raw) {
    uint8_t* data = nullptr;
    size_t length = 0;
    const bool ok = raw ? boot_state_save_buffer_raw(&cpu(), 0x1111, 0x80010000u, &data, &length)
                        : boot_state_save_buffer(&cpu(), 0x1111, 0x80010000u, &data, &length);
    EXPECT_TRUE(ok);
    std::vector<uint8_t> out(data, data + length);
    std::free(data);
    return out;
}

inline bool load(const std::vector<uint8_t>& s) {
    return boot_state_load_buffer(s.data(), s.size(), 0x1111, 0x80010000u, &cpu());
}

// The sections of a snapshot, as (offset of the header, id, length).
struct Section {
    size_t at;
    uint32_t id;
    uint64_t length;
};
// Walks the section headers, the first at byte 36, with the count read from byte 28; the snapshot
// must therefore hold at least 32 bytes. Each header is 16 bytes, the id at its start and the
// length at byte 8, and the length leaves the header out: a 100-byte section at 36 puts the next
// at 152. The walk stops early when no whole header is left.
inline std::vector<Section> sections(const std::vector<uint8_t>& s) {
    std::vector<Section> out;
    size_t off = 36;
    const uint32_t count = psx_le::get32(s.data() + 28);
    for (uint32_t i = 0; i < count && off + 16 <= s.size(); ++i) {
        const uint64_t len = psx_le::get64(s.data() + off + 8);
        out.push_back({off, psx_le::get32(s.data() + off), len});
        off += 16 + size_t(len);
    }
    return out;
}

}  // namespace state_fixture
