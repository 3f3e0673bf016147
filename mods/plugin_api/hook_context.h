// Inside the mod runtime: the hook context every plugin callback runs in,
// the active hook tables that activation builds and the dispatchers search,
// and the one way a plugin's exception ends the run. Not part of the
// plugin-facing interface (plugin_api.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "mods/package/mod_resolution.h"
#include "mods/plugin_api/plugin_api.h"

namespace FennrelV4 {

using ModPlanPlugin = ModResolution::Plugin;

// The plan plugin whose callback runs now (null outside plugin code), the
// CPU state it was given (null for callbacks without one).
const ModPlanPlugin* mod_current_plugin();
CPUState* mod_current_cpu();

// Enters plugin code: the caller saved the context first
// (mod_runtime_function_entry_context_save) and restores it afterwards,
// also when the callback throws. Sets {plugin, cpu, skip flag clear}.
void mod_hook_context_enter(const ModPlanPlugin* plugin, CPUState* cpu);

// A plugin callback threw: "fennrel: mod plugin <id> failed: <text>" and
// the run stops through the fatal halt. Callers restore the hook context
// first. `what` may be null (an exception that is not a std::exception).
[[noreturn]] void mod_plugin_failed(const ModPlanPlugin* plugin, const char* what);

// Runs fn() as plugin code of `plugin` with `cpu`: context saved, set and
// restored; an exception restores it and ends in mod_plugin_failed. The
// exported dispatchers and the activation callbacks call plugins this way
// so no exception leaves through generated code or C frames.
template <class Fn>
auto mod_run_plugin(const ModPlanPlugin* plugin, CPUState* cpu, Fn&& fn) -> decltype(fn()) {
    PsxModEntryContext saved;
    mod_runtime_function_entry_context_save(&saved);
    mod_hook_context_enter(plugin, cpu);
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            mod_runtime_function_entry_context_restore(&saved);
            return;
        } else {
            auto result = fn();
            mod_runtime_function_entry_context_restore(&saved);
            return result;
        }
    } catch (const std::exception& e) {
        mod_runtime_function_entry_context_restore(&saved);
        mod_plugin_failed(plugin, e.what());
    } catch (...) {
        mod_runtime_function_entry_context_restore(&saved);
        mod_plugin_failed(plugin, nullptr);
    }
}

// Active tables, rebuilt by every activation (sorted by physical address,
// records of one address in plan order, then registration order).
struct ActiveFunctionEntryHook {
    uint32_t address = 0;
    PSXModEntryFn entry = nullptr;
    PSXModFilterFn filter = nullptr;
    const ModPlanPlugin* plugin = nullptr;
};
struct ActiveInstructionHook {
    uint32_t address = 0;
    uint32_t word = 0;
    PSXModInstructionFn instruction = nullptr;
    const ModPlanPlugin* plugin = nullptr;
    PSXModMemoryAddressFn memory_address = nullptr;
};
struct ActiveHookTables {
    std::vector<ActiveFunctionEntryHook> function_hooks;
    std::vector<ActiveFunctionEntryHook> guest_functions;
    std::vector<ActiveInstructionHook> instruction_hooks;
};
ActiveHookTables& mod_active_hook_tables();
// Publishes the table lengths in the exported counters the machine core
// and compiled code test (g_psx_mod_function_entry_hooks,
// g_psx_mod_guest_functions, g_psx_mod_instruction_hooks) and sets the
// machine core's call hook when overrides or guest functions exist.
void update_function_entry_count();
// Empties the three tables and publishes the zero counts.
void mod_clear_hook_tables();

// Own-view mode: the runtime's netplay_view flag (online match, local view).
bool mod_own_view_mode();

}  // namespace FennrelV4

namespace FennrelV4 {
// Live option overrides go at every plan installation.
void reset_live_option_overrides();
// A plugin of "<package>/<feature>" turned vertical sync off in this process.
bool mod_vsync_noted(const std::string& key);
// Online play: the selected package's feature is marked host-only.
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature);
// The effective text of an option of the committed plan (its live change
// first), whole however long; false, `out` empty, when no plan is committed.
bool mod_option_text(const std::string& package, const std::string& feature, const std::string& option,
                     std::string& out);
// A value from a package as a message quotes it: in double quotes, a control
// character as '?', and past its first 32 characters cut, with the cut said
// ("\"...\"... (cut from 300 characters)").
std::string mod_value_shown(const std::string& value);
// psx_mod_current_resource_path answers 0 both for a resource the current
// plugin's feature has not selected and for a path too long for the caller's
// buffer: for the second this is the path as a message quotes it
// (mod_value_shown), else empty.
std::string mod_current_resource_path_too_long(const char* resource, size_t capacity);
}  // namespace FennrelV4

namespace FennrelV4 {
// One function override registration (psx_mod_register_function_override),
// armed when a plan with its plugin is activated. Registration order.
struct FunctionOverridePlugin {
    std::string name;       // "<plugin id>:<function>" or the bare plugin id
    std::string plugin_id;
    uint32_t address = 0;
    PSXModOverrideFn function = nullptr;
    uint32_t guards[4] = {0, 0, 0, 0};
    uint32_t guard_count = 0;
    int32_t extra_cycles = 0;
    bool armed = false;
};
std::vector<FunctionOverridePlugin>& mod_function_override_registrations();
}  // namespace FennrelV4

namespace FennrelV4 {
// A plan is installed or the runtime reset: the hook tables and the armed
// overrides point into the old plan's plugin records, so they go, with the
// function replacements and the live option overrides.
void mod_forget_plan_hooks();
}  // namespace FennrelV4
