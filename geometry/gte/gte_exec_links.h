// The machine-core services a GTE command ends with: charging its latency
// to guest time, and halting the emulation on an undefined command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"

extern "C" {
void psx_gte_set(CPUState* cpu, uint32_t cycles) __attribute__((weak));
uint32_t psx_gte_cmd_latency(uint32_t command) __attribute__((weak));
[[noreturn]] void psx_fatal_halt(const char* message) __attribute__((weak));
}

namespace Fennrel::GTE {

inline void gte_charge_latency(CPUState* cpu, uint32_t command) {
    if (psx_gte_set && psx_gte_cmd_latency) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

[[noreturn]] inline void gte_halt(const char* message) {
    if (psx_fatal_halt) psx_fatal_halt(message);
    std::fprintf(stderr, "fennrel: %s\n", message);
    std::exit(1);
}

}  // namespace Fennrel::GTE
