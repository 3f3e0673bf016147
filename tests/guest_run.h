// Running our own guest programs from tests: in this process through the
// real start-up calls, or through the fennrel executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "core/bios/bios_backend.h"
#include "core/bios/fibers.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/timers/timers.h"
#include "media/spu/spu.h"
#include "core/bios/tty.h"
#include "media/cdrom/cdrom.h"
#include "gpu/gpu_device.h"
#include "host/host_services.h"
#include "native/bios_interp_backend.h"

namespace guest_run {

// Path of the boot ROM built for guest/programs/<name>.
inline std::string rom_path(const std::string& name) {
    return (std::filesystem::path(FENNREL_GUEST_DIR) / (name + ".rom")).string();
}

// Skips the running test when the ROM at `path` was not built.
#define SKIP_WITHOUT_GUEST_ROM(path) \
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "built without the guest programs"

inline std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    return data;
}

struct Result {
    std::string tty;  // everything the guest printed
    uint32_t v0;      // the program's exit status
    uint64_t cycles;  // guest cycles from reset to the end
};

// Boots a ROM from the reset vector on the interpreted backend, as the
// program's start-up does: memory_init, devices, registration, activation,
// psx_scheduler_run. `after_activate` (may be null) runs between activation
// and the run, where the start-up configures what depends on the backend.
// The CPU of that boot; it stays attached to the bus after the run.
inline CPUState& machine_cpu() {
    static CPUState cpu;
    return cpu;
}

inline Result boot_and_run(const std::string& rom, void (*after_activate)() = nullptr) {
    const std::vector<uint8_t> image = read_all(rom);
    EXPECT_EQ(image.size(), size_t(PSX_BIOS_IMAGE_BYTES)) << rom;
    CPUState& cpu = machine_cpu();
    fennrel_register_core_hooks();
    memory_init(rom.c_str());
    psx_cpu_state_init(&cpu);
    psx_cpu_state_attach(&cpu);
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
    psx_guest_tty_reset();
    psx_host_threads_reset();  // guest threads of an earlier boot are gone
    const PsxBiosBackend* b = psx_bios_interp_backend_for_image(image.data(), image.size());
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(psx_bios_register(b), 1);
    EXPECT_EQ(psx_bios_activate(b), 1);
    if (after_activate) after_activate();
    cpu.pc = 0xBFC00000u;
    psx_scheduler_run(&cpu);
    std::string text(PSX_GUEST_TTY_RING_SIZE, '\0');
    text.resize(psx_guest_tty_snapshot(text.data(), text.size(), nullptr));
    return {text, cpu.gpr[2], psx_get_cycle_count()};
}

// The executable's arguments that boot the ROM at `path`.
inline std::vector<std::string> bios_args(const std::string& path) { return {"--bios", path}; }

// Runs the fennrel executable headless: `env` (assignments such as
// "PSX_IDLE_SKIP=1", may be empty) in its environment, `args` after it.
// Returns all it printed; `status` (may be null) gets the wait status.
inline std::string fennrel_output(const std::vector<std::string>& env, const std::vector<std::string>& args,
                                  int* status = nullptr) {
    std::vector<std::string> argv{"timeout", "120", FENNREL_EXE, "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fennrel_test::program_output(argv, status, {env, ""});
}

// The decimal number right after the first `key` in `out`; ~0 when absent.
inline unsigned long long number_after(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    if (at == std::string::npos) return ~0ull;
    return std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

// The guest's TTY lines of such a run, without their "tty: " prefix.
inline std::vector<std::string> fennrel_tty_lines(const std::vector<std::string>& args) {
    const std::string out = fennrel_output({}, args);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty: ", 0) == 0) lines.push_back(line.substr(5));
    return lines;
}

// The lines of a fennrel run that a skip or a cheaper path must leave as
// they are: the TTY, the guest's end, the final RAM checksum and the count of
// interpreted instructions.
inline std::string end_lines(const std::string& out) {
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("tty: ", 0) == 0 || line.find("guest ended") != std::string::npos ||
            line.find("final RAM crc32") != std::string::npos ||
            line.find("instructions interpreted") != std::string::npos)
            kept += line + "\n";
    return kept;
}

}  // namespace guest_run
