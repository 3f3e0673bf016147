// The mod runtime's services to the machine core: the function-override and
// instruction hooks, the function-entry context and the launcher provider.
// With no plan committed every hook is idle.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/hooks.h"

struct MarlLauncherCModProvider;

extern "C" {

// g_psx_func_override_hook, g_psx_mod_instruction_hooks and the
// function-entry context record PsxModEntryContext are core data
// (core/hooks.h).

void mod_runtime_function_entry_context_save(void* buffer);
void mod_runtime_function_entry_context_restore(const void* buffer);
const MarlLauncherCModProvider* mod_runtime_launcher_provider(void);
void mod_runtime_on_dispatch(uint32_t pc);
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
int psx_mod_function_entry_active(void);
uint32_t psx_mod_host_output_scope(void);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc);
// 1 while a function entry hook or a replacement is set.
int psx_mod_function_listens(void);

// Enters the mod runtime's services into the machine core's hook table.
void mod_runtime_register_core_hooks(void);

}  // extern "C"
