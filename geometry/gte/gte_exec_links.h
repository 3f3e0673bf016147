// The machine-core services a GTE command ends with: charging its latency
// to guest time, and halting the emulation on an undefined command.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/cpu/timing.h"
#include "core/diag/device_rings.h"
#include "core/hooks.h"

namespace Fennrel::GTE {

inline void gte_charge_latency(CPUState* cpu, uint32_t command) {
    psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

[[noreturn]] inline void gte_halt(const char* message) { psx_core_fatal_halt(message); }

}  // namespace Fennrel::GTE
