// The registries of compiled-in mod code: plugins by id (their callbacks and
// hooks), media preparers and builtin resolvers. Plugins are native code of
// this executable that register from static constructors; a manifest only
// names an id, and nothing a package or the environment names is ever
// loaded. Every registry is built on first use, registration or query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "mods/package/mod_package.h"
#include "mods/package/mod_resolution.h"
#include "mods/plugin_api/plugin_api.h"

namespace FennrelV4 {

struct ModFunctionEntryHook {
    uint32_t address = 0;
    void (*entry)(CPUState*, uint32_t) = nullptr;
    int (*filter)(CPUState*, uint32_t) = nullptr;
};

struct ModInstructionHook {
    uint32_t address = 0;  // AND 0x1FFFFFFC
    uint32_t word = 0;
    void (*instruction)(CPUState*, uint32_t) = nullptr;
    uint32_t (*memory_address)(const CPUState*, uint32_t, uint32_t, uint32_t) = nullptr;
};

struct RegisteredPlugin {
    void (*savestate)() = nullptr;
    void (*activation)() = nullptr;
    void (*session_reset)() = nullptr;
    void (*vblank)() = nullptr;
    void (*pcm)(int16_t*, uint32_t) = nullptr;
    std::vector<ModFunctionEntryHook> function_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool has_function_override = false;
};

// What a media preparer gets for one enabled feature.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature;
    std::filesystem::path disc_path;
    std::filesystem::path work_dir;
    std::filesystem::path install_root;
    std::map<std::string, std::filesystem::path> inputs;
    std::function<bool(float, const std::string&)> progress;
};

using ModMediaPreparerFn =
    std::function<bool(const ModPrepareContext&, std::map<std::string, std::filesystem::path>&, std::string&)>;
struct MediaPreparer {
    ModMediaPreparerFn prepare;
    ModMediaPreparerFn alternate;
};

using ModBuiltinResolverFn = std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                                std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

// Simple callback kinds: the first registration of a kind for an id stays.
bool mod_register_activation_plugin(const std::string& id, void (*fn)());
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)());
bool mod_register_vblank_plugin(const std::string& id, void (*fn)());
bool mod_register_pcm_plugin(const std::string& id, void (*fn)(short*, unsigned));
bool mod_register_savestate_plugin(const std::string& id, void (*fn)());

// Hook kinds.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*entry)(CPUState*, uint32_t));
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*filter)(CPUState*, uint32_t));
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t));
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));
// True when the flag was newly set.
bool mod_register_function_override_marker(const std::string& id);

// A compiled-in plugin whose effect this build cannot carry out yet: a plan
// that switches it on is refused with `reason` instead of accepting it and
// changing nothing (the first registration of an id wins).
bool mod_register_unavailable_plugin(const std::string& id, const std::string& reason);
// Empty when the plugin can act.
std::string mod_plugin_unavailable_reason(const std::string& id);

// Queries.
bool mod_plugin_registered(const std::string& id);
std::vector<std::string> mod_registered_plugin_ids();
void (*mod_pcm_callback(const std::string& id))(int16_t*, uint32_t);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
void mod_reset_plugin_sessions();

// Option-changed callbacks (the last registration wins).
using ModOptionChangedFn = int (*)(const char* option_id, const char* value);
ModOptionChangedFn mod_option_changed_callback(const std::string& id);

// Media preparers and builtin resolvers (first registration wins).
bool mod_register_media_preparer(const std::string& id, ModMediaPreparerFn prepare, ModMediaPreparerFn alternate);
const MediaPreparer* mod_media_preparer(const std::string& id);
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn resolver);
const ModBuiltinResolverFn* mod_builtin_resolver(const std::string& id);

// Test support only.
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace FennrelV4

// The registration calls a plugin makes are declared in mods/plugin_api/plugin_api.h.
