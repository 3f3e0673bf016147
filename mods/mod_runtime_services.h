// The mod runtime's services to the machine core: the function-override and
// instruction hooks, the function-entry context and the launcher provider.
// With no plan committed every hook is idle.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

struct MarlLauncherCModProvider;

extern "C" {

// Called as (cpu, physical word address of the callee): 1 when an override
// ran in place of the guest function (PC 0 for a normal return), else 0.
typedef int (*PsxFuncOverrideHook)(CPUState* cpu, uint32_t physical_address);
extern PsxFuncOverrideHook g_psx_func_override_hook;

// Non-zero while at least one mod instruction hook is installed.
extern int g_psx_mod_instruction_hooks;

// The 32-byte function-entry context saved around an exception handler run.
struct PsxModEntryContext {
    uint32_t entry_active;
    uint32_t replacement_depth;
    void* current_mod;
    CPUState* cpu;
    uint32_t flag;
    uint32_t reserved;
};

void mod_runtime_function_entry_context_save(void* buffer);
void mod_runtime_function_entry_context_restore(const void* buffer);
const MarlLauncherCModProvider* mod_runtime_launcher_provider(void);
void mod_runtime_on_dispatch(uint32_t pc);
int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
int psx_mod_function_entry_active(void);
uint32_t psx_mod_host_output_scope(void);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t context, uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc);

}  // extern "C"

static_assert(sizeof(PsxModEntryContext) == 32);
