// The plug-in audit: which compiled-in mod plug-ins no manifest names (they
// could never run) and which manifests cannot be read, across package folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared;  // registered ids no manifest declares, registry order
    std::vector<std::string> declared;    // distinct declared ids, ascending
    std::vector<std::string> errors;      // in the order found
    uint64_t manifests = 0;               // manifests read successfully
};

// Walks every root for files named "manifest.toml". Never throws for
// file-system problems; they become entries of `errors`.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

}  // namespace FennrelV4
