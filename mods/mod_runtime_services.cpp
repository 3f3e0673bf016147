#include "mods/mod_runtime_services.h"

#include <cstring>

extern "C" {
}

namespace {
PsxModEntryContext s_entry_context;
}

extern "C" void mod_runtime_function_entry_context_save(void* buffer) {
    if (buffer) std::memcpy(buffer, &s_entry_context, sizeof s_entry_context);
}

extern "C" void mod_runtime_function_entry_context_restore(const void* buffer) {
    if (buffer) {
        std::memcpy(&s_entry_context, buffer, sizeof s_entry_context);
    } else {
        std::memset(&s_entry_context, 0, sizeof s_entry_context);
    }
}

extern "C" void mod_runtime_on_dispatch(uint32_t pc) { (void)pc; }
extern "C" int psx_mod_function_entry(CPUState* cpu, uint32_t pc) {
    (void)cpu;
    (void)pc;
    return 0;
}
extern "C" int psx_mod_function_entry_active(void) { return s_entry_context.entry_active != 0; }
extern "C" uint32_t psx_mod_host_output_scope(void) { return 0; }
extern "C" void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
    (void)cpu;
    (void)pc;
    (void)word;
}
extern "C" uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t context, uint32_t address) {
    (void)cpu;
    (void)pc;
    (void)context;
    return address;
}
extern "C" int psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc) {
    (void)cpu;
    (void)pc;
    return 0;
}

extern "C" void mod_runtime_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.mod_entry_context_save = mod_runtime_function_entry_context_save;
    h.mod_entry_context_restore = mod_runtime_function_entry_context_restore;
    h.mod_on_dispatch = mod_runtime_on_dispatch;
    h.mod_function_entry = psx_mod_function_entry;
    h.mod_host_output_scope = psx_mod_host_output_scope;
    h.mod_instruction = psx_mod_instruction;
    h.mod_memory_address = psx_mod_memory_address;
    h.mod_try_function_replacement = psx_mod_try_function_replacement;
}
