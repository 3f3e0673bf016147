#include "mods/plugin_audit.h"

#include <set>
#include <stdexcept>

#include "config/toml_guard.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// What the audit needs of a manifest: it parses, names its package and
// format, and lists the ids of its [[plugin]] tables. The full package
// reader checks much more; a manifest it refuses for other reasons still
// declares its plug-ins here.
bool read_plugin_ids(const fs::path& path, std::vector<std::string>& ids, std::string& error) {
    try {
        const toml::value doc = parse_toml_file(path);
        if (!doc.is_table()) throw std::runtime_error("not a TOML table");
        const auto& top = doc.as_table();
        const auto fv = top.find("format_version");
        if (fv == top.end() || !fv->second.is_integer())
            throw std::runtime_error("format_version must be an integer");
        const auto v = fv->second.as_integer();
        if (v < 1 || v > 11) throw std::runtime_error("unsupported format_version");
        const auto id = top.find("id");
        if (id == top.end() || !id->second.is_string() || id->second.as_string().str.empty())
            throw std::runtime_error("id must be a non-empty string");
        const auto plugins = top.find("plugin");
        if (plugins != top.end()) {
            if (!plugins->second.is_array()) throw std::runtime_error("plugin must be an array of tables");
            for (const toml::value& p : plugins->second.as_array()) {
                if (!p.is_table()) throw std::runtime_error("plugin must be an array of tables");
                const auto pid = p.as_table().find("id");
                if (pid == p.as_table().end() || !pid->second.is_string() || pid->second.as_string().str.empty())
                    throw std::runtime_error("invalid plugin id");
                ids.push_back(pid->second.as_string().str);
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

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
                std::vector<std::string> ids;
                std::string error;
                if (read_plugin_ids(it->path(), ids, error)) {
                    ++audit.manifests;
                    declared.insert(ids.begin(), ids.end());
                } else {
                    audit.errors.push_back(error);
                }
            }
            it.increment(ec);
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace FennrelV4
