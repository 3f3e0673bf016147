// The package catalog under the mods folder and the player's choices:
// scanning, state.toml, archive installation and removal, selection editing
// and the read-only queries over the selections. Operations report failure
// by false and one message in an optional error string; none throws.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mods/package/mod_package.h"
#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

class ModPackageManager {
public:
    using ResourceKey = std::tuple<std::string, std::string, std::string>;  // package, feature, resource

    std::map<ResourceKey, std::filesystem::path> generated_resource_defaults;
    std::filesystem::path root;
    std::vector<std::string> notices;
    // What the reader passed over in the manifests it could use (unknown
    // keys, values of another type read as their default).
    std::vector<std::string> manifest_notes;
    // What the last load of state.toml found that does nothing.
    std::vector<std::string> state_notices;
    std::map<std::string, std::map<std::string, ModPackage>> catalog;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, std::filesystem::path> sources;

    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path mods_root) : root(std::move(mods_root)) {}

    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);

    // Catalog.
    void set_root(std::filesystem::path mods_root);
    std::filesystem::path installed_root() const { return root / "installed"; }
    bool scan(std::string* error);
    bool migrate_legacy_root();
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
    bool quick_visible(const std::string& package, const std::string& feature) const;
    bool set_quick_visible(const std::string& package, const std::string& feature, bool visible, std::string* error);

    // Selection store (state.toml).
    bool save_state(std::string* error) const;
    bool load_state(std::string* error);
    const ModFeature* selected_feature(const std::string& package, const std::string& feature) const;

    // Archives.
    bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                         std::string* error);
    bool remove_version(const std::string& package, const std::string& version, std::string* error);

    // Selection editing (memory only; save_state keeps it).
    bool set_enabled(const std::string& package, bool enabled, std::string* error);
    bool select_version(const std::string& package, const std::string& version, std::string* error);
    bool set_option(const std::string& package, const std::string& option, const std::string& value,
                    std::string* error);
    bool set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                             std::string* error);
    bool set_feature_option(const std::string& package, const std::string& feature, const std::string& option,
                            const std::string& value, std::string* error);
    bool set_feature_resource_path(const std::string& package, const std::string& feature,
                                   const std::string& resource, const std::filesystem::path& path,
                                   std::string* error);
    bool set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                const std::string& resource, const std::filesystem::path& relative,
                                                std::string* error);

    // Queries.
    const ModPackage* selected_package(const std::string& package) const;
    bool feature_enabled(const std::string& package, const std::string& feature) const;
    bool feature_implicitly_enabled(const std::string& package, const std::string& feature) const;
    std::string feature_option_value(const std::string& package, const std::string& feature,
                                     const std::string& option) const;
    std::string feature_option_value(const ModResolution& plan, const std::string& package,
                                     const std::string& feature, const std::string& option) const;
    bool feature_resource_active(const std::string& package, const std::string& feature,
                                 const std::string& resource) const;
    std::filesystem::path feature_resource_path(const std::string& package, const std::string& feature,
                                                const std::string& resource) const;
    std::filesystem::path generated_resource_default(const std::string& package, const std::string& feature,
                                                     const std::string& resource) const;
    std::vector<std::string> dormant_selections() const;
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* errors) const;

    // Resolution of the selections for one game image (never throws; every
    // problem is an entry of the plan's errors).
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool preview) const;
    // Runs the media preparers of the enabled features that target the game
    // and records their outputs as chosen resource paths (memory only).
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& work_dir, std::string* error, bool alternate,
                           const std::function<bool(float, const std::string&)>& progress);
    // Whether the stored selections depend on the disc's digest.
    bool needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const;
};

// Shared by the catalog, the store, the installer and the editor.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;
// The version a selection designates: the newest installed one for an empty
// version text, else exactly that version; nullptr when none.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package, const ModSelection& selection);
// Removes developer-channel features and what belongs to them; true when a
// feature is left.
bool strip_developer_features(ModPackage& package);
// The enabled-state rule for one feature of a package under a selection.
bool prospective_feature_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option);
// The path in force of a resource: the chosen one, else the manifest default
// inside the package, else `generated`. Empty for the legacy feature.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource,
                                              const std::filesystem::path& generated);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::vector<std::string>& visiting, std::string* error);
// Whether the bytes are well-formed UTF-8 (what a TOML file must hold).
bool text_is_valid_utf8(const std::string& text);
// The text state.toml holds for a string (quotes, escapes).
std::string quote_toml(const std::string& text);

}  // namespace FennrelV4
