// The machine benchmarks run on when they need the bus and the clock but no
// guest program: an all-zero 512 KiB boot image, RAM cleared, the CPU state
// attached. Boots on the first call of the process only; returns whether this
// call booted, so that callers set up the rest of their machine once.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/bus/memory.h"

inline bool bench_boot_blank_machine(CPUState* cpu) {
    static bool booted = false;
    if (booted) return false;
    booted = true;
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/fennrel-bench-bios-%d.bin", int(::getpid()));
    std::vector<unsigned char> image(524288, 0);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    memory_init(path);
    std::remove(path);
    psx_cycles_reset_for_boot();
    psx_cpu_state_init(cpu);
    psx_cpu_state_attach(cpu);
    return true;
}
