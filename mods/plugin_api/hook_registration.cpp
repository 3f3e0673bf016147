// The C registration calls of the hook kinds (the registry checks the rest)
// and the function override registrations that activation arms.
#include <cstring>
#include <string>

#include "mods/plugin_api/hook_context.h"
#include "mods/plugins/plugin_registry.h"

namespace FennrelV4 {

// Passes plain C registration calls on to the C++ registry and reduces each answer to 1 or 0.
// Overrides take a longer path than the hooks: their arguments are checked here, the record is
// appended to one shared list, and a marker for the owning plugin id then goes to the registry.
// That list is a function-local static, built on first use, so a static constructor in another
// source file can register before this one's globals exist.
std::vector<FunctionOverridePlugin>& mod_function_override_registrations() {
    static std::vector<FunctionOverridePlugin> list;
    return list;
}

}  // namespace FennrelV4

extern "C" {

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PSXModEntryFn fn) {
    if (!id || !address || !fn) return 0;
    return FennrelV4::mod_register_function_entry_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PSXModFilterFn fn) {
    if (!id || !address || !fn) return 0;
    return FennrelV4::mod_register_function_filter_plugin(id, address, fn) ? 1 : 0;
}

// Only the id is tested here; address and fn go on as given, so the registry's answer decides
// about them.
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PSXModEntryFn fn) {
    if (!id) return 0;
    return FennrelV4::mod_register_guest_function_plugin(id, address, fn) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word, PSXModInstructionFn fn) {
    if (!id) return 0;
    return FennrelV4::mod_register_instruction_plugin(id, address, word, fn) ? 1 : 0;
}

int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           PSXModMemoryAddressFn fn) {
    if (!id) return 0;
    return FennrelV4::mod_register_memory_address_plugin(id, address, word, fn) ? 1 : 0;
}

int psx_mod_register_function_override(const char* name, uint32_t address, PSXModOverrideFn fn,
                                       const uint32_t* guards, uint32_t guard_count, int32_t extra_cycles) {
    // The mask drops the three segment bits, so 0x80000000 counts as address zero and is refused
    // like 0. The address must be word-aligned, and guards may be null only when guard_count is 0.
    if (!name || !*name || (address & 0x1FFFFFFFu) == 0 || (address & 3u) || !fn || guard_count > 4 ||
        (guard_count && !guards) || extra_cycles < -1)
        return 0;
    const std::string full = name;
    const size_t colon = full.find(':');
    const std::string plugin = colon == std::string::npos ? full : full.substr(0, colon);
    // "abc:run" belongs to plugin "abc", and a name without a colon is its own plugin id. ":run"
    // and "abc:" are refused because one side is empty.
    if (colon != std::string::npos && (plugin.empty() || colon + 1 >= full.size())) return 0;
    auto& list = FennrelV4::mod_function_override_registrations();
    // A duplicate is the same full name at the same address; one name may still cover several
    // addresses.
    for (const auto& r : list)
        if (r.name == full && r.address == address) return 0;
    FennrelV4::FunctionOverridePlugin r;
    r.name = full;
    r.plugin_id = plugin;
    r.address = address;
    r.function = fn;
    // The guard words are copied, so the caller's array need not outlive the call. The limit of 4
    // was checked above.
    for (uint32_t i = 0; i < guard_count; ++i) r.guards[i] = guards[i];
    r.guard_count = guard_count;
    r.extra_cycles = extra_cycles;
    list.push_back(r);
    FennrelV4::mod_register_function_override_marker(plugin);
    return 1;
}

}  // extern "C"
