// state.toml: whatever the file holds, loading never throws, and what was
// loaded survives a save and a second load unchanged. A FIFO in its place
// is refused without waiting on it, and so is a file past the size limit.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"

using namespace FennrelV4;

namespace {

// Compares the loaded state field by field. Walking only a's entries is enough because the sizes
// are compared first: with {x, y} against {x, z} both sizes are 2, and the lookup of y fails. A
// field added to the saved state must be added here, or its loss in a save goes unseen.
bool same(const ModPackageManager& a, const ModPackageManager& b) {
    if (a.quick_mods != b.quick_mods || a.sources != b.sources || a.selections.size() != b.selections.size())
        return false;
    for (const auto& [id, s] : a.selections) {
        const auto it = b.selections.find(id);
        if (it == b.selections.end()) return false;
        const ModSelection& t = it->second;
        if (s.enabled != t.enabled || s.version != t.version || s.values != t.values ||
            s.features.size() != t.features.size())
            return false;
        for (const auto& [fid, f] : s.features) {
            const auto g = t.features.find(fid);
            if (g == t.features.end() || f.enabled != g->second.enabled || f.explicit_ != g->second.explicit_ ||
                f.values != g->second.values || f.resources != g->second.resources)
                return false;
        }
    }
    return true;
}

}  // namespace

FENNREL_FUZZ_TARGET(mod_state) {
    const std::filesystem::path root = fennrel_fuzz::scratch() / "state";
    std::filesystem::create_directories(root);
    fennrel_fuzz::place_file(root / "state.toml", data, size, kStateFileLimit + 1);
    ModPackageManager first(root);
    // A refused file ends the input here, since only a state that loaded has to survive the round
    // trip.
    if (!first.load_state(nullptr)) return 0;
    std::string error;
    if (!first.save_state(&error)) {
        // The one save failure that is allowed, matched by its exact text: rewording the message
        // in the package manager would turn it into an abort.
        if (error == "resource path is not valid UTF-8") return 0;
        std::abort();
    }
    // A second manager on the same root has nothing in memory from the first, so whatever matches
    // must have come through the saved file.
    ModPackageManager second(root);
    if (!second.load_state(&error) || !same(first, second)) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_state) {
    using fennrel_fuzz::bytes_of;
    // After C++ and TOML unescaping, the source path in full.toml is /p/ then a quote, q, a
    // backslash and U+0001, all of which the save must escape again. The oversize text passes its
    // length, 24, because its first byte is zero and would otherwise end the string.
    return {
        {"full.toml", bytes_of("format_version = 2\n\n[quick_mods]\n\"a/f\" = true\n\n[sources]\n\"src\" = \"/p/\\\"q\\\\\\u0001\"\n"
                               "\n[[package]]\nid = \"a\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n\"n\" = 7\n"
                               "\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n[feature.values]\n\"o.x\" = \"v\"\n"
                               "[feature.resources]\n\"r\" = \"/d/\\tx\"\n")},
        {"v1.toml", bytes_of("format_version = 1\n[[package]]\nid = \"b\"\nenabled = \"yes\"\n")},
        {"empty.toml", bytes_of("format_version = 2\n")},
        {"fifo.toml", fennrel_fuzz::Bytes{0, 'f', 'i', 'f', 'o', '\n'}},
        {"oversize.toml", bytes_of(std::string("\0big\nformat_version = 2\n", 24))},
    };
}
