// Options and features seen from plugins and the in-game menu: effective
// option values of the committed plan, live option changes through the
// plugins' option-changed callbacks, and selection changes that go to
// state.toml and re-resolve the plan the launcher's mod pages show.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "mods/netplay/netplay_interface.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"
#include "replace/gpu_hd_textures.h"

namespace {

using FennrelV4::ModPlanPlugin;
using FennrelV4::runtime_mods;

// Serves two separate kinds of option change. Option reads look in an in-memory map of live values
// first and fall back to the committed plan; a live change is put in that map, offered to the
// feature's plugins through their callbacks, and taken back when none accepts it. Selection
// changes go through the package manager instead, are saved, and refresh attempted_plan while
// committed_plan stays as it is. The calls for the current plugin take package and feature from
// the plugin that is running, so they refuse when there is none.
std::map<std::string, std::string>& live_values() {
    static std::map<std::string, std::string> m;
    return m;
}

std::set<std::string>& vsync_notes() {
    static std::set<std::string> s;
    return s;
}

// The separator keeps the part boundaries in the key: without it, "ab" + "c" and "a" + "bc" would
// share one entry.
std::string live_key(const std::string& package, const std::string& feature, const std::string& option) {
    return package + '\x1F' + feature + '\x1F' + option;
}

bool plan_valid() {
    const auto& r = runtime_mods();
    return r.initialized && r.committed_plan.ok;
}

// All or nothing: a 7-character value needs a capacity of 8 for its NUL, and on refusal the buffer
// is left untouched. An empty value is refused too, so callers cannot tell an empty option from a
// missing one.
bool copy_out(const std::string& value, char* buffer, size_t capacity) {
    if (value.empty() || value.size() + 1 > capacity) return false;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

bool has_plan_plugin(const char* package, const char* feature) {
    for (const ModPlanPlugin& p : runtime_mods().committed_plan.plugins)
        if (p.package == package && p.feature == feature) return true;
    return false;
}

// Every texture-replacement resource of the feature must hold a usable pack.
bool texture_resources_installed(const std::string& package, const std::string& feature, std::string& error) {
    auto& mgr = runtime_mods().packages;
    const FennrelV4::ModPackage* pkg = mgr.selected_package(package);
    // A package that is not selected has nothing to check here; the package manager's own call
    // then decides about the change.
    if (!pkg) return true;
    for (const auto& res : pkg->resources) {
        // Only resources with a texture game id are texture packs; the feature's other resources
        // are skipped.
        if (res.feature != feature || res.texture_game_id.empty()) continue;
        const std::string folder = mgr.feature_resource_path(package, feature, res.id).string();
        char status[4096] = {0};
        char detail[1024] = {0};
        if (!gpu_hd_textures_validate_install(folder.c_str(), res.texture_game_id.c_str(), status, sizeof status,
                                              detail, sizeof detail)) {
            error = detail;
            return false;
        }
    }
    return true;
}

// For a legacy feature the callers change the package itself, through set_enabled and set_option,
// instead of a feature entry. An unknown feature counts as not legacy.
bool is_implicit_feature(const std::string& package, const std::string& feature) {
    const FennrelV4::ModFeature* f = runtime_mods().packages.selected_feature(package, feature);
    return f && f->legacy;
}

// The selection store, then the preview plan the launcher shows.
int finish_selection_change(bool ok, std::string& error) {
    auto& r = runtime_mods();
    // A refused change is not saved. A failed change and a failed save both end in last_error,
    // with attempted_plan left as it was.
    if (ok) ok = r.packages.save_state(&error);
    if (!ok) {
        r.last_error = error;
        return 0;
    }
    // Without a disc there is nothing to resolve against, so the preview is emptied. The result 1
    // means the selection was stored, not that the new plan resolved without errors.
    if (!r.disc_path.empty()) {
        r.attempted_plan = r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, true);
    } else {
        r.attempted_plan = FennrelV4::ModResolution{};
    }
    r.last_error.clear();
    return 1;
}

int feature_enable_impl(const char* package, const char* feature, int enabled) {
    if (!package || !feature) return 0;
    std::string error;
    auto& mgr = runtime_mods().packages;
    bool ok = true;
    // Packs are checked only when switching on, so a feature with a broken pack can still be
    // switched off.
    if (enabled && mgr.selected_package(package)) ok = texture_resources_installed(package, feature, error);
    if (ok) {
        ok = is_implicit_feature(package, feature) ? mgr.set_enabled(package, enabled != 0, &error)
                                                   : mgr.set_feature_enabled(package, feature, enabled != 0, &error);
    }
    return finish_selection_change(ok, error);
}

int feature_set_option_impl(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    std::string error;
    auto& mgr = runtime_mods().packages;
    bool ok = true;
    if (is_implicit_feature(package, feature)) {
        ok = mgr.set_option(package, option, value, &error);
    } else {
        // Only the exact text "true" triggers the pack check; any other value goes straight to the
        // package manager.
        if (std::strcmp(option, "replacements") == 0 && std::strcmp(value, "true") == 0)
            ok = texture_resources_installed(package, feature, error);
        if (ok) ok = mgr.set_feature_option(package, feature, option, value, &error);
    }
    return finish_selection_change(ok, error);
}

}  // namespace

namespace FennrelV4 {

void reset_live_option_overrides() { live_values().clear(); }

bool mod_vsync_noted(const std::string& key) { return vsync_notes().count(key) != 0; }

// Reads the selected package's manifest, not the committed plan. Anything unknown answers false,
// which makes psx_mod_set_option_live treat the feature as barred during a match.
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
    auto& r = runtime_mods();
    if (!r.initialized) return false;
    const ModPackage* pkg = r.packages.selected_package(package);
    if (!pkg) return false;
    for (const ModFeature& f : pkg->features)
        if (f.id == feature) return f.host_only;
    return false;
}

// Unlike psx_mod_option_value there is no size limit, and an empty value still returns true; false
// means only that no valid plan is committed.
bool mod_option_text(const std::string& package, const std::string& feature, const std::string& option,
                     std::string& out) {
    out.clear();
    if (!plan_valid()) return false;
    const auto it = live_values().find(live_key(package, feature, option));
    const auto& r = runtime_mods();
    out = it != live_values().end() ? it->second
                                    : r.packages.feature_option_value(r.committed_plan, package, feature, option);
    return true;
}

// Makes a value fit for a one-line message. A 40-character value shows its first 32 in quotes,
// followed by "... (cut from 40 characters)".
std::string mod_value_shown(const std::string& value) {
    constexpr size_t kShown = 32;
    std::string shown = "\"";
    for (size_t i = 0; i < value.size() && i < kShown; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20,
        // turning all non-ASCII text into question marks.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        shown += c < 0x20 || c == 0x7F ? '?' : value[i];
    }
    shown += '"';
    if (value.size() > kShown) shown += "... (cut from " + std::to_string(value.size()) + " characters)";
    return shown;
}

// Tells why psx_mod_current_resource_path gave 0: the result is non-empty only when the path
// exists but does not fit. With capacity 16, a 15-character path fits and a 16-character one is
// reported.
std::string mod_current_resource_path_too_long(const char* resource, size_t capacity) {
    const ModPlanPlugin* p = mod_current_plugin();
    if (!resource || !*resource || !plan_valid() || !p) return {};
    for (const auto& res : runtime_mods().committed_plan.resources)
        if (res.package == p->package && res.feature == p->feature && res.id == resource)
            return !res.path.empty() && res.path.size() + 1 > capacity ? mod_value_shown(res.path) : std::string();
    return {};
}

}  // namespace FennrelV4

extern "C" {

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                         size_t capacity) {
    if (buffer && capacity) buffer[0] = '\0';
    if (!package || !feature || !option || !buffer || !capacity || !plan_valid()) return 0;
    const auto it = live_values().find(live_key(package, feature, option));
    const auto& r = runtime_mods();
    const std::string value = it != live_values().end()
                                  ? it->second
                                  : r.packages.feature_option_value(r.committed_plan, package, feature, option);
    return copy_out(value, buffer, capacity) ? 1 : 0;
}

// A null option is caught by psx_mod_option_value, so only the current plugin needs a check here.
int psx_mod_current_option_value(const char* option, char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = '\0';
    const ModPlanPlugin* p = FennrelV4::mod_current_plugin();
    if (!p) return 0;
    return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option, buffer, capacity);
}

int psx_mod_current_resource_path(const char* resource, char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = '\0';
    const ModPlanPlugin* p = FennrelV4::mod_current_plugin();
    if (!resource || !*resource || !buffer || !capacity || !plan_valid() || !p) return 0;
    for (const auto& res : runtime_mods().committed_plan.resources) {
        if (res.package == p->package && res.feature == p->feature && res.id == resource)
            return copy_out(res.path, buffer, capacity) ? 1 : 0;
    }
    return 0;
}

// One plugin of the feature with an option-changed callback is enough.
int psx_mod_option_live_capable(const char* package, const char* feature) {
    if (!package || !feature || !plan_valid()) return 0;
    for (const ModPlanPlugin& p : runtime_mods().committed_plan.plugins)
        if (p.package == package && p.feature == feature && FennrelV4::mod_option_changed_callback(p.id)) return 1;
    return 0;
}

// Every plugin of the feature in the plan must be host-only. The flag any keeps a feature without
// plugins from passing merely because none failed the test.
int psx_mod_option_live_host_only(const char* package, const char* feature) {
    if (!package || !feature || !plan_valid()) return 0;
    bool any = false;
    for (const ModPlanPlugin& p : runtime_mods().committed_plan.plugins) {
        if (p.package != package || p.feature != feature) continue;
        if (!p.netplay_host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    // This test comes before the plan checks, so during a match a feature that is not in the plan
    // also gets -1 rather than 0.
    if (psx_netplay_active() && !FennrelV4::mod_runtime_feature_host_only(package, feature)) return -1;
    const auto& plan = runtime_mods().committed_plan;
    if (!plan_valid() || plan.plugins.empty() || !has_plan_plugin(package, feature) ||
        !psx_mod_option_live_capable(package, feature))
        return 0;
    const std::string key = live_key(package, feature, option);
    auto& values = live_values();
    const auto old = values.find(key);
    const bool existed = old != values.end();
    // The old value must be copied now, because the assignment below overwrites the string that
    // old points to.
    const std::string previous = existed ? old->second : std::string();
    // Stored before the callbacks run, so a callback that reads the option back already gets the
    // new value.
    values[key] = value;
    bool accepted = false;
    for (const ModPlanPlugin& p : plan.plugins) {
        if (p.package != package || p.feature != feature) continue;
        const FennrelV4::ModOptionChangedFn fn = FennrelV4::mod_option_changed_callback(p.id);
        if (!fn) continue;
        // The loop does not stop at the first acceptance: each plugin of the feature with a
        // callback hears of the change, and one non-zero result keeps the value for all of them.
        if (FennrelV4::mod_run_plugin(&p, nullptr, [&] { return fn(option, value); }) != 0) accepted = true;
    }
    if (accepted) return 1;
    // With "50" in the plan and no live value, a refused "80" is erased and reads give "50" again;
    // with "60" live before, "60" returns. Storing an empty string instead of erasing would hide
    // the plan's value.
    if (existed) {
        values[key] = previous;
    } else {
        values.erase(key);
    }
    return 0;
}

// Only writes the current selection; unlike the two feature setters it neither re-resolves
// attempted_plan nor touches last_error.
int psx_mod_save_selection(void) {
    auto& r = runtime_mods();
    if (!r.initialized) return 0;
    std::string error;
    if (!r.packages.save_state(&error)) {
        std::fprintf(stderr, "fennrel: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

int psx_mod_feature_enable(const char* package, const char* feature, int enabled) {
    return feature_enable_impl(package, feature, enabled);
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
    return feature_set_option_impl(package, feature, option, value);
}

// Answers from the selection, whereas psx_mod_feature_active answers from the committed plan. A
// feature just enabled can be selected but not yet active.
int psx_mod_feature_selected(const char* package, const char* feature) {
    if (!package || !feature || !runtime_mods().initialized) return 0;
    return runtime_mods().packages.feature_enabled(package, feature) ? 1 : 0;
}

// Active means that the plan holds a plugin of the feature, so a feature that brings only
// resources answers 0.
int psx_mod_feature_active(const char* package, const char* feature) {
    if (!package || !feature || !plan_valid()) return 0;
    return has_plan_plugin(package, feature) ? 1 : 0;
}

void mod_runtime_note_vsync_forced_off(void) {
    const ModPlanPlugin* p = FennrelV4::mod_current_plugin();
    if (!p || p->package.empty() || p->feature.empty()) return;
    const std::string key = p->package + "/" + p->feature;
    // The insert doubles as the once-only test, so repeated calls print nothing more. The key is
    // recorded before the manifest is looked at, so mod_vsync_noted also answers true for features
    // that declare vsync off.
    if (!vsync_notes().insert(key).second) return;
    const FennrelV4::ModFeature* f = runtime_mods().packages.selected_feature(p->package, p->feature);
    if (!f || !f->vsync_off)
        std::printf("fennrel: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                    "the launcher can show that only from now on, not before the first session\n",
                    key.c_str());
}

}  // extern "C"
