// Edits of the player's choices: whole legacy packages, versions, options,
// features with their requirement passes, resource paths and generated
// defaults. Memory only; save_state keeps them.
#include <algorithm>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

bool edit_refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& p, ModSelection& w) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint& c : p.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* f = find_feature(p, c.feature);
            if (!f || f->legacy || !prospective_feature_enabled(p, w, c.feature)) continue;
            if (!runtime_constraint_satisfied(p, w, c, nullptr)) {
                ModFeatureSelection& fs_sel = w.features[c.feature];
                fs_sel.enabled = false;
                fs_sel.explicit_ = true;
                changed = true;
            }
        }
    }
}

bool package_constraints_satisfied(const ModPackage& p, const ModSelection& w, std::string* feature,
                                   std::string* message) {
    for (const ModConstraint& c : p.constraints) {
        std::string m;
        if (!runtime_constraint_satisfied(p, w, c, &m)) {
            if (feature) *feature = c.feature;
            if (message) *message = m;
            return false;
        }
    }
    return true;
}

}  // namespace

bool apply_feature_requirements(const ModPackage& p, ModSelection& w, const std::string& feature,
                                std::vector<std::string>& visiting, std::string* error) {
    if (std::find(visiting.begin(), visiting.end(), feature) != visiting.end()) return true;
    visiting.push_back(feature);
    auto leave = [&](bool result) {
        visiting.erase(std::find(visiting.begin(), visiting.end(), feature));
        return result;
    };
    for (const ModConstraint& c : p.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
        const ModFeature* req = find_feature(p, c.requires_feature);
        if (!req || req->legacy) {
            if (error) *error = feature + ": has an invalid feature requirement";
            return leave(false);
        }
        ModFeatureSelection& sel = w.features[c.requires_feature];
        sel.enabled = true;
        sel.explicit_ = true;
        if (!c.requires_option.empty()) sel.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(p, w, c.requires_feature, visiting, error)) return leave(false);
    }
    return leave(true);
}

bool ModPackageManager::set_enabled(const std::string& package, bool enabled, std::string* error) {
    const auto it = catalog.find(package);
    if (it == catalog.end()) return edit_refuse(error, "package is not installed");
    const ModPackage* p = selected_package(package);
    if (!p) return edit_refuse(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return edit_refuse(error, "feature-style packages must be enabled per feature");
    selections[package].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& package, const std::string& version, std::string* error) {
    const auto it = catalog.find(package);
    if (it == catalog.end() || !it->second.count(version)) return edit_refuse(error, "package version is not installed");
    selections[package].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package, const std::string& option, const std::string& value,
                                   std::string* error) {
    const ModPackage* p = selected_package(package);
    if (!p) return edit_refuse(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return edit_refuse(error, "feature-style package options must name a feature");
    const ModOption* o = find_option(*p, "legacy", option);
    if (!o) return edit_refuse(error, "unknown package option");
    if (!valid_option_value(*o, value)) return edit_refuse(error, "invalid option value");
    selections[package].values[option] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                                            std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!f || f->legacy) return edit_refuse(error, "unknown package feature");
    ModSelection w = selections[package];
    if (enabled) {
        std::vector<std::string> visiting;
        if (!apply_feature_requirements(*p, w, feature, visiting, error)) return false;
    }
    ModFeatureSelection& sel = w.features[feature];
    sel.enabled = enabled;
    sel.explicit_ = true;
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, w);
    std::string cf, message;
    if (!package_constraints_satisfied(*p, w, &cf, &message))
        return edit_refuse(error, package + "/" + (cf.empty() ? feature : cf) + ": " + message);
    selections[package] = std::move(w);
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package, const std::string& feature,
                                           const std::string& option, const std::string& value,
                                           std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModOption* o = p ? find_option(*p, feature, option) : nullptr;
    if (!f || f->legacy || !o) return edit_refuse(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return edit_refuse(error, "invalid feature option value");
    ModSelection w = selections[package];
    w.features[feature].values[option] = value;
    cascade_unsatisfied_feature_requirements(*p, w);
    std::string cf, message;
    if (!package_constraints_satisfied(*p, w, &cf, &message))
        return edit_refuse(error, package + "/" + (cf.empty() ? feature : cf) + ": " + message);
    selections[package] = std::move(w);
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    if (!f || f->legacy || !r) return edit_refuse(error, "unknown feature resource");
    if (path.empty()) return edit_refuse(error, "resource path is empty");
    const bool want_dir = r->format == "directory" || r->format == "folder";
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const bool kind_ok = !ec && (want_dir ? fs::is_directory(st) : fs::is_regular_file(st));
    if (!kind_ok)
        return edit_refuse(error, want_dir ? "selected resource path is not a directory" : "selected resource path is not a file");
    // state.toml is UTF-8 text: a path of other bytes could not be kept.
    if (!text_is_valid_utf8(path.string())) return edit_refuse(error, "resource path is not valid UTF-8");
    if (!r->shared_source.empty()) {
        sources[r->shared_source] = path;
        return true;
    }
    selections[package].features[feature].resources[resource] = path.string();
    return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                               const std::string& resource, const fs::path& relative,
                                                               std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    if (!r || !r->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return edit_refuse(error, "invalid generated resource default");
    for (const fs::path& part : relative) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..")
            return edit_refuse(error, "generated resource default must stay relative to mods root");
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(root / relative, ec);
    if (ec) return edit_refuse(error, ec.message());
    generated_resource_defaults[{package, feature, resource}] = absolute;
    return true;
}

}  // namespace FennrelV4
