// The launcher's mod provider table: the launcher lists the installed
// packages through it, changes the player's choices (every change is saved
// to state.toml at once and re-resolves the preview plan), and commits the
// choice before a game starts (on its own thread when it runs the commit as
// a job). Slots this build does not fill stay empty.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "host/launch_timing.h"
#include "launcher/launcher_c_api.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

// The error slot hands out a pointer into this text: it stays valid until
// the next change or commit.
std::string& provider_last_error() { return runtime_mods().last_error; }
ModPackageManager& provider_manager() { return runtime_mods().packages; }

// Fixed-capacity text fields: silently cut, always terminated.
template <size_t N>
void provider_put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// The package id at `index` in ascending byte order of ids (the catalog's
// own order); nullptr when out of range.
const std::string* provider_package_id_at(int index) {
    if (index < 0) return nullptr;
    const ModCatalog& catalog = provider_manager().catalog;
    if (size_t(index) >= catalog.size()) return nullptr;
    auto it = catalog.begin();
    std::advance(it, index);
    return &it->first;
}

bool provider_package_in_use(const ModPackage& pkg) {
    const ModPackageManager& m = provider_manager();
    for (const ModFeature& f : pkg.features)
        if (m.feature_enabled(pkg.id, f.id) || m.feature_implicitly_enabled(pkg.id, f.id)) return true;
    return false;
}

bool provider_has_enabled_feature(const ModPackage& pkg) {
    for (const ModFeature& f : pkg.features)
        if (provider_manager().feature_enabled(pkg.id, f.id)) return true;
    return false;
}

// An option's value in the stored selection, else its default.
std::string provider_option_value(const ModPackage& pkg, const ModOption& o) {
    const auto sel = provider_manager().selections.find(pkg.id);
    if (sel != provider_manager().selections.end()) {
        const auto v = sel->second.values.find(o.id);
        if (v != sel->second.values.end()) return v->second;
    }
    return o.default_value;
}

bool provider_option_disabled(const ModPackage& pkg, const ModOption& o) {
    if (o.disabled_by.empty()) return false;
    for (const ModOption& c : pkg.options)
        if (c.feature == o.feature && c.id == o.disabled_by) return provider_option_value(pkg, c) == "true";
    return false;
}

void provider_fill_option(const ModPackage& pkg, const ModOption& o, const std::string& value,
                          MarlLauncherCModOption* out) {
    std::memset(out, 0, sizeof *out);
    provider_put(out->option_id, o.id);
    provider_put(out->label, o.label);
    provider_put(out->description, o.description);
    provider_put(out->group, o.group);
    provider_put(out->current_value, value);
    provider_put(out->default_value, o.default_value);
    const int32_t type = int32_t(o.type);
    out->kind = type == 0 || type == 1 ? type : MARL_OPTION_INTEGER;
    out->disabled = provider_option_disabled(pkg, o) ? 1 : 0;
    out->min = o.min;
    out->max = o.max;
    out->has_range = out->kind == MARL_OPTION_INTEGER ? 1 : 0;
    out->choice_count = int32_t(o.choices.size());
}

int provider_package_count(void*) { return int(provider_manager().catalog.size()); }

int provider_package_get(void*, int index, MarlLauncherCModPackage* out) {
    const std::string* id = provider_package_id_at(index);
    if (!id || !out) return 0;
    const ModPackage* pkg = provider_manager().selected_package(*id);
    if (!pkg) return 0;
    std::memset(out, 0, sizeof *out);
    provider_put(out->id, pkg->id);
    provider_put(out->version, pkg->version);
    provider_put(out->name, pkg->name);
    provider_put(out->author, pkg->author);
    int links = 0;
    for (const ModAuthorLink& l : pkg->author_links) {
        if (links == 8) break;  // the record holds eight; further links are dropped
        provider_put(out->author_links[links].name, l.name);
        provider_put(out->author_links[links].url, l.url);
        ++links;
    }
    out->author_link_count = links;
    provider_put(out->description, pkg->description);
    provider_put(out->license, pkg->license);
    provider_put(out->source_name, pkg->source_name);
    provider_put(out->source_url, pkg->source_url);
    const bool enabled = provider_has_enabled_feature(*pkg);
    out->has_enabled_feature = enabled ? 1 : 0;
    out->option_count = int32_t(pkg->options.size());
    out->removable = !provider_package_in_use(*pkg) && pkg->origin == ModPackageOrigin::installed ? 1 : 0;
    // The launcher's Enabled switch of a package without features of its
    // own (a legacy package's one feature) shows whether it is on.
    out->enabled = enabled ? 1 : 0;
    return 1;
}

const ModOption* provider_option_at(const ModPackage& pkg, int index) {
    if (index < 0 || size_t(index) >= pkg.options.size()) return nullptr;
    return &pkg.options[size_t(index)];
}

int provider_option_get(void*, const char* package, int index, MarlLauncherCModOption* out) {
    if (!package || !out) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    const ModOption* o = pkg ? provider_option_at(*pkg, index) : nullptr;
    if (!o) return 0;
    provider_fill_option(*pkg, *o, provider_option_value(*pkg, *o), out);
    return 1;
}

int provider_choice_get(void*, const char* package, const char* option, int index, MarlLauncherCModChoice* out) {
    if (!package || !option || !out || index < 0) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    if (!pkg) return 0;
    for (const ModOption& o : pkg->options) {
        if (o.id != option) continue;
        if (size_t(index) >= o.choices.size()) return 0;
        std::memset(out, 0, sizeof *out);
        provider_put(out->value, o.choices[size_t(index)].value);
        provider_put(out->label, o.choices[size_t(index)].label);
        return 1;
    }
    return 0;
}

int provider_version_count(void*, const char* package) {
    if (!package) return 0;
    const auto it = provider_manager().catalog.find(package);
    return it == provider_manager().catalog.end() ? 0 : int(it->second.size());
}

int provider_version_get(void*, const char* package, int index, MarlLauncherCModVersion* out) {
    if (!package || !out || index < 0) return 0;
    const auto it = provider_manager().catalog.find(package);
    if (it == provider_manager().catalog.end() || size_t(index) >= it->second.size()) return 0;
    auto v = it->second.begin();  // ascending byte order of the version texts
    std::advance(v, index);
    const ModPackage* selected = provider_manager().selected_package(package);
    std::memset(out, 0, sizeof *out);
    provider_put(out->version, v->first);
    const bool current = selected && selected->version == v->second.version;
    out->current = current ? 1 : 0;
    const bool installed = v->second.origin == ModPackageOrigin::installed;
    out->removable = current && provider_package_in_use(*selected) ? 0 : installed;
    return 1;
}

// Every change: the manager's edit, then state.toml, then a fresh preview
// plan, so that the launcher shows what PLAY would commit.
template <typename Edit>
int provider_change(Edit&& edit) {
    RuntimeMods& rt = runtime_mods();
    std::string error;
    if (!edit(error) || !rt.packages.save_state(&error)) {
        provider_last_error() = error.empty() ? "The mod operation failed." : error;
        return 0;
    }
    rt.attempted_plan = rt.disc_path.empty() ? ModResolution{}
                                             : rt.packages.resolve(rt.game_id, rt.exe_sha256, rt.disc_sha256, true);
    provider_last_error().clear();
    return 1;
}

int provider_install(void*, const char* archive) {
    if (!archive) return 0;
    return provider_change([&](std::string& error) {
        std::string id, version;
        // An archive that unpacked stays installed even when the rescan or
        // the selection fails; the message names that step.
        return provider_manager().install_archive(archive, &id, &version, &error) && provider_manager().scan(&error) &&
               provider_manager().select_version(id, version, &error);
    });
}

int provider_remove(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return provider_change([&](std::string& error) {
        return provider_manager().remove_version(package, version, &error);
    });
}

int provider_enable(void*, const char* package, int enabled) {
    if (!package) return 0;
    return provider_change([&](std::string& error) {
        return provider_manager().set_enabled(package, enabled != 0, &error);
    });
}

int provider_select(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return provider_change([&](std::string& error) {
        return provider_manager().select_version(package, version, &error);
    });
}

int provider_set_option(void*, const char* package, const char* option, const char* value) {
    if (!package || !option || !value) return 0;
    return provider_change([&](std::string& error) {
        return provider_manager().set_option(package, option, value, &error);
    });
}

int provider_commit(void*, const char* disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit, "", "");
    std::string error;
    if (!mod_runtime_prepare_for_launcher(disc_path ? disc_path : "", &error, {})) {
        provider_last_error() = error;
        return 0;
    }
    provider_last_error().clear();
    scope.set_ok();
    return 1;
}

const char* provider_error(void*) { return provider_last_error().c_str(); }

template <typename F>
MarlLauncherCSlot provider_slot(F* f) {
    return reinterpret_cast<MarlLauncherCSlot>(f);
}

MarlLauncherCModProvider make_table() {
    MarlLauncherCModProvider t;
    std::memset(&t, 0, sizeof t);
    MarlLauncherCSlot* a = t.slots_1_to_12;  // slot k at a[k - 1]
    a[0] = provider_slot(&provider_package_count);
    a[1] = provider_slot(&provider_package_get);
    a[2] = provider_slot(&provider_option_get);
    a[3] = provider_slot(&provider_choice_get);
    a[4] = provider_slot(&provider_version_count);
    a[5] = provider_slot(&provider_version_get);
    a[6] = provider_slot(&provider_install);
    a[7] = provider_slot(&provider_remove);
    a[8] = provider_slot(&provider_enable);
    a[9] = provider_slot(&provider_select);
    a[10] = provider_slot(&provider_set_option);
    a[11] = provider_slot(&provider_commit);
    t.error = provider_error;  // slot 13
    // Slots 22 and 23 (the archive picker's extension and description)
    // stay empty: the launcher offers its own ".psxmod" default.
    return t;
}

}  // namespace

}  // namespace FennrelV4

// A game without a mods folder has no mod runtime, and the launcher shows no
// mods page for it.
extern "C" const MarlLauncherCModProvider* mod_runtime_launcher_provider(void) {
    static const MarlLauncherCModProvider table = FennrelV4::make_table();
    return FennrelV4::runtime_mods().initialized ? &table : nullptr;
}
