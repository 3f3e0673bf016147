// Calling plugin code from the runtime: every callback runs in the hook
// context of its plan entry, and the previous context comes back afterwards.
// An exception from plugin code never passes on into the machine core or
// compiled game code (C frames that cannot unwind): it is reported with the
// plugin's id and the run stops through the fatal halt.
#pragma once

#include <exception>

#include "core/cpu/cpu_state.h"
#include "core/hooks.h"
#include "mods/package/mod_resolution.h"

extern "C" {
void mod_runtime_function_entry_context_save(void* buffer);
void mod_runtime_function_entry_context_restore(const void* buffer);
}

namespace FennrelV4 {

// Prints "fennrel: mod plugin <id> failed: <text>" and stops the run.
[[noreturn]] void mod_plugin_call_failed(const ModResolution::Plugin* entry, const char* text);

// Runs `fn()` with the hook context {entry, cpu, skip flag clear}, the
// depths kept. Returns what `fn` returns.
template <class Fn>
auto mod_call_plugin(const ModResolution::Plugin* entry, CPUState* cpu, Fn&& fn) -> decltype(fn()) {
    PsxModEntryContext saved{};
    mod_runtime_function_entry_context_save(&saved);
    PsxModEntryContext mine = saved;
    mine.current_mod = const_cast<ModResolution::Plugin*>(entry);
    mine.cpu = cpu;
    mine.flag = 0;
    mod_runtime_function_entry_context_restore(&mine);
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            mod_runtime_function_entry_context_restore(&saved);
        } else {
            auto result = fn();
            mod_runtime_function_entry_context_restore(&saved);
            return result;
        }
    } catch (const std::exception& e) {
        mod_runtime_function_entry_context_restore(&saved);
        mod_plugin_call_failed(entry, e.what());
    } catch (...) {
        mod_runtime_function_entry_context_restore(&saved);
        mod_plugin_call_failed(entry, "unknown exception");
    }
}

}  // namespace FennrelV4
