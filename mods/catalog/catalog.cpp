// The catalog: scanning bundled/ and installed/ under the mods root, the
// move of the old packages/ catalog, developer-channel features and the
// quick-mods visibility of features.
#include <set>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_reader.h"
#include "mods/package/version.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& out, std::string* error) {
    return read_mod_manifest(manifest, out, error);
}

// Drops what was loaded for the previous root but does not scan the new one; the catalog stays
// empty until scan runs.
void ModPackageManager::set_root(fs::path mods_root) {
    root = std::move(mods_root);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
}

// Removes developer-channel features along with every option, patch, plugin or other item that
// belongs to them. False means no feature is left, which also holds for a package that had none,
// and the callers then drop the package.
bool strip_developer_features(ModPackage& p) {
    // Holds copies of the ids, so they are still there for the other lists after the features
    // themselves are erased.
    std::set<std::string> dev;
    for (const ModFeature& f : p.features)
        if (f.channel == ModChannel::developer) dev.insert(f.id);
    if (!dev.empty()) {
        auto drop = [&](auto& list) {
            std::erase_if(list, [&](const auto& item) { return dev.count(item.feature) != 0; });
        };
        std::erase_if(p.features, [&](const ModFeature& f) { return dev.count(f.id) != 0; });
        drop(p.options);
        drop(p.constraints);
        drop(p.requirements);
        drop(p.patches);
        drop(p.overlays);
        drop(p.plugins);
        drop(p.resources);
    }
    return !p.features.empty();
}

// A missing folder counts as an empty one. A package that cannot be used costs only a notice and
// the scan goes on; false is kept for a folder that could not be listed.
bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec) return true;
    // The line names the folder that could not be listed (a file or a FIFO
    // standing where the folder should be reads "Not a directory").
    auto refuse = [&](const fs::path& where, const std::error_code& e) {
        if (error) *error = "cannot scan packages in " + where.string() + ": " + e.message();
        return false;
    };
    fs::directory_iterator ids(folder, ec);
    if (ec) return refuse(folder, ec);
    for (; ids != fs::directory_iterator(); ids.increment(ec)) {
        if (ec) return refuse(folder, ec);
        // Kept apart from `ec`, which carries the state of the directory listing; a failed test of
        // one entry must not look like a failed listing.
        std::error_code tec;
        if (!ids->is_directory(tec)) continue;
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) return refuse(ids->path(), ec);
        for (; versions != fs::directory_iterator(); versions.increment(ec)) {
            if (ec) return refuse(ids->path(), ec);
            if (!versions->is_directory(tec)) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            // symlink_status also finds a dangling link, so such a manifest goes to the reader
            // instead of being passed over in silence like a folder without one.
            if (!fs::exists(fs::symlink_status(manifest, tec))) continue;
            ModPackage package;
            std::string reason;
            if (!read_mod_manifest(manifest, package, &reason)) {
                notices.push_back(reason);  // the reader's text names the manifest already
                continue;
            }
            // The catalog is keyed by the manifest's values, so the folders must agree with them:
            // installed/foo/1.0 whose manifest says version 1.1 is skipped with a notice.
            if (ids->path().filename().string() != package.id ||
                versions->path().filename().string() != package.version) {
                notices.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            manifest_notes.insert(manifest_notes.end(), package.reading_notes.begin(), package.reading_notes.end());
            if (!strip_developer_features(package)) continue;
            package.origin = origin;
            // An entry with the same id and version is replaced, so the folder scanned later wins.
            catalog[package.id][package.version] = std::move(package);
        }
        // A failed increment can turn the iterator into the end one and leave the loop normally,
        // so the error has to be looked at again here.
        if (ec) return refuse(ids->path(), ec);
    }
    if (ec) return refuse(folder, ec);
    return true;
}

// Moves packages/<id>/<version> to installed/<id>/<version>. Every path returns true, since
// trouble here is reported through notices and must not stop the scan that follows.
bool ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages", installed = root / "installed", bundled = root / "bundled";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return true;
    size_t failures = 0;
    bool visit_error = false;
    fs::path unlisted;  // the folder that could not be listed, with `visit`
    std::error_code visit;
    fs::directory_iterator ids(legacy, ec);
    if (ec) {
        visit_error = true;
        unlisted = legacy;
        visit = ec;
    }
    for (; !visit_error && ids != fs::directory_iterator(); ids.increment(ec)) {
        if (ec) {
            visit_error = true;
            unlisted = legacy;
            visit = ec;
            break;
        }
        std::error_code tec;
        if (!ids->is_directory(tec)) continue;
        const std::string id = ids->path().filename().string();
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) {
            visit_error = true;
            unlisted = ids->path();
            visit = ec;
            break;
        }
        for (; versions != fs::directory_iterator(); versions.increment(ec)) {
            if (ec) break;
            if (!versions->is_directory(tec)) continue;
            const fs::path s = versions->path();
            const std::string version = s.filename().string();
            // A version already present in either new folder is not overwritten; the old copy is
            // deleted instead.
            if (fs::exists(bundled / id / version, tec) || fs::exists(installed / id / version, tec)) {
                fs::remove_all(s, tec);
                continue;
            }
            fs::create_directories(installed / id, tec);
            if (tec) {
                ++failures;
                continue;
            }
            const fs::path target = installed / id / version;
            fs::rename(s, target, tec);
            if (!tec) continue;
            // Across file systems: copy to a temporary sibling and publish it
            // with one rename, so no scan ever sees half a copy as migrated.
            const fs::path temp = installed / id / ("." + version + ".migrating");
            // Clears what an interrupted copy may have left, so that old files do not mix with the
            // new copy.
            fs::remove_all(temp, tec);
            fs::copy(s, temp, fs::copy_options::recursive, tec);
            if (!tec) fs::rename(temp, target, tec);
            // Holds the error of the copy or, if that succeeded, of the rename. The source is
            // deleted only past this point, so a failed version still exists in the old folder.
            if (tec) {
                std::error_code rec;
                fs::remove_all(temp, rec);
                ++failures;
                continue;
            }
            fs::remove_all(s, tec);
        }
        if (ec) {
            visit_error = true;
            break;
        }
    }
    // One version that could not be moved is enough to keep the old folder, and the next scan
    // tries it again. If four of five were moved, only the fifth is still there.
    if (failures == 0 && !visit_error) {
        fs::remove_all(legacy, ec);
        return true;
    }
    // A folder that could not be listed (a file or a FIFO in the old
    // catalog's place) is named with the reason, not as a count of versions.
    if (!unlisted.empty())
        notices.push_back(unlisted.string() + ": cannot be listed (" + visit.message() + "); " +
                          (unlisted == legacy ? std::string("it was") : "the old catalog at " + legacy.string() + " was") +
                          " left in place");
    else
        notices.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                          " package version(s) to " + installed.string() + "; the old catalog was left in place");
    return true;
}

// The notices are cleared before the migration because it adds its own, and the migration precedes
// the scan so that moved versions are found in the same pass. Installed comes after bundled, so it
// wins for an equal id and version. On false the catalog holds what was read up to then.
bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    notices.clear();
    manifest_notes.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

// An empty version selects the highest one by semantic version: 1.10.0 beats 1.9.0, though as text
// it sorts lower. A named version that is absent gives null, with no fall back to another. The
// pointer leads into the catalog and lasts only as long as that entry.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package, const ModSelection& selection) {
    const auto it = catalog.find(package);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    if (selection.version.empty()) {
        const ModPackage* best = nullptr;
        for (const auto& [version, p] : it->second)
            if (!best || compare_semver(version, best->version) > 0) best = &p;
        return best;
    }
    const auto v = it->second.find(selection.version);
    return v == it->second.end() ? nullptr : &v->second;
}

// Uses the stored selections, while remove_version works from the effective ones.
const ModPackage* ModPackageManager::selected_package(const std::string& package) const {
    const auto it = selections.find(package);
    return find_selected(catalog, package, it == selections.end() ? ModSelection{} : it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package, const std::string& feature) const {
    const ModPackage* p = selected_package(package);
    if (!p) return nullptr;
    for (const ModFeature& f : p->features)
        if (f.id == feature) return &f;
    return nullptr;
}

// A stored choice, shown or hidden, overrides the manifest's own setting, and it does so whichever
// version is selected because the key holds no version.
bool ModPackageManager::quick_visible(const std::string& package, const std::string& feature) const {
    const auto it = quick_mods.find(package + "/" + feature);
    if (it != quick_mods.end()) return it->second;
    const ModFeature* f = selected_feature(package, feature);
    return f && f->quick;
}

bool ModPackageManager::set_quick_visible(const std::string& package, const std::string& feature, bool visible,
                                          std::string* error) {
    if (!selected_feature(package, feature)) {
        if (error) *error = "unknown feature: " + package + "/" + feature;
        return false;
    }
    // The whole map is copied so that a failed save undoes both cases, a changed entry and a newly
    // added one, which must vanish again for the manifest's setting to apply.
    const std::map<std::string, bool> kept = quick_mods;
    quick_mods[package + "/" + feature] = visible;
    if (!save_state(error)) {
        quick_mods = kept;
        return false;
    }
    return true;
}

}  // namespace FennrelV4
