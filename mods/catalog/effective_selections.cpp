// What the stored choices mean: which version a package runs, whether a
// feature is on, option values, resource paths, and the selections after
// other packages' requirements have switched on what they need.
#include <set>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/package/version.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

const ModSelection& stored_or_empty(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    static const ModSelection empty;
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

}  // namespace

fs::path effective_resource_path(const ModPackage& p, const ModSelection& s, const std::string& feature,
                                 const std::string& resource, const fs::path& generated) {
    const ModFeature* f = find_feature(p, feature);
    if (!f || f->legacy) return {};
    const auto fs_it = s.features.find(feature);
    if (fs_it != s.features.end()) {
        const auto r = fs_it->second.resources.find(resource);
        if (r != fs_it->second.resources.end() && !r->second.empty()) return r->second;
    }
    const ModResource* r = find_resource(p, feature, resource);
    if (r && !r->default_path.empty() && !p.root.empty()) {
        const fs::path candidate = p.root / r->default_path;
        std::error_code ec;
        const bool want_dir = r->format == "directory" || r->format == "folder";
        const fs::file_status st = fs::status(candidate, ec);
        if (ec || (want_dir ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
        const fs::path real = fs::canonical(candidate, ec);
        if (ec) return {};
        const fs::path real_root = fs::canonical(p.root, ec);
        if (ec) return {};
        const fs::path rel = real.lexically_relative(real_root);
        if (rel.empty() || rel.has_root_directory() || *rel.begin() == "..") return {};
        return candidate;
    }
    return generated;
}

bool prospective_feature_enabled(const ModPackage& p, const ModSelection& s, const std::string& feature) {
    const ModFeature* f = find_feature(p, feature);
    if (!f) return false;
    if (f->legacy) return s.enabled;
    const auto it = s.features.find(feature);
    if (it != s.features.end() && it->second.explicit_) return it->second.enabled;
    return f->default_enabled;
}

std::string effective_option_value(const ModPackage& p, const ModSelection& s, const std::string& feature,
                                   const std::string& option) {
    const ModFeature* f = find_feature(p, feature);
    if (f && f->legacy) {
        const auto v = s.values.find(option);
        if (v != s.values.end()) return v->second;
    } else if (f) {
        const auto it = s.features.find(feature);
        if (it != s.features.end()) {
            const auto v = it->second.values.find(option);
            if (v != it->second.values.end()) return v->second;
        }
    }
    const ModOption* o = find_option(p, feature, option);
    return o ? o->default_value : std::string();
}

bool conditions_match(const ModPackage& p, const ModSelection& s, const std::string& feature,
                      const ModConditions& conditions) {
    for (const auto& [option, value] : conditions)
        if (effective_option_value(p, s, feature, option) != value) return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& p, const ModSelection& s, const ModConstraint& c,
                                  std::string* message) {
    if (!prospective_feature_enabled(p, s, c.feature)) return true;
    if (c.kind == ModConstraintKind::requires_feature) {
        const ModFeature* rf = find_feature(p, c.requires_feature);
        const std::string label = rf && !rf->name.empty() ? rf->name : c.requires_feature;
        if (!prospective_feature_enabled(p, s, c.requires_feature)) {
            if (message) *message = "requires " + label + " to be enabled";
            return false;
        }
        if (!c.requires_option.empty() &&
            effective_option_value(p, s, c.requires_feature, c.requires_option) != c.requires_value) {
            const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
            const std::string option_label = o && !o->label.empty() ? o->label : c.requires_option;
            if (message) *message = "requires " + label + " " + option_label + " = " + c.requires_value;
            return false;
        }
        return true;
    }
    if (c.kind == ModConstraintKind::ordered_integer) {
        std::string m;
        const bool ok = constraint_satisfied(
            p, c, [&](const std::string& id) { return effective_option_value(p, s, c.feature, id); }, &m);
        if (!ok && message) *message = m;
        return ok;
    }
    if (message) *message = "unsupported constraint kind";
    return false;
}

bool ModPackageManager::feature_enabled(const std::string& package, const std::string& feature) const {
    const ModPackage* p = selected_package(package);
    if (!p || !find_feature(*p, feature)) return false;
    return prospective_feature_enabled(*p, stored_or_empty(selections, package), feature);
}

std::string ModPackageManager::feature_option_value(const std::string& package, const std::string& feature,
                                                    const std::string& option) const {
    const ModPackage* p = selected_package(package);
    return p ? effective_option_value(*p, stored_or_empty(selections, package), feature, option) : std::string();
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package,
                                                    const std::string& feature, const std::string& option) const {
    const ModPackage* p = selected_package(package);
    return p ? effective_option_value(*p, stored_or_empty(plan.selections, package), feature, option)
             : std::string();
}

bool ModPackageManager::feature_resource_active(const std::string& package, const std::string& feature,
                                                const std::string& resource) const {
    const ModPackage* p = selected_package(package);
    if (!p) return false;
    const ModResource* r = find_resource(*p, feature, resource);
    return r && conditions_match(*p, stored_or_empty(selections, package), feature, r->conditions);
}

fs::path ModPackageManager::generated_resource_default(const std::string& package, const std::string& feature,
                                                       const std::string& resource) const {
    const auto it = generated_resource_defaults.find({package, feature, resource});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

fs::path ModPackageManager::feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource) const {
    const ModPackage* p = selected_package(package);
    if (!p) return {};
    const ModResource* r = find_resource(*p, feature, resource);
    if (r && !r->shared_source.empty()) {
        const auto bound = sources.find(r->shared_source);
        if (bound != sources.end()) return bound->second;
        for (const auto& [qid, versions] : catalog) {
            const ModPackage* q = selected_package(qid);
            const auto qs = selections.find(qid);
            if (!q || qs == selections.end()) continue;
            for (const ModResource& r2 : q->resources) {
                if (r2.shared_source != r->shared_source) continue;
                const fs::path found = effective_resource_path(*q, qs->second, r2.feature, r2.id,
                                                               generated_resource_default(qid, r2.feature, r2.id));
                if (!found.empty()) return found;
            }
        }
        return {};
    }
    return effective_resource_path(*p, stored_or_empty(selections, package), feature, resource,
                                   generated_resource_default(package, feature, resource));
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto& [id, sel] : selections) {
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
    std::map<std::string, ModSelection> e = selections;
    if (catalog.empty()) return e;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    bool switched = true;
    while (switched) {
        switched = false;
        for (const auto& entry : catalog) {
            const std::string& pid = entry.first;  // a plain name, so the lambda below may capture it
            const ModSelection s = stored_or_empty(e, pid);
            const ModPackage* p = find_selected(catalog, pid, s);
            if (!p) continue;
            for (const ModFeatureRequirement& q : p->requirements) {
                if (!find_feature(*p, q.feature) || !prospective_feature_enabled(*p, s, q.feature)) continue;
                if (!conditions_match(*p, s, q.feature, q.conditions)) continue;
                if (!seen.insert({pid, q.feature, q.package, q.requires_feature}).second) continue;
                auto report = [&](const std::string& reason) {
                    ModResolution::Diagnostic d;
                    d.message = pid + "/" + q.feature + " requires " + q.package + "/" + q.requires_feature +
                                ", but " + reason;
                    d.subject = "requirement:" + q.package + "/" + q.requires_feature;
                    d.package = pid;
                    d.feature = q.feature;
                    d.other_package = q.package;
                    d.other_feature = q.requires_feature;
                    if (errors) errors->push_back(d.message);
                    if (diagnostics) diagnostics->push_back(d);
                };
                const auto other = catalog.find(q.package);
                if (other == catalog.end() || other->second.empty()) {
                    report("package " + q.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModSelection t = stored_or_empty(e, q.package);
                const ModPackage* picked = find_selected(catalog, q.package, t);
                if (!picked) {
                    report("the selected version of " + q.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(picked->version, q.version)) {
                    report(q.package + " " + picked->version + " does not satisfy " + q.version);
                    continue;
                }
                const ModFeature* rf = find_feature(*picked, q.requires_feature);
                if (!rf || rf->legacy) {
                    report(q.package + " " + picked->version + " has no feature " + q.requires_feature);
                    continue;
                }
                if (prospective_feature_enabled(*picked, t, q.requires_feature)) continue;
                ModSelection w = t;
                ModFeatureSelection& fsel = w.features[q.requires_feature];
                fsel.enabled = true;
                fsel.explicit_ = true;
                std::vector<std::string> visiting;
                std::string message;
                if (!apply_feature_requirements(*picked, w, q.requires_feature, visiting, &message)) {
                    report(message);
                    continue;
                }
                e[q.package] = std::move(w);
                if (implicit) implicit->push_back({q.package, q.requires_feature, pid, q.feature});
                switched = true;
            }
        }
    }
    return e;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package, const std::string& feature) const {
    if (feature_enabled(package, feature)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const auto& i : implicit)
        if (i.package == package && i.feature == feature) return true;
    return false;
}

}  // namespace FennrelV4
