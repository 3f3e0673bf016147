/*
 * Starts the committed plan's plugins for a session and afterwards routes the running game's
 * callbacks to them. Activation drops what an earlier session set, arms the overrides, runs the
 * activation callbacks and then builds the address-sorted hook tables. The overrides, the tables
 * and the disc provider hold pointers to entries of the committed plan, so its plugin vector must
 * not be moved or resized while they are in use. An override that cannot be armed marks the plan
 * as not ok, which also stops the vertical-blank and disc callbacks.
 */
#include "mods/runtime/plugin_activation.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/patch_sites.h"
#include "geometry/widescreen.h"
#include "platform/host_frame_services.h"
#include "mods/netplay/netplay_interface.h"
#include "core/diag/launch_timing.h"
#include "media/spu/spu.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"
#include "replace/gpu_hd_textures.h"

namespace FennrelV4 {

namespace {

using Plugin = ModResolution::Plugin;

// `plugin` points into the committed plan's vector and is the entry that `fn` is run as.
struct ActivePCMHook {
    void (*fn)(int16_t*, uint32_t);
    const Plugin* plugin;
};

struct Activation {
    std::string error;
    int (*disc_provider)(int*) = nullptr;
    const Plugin* disc_provider_plugin = nullptr;
    // Activation leaves this count alone, so it runs on across sessions.
    uint64_t vblanks = 0;
    std::vector<ActivePCMHook> pcm_hooks;
};

// Built on the first call, so it does not depend on the initialisation order of other source
// files.
Activation& state() {
    static Activation a;
    return a;
}

// A plan whose callbacks may run: committed, valid, not an own-view plan of
// an online match.
bool plan_runs(const RuntimeMods& r) { return r.committed && r.committed_plan.ok && !r.netplay_view; }

// The hooks share one buffer in table order: a later plugin gets the samples as the earlier ones
// left them.
void mix_plugin_pcm(int16_t* samples, int32_t frames) {
    for (const ActivePCMHook& h : state().pcm_hooks) mod_run_plugin(h.plugin, nullptr, [&] { h.fn(samples, uint32_t(frames)); });
}

// Empties the active tables and takes the PCM overlay off.
void clear_active_tables() {
    // The overlay goes before the list it walks is emptied.
    spu_set_pcm_overlay(nullptr);
    state().pcm_hooks.clear();
    mod_clear_hook_tables();
}

void disarm_overrides() {
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& o : mod_function_override_registrations()) o.armed = false;
}

// `data` is the plan entry given at registration; it comes back here so that the override runs as
// its own plugin.
int trampoline(CPUState* cpu, PSXModOverrideFn fn, const void* data) {
    return invoke_package_override(cpu, fn, data);
}

// Arms the overrides of the plan's plugins; false with the activation error
// set when one cannot be armed.
bool arm_overrides(RuntimeMods& r) {
    const std::vector<Plugin>& entries = r.committed_plan.plugins;
    for (FunctionOverridePlugin& o : mod_function_override_registrations()) {
        // An override whose plugin is not in the plan stays unarmed, and that is no error.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const Plugin& p) { return p.id == o.plugin_id; });
        if (entry == entries.end()) continue;
        // Code 0 means armed. An own-view netplay plan gets 2 without a registration attempt, so
        // one matching override is enough to fail activation there.
        const int code = r.netplay_view ? 2
                                        : func_override_add_package_scoped(
                                              o.name.c_str(), o.address, o.function, o.guard_count ? o.guards : nullptr,
                                              o.guard_count, o.extra_cycles, trampoline, &*entry);
        if (code == 0) {
            o.armed = true;
            continue;
        }
        // Arming is all or nothing: overrides armed earlier in this loop are taken back too, and
        // ok = false makes plan_runs refuse the plan from here on.
        state().error = "Cannot arm function override " + o.name + " (registration error " + std::to_string(code) + ")";
        r.last_error = state().error;
        r.committed_plan.ok = false;
        disarm_overrides();
        clear_active_tables();
        return false;
    }
    return true;
}

// Appends to the tables, so the caller has to clear them first; otherwise hooks would be entered
// twice.
void build_tables(const RuntimeMods& r) {
    ActiveHookTables& t = mod_active_hook_tables();
    const auto by_address = [](const auto& a, const auto& b) { return a.address < b.address; };
    for (const Plugin& p : r.committed_plan.plugins) {
        // Entry hooks are keyed without the top three address bits, so 0x80010000 and 0xA0010000
        // both become 0x00010000. The two other tables keep the address as registered.
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
            t.function_hooks.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &p});
        for (const ModFunctionEntryHook& h : mod_guest_functions(p.id))
            t.guest_functions.push_back({h.address, h.entry, nullptr, &p});
        for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
            t.instruction_hooks.push_back({h.address, h.word, h.instruction, &p, h.memory_address});
        if (auto pcm = mod_pcm_callback(p.id)) state().pcm_hooks.push_back({pcm, &p});
    }
    // Stable, so hooks at one address keep the plan's plugin order, and within a plugin the order
    // of its list.
    std::stable_sort(t.function_hooks.begin(), t.function_hooks.end(), by_address);
    std::stable_sort(t.guest_functions.begin(), t.guest_functions.end(), by_address);
    std::stable_sort(t.instruction_hooks.begin(), t.instruction_hooks.end(), by_address);
    update_function_entry_count();
    // With no PCM hook the overlay stays off.
    if (!state().pcm_hooks.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

}  // namespace

// Folds the override's result to 0 or 1: a return of 5 or -1 comes out as 1.
int invoke_package_override(CPUState* cpu, int (*fn)(CPUState*), const void* plan_entry) {
    return mod_run_plugin(static_cast<const Plugin*>(plan_entry), cpu, [&] { return fn(cpu); }) != 0 ? 1 : 0;
}

}  // namespace FennrelV4

using namespace FennrelV4;

// An option a package sets for a feature that holds only built-in plugins,
// none of which reads it, does nothing: it is named, once a feature.
void name_unread_options(const RuntimeMods& r) {
    const auto& plugins = r.committed_plan.plugins;
    for (size_t i = 0; i < plugins.size(); ++i) {
        const ModResolution::Plugin& p = plugins[i];
        bool seen = false;
        // The first plugin of a package and feature pair speaks for the pair. With plugins A/x,
        // A/x, A/y the indexes 0 and 2 go on and 1 is skipped.
        for (size_t k = 0; k < i && !seen; ++k) seen = plugins[k].package == p.package && plugins[k].feature == p.feature;
        if (seen) continue;
        const ModPackage* pkg = r.packages.selected_package(p.package);
        if (!pkg) continue;
        std::vector<std::string> read;
        bool built_in = true;
        for (const ModResolution::Plugin& q : plugins) {
            if (q.package != p.package || q.feature != p.feature) continue;
            // A null list marks a plugin that is not built in, whose options are unknown here; a
            // list itself ends with a null pointer.
            const char* const* ids = psx_builtin_plugin_options(q.id.c_str());
            if (!ids) built_in = false;
            for (; ids && *ids; ++ids) read.emplace_back(*ids);
        }
        // A patch or overlay of the same feature may depend on the option, so it silences the
        // message as well.
        bool other_use = !built_in;
        for (const ModPatch& m : pkg->patches) other_use = other_use || m.feature == p.feature;
        for (const ModOverlay& o : pkg->overlays) other_use = other_use || o.feature == p.feature;
        if (other_use) continue;
        for (const ModOption& o : pkg->options)
            if (o.feature == p.feature && std::find(read.begin(), read.end(), o.id) == read.end())
                std::printf("fennrel: mod package %s feature %s: option %s is read by none of its plugins (%s); it "
                            "is ignored\n",
                            p.package.c_str(), p.feature.c_str(), o.id.c_str(), p.id.c_str());
    }
}

extern "C" void mod_runtime_activate_plugins(void) {
    HostLaunchTimingScope scope(HostLaunchStage::plugin_activation, "", "");
    RuntimeMods& r = runtime_mods();
    Activation& a = state();
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    mod_reset_plugin_sessions();
    // Projections captured for plugins of an earlier session pair with nothing.
    psx_projection_reset_session();
    a.error.clear();
    disarm_overrides();
    a.disc_provider = nullptr;
    a.disc_provider_plugin = nullptr;
    // What plugins of an earlier session may have set.
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    gpu_hd_textures_shutdown();
    // Having no valid plan counts as a successful activation and sets no error text.
    if (!r.committed || !r.committed_plan.ok) {
        scope.set_ok();
        return;
    }
    // Disc data of the previous session is emptied before the callbacks run, so that what they add
    // starts from nothing.
    r.disc_extents.clear();
    r.layout_disc = 0;
    r.derived_disc_patches.clear();
    r.owned_sector_buffers.clear();
    r.audio_tracks.clear();
    r.extent_base = 0;
    // This return leaves the timing scope without its ok mark; arm_overrides has already set the
    // error and cleared the tables.
    if (!arm_overrides(r)) return;
    func_override_install();

    // Set just for the callback loop: psx_mod_set_disc_request_provider accepts a provider only
    // while it is true.
    r.activating = true;
    psx_mod_immediate_begin_activation();
    for (const ModResolution::Plugin& p : r.committed_plan.plugins) {
        HostLaunchTimingScope callback(HostLaunchStage::plugin_callback, p.package.c_str(), p.feature.c_str());
        mod_run_plugin(&p, nullptr, [&] { mod_invoke_activation_plugin(p.id); });
        callback.set_ok();
    }
    psx_mod_immediate_end_activation();
    r.activating = false;
    name_unread_options(r);

    // The tables come after the callbacks, so they reflect the registrations as the callbacks left
    // them. The plan is tested again because plugin code ran in between.
    clear_active_tables();
    if (r.committed && r.committed_plan.ok) build_tables(r);
    scope.set_ok();
}

extern "C" const char* mod_runtime_activation_error(void) {
    return state().error.empty() ? nullptr : state().error.c_str();
}

extern "C" void mod_runtime_on_vblank(void) {
    Activation& a = state();
    // Counted before the plan is tested, so blanks without running plugins count too.
    ++a.vblanks;
    const RuntimeMods& r = runtime_mods();
    if (!plan_runs(r)) return;
    // Looked up by id every time: a registration made since activation counts.
    for (const ModResolution::Plugin& p : r.committed_plan.plugins)
        mod_run_plugin(&p, nullptr, [&] { mod_invoke_vblank_plugin(p.id); });
}

extern "C" uint64_t mod_runtime_vblank_count(void) { return state().vblanks; }

extern "C" int mod_runtime_disc_request(int* active) {
    if (!active) return 0;
    *active = 0;
    const Activation& a = state();
    const RuntimeMods& r = runtime_mods();
    // *active is already 0 here, so a refusal reads as no disc and no immediate change.
    if (!a.disc_provider || !plan_runs(r) || psx_netplay_active() || !fntrace_is_game_started()) return 0;
    return mod_run_plugin(a.disc_provider_plugin, nullptr, [&] { return a.disc_provider(active); });
}

extern "C" void psx_mod_set_disc_request_provider(int (*provider)(int* active)) {
    Activation& a = state();
    // Clearing comes before the checks below, which is why it works outside activation too.
    if (!provider) {
        a.disc_provider = nullptr;
        a.disc_provider_plugin = nullptr;
        return;
    }
    const RuntimeMods& r = runtime_mods();
    // The saved hook context tells which plan entry is calling; without one there is nobody to run
    // the provider as.
    PsxModEntryContext context{};
    mod_runtime_function_entry_context_save(&context);
    const Plugin* current = static_cast<const Plugin*>(context.current_mod);
    // A refusal is silent and keeps the provider set before. If several plugins set one, the last
    // accepted call wins.
    if (!r.initialized || !r.committed_plan.ok || !r.activating || !current || r.netplay_view || psx_netplay_active())
        return;
    a.disc_provider = provider;
    a.disc_provider_plugin = current;
}
