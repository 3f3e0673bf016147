// Code hooks at run time: the hook context every plugin callback runs in,
// the dispatchers the machine core and compiled code call (function entry,
// guest functions, instruction and memory-address hooks), the function
// override table and the function replacements.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/bus/memory.h"
#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/hooks.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"

extern "C" {
uint32_t g_psx_mod_function_entry_hooks = 0;
uint32_t g_psx_mod_guest_functions = 0;
}

namespace {

using FennrelV4::ActiveFunctionEntryHook;
using FennrelV4::ActiveInstructionHook;
using FennrelV4::ModPlanPlugin;

PsxModEntryContext s_ctx{};

// Raised around each host-output hook run on a detached CPU copy.
int32_t s_host_output_depth = 0;

FennrelV4::ActiveHookTables& tables() {
    static FennrelV4::ActiveHookTables t;
    return t;
}

const ModPlanPlugin* current_plugin() { return static_cast<const ModPlanPlugin*>(s_ctx.current_mod); }

// Render passes that run guest code for a local view are not part of this
// build, so own-view mode never has a local view scope.
bool local_view_scope() { return false; }

// Hooks run normally: not own-view mode, or inside a local view scope.
bool normal_mode() { return !FennrelV4::mod_own_view_mode() || local_view_scope(); }

// First record whose address is not below `key`.
template <class T>
typename std::vector<T>::const_iterator first_at_or_after(const std::vector<T>& v, uint32_t key) {
    return std::lower_bound(v.begin(), v.end(), key, [](const T& r, uint32_t k) { return r.address < k; });
}

// ---- Detached CPU copy for host-output hooks in own-view mode ----

uint32_t peek_word(uint32_t a) {
    uint32_t w = 0;
    return psx_peek_word(a & ~3u, &w) ? w : 0u;
}
uint32_t peek_half(uint32_t a) { return (peek_word(a) >> ((a & 2u) ? 16 : 0)) & 0xFFFFu; }
uint32_t peek_byte(uint32_t a) { return (peek_word(a) >> (8 * (a & 3u))) & 0xFFu; }
void drop_write(uint32_t, uint32_t) {}

// ---- Function overrides ----

struct OverrideEntry {
    char name[64];
    uint32_t address;
    PSXModOverrideFn function;
    PSXModOverrideWrapperFn wrapper;
    const void* wrapper_data;
    uint64_t calls;
    uint64_t guard_misses;
    uint32_t guards[4];
    uint32_t guard_count;
    uint32_t package_armed;
    int32_t extra_cycles;
};
constexpr uint32_t kMaxOverrides = 128;
OverrideEntry s_overrides[kMaxOverrides];
uint32_t s_override_count = 0;
uint32_t s_active_override = 0;
uint32_t s_call_through = 0;
bool s_override_hook_installed = false;

// ---- Function replacements ----

struct ReplacementEntry {
    uint32_t address;
    PSXModReplacementFn fn;
};
constexpr uint32_t kMaxReplacements = 64;
ReplacementEntry s_replacements[kMaxReplacements];
uint32_t s_replacement_count = 0;

int run_override(CPUState* cpu, uint32_t address);

// The machine core's call hook: guest functions in their reserved window
// first (a call there has no guest code to run), then the overrides.
int call_hook(CPUState* cpu, uint32_t physical) {
    if (g_psx_mod_guest_functions && physical >= 0x0F000000u && physical <= 0x0FFFFFFFu)
        if (psx_mod_dispatch_guest_function(cpu, physical)) return 1;
    if (!s_override_hook_installed) return 0;
    return run_override(cpu, physical);
}

void refresh_call_hook() {
    g_psx_func_override_hook = (s_override_hook_installed || g_psx_mod_guest_functions) ? call_hook : nullptr;
}

int validate_add(uint32_t address) {
    if (s_override_count >= kMaxOverrides) return 1;
    if ((address & 0x1FFFFFFFu) == 0) return 2;
    for (uint32_t i = 0; i < s_override_count; ++i)
        if (s_overrides[i].address == (address & 0x1FFFFFFFu)) return 3;
    return 0;
}

int add_entry(const char* name, uint32_t address, PSXModOverrideFn fn, const uint32_t* guards, uint32_t count,
              int32_t extra, uint32_t package) {
    if (const int v = validate_add(address)) return v;
    OverrideEntry& e = s_overrides[s_override_count];
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    e.address = address & 0x1FFFFFFFu;
    e.function = fn;
    for (uint32_t i = 0; i < count && guards; ++i) e.guards[i] = guards[i];
    e.guard_count = guards ? count : 0;
    e.extra_cycles = extra;
    e.package_armed = package;
    ++s_override_count;
    return 0;
}

OverrideEntry* find_override(uint32_t address) {
    for (uint32_t i = 0; i < s_override_count; ++i)
        if (s_overrides[i].address == address) return &s_overrides[i];
    return nullptr;
}

int run_override(CPUState* cpu, uint32_t address) {
    OverrideEntry* e = find_override(address);
    if (!e) return 0;
    if (address == s_call_through) {
        s_call_through = 0;
        return 0;
    }
    for (uint32_t i = 0; i < e->guard_count; ++i) {
        if (psx_peek_word_untraced((address | 0x80000000u) + 4 * i) != e->guards[i]) {
            ++e->guard_misses;
            return 0;
        }
    }
    ++e->calls;
    const uint32_t previous = s_active_override;
    s_active_override = address;
    int handled = 0;
    try {
        handled = e->wrapper ? e->wrapper(cpu, e->function, e->wrapper_data) : e->function(cpu);
    } catch (const std::exception& ex) {
        s_active_override = previous;
        FennrelV4::mod_plugin_failed(current_plugin(), ex.what());
    } catch (...) {
        s_active_override = previous;
        FennrelV4::mod_plugin_failed(current_plugin(), nullptr);
    }
    s_active_override = previous;
    if (!handled) return 0;
    if (e->extra_cycles > 0) psx_advance_cycles(static_cast<uint32_t>(e->extra_cycles));
    return 1;
}

}  // namespace

namespace FennrelV4 {

const ModPlanPlugin* mod_current_plugin() { return current_plugin(); }
CPUState* mod_current_cpu() { return s_ctx.cpu; }

void mod_hook_context_enter(const ModPlanPlugin* plugin, CPUState* cpu) {
    s_ctx.current_mod = const_cast<ModPlanPlugin*>(plugin);
    s_ctx.cpu = cpu;
    s_ctx.flag = 0;
}

void mod_plugin_failed(const ModPlanPlugin* plugin, const char* what) {
    char line[512];
    std::snprintf(line, sizeof line, "fennrel: mod plugin %s failed: %s", plugin ? plugin->id.c_str() : "(unknown)",
                  what ? what : "unknown exception");
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    psx_core_fatal_halt(line);
}

ActiveHookTables& mod_active_hook_tables() { return tables(); }

void update_function_entry_count() {
    // The title's online-play hooks are served by the same dispatcher, so
    // they count as function hooks too.
    g_psx_mod_function_entry_hooks =
        static_cast<uint32_t>(tables().function_hooks.size() + FennrelV4::game_netplay_function_hook_count());
    g_psx_mod_guest_functions = static_cast<uint32_t>(tables().guest_functions.size());
    const int instruction = static_cast<int>(tables().instruction_hooks.size());
    if (instruction != g_psx_mod_instruction_hooks) {
        g_psx_mod_instruction_hooks = instruction;
        psx_interp_refresh_special();
    }
    refresh_call_hook();
}

void mod_clear_hook_tables() {
    tables().function_hooks.clear();
    tables().guest_functions.clear();
    tables().instruction_hooks.clear();
    update_function_entry_count();
}

bool mod_own_view_mode() { return runtime_mods().netplay_view; }

void mod_forget_plan_hooks() {
    mod_clear_hook_tables();
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& r : mod_function_override_registrations()) r.armed = false;
    psx_mod_clear_function_replacements();
    reset_live_option_overrides();
}

}  // namespace FennrelV4

extern "C" {

void mod_runtime_function_entry_context_save(void* record) {
    if (record) std::memcpy(record, &s_ctx, sizeof s_ctx);
}

void mod_runtime_function_entry_context_restore(const void* record) {
    if (record) {
        std::memcpy(&s_ctx, record, sizeof s_ctx);
        s_ctx.flag = s_ctx.flag ? 1u : 0u;
    } else {
        std::memset(&s_ctx, 0, sizeof s_ctx);
    }
}

int psx_mod_function_entry_active(void) {
    return s_ctx.entry_active != 0 || s_active_override != 0 || s_ctx.replacement_depth != 0;
}

uint32_t psx_mod_host_output_scope(void) { return s_host_output_depth > 0 && FennrelV4::mod_own_view_mode(); }

int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (!cpu || g_psx_mod_function_entry_hooks == 0) return 0;
    const auto& hooks = tables().function_hooks;
    const uint32_t key = address & 0x1FFFFFFFu;
    if (normal_mode()) {
        for (auto it = first_at_or_after(hooks, key); it != hooks.end() && it->address == key; ++it) {
            const ActiveFunctionEntryHook& h = *it;
            const bool handled = FennrelV4::mod_run_plugin(h.plugin, cpu, [&] {
                ++s_ctx.entry_active;
                bool done = false;
                if (h.entry) {
                    h.entry(cpu, address);
                    done = s_ctx.flag != 0;
                } else if (h.filter) {
                    done = h.filter(cpu, address) != 0;
                }
                return done;
            });
            if (handled) {
                cpu->pc = cpu->gpr[31];
                return 1;
            }
        }
        return FennrelV4::game_netplay_function_entry(cpu, address);
    }
    // Own-view mode: host-output hooks see a detached copy; nothing they do
    // reaches the machine, and the guest function always runs.
    for (auto it = first_at_or_after(hooks, key); it != hooks.end() && it->address == key; ++it) {
        const ActiveFunctionEntryHook& h = *it;
        if (!h.entry || !h.plugin || !h.plugin->netplay_host_output) continue;
        CPUState copy;
        std::memcpy(&copy, cpu, sizeof copy);
        copy.read_word = peek_word;
        copy.read_half = peek_half;
        copy.read_byte = peek_byte;
        copy.write_word = drop_write;
        copy.write_half = drop_write;
        copy.write_byte = drop_write;
        FennrelV4::mod_run_plugin(h.plugin, &copy, [&] {
            ++s_host_output_depth;
            try {
                h.entry(&copy, address);
            } catch (...) {
                --s_host_output_depth;
                throw;
            }
            --s_host_output_depth;
            s_ctx.flag = 0;
        });
    }
    return FennrelV4::game_netplay_function_entry(cpu, address);
}

int psx_mod_finish_function(CPUState* cpu) {
    if (psx_mod_host_output_scope() || !cpu || cpu != s_ctx.cpu || !s_ctx.current_mod) return 0;
    s_ctx.flag = 1;
    return 1;
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
    if (address >= 0xC0000000u || !cpu || g_psx_mod_guest_functions == 0) return 0;
    if (!normal_mode()) return 0;
    const auto& fns = tables().guest_functions;
    const uint32_t key = address & 0x1FFFFFFFu;
    const auto it = first_at_or_after(fns, key);
    if (it == fns.end() || it->address != key || !it->entry) return 0;
    const ActiveFunctionEntryHook& h = *it;
    FennrelV4::mod_run_plugin(h.plugin, cpu, [&] { h.entry(cpu, address); });
    cpu->pc = cpu->gpr[31];
    return 1;
}

void psx_mod_instruction(CPUState* cpu, uint32_t address, uint32_t word) {
    if (address >= 0xC0000000u || !cpu || g_psx_mod_instruction_hooks == 0 || !normal_mode()) return;
    const auto& hooks = tables().instruction_hooks;
    const uint32_t key = address & 0x1FFFFFFFu;
    for (auto it = first_at_or_after(hooks, key); it != hooks.end() && it->address == key; ++it) {
        const ActiveInstructionHook& h = *it;
        if (!h.instruction || h.word != word) continue;
        if (psx_mod_read_word(address) != word) continue;
        const uint32_t pc = cpu->pc;
        FennrelV4::mod_run_plugin(h.plugin, nullptr, [&] { h.instruction(cpu, address); });
        cpu->gpr[0] = 0;
        // A hook may not move the PC (the interpreter is in the middle of
        // this instruction); one that did is put back.
        cpu->pc = pc;
    }
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t address, uint32_t word, uint32_t effective) {
    if (address >= 0xC0000000u || !cpu || g_psx_mod_instruction_hooks == 0 || !normal_mode()) return effective;
    const auto& hooks = tables().instruction_hooks;
    const uint32_t key = address & 0x1FFFFFFFu;
    uint32_t current = effective;
    for (auto it = first_at_or_after(hooks, key); it != hooks.end() && it->address == key; ++it) {
        const ActiveInstructionHook& h = *it;
        if (!h.memory_address || h.word != word) continue;
        if (psx_mod_read_word(address) != word) continue;
        const uint32_t result =
            FennrelV4::mod_run_plugin(h.plugin, nullptr, [&] { return h.memory_address(cpu, address, word, current); });
        if ((result & 3u) != (current & 3u)) {
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
            continue;
        }
        current = result;
    }
    return current;
}

// ---- Override table ----

int func_override_add(const char* name, uint32_t address, PSXModOverrideFn fn, int32_t extra_cycles) {
    if (!fn || extra_cycles < -1) return 2;
    return add_entry(name, address, fn, nullptr, 0, extra_cycles, 0);
}

int func_override_add_guarded(const char* name, uint32_t address, PSXModOverrideFn fn, const uint32_t* guards,
                              uint32_t guard_count, int32_t extra_cycles) {
    if (guard_count < 1 || guard_count > 4 || !fn || !guards || extra_cycles < -1) return 2;
    return add_entry(name, address, fn, guards, guard_count, extra_cycles, 0);
}

int func_override_add_package(const char* name, uint32_t address, PSXModOverrideFn fn, const uint32_t* guards,
                              uint32_t guard_count, int32_t extra_cycles) {
    if (guard_count >= 5 || !fn || extra_cycles < -1 || (!guards && guard_count)) return 2;
    return add_entry(name, address, fn, guards, guard_count, extra_cycles, 1);
}

int func_override_add_package_scoped(const char* name, uint32_t address, PSXModOverrideFn fn,
                                     const uint32_t* guards, uint32_t guard_count, int32_t extra_cycles,
                                     PSXModOverrideWrapperFn wrapper, const void* wrapper_data) {
    if (guard_count >= 5 || !fn || extra_cycles < -1 || (!guards && guard_count) || !wrapper || !wrapper_data)
        return 2;
    const int r = add_entry(name, address, fn, guards, guard_count, extra_cycles, 1);
    if (r == 0) {
        s_overrides[s_override_count - 1].wrapper = wrapper;
        s_overrides[s_override_count - 1].wrapper_data = wrapper_data;
    }
    return r;
}

void func_override_install(void) {
    s_override_hook_installed = s_override_count > 0;
    refresh_call_hook();
}

int func_override_reset_package_armed(void) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s_override_count; ++i)
        if (!s_overrides[i].package_armed) s_overrides[kept++] = s_overrides[i];
    const int removed = static_cast<int>(s_override_count - kept);
    s_override_count = kept;
    if (removed) {
        s_active_override = 0;
        s_call_through = 0;
        s_override_hook_installed = kept > 0;
        refresh_call_hook();
    }
    return removed;
}

void func_override_call_original(CPUState* cpu) {
    if (!cpu || !s_active_override) return;
    const uint32_t address = s_active_override;
    const uint32_t ra = cpu->gpr[31];
    const uint32_t marker = s_call_through;
    s_call_through = address;
    psx_dispatch_call(cpu, address | 0x80000000u, ra);
    cpu->gpr[31] = ra;
    s_call_through = marker;
}

void func_override_guest_call(CPUState* cpu, uint32_t function, uint32_t return_address) {
    if (!cpu) return;
    const uint32_t ra = cpu->gpr[31];
    cpu->gpr[31] = return_address;
    psx_dispatch_call(cpu, function, return_address);
    cpu->gpr[31] = ra;
}

uint32_t func_override_active(void) { return s_active_override; }
uint32_t func_override_count(void) { return s_override_count; }

int func_override_get_ex(uint32_t index, char* name, size_t capacity, uint32_t* address, uint64_t* calls,
                         uint64_t* misses, uint32_t* guard_count, int32_t* extra_cycles) {
    if (index >= s_override_count) return 0;
    const OverrideEntry& e = s_overrides[index];
    if (name && capacity) std::snprintf(name, capacity, "%s", e.name);
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (misses) *misses = e.guard_misses;
    if (guard_count) *guard_count = e.guard_count;
    if (extra_cycles) *extra_cycles = e.extra_cycles;
    return 1;
}

int func_override_get(uint32_t index, char* name, size_t capacity, uint32_t* address, uint64_t* calls) {
    return func_override_get_ex(index, name, capacity, address, calls, nullptr, nullptr, nullptr);
}

// ---- Function replacements ----

int psx_mod_set_function_replacement(uint32_t address, PSXModReplacementFn fn) {
    if (address == 0 || (address & 3u)) return 0;
    const uint32_t key = address & 0x1FFFFFFCu;
    for (uint32_t i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != key) continue;
        if (fn) {
            s_replacements[i].fn = fn;
        } else {
            s_replacements[i] = s_replacements[--s_replacement_count];
        }
        return 1;
    }
    if (!fn) return 1;
    if (s_replacement_count >= kMaxReplacements) return 0;
    s_replacements[s_replacement_count++] = {key, fn};
    return 1;
}

void psx_mod_clear_function_replacements(void) { s_replacement_count = 0; }

int psx_mod_function_listens(void) { return g_psx_mod_function_entry_hooks != 0 || s_replacement_count != 0 ? 1 : 0; }

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
    if (!cpu || s_replacement_count == 0) return 0;
    const uint32_t key = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != key) continue;
        const uint32_t ra = cpu->gpr[31];
        const PSXModReplacementFn fn = s_replacements[i].fn;
        ++s_ctx.replacement_depth;
        int handled = 0;
        try {
            handled = fn(cpu, address);
        } catch (const std::exception& e) {
            --s_ctx.replacement_depth;
            FennrelV4::mod_plugin_failed(current_plugin(), e.what());
        } catch (...) {
            --s_ctx.replacement_depth;
            FennrelV4::mod_plugin_failed(current_plugin(), nullptr);
        }
        --s_ctx.replacement_depth;
        if (!handled) return 0;
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

int32_t psx_mod_function_replacement_depth(void) { return static_cast<int32_t>(s_ctx.replacement_depth); }
void psx_mod_function_replacement_restore_depth(int32_t depth) {
    s_ctx.replacement_depth = static_cast<uint32_t>(depth < 0 ? 0 : depth);
}

}  // extern "C"
