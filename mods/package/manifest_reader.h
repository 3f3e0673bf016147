// Reads one manifest.toml into a ModPackage and decides whether the package
// is acceptable at all; the first rule broken ends the read with one message.
#pragma once

#include <filesystem>
#include <string>

#include "mods/package/mod_package.h"

namespace FennrelV4 {

// True when every rule held. On false, `error` (when given) receives the
// manifest path as passed, ": " and the first failure; `out` is then partly
// filled and must be discarded.
bool read_mod_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);

}  // namespace FennrelV4
