// A package archive (.zip or .psxmod) expanded into a folder the caller
// owns, with the installer's checks: every entry name confined below the
// folder, sizes capped, checksums verified, manifest.toml at the root.
#pragma once

#include <filesystem>
#include <string>

namespace FennrelV4 {

// `folder` exists and is the caller's (a private temporary folder); what was
// expanded before a failure stays in it for the caller to remove.
bool mod_archive_unpack(const std::filesystem::path& archive, const std::filesystem::path& folder, std::string* error);

}  // namespace FennrelV4
