#include "mods/plugin_audit.h"

#include <set>

#include "mods/package/manifest_reader.h"
#include "mods/plugins/plugin_registry.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, ec), end;
        while (!ec && it != end) {
            std::error_code tec;
            if (it->path().filename() == "manifest.toml" && it->is_regular_file(tec)) {
                ModPackage package;
                std::string error;
                if (read_mod_manifest(it->path(), package, &error)) {
                    ++audit.manifests;
                    std::set<std::string> named;
                    for (const ModPlugin& plugin : package.plugins) {
                        declared.insert(plugin.id);
                        if (!named.insert(plugin.id).second) continue;
                        if (!mod_plugin_registered(plugin.id)) {
                            audit.unusable.push_back(it->path().string() + ": " + plugin.id +
                                                     " (no such built-in plugin)");
                        } else if (const std::string why = mod_plugin_unavailable_reason(plugin.id); !why.empty()) {
                            audit.unusable.push_back(it->path().string() + ": " + plugin.id + " (" + why + ")");
                        }
                    }
                } else {
                    audit.errors.push_back(error);
                }
            }
            it.increment(ec);
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    return audit;
}

}  // namespace FennrelV4
