/*
 * Searches package folders and archives for manifests and records which cannot be read and which
 * plugins they name that cannot run. A folder is walked directly; an archive is first unpacked
 * into a temporary folder and then takes the same walk, with its own path put back into the
 * messages. One result and one set of declared ids pass through all roots, and a problem with one
 * root becomes an error entry while the next root is still read.
 */
#include "mods/plugin_audit.h"

#include <stdlib.h>

#include <set>

#include "mods/archive/archive_unpack.h"
#include "mods/package/manifest_reader.h"
#include "mods/plugins/plugin_registry.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The extension alone does not decide: a directory named "x.zip" is no regular file and is walked
// as a folder.
bool package_archive(const fs::path& root) {
    std::error_code ec;
    const std::string ext = lower(root.extension().string());
    return (ext == ".zip" || ext == ".psxmod") && fs::is_regular_file(root, ec);
}

// `text` with the folder's path replaced by the archive's: a manifest inside
// an archive is named as "<archive>/manifest.toml", never by the temporary
// folder it was read from.
std::string shown(std::string text, const std::string& folder, const std::string& as) {
    // An empty search text is found at every position, so the loop below would never end.
    if (folder.empty()) return text;
    // The search goes on behind the inserted text, so an archive path that itself contains the
    // folder's path is not replaced again.
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + as.size()))
        text.replace(at, folder.size(), as);
    return text;
}

void audit_folder(const fs::path& root, const std::string& temp, const std::string& as, ModPluginAudit& audit,
                  std::set<std::string>& declared) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    while (!ec && it != end) {
        // Kept apart from ec, so a failed type check skips this entry without ending the walk.
        std::error_code tec;
        if (it->path().filename() == "manifest.toml" && it->is_regular_file(tec)) {
            ModPackage package;
            std::string error;
            const std::string manifest = shown(it->path().string(), temp, as);
            if (read_mod_manifest(it->path(), package, &error)) {
                ++audit.manifests;
                for (const std::string& n : package.reading_notes) audit.notes.push_back(shown(n, temp, as));
                std::set<std::string> named;
                for (const ModPlugin& plugin : package.plugins) {
                    declared.insert(plugin.id);
                    // A plugin named twice in one manifest is reported once; another manifest
                    // naming it gets its own entry.
                    if (!named.insert(plugin.id).second) continue;
                    if (!mod_plugin_registered(plugin.id)) {
                        audit.unusable.push_back(manifest + ": " + plugin.id + " (no such built-in plugin)");
                    } else if (const std::string why = mod_plugin_unavailable_reason(plugin.id); !why.empty()) {
                        audit.unusable.push_back(manifest + ": " + plugin.id + " (" + why + ")");
                    }
                }
            } else {
                audit.errors.push_back(shown(error, temp, as));
            }
        }
        it.increment(ec);
    }
    // Covers a root that could not be opened as well as a walk that broke off midway.
    if (ec) audit.errors.push_back(as.empty() ? root.string() + ": " + ec.message() : as + ": " + ec.message());
}

// A package archive is read the way the installer reads it, expanded into a
// private temporary folder that is removed afterwards.
void audit_archive(const fs::path& archive, ModPluginAudit& audit, std::set<std::string>& declared) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "fennrel-audit-XXXXXX").string();
    // mkdtemp writes the final name over the X's in pattern, so folder is taken from it
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
        audit.errors.push_back(archive.string() + ": cannot make a temporary folder to read it");
        return;
    }
    const fs::path folder = pattern;
    std::string error;
    if (mod_archive_unpack(archive, folder, &error))
        audit_folder(folder, folder.string(), archive.string(), audit, declared);
    else
        audit.errors.push_back(archive.string() + ": " + error);
    // Runs after a failed unpacking too, so partly written contents go as well.
    fs::remove_all(folder, ec);
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (package_archive(root)) {
            audit_archive(root, audit, declared);
            continue;
        }
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory or package archive");
            continue;
        }
        audit_folder(root, "", "", audit, declared);
    }
    audit.declared.assign(declared.begin(), declared.end());
    return audit;
}

}  // namespace FennrelV4
