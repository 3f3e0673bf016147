// Text translation: swaps the game's own strings for translated ones as
// guest functions receive them.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Run at every guest function entry with the function's guest address.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);

// Enters text replacement into the machine core's hook table.
void replace_register_core_hooks(void);

}  // extern "C"
