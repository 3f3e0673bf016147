// The launcher's mod provider table: the launcher lists the installed
// packages through it, changes the player's choices (every change is saved
// to state.toml at once and re-resolves the preview plan), and commits the
// choice before a game starts (on its own thread when it runs the commit as
// a job). Slots this build does not fill stay empty.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "media/disc_requirements.h"
#include "core/diag/launch_timing.h"
#include "launcher/launcher_c_api.h"
#include "mods/mod_runtime_services.h"
#include "mods/mod_session.h"
#include "mods/netplay_negotiation.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/runtime_mods.h"
#include "replace/gpu_hd_textures.h"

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
    out->step = o.step;
    out->has_range = out->kind == MARL_OPTION_INTEGER ? 1 : 0;
    out->choice_count = int32_t(o.choices.size());
}


// While the launcher shows an online-play lobby and the title's profile
// names a loading package, only the features that switch the loader are
// offered.
bool g_lobby_view = false;

bool provider_feature_offered(const ModPackage& pkg, const ModFeature& f) {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!g_lobby_view || !profile || !profile->loading_package || !profile->loading_package[0]) return true;
    return psx_mod_netplay_loading_feature(pkg.id.c_str(), f.id.c_str()) != 0;
}

// Walks the selected packages in id order and their features in manifest
// order, calling `visit(package, feature)` for every offered feature until
// it returns true.
template <typename Visit>
void provider_walk_features(Visit&& visit) {
    for (const auto& [id, versions] : provider_manager().catalog) {
        (void)versions;
        const ModPackage* pkg = provider_manager().selected_package(id);
        if (!pkg) continue;
        for (const ModFeature& f : pkg->features)
            if (provider_feature_offered(*pkg, f) && visit(*pkg, f)) return;
    }
}

// The diagnostics of the preview plan about (package, feature), either as
// the subject or as the other party.
template <typename Visit>
void provider_walk_diagnostics(const char* package, const char* feature, Visit&& visit) {
    for (const ModResolution::Diagnostic& d : runtime_mods().attempted_plan.diagnostics) {
        const bool own = d.package == package && d.feature == feature;
        const bool other = d.other_package == package && d.other_feature == feature;
        if ((own || other) && visit(d, own)) return;
    }
}

void provider_fill_feature(const ModPackage& pkg, const ModFeature& f, MarlLauncherCModFeature* out) {
    const ModPackageManager& m = provider_manager();
    std::memset(out, 0, sizeof *out);
    provider_put(out->id, f.id);
    provider_put(out->package_id, pkg.id);
    provider_put(out->version, pkg.version);
    provider_put(out->package_name, pkg.name);
    provider_put(out->name, f.name);
    provider_put(out->author, f.author.empty() ? pkg.author : f.author);
    int links = 0;
    for (const ModAuthorLink& l : pkg.author_links) {
        if (links == 8) break;
        provider_put(out->author_links[links].name, l.name);
        provider_put(out->author_links[links].url, l.url);
        ++links;
    }
    out->author_link_count = links;
    provider_put(out->description, f.description);
    provider_put(out->source_name, pkg.source_name);
    provider_put(out->source_url, pkg.source_url);
    provider_put(out->group, f.group);
    provider_walk_diagnostics(pkg.id.c_str(), f.id.c_str(), [&](const ModResolution::Diagnostic& d, bool) {
        provider_put(out->note, d.message);
        out->warning = 1;
        return true;
    });
    // A package the disc's plan leaves out does nothing in this run, ticked
    // or not: the feature says why.
    const std::vector<std::string>& left_out = runtime_mods().attempted_plan.left_out;
    if (std::find(left_out.begin(), left_out.end(), pkg.id) != left_out.end()) {
        provider_put(out->note, std::string("Not used with this disc: the package targets another game or disc"));
        out->warning = 1;
    }
    const std::vector<std::string>& foreign = runtime_mods().attempted_plan.guard_left_out;
    if (std::find(foreign.begin(), foreign.end(), pkg.id) != foreign.end()) {
        provider_put(out->note,
                     std::string("Not used with this disc: the package's patches are made for another program"));
        out->warning = 1;
    }
    out->enabled = m.feature_enabled(pkg.id, f.id) ? 1 : 0;
    int options = 0;
    for (const ModOption& o : pkg.options) options += o.feature == f.id;
    out->option_count = options;
    out->concealable = f.hidden ? 1 : 0;
    const int32_t channel = int32_t(f.channel);
    out->channel = channel >= 0 && channel < 3 ? channel : 0;
    out->quick_visible = m.quick_visible(pkg.id, f.id) ? 1 : 0;
    out->vsync_off = f.vsync_off || mod_vsync_noted(pkg.id + "/" + f.id) ? 1 : 0;
}

const ModOption* provider_feature_option_at(const ModPackage& pkg, const char* feature, int index) {
    if (index < 0) return nullptr;
    for (const ModOption& o : pkg.options)
        if (o.feature == feature && index-- == 0) return &o;
    return nullptr;
}

// The resources a feature shows: its own, not hidden, and active under the
// feature's current options.
const ModResource* provider_resource_at(const ModPackage& pkg, const char* feature, int index) {
    if (index < 0) return nullptr;
    for (const ModResource& r : pkg.resources) {
        if (r.feature != feature || r.hidden || !provider_manager().feature_resource_active(pkg.id, r.feature, r.id))
            continue;
        if (index-- == 0) return &r;
    }
    return nullptr;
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
    rt.attempted_plan =
        rt.disc_path.empty()
            ? ModResolution{}
            : leave_out_foreign_packages(rt, rt.disc_path,
                                         rt.packages.resolve(rt.game_id, rt.exe_sha256, rt.disc_sha256, true), true,
                                         true);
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


int provider_feature_count(void*) {
    int n = 0;
    provider_walk_features([&](const ModPackage&, const ModFeature&) {
        ++n;
        return false;
    });
    return n;
}

int provider_feature_get(void*, int index, MarlLauncherCModFeature* out) {
    if (!out || index < 0) return 0;
    int found = 0;
    provider_walk_features([&](const ModPackage& pkg, const ModFeature& f) {
        if (index-- != 0) return false;
        provider_fill_feature(pkg, f, out);
        found = 1;
        return true;
    });
    return found;
}

int provider_feature_option_get(void*, const char* package, const char* feature, int index,
                                MarlLauncherCModOption* out) {
    if (!package || !feature || !out) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    const ModOption* o = pkg ? provider_feature_option_at(*pkg, feature, index) : nullptr;
    if (!o) return 0;
    provider_fill_option(*pkg, *o, provider_manager().feature_option_value(package, feature, o->id), out);
    return 1;
}

int provider_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                                MarlLauncherCModChoice* out) {
    if (!package || !feature || !option || !out || index < 0) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    if (!pkg) return 0;
    for (const ModOption& o : pkg->options) {
        if (o.feature != feature || o.id != option) continue;
        if (size_t(index) >= o.choices.size()) return 0;
        std::memset(out, 0, sizeof *out);
        provider_put(out->value, o.choices[size_t(index)].value);
        provider_put(out->label, o.choices[size_t(index)].label);
        return 1;
    }
    return 0;
}

// The plugin interface's selection changes: the same store, preview plan
// and error text as the changes above, and the texture-pack check a
// feature with a pack must pass before it is switched on.
int provider_feature_enable(void*, const char* package, const char* feature, int enabled) {
    return psx_mod_feature_enable(package, feature, enabled);
}

int provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                const char* value) {
    return psx_mod_feature_set_option(package, feature, option, value);
}

int provider_diagnostic_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    int n = 0;
    provider_walk_diagnostics(package, feature, [&](const ModResolution::Diagnostic&, bool) {
        ++n;
        return false;
    });
    return n;
}

int provider_diagnostic_get(void*, const char* package, const char* feature, int index,
                            MarlLauncherCModDiagnostic* out) {
    if (!package || !feature || !out || index < 0) return 0;
    int found = 0;
    provider_walk_diagnostics(package, feature, [&](const ModResolution::Diagnostic& d, bool own) {
        if (index-- != 0) return false;
        std::memset(out, 0, sizeof *out);
        out->kind = 2;
        provider_put(out->subject, d.subject);
        provider_put(out->message, d.message);
        provider_put(out->other_package, own ? d.other_package : d.package);
        provider_put(out->other_feature, own ? d.other_feature : d.feature);
        found = 1;
        return true;
    });
    return found;
}

int provider_feature_resource_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    int n = 0;
    while (pkg && provider_resource_at(*pkg, feature, n)) ++n;
    return n;
}

int provider_feature_resource_get(void*, const char* package, const char* feature, int index,
                                  MarlLauncherCModResource* out) {
    if (!package || !feature || !out) return 0;
    const ModPackage* pkg = provider_manager().selected_package(package);
    const ModResource* r = pkg ? provider_resource_at(*pkg, feature, index) : nullptr;
    if (!r) return 0;
    const std::string path = provider_manager().feature_resource_path(package, feature, r->id).string();
    const bool folder = r->format == "folder" || r->format == "directory";
    std::error_code ec;
    const bool found = !path.empty() && (folder ? std::filesystem::is_directory(path, ec)
                                                : std::filesystem::is_regular_file(path, ec));
    std::string status = path.empty() ? "Not selected" : found ? "Selected" : "Selected path is missing";
    bool ready = found;
    if (!r->texture_game_id.empty()) ready = texture_pack_check(r->texture_game_id, path, status, false);
    std::memset(out, 0, sizeof *out);
    provider_put(out->id, r->id);
    provider_put(out->label, r->label);
    provider_put(out->description, r->description);
    provider_put(out->path, path);
    provider_put(out->status, status);
    provider_put(out->file_patterns, r->file_patterns);
    provider_put(out->file_description, r->file_description);
    out->required = r->required ? 1 : 0;
    out->ready = ready ? 1 : 0;
    provider_put(out->format, r->format);
    return 1;
}

// "Clear selection" of an optional file: the choice goes and the manifest's
// default (if any) is in force again. The manager's setter takes only
// existing paths, so the launcher's empty path is handled here.
bool provider_clear_resource_path(const char* package, const char* feature, const char* resource,
                                  std::string& error) {
    ModPackageManager& m = provider_manager();
    const ModPackage* pkg = m.selected_package(package);
    const ModFeature* f = pkg ? m.selected_feature(package, feature) : nullptr;
    const ModResource* r = nullptr;
    if (pkg)
        for (const ModResource& res : pkg->resources)
            if (res.feature == feature && res.id == resource) r = &res;
    if (!f || f->legacy || !r) {
        error = "unknown feature resource";
        return false;
    }
    if (!r->shared_source.empty()) {
        m.sources.erase(r->shared_source);
        return true;
    }
    const auto sel = m.selections.find(package);
    if (sel == m.selections.end()) return true;
    const auto feat = sel->second.features.find(feature);
    if (feat != sel->second.features.end()) feat->second.resources.erase(resource);
    return true;
}

int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                       const char* path) {
    if (!package || !feature || !resource || !path) return 0;
    return provider_change([&](std::string& error) {
        std::string chosen = path;
        const ModPackage* pkg = provider_manager().selected_package(package);
        if (pkg && !chosen.empty()) {
            for (const ModResource& r : pkg->resources) {
                if (r.feature != feature || r.id != resource || r.texture_game_id.empty()) continue;
                forget_texture_pack_checks();
                if (provider_manager().feature_option_value(package, feature, "replacements") == "false") continue;
                // A texture pack is checked before it is kept, and kept as
                // the pack folder the check found.
                char folder[4096] = {0};
                char message[1024] = {0};
                if (!gpu_hd_textures_validate_install(chosen.c_str(), r.texture_game_id.c_str(), folder,
                                                      sizeof folder, message, sizeof message)) {
                    error = message;
                    return false;
                }
                if (folder[0]) chosen = folder;
            }
        }
        if (chosen.empty()) return provider_clear_resource_path(package, feature, resource, error);
        return provider_manager().set_feature_resource_path(package, feature, resource, chosen, &error);
    });
}

int provider_feature_set_quick(void*, const char* package, const char* feature, int visible) {
    if (!package || !feature) return 0;
    std::string error;
    if (!provider_manager().set_quick_visible(package, feature, visible != 0, &error)) {
        provider_last_error() = error.empty() ? "The mod operation failed." : error;
        return 0;
    }
    return 1;
}

// An online match: the disc must be the one the game's online play is
// made for; then the match starts from the title's own commit, or vanilla
// when the game does not negotiate mod content.
int provider_commit_netplay(void*, const char* disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_netplay_commit, "", "");
    const std::string disc = disc_path ? disc_path : "";
    std::string error;
    bool ok = required_original_disc_matches(disc, &error);
    if (ok) {
        if (psx_mod_netplay_profile() || mod_runtime_netplay_content_negotiation()) {
            // The host's offered plan (the lobby's record), reproduced here.
            ok = mod_runtime_commit_for_netplay(disc, &error);
        } else {
            ok = mod_runtime_clear_for_netplay(&error);
        }
    }
    if (!ok) {
        provider_last_error() = error.empty() ? "The mod operation failed." : error;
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
    t.feature_count = provider_feature_count;
    t.feature_get = provider_feature_get;
    t.feature_option_get = provider_feature_option_get;
    t.feature_choice_get = provider_feature_choice_get;
    t.feature_enable = provider_feature_enable;
    t.feature_set_option = provider_feature_set_option;
    MarlLauncherCSlot* b = t.slots_20_to_34;  // slot k at b[k - 20]
    b[0] = provider_slot(&provider_diagnostic_count);
    b[1] = provider_slot(&provider_diagnostic_get);
    // Slots 22 and 23 (the archive picker's extension and description)
    // stay empty: the launcher offers its own ".psxmod" default.
    b[4] = provider_slot(&provider_commit_netplay);
    b[5] = provider_slot(&provider_feature_resource_count);
    b[6] = provider_slot(&provider_feature_resource_get);
    b[7] = provider_slot(&provider_feature_resource_set_path);
    // Slot 30: the conceal word (below) and background preparation, which
    // this runtime does not offer: every commit runs through slot 12.
    return t;
}

}  // namespace

}  // namespace FennrelV4

namespace FennrelV4 {

namespace {

MarlLauncherCModProvider& provider_table() {
    static MarlLauncherCModProvider table = make_table();
    return table;
}

}  // namespace

void mod_runtime_set_hide_hidden_features(bool hide) {
    const int32_t words[2] = {hide ? 1 : 0, 0};
    std::memcpy(&provider_table().slots_20_to_34[10], words, sizeof words);
}

void mod_runtime_set_netplay_lobby_view(bool lobby) { g_lobby_view = lobby; }

}  // namespace FennrelV4

// A game without a mods folder has no mod runtime, and the launcher shows no
// mods page for it.
extern "C" const MarlLauncherCModProvider* mod_runtime_launcher_provider(void) {
    MarlLauncherCModProvider& table = FennrelV4::provider_table();
    table.slots_20_to_34[13] = FennrelV4::provider_slot(&FennrelV4::provider_feature_set_quick);  // slot 33
    return FennrelV4::runtime_mods().initialized ? &table : nullptr;
}
