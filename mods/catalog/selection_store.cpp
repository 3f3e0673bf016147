// state.toml: the player's choices (selections, quick-mods overrides, shared
// sources), written whole through a temporary file, fsync and one rename.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "config/settings/toml_text.h"
#include "config/toml_guard.h"
#include "mods/catalog/mod_package_manager.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Raised where the file parses as TOML but breaks a rule of the state format. Both callers catch
// std::exception, so it takes the same path as an error thrown by the TOML library.
struct StateRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the whole text or returns false. A short write continues from `done`, a call interrupted
// by a signal is repeated, and a return of 0 counts as failure so that the loop cannot spin. Empty
// text succeeds without a write.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Option values are held as text whatever their TOML type: true, 5 and "5" become the strings
// true, 5 and 5, and a save writes them back quoted. Other types, such as a float or an array,
// throw StateRefusal with the caller's message.
std::string scalar_text(const toml::value& v, const char* message) {
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(int64_t(v.as_integer()));
    if (v.is_string()) return v.as_string().str;
    throw StateRefusal(message);
}

// The text a save writes for these choices.
std::string state_text(const ModCatalog& catalog, const std::map<std::string, ModSelection>& selections,
                       const std::map<std::string, bool>& quick_mods, const std::map<std::string, fs::path>& sources) {
    // A save writes version 2 whatever version was read, because the reader takes [[feature]]
    // entries from version 2 alone. The key stands first since a TOML key after a table header
    // would belong to that table.
    std::string text = "format_version = 2\n";
    if (!quick_mods.empty()) {
        text += "\n[quick_mods]\n";
        for (const auto& [key, on] : quick_mods) text += quote_toml(key) + " = " + (on ? "true" : "false") + "\n";
    }
    if (!sources.empty()) {
        text += "\n[sources]\n";
        for (const auto& [key, path] : sources) text += quote_toml(key) + " = " + quote_toml(path.string()) + "\n";
    }
    // The maps iterate in key order, so equal choices give equal text under the same catalog.
    // save_state relies on this when it compares the file with the choices in memory.
    for (const auto& [id, sel] : selections) {
        text += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!sel.version.empty()) text += "version = " + quote_toml(sel.version) + "\n";
        const ModPackage* p = find_selected(catalog, id, sel);
        // A selection whose package is not installed keeps its package-level
        // choice too, so it comes back when the package does.
        if (!p || is_legacy_package(*p)) {
            // Written for a legacy package or one that is not found. A package with features gets
            // only its id and version here; its switches follow as [[feature]] entries.
            text += std::string("enabled = ") + (sel.enabled ? "true" : "false") + "\n";
            if (!sel.values.empty()) {
                // In TOML this header attaches to the latest [[package]] element, so it has to
                // come before the next one opens.
                text += "[package.values]\n";
                for (const auto& [k, v] : sel.values) text += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
        }
    }
    for (const auto& [id, sel] : selections) {
        const ModPackage* p = find_selected(catalog, id, sel);
        for (const auto& [fid, f] : sel.features) {
            text += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\n";
            // A choice not marked explicit follows the installed package's default: with f.enabled
            // false and default_enabled true, the file says true. If the package or the feature is
            // not found, f.enabled is written as it stands.
            bool enabled = f.enabled;
            if (!f.explicit_ && p) {
                for (const ModFeature& feature : p->features)
                    if (feature.id == fid) {
                        enabled = feature.default_enabled;
                        break;
                    }
            }
            text += std::string("enabled = ") + (enabled ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                text += "[feature.values]\n";
                for (const auto& [k, v] : f.values) text += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
            if (!f.resources.empty()) {
                text += "[feature.resources]\n";
                for (const auto& [k, v] : f.resources) text += quote_toml(k) + " = " + quote_toml(v) + "\n";
            }
        }
    }

    return text;
}

// Reads state.toml into the three maps; throws with the reason. `notices`
// gets what the file holds that the run does not use.
void read_state_file(const fs::path& path, const ModCatalog& catalog, std::map<std::string, ModSelection>& selections,
                     std::map<std::string, bool>& quick_mods, std::map<std::string, fs::path>& sources,
                     std::vector<std::string>* notices) {
    std::string text, why;
    if (!read_capped_text_file(path, kStateFileLimit, text, &why)) throw StateRefusal(why);
    const toml::value doc = parse_toml_text(std::move(text), path.string());
    (void)doc.as_table();
    const auto& top = doc.as_table();
    // A missing or non-integer format_version makes find throw, so a file without it is refused
    // before any choice is taken from it.
    const int64_t version = toml::find<int64_t>(doc, "format_version");
    if (version != 1 && version != 2) throw StateRefusal("unsupported state format_version");
    // A quick-mods value that is not a boolean is passed over and the rest of the file still
    // loads. The sources below are stricter: one bad entry refuses the file.
    if (top.count("quick_mods"))
        for (const auto& [key, v] : toml::find(doc, "quick_mods").as_table())
            if (v.is_boolean()) quick_mods[key] = v.as_boolean();
    if (top.count("sources"))
        for (const auto& [key, v] : toml::find(doc, "sources").as_table()) {
            if (!valid_mod_id(key) || !v.is_string()) throw StateRefusal("invalid shared source binding");
            sources[key] = v.as_string().str;
        }
    if (top.count("package"))
        for (const toml::value& e : toml::find(doc, "package").as_array()) {
            const auto& t = e.as_table();
            const std::string id = toml::find<std::string>(e, "id");
            if (!valid_mod_id(id)) throw StateRefusal("invalid state package id");
            ModSelection sel;
            const auto en = t.find("enabled");
            // Only a literal true switches the package on; a missing key, a string or a number
            // reads as false. A missing key gives no notice, since a save leaves it out for
            // packages with features.
            sel.enabled = en != t.end() && en->second.is_boolean() && en->second.as_boolean();
            if (notices && en != t.end() && !en->second.is_boolean())
                notices->push_back("package " + id + ": its [[package]] enabled is not true or false; read as false");
            const auto ver = t.find("version");
            // A version that is not a string is ignored, which leaves sel.version empty as if the
            // key were absent.
            if (ver != t.end() && ver->second.is_string()) sel.version = ver->second.as_string().str;
            if (t.count("values"))
                for (const auto& [k, v] : toml::find(e, "values").as_table())
                    sel.values[k] = scalar_text(v, "state option values must be scalar");
            // A package with features is switched by its features: switching
            // it off at the package level does nothing, and the run says so.
            if (const ModPackage* p = find_selected(catalog, id, sel);
                notices && en != t.end() && !sel.enabled && p && !is_legacy_package(*p))
                notices->push_back("package " + id + ": its [[package]] enabled does nothing, since the package has "
                                   "features; switch a feature with a [[feature]] entry (package_id = \"" + id +
                                   "\", id = \"<feature>\", enabled = false)");
            // A later [[package]] with the same id replaces the earlier one whole. This loop must
            // stay ahead of the feature loop, because the assignment would otherwise discard
            // features already added to the selection.
            selections[id] = std::move(sel);
        }
    // Version 1 files may hold a `feature` key, but it is not read.
    if (version == 2 && top.count("feature"))
        for (const toml::value& e : toml::find(doc, "feature").as_array()) {
            const auto& t = e.as_table();
            const std::string pid = toml::find<std::string>(e, "package_id");
            const std::string id = toml::find<std::string>(e, "id");
            if (!valid_mod_id(pid) || !valid_mod_id(id)) throw StateRefusal("invalid state feature identity");
            ModFeatureSelection f;
            // Required here, unlike a package's `enabled`: a missing or non-boolean value throws
            // and the file is refused.
            f.enabled = toml::find<bool>(e, "enabled");
            // What the file states counts as the player's own choice, so the next save writes it
            // as it is instead of taking the package's default.
            f.explicit_ = true;
            if (t.count("values"))
                for (const auto& [k, v] : toml::find(e, "values").as_table())
                    f.values[k] = scalar_text(v, "state feature option values must be scalar");
            if (t.count("resources"))
                for (const auto& [k, v] : toml::find(e, "resources").as_table()) {
                    if (!valid_mod_id(k)) throw StateRefusal("invalid state feature resource id");
                    // No conversion as with option values: a number or boolean is refused, since
                    // this text is used as a path.
                    if (!v.is_string()) throw StateRefusal("state feature resource paths must be strings");
                    f.resources[k] = v.as_string().str;
                }
            // Creates the selection when the file has no [[package]] entry for this id. A repeated
            // feature entry replaces the earlier one, including its values and resources.
            selections[pid].features[id] = std::move(f);
        }
    // A choice for a feature the installed package does not have (a mistyped
    // id, or one a later version dropped) does nothing: it is kept, and said.
    if (notices)
        for (const auto& [pid, sel] : selections) {
            const ModPackage* p = find_selected(catalog, pid, sel);
            // Without the package there is no feature list to compare with, so its entries pass
            // without a notice.
            if (!p) continue;
            for (const auto& [fid, f] : sel.features) {
                bool known = false;
                for (const ModFeature& feature : p->features) known = known || feature.id == fid;
                if (!known)
                    notices->push_back("package " + pid + " " + p->version + " has no feature " + fid +
                                       ": its [[feature]] entry does nothing (it stays in state.toml)");
            }
        }
}

}  // namespace

bool text_is_valid_utf8(const std::string& text) { return valid_utf8(text); }

std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // Plain char may be signed; without the cast the bytes of a multi-byte UTF-8 character
        // would be negative, fall below 0x20 and be escaped one by one.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c == 0x7f) {
            // A raw control byte is not TOML: the loader would refuse the
            // whole file, so it is written as its escape.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// Checks the paths, builds the text, and returns early if the file already says the same;
// otherwise it writes the temporary file and renames it. Until that rename state.toml is
// untouched, so a failure before it leaves the old choices on disk.
bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        if (error) *error = "cannot create mods directory: " + ec.message();
        return false;
    }
    // The loader reads TOML, which is UTF-8: a path of other bytes would make
    // the whole file unreadable, so such a save is refused.
    for (const auto& [id, path] : sources)
        if (!valid_utf8(path.string())) {
            if (error) *error = "resource path is not valid UTF-8";
            return false;
        }
    for (const auto& [id, sel] : selections)
        for (const auto& [fid, fs_sel] : sel.features)
            for (const auto& [rid, path] : fs_sel.resources)
                if (!valid_utf8(path)) {
                    if (error) *error = "resource path is not valid UTF-8";
                    return false;
                }

    // Built before any file is opened, and used both for the comparison and for the write.
    const std::string text = state_text(catalog, selections, quick_mods, sources);

    // A file that already holds these choices is kept as it is, with the
    // player's comments and layout: every run's commit saves the selections,
    // and most runs change nothing.
    if (const fs::path path = root / "state.toml"; fs::exists(path, ec)) {
        // The file is read into scratch maps, so the choices in memory stay as they are, and
        // without notices, which belong to load_state.
        try {
            std::map<std::string, ModSelection> s;
            std::map<std::string, bool> q;
            std::map<std::string, fs::path> src;
            read_state_file(path, catalog, s, q, src, nullptr);
            // Both sides go through state_text, so comments, spacing and key order in the file do
            // not count as a difference.
            if (state_text(catalog, s, q, src) == text) return true;
        } catch (const std::exception&) {
            // A file that does not read is replaced.
        }
    }
    // It sits beside the target because a rename replaces a file atomically only within one file
    // system.
    const fs::path temp = root / "state.toml.tmp";
    // O_TRUNC empties a temporary file left behind by an interrupted save.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot write " + temp.string();
        return false;
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the new
    // name on an incomplete file.
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even when the write
    // failed. Its own failure counts too, as it can report a late write error.
    if (::close(fd) != 0 || !written) {
        if (error) *error = "cannot finish " + temp.string();
        return false;
    }
    // One rename over the old file: it stays whole until the new one is.
    if (::rename(temp.c_str(), (root / "state.toml").c_str()) != 0) {
        if (error) *error = std::string("cannot publish state: ") + std::strerror(errno);
        return false;
    }
    // Syncing the directory makes the rename itself durable. A failure here is not reported,
    // because the new file is already in place.
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Old choices and notices are dropped first, so a missing file counts as success with no choices.
// The catalog should be loaded before this: it does not change what is read, but the notices are
// judged against it.
bool ModPackageManager::load_state(std::string* error) {
    state_notices.clear();
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    try {
        read_state_file(path, catalog, selections, quick_mods, sources, &state_notices);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace FennrelV4
