/*
 * Keeps process-wide maps from plugin ids to native callbacks and hooks, and hands them back to
 * the code that runs them. Registration checks its input and refuses a duplicate by returning
 * false; lookups use find and so never create an entry. Simple callbacks go through register_slot
 * and function hooks through register_function_hook, while the C entry points at the end turn the
 * result into 1 or 0. The maps take no lock, so registration must not overlap with other use on
 * another thread.
 */
#include "mods/plugins/plugin_registry.h"

namespace FennrelV4 {

namespace {

// Function-local statics: static constructors of plugin units may register
// before this unit's own statics would exist.
std::map<std::string, RegisteredPlugin>& plugins() {
    static std::map<std::string, RegisteredPlugin> registry;
    return registry;
}
std::map<std::string, ModOptionChangedFn>& option_callbacks() {
    static std::map<std::string, ModOptionChangedFn> registry;
    return registry;
}
std::map<std::string, std::string>& unavailable() {
    static std::map<std::string, std::string> registry;
    return registry;
}
std::map<std::string, MediaPreparer>& preparers() {
    static std::map<std::string, MediaPreparer> registry;
    return registry;
}
std::map<std::string, ModBuiltinResolverFn>& resolvers() {
    static std::map<std::string, ModBuiltinResolverFn> registry;
    return registry;
}

// Leaves has_function_override out: an entry with nothing but that flag counts for
// mod_plugin_registered, yet mod_registered_plugin_ids does not list it.
bool has_content(const RegisteredPlugin& p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

// Fn is deduced from both the callback and the member pointer, so their types must match exactly
// or the call does not compile. The member pointer picks the field to fill: one id can hold a
// callback of each kind in a single entry, and a second one of the same kind is refused.
template <typename Fn>
bool register_slot(const std::string& id, Fn fn, Fn RegisteredPlugin::*slot) {
    if (!valid_mod_id(id) || !fn) return false;
    auto it = plugins().find(id);
    if (it != plugins().end() && it->second.*slot) return false;
    // The entry is created only after the checks, so a refused call leaves no empty plugin behind.
    plugins()[id].*slot = fn;
    return true;
}

// One hook per address within a plugin, whether entry or filter; another plugin may hook the same
// address. Addresses are compared without their top three bits, so 0x80010000 and 0x00010000 are
// the same place and the second is refused. The address is stored as given, not masked, so readers
// must mask it themselves before comparing.
bool register_function_hook(const std::string& id, uint32_t address, void (*entry)(CPUState*, uint32_t),
                            int (*filter)(CPUState*, uint32_t)) {
    if (!valid_mod_id(id) || (!entry && !filter) || address == 0) return false;
    auto it = plugins().find(id);
    if (it != plugins().end())
        for (const ModFunctionEntryHook& h : it->second.function_hooks)
            if ((h.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu)) return false;
    plugins()[id].function_hooks.push_back({address, entry, filter});
    return true;
}

// Accepts word-aligned addresses whose masked form lies in the first 8 MiB: 0x80010000 passes,
// 0x80010002 fails on alignment, and 0x80800000 fails because bit 23 is set.
bool instruction_address_ok(uint32_t address) {
    return address < 0xC0000000u && (address & 3u) == 0 && (address & 0x1F800000u) == 0;
}

// Tests the primary opcode in the top six bits for the MIPS loads and stores, including the
// unaligned ones and the coprocessor 2 transfers (0x32 and 0x3A). For example 0x8FBF0010 gives
// 0x23, a load word, and passes.
bool memory_instruction_ok(uint32_t instruction) {
    const uint32_t op = instruction >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

// The pointer stays good while other plugins register, since std::map does not move its nodes, but
// clearing the registry ends it.
const RegisteredPlugin* find(const std::string& id) {
    const auto it = plugins().find(id);
    return it == plugins().end() ? nullptr : &it->second;
}

}  // namespace

// Recorded apart from the callbacks, so an id can be registered and unavailable at once. An empty
// reason is refused because the lookup below uses an empty string to say that none is recorded.
bool mod_register_unavailable_plugin(const std::string& id, const std::string& reason) {
    if (!valid_mod_id(id) || reason.empty()) return false;
    return unavailable().emplace(id, reason).second;
}
std::string mod_plugin_unavailable_reason(const std::string& id) {
    const auto it = unavailable().find(id);
    return it == unavailable().end() ? std::string() : it->second;
}

bool mod_register_activation_plugin(const std::string& id, void (*fn)()) {
    return register_slot(id, fn, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, void (*fn)()) {
    return register_slot(id, fn, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, void (*fn)()) {
    return register_slot(id, fn, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, void (*fn)(short*, unsigned)) {
    return register_slot(id, fn, &RegisteredPlugin::pcm);
}
bool mod_register_savestate_plugin(const std::string& id, void (*fn)()) {
    return register_slot(id, fn, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*entry)(CPUState*, uint32_t)) {
    return entry && register_function_hook(id, address, entry, nullptr);
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*filter)(CPUState*, uint32_t)) {
    return filter && register_function_hook(id, address, nullptr, filter);
}

// Guest functions live at masked addresses 0x0F000000 to 0x0FFFFFFF: 0x8F000010 is stored as
// 0x0F000010. Unlike hooks, an address may be claimed once across all plugins, so the search
// covers every entry and not just this id.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    if (!valid_mod_id(id) || !fn || address >= 0xC0000000u || (address & 3u) != 0) return false;
    const uint32_t physical = address & 0x1FFFFFFFu;
    if (physical < 0x0F000000u || physical > 0x0FFFFFFFu) return false;
    for (const auto& [other, entry] : plugins())
        for (const ModFunctionEntryHook& h : entry.guest_functions)
            if (h.address == physical) return false;
    plugins()[id].guest_functions.push_back({physical, fn, nullptr});
    return true;
}

// Refuses an address where this plugin already has an instruction hook of either kind. The address
// is stored masked, 0x80012344 as 0x00012344, and the word is kept beside it for whoever applies
// the hook.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t)) {
    if (!valid_mod_id(id) || !fn || !instruction_address_ok(address)) return false;
    const uint32_t at = address & 0x1FFFFFFCu;
    if (const RegisteredPlugin* p = find(id))
        for (const ModInstructionHook& h : p->instruction_hooks)
            if (h.address == at) return false;
    plugins()[id].instruction_hooks.push_back({at, word, fn, nullptr});
    return true;
}

// Fills memory_address and leaves the instruction callback null, which is how the two kinds are
// told apart in the shared list. A duplicate here means the same address and the same word, so one
// address can carry memory hooks for different instruction words.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
    if (!memory_instruction_ok(instruction)) return false;
    if (!valid_mod_id(id) || !fn || !instruction_address_ok(address)) return false;
    const uint32_t at = address & 0x1FFFFFFCu;
    if (const RegisteredPlugin* p = find(id))
        for (const ModInstructionHook& h : p->instruction_hooks)
            if (h.memory_address && h.address == at && h.word == instruction) return false;
    plugins()[id].instruction_hooks.push_back({at, instruction, nullptr, fn});
    return true;
}

// Creates the plugin's entry if there is none, so a marker alone is enough for
// mod_plugin_registered to return true.
bool mod_register_function_override_marker(const std::string& id) {
    if (!valid_mod_id(id)) return false;
    RegisteredPlugin& p = plugins()[id];
    const bool was = p.has_function_override;
    p.has_function_override = true;
    return !was;
}

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p && (has_content(*p) || p->has_function_override);
}

// Ids come out in the map's sorted order, not in the order of registration.
std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, p] : plugins())
        if (has_content(p)) ids.push_back(id);
    return ids;
}

// Null both for an unknown id and for a plugin without a PCM callback.
void (*mod_pcm_callback(const std::string& id))(int16_t*, uint32_t) {
    const RegisteredPlugin* p = find(id);
    return p ? p->pcm : nullptr;
}

// The three hook queries return copies, so a caller's list does not change when more hooks are
// registered later. An unknown id gives an empty list.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->function_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// The invoke functions do nothing for an unknown id or an unset callback, so callers need not ask
// first.
void mod_invoke_activation_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->vblank) p->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->savestate) p->savestate();
}

// Runs over every plugin in id order, whether or not it was activated. A callback must not clear
// the registry, which would invalidate the iterator in use here.
void mod_reset_plugin_sessions() {
    for (const auto& [id, p] : plugins())
        if (p.session_reset) p.session_reset();
}

ModOptionChangedFn mod_option_changed_callback(const std::string& id) {
    const auto it = option_callbacks().find(id);
    return it == option_callbacks().end() ? nullptr : it->second;
}

// The alternate may be empty and is stored that way, so test it before calling: an empty
// std::function throws when called.
bool mod_register_media_preparer(const std::string& id, ModMediaPreparerFn prepare, ModMediaPreparerFn alternate) {
    if (!valid_mod_id(id) || !prepare || preparers().count(id)) return false;
    preparers()[id] = {std::move(prepare), std::move(alternate)};
    return true;
}

const MediaPreparer* mod_media_preparer(const std::string& id) {
    const auto it = preparers().find(id);
    return it == preparers().end() ? nullptr : &it->second;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn resolver) {
    if (!valid_mod_id(id) || !resolver || resolvers().count(id)) return false;
    resolvers()[id] = std::move(resolver);
    return true;
}

// Points into the map, so the result must not be kept across
// mod_clear_builtin_resolvers_for_tests.
const ModBuiltinResolverFn* mod_builtin_resolver(const std::string& id) {
    const auto it = resolvers().find(id);
    return it == resolvers().end() ? nullptr : &it->second;
}

// Drops callbacks, hooks and override markers together. Option callbacks, unavailable reasons,
// media preparers and resolvers are in other maps and stay.
void mod_clear_plugins_for_tests() { plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { resolvers().clear(); }

}  // namespace FennrelV4

namespace {
// Tests the id before building a std::string from it, since constructing one from a null pointer
// is undefined. The ids and callbacks themselves are judged by the C++ function passed as reg.
template <typename Fn, typename Reg>
int c_wrap(const char* id, Fn fn, Reg reg) {
    return id && reg(std::string(id), fn) ? 1 : 0;
}
}  // namespace

extern "C" int psx_mod_register_activation_plugin(const char* id, void (*fn)(void)) {
    return c_wrap(id, fn, FennrelV4::mod_register_activation_plugin);
}
extern "C" int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void)) {
    return c_wrap(id, fn, FennrelV4::mod_register_session_reset_plugin);
}
extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void)) {
    return c_wrap(id, fn, FennrelV4::mod_register_vblank_plugin);
}
extern "C" int psx_mod_register_pcm_plugin(const char* id, void (*fn)(short*, unsigned)) {
    return c_wrap(id, fn, FennrelV4::mod_register_pcm_plugin);
}
extern "C" int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void)) {
    return c_wrap(id, fn, FennrelV4::mod_register_savestate_plugin);
}
extern "C" int psx_mod_register_option_changed_plugin(const char* id, int (*fn)(const char*, const char*)) {
    if (!id || !*id || !fn) return 0;
    // Assignment, not emplace: a later registration replaces the earlier callback and still
    // returns 1. Since this map is separate, an option callback alone does not make
    // mod_plugin_registered true.
    FennrelV4::option_callbacks()[id] = fn;
    return 1;
}
