// The plug-in audit, a mod author's check of package folders and archives
// (.zip, .psxmod, read as the installer reads them): which
// manifests cannot be read, and which plugins they name that this build
// cannot run (no such built-in plugin, or one this build does not carry
// out). The built-in plugins a package does not name are no problem of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

struct ModPluginAudit {
    // "<manifest>: <id>" for each declared plugin this build cannot run, with
    // the reason after " (" when it is built in but not carried out.
    std::vector<std::string> unusable;
    std::vector<std::string> declared;    // distinct declared ids, ascending
    std::vector<std::string> errors;      // in the order found
    // What the reader passed over in manifests it could use: unknown keys
    // and values of another type read as their default. Named, not failed.
    std::vector<std::string> notes;
    uint64_t manifests = 0;               // manifests read successfully
};

// Walks every root for files named "manifest.toml". Never throws for
// file-system problems; they become entries of `errors`.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

}  // namespace FennrelV4
