// A resolved plan: what the runtime must do to one game image for the
// player's mod selections. Plain values in a fixed order; nothing changes a
// plan after resolve, consumers copy it or hold it read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/package/mod_package.h"

namespace FennrelV4 {

// Loaded and verified media bytes, shared by every record that reads them.
using ModMediaBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;          // from the write's address
            std::vector<uint8_t> bytes;   // never empty
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;             // guest address, or byte offset in the disc view
        std::vector<uint8_t> expected;    // the guard; never empty
        std::vector<uint8_t> replace;     // same length as expected, or empty with fields
        std::vector<Field> fields;        // sparse replacement, ascending offsets
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> data;
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind = "vcdiff";
        std::filesystem::path patch;
        std::string patch_sha256;
        int64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
        bool netplay_host_only = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::string path;
        std::string format;
        std::string sha256;
        ModMediaBytes data;  // verified media only
    };
    struct Diagnostic {
        std::string message;
        std::string subject;
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;                     // 64 lower-case hex digits when ok
    std::vector<const ModPackage*> packages;     // dependency order; into the resolving catalog
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;  // the effective selections the plan was made from
    std::vector<std::string> errors;                 // empty exactly when ok
    // Switched-on packages whose targets all name another game or disc: not
    // part of this plan, and no error.
    std::vector<std::string> left_out;
    // Packages left out after resolution because their program guards name
    // other bytes than the disc's boot executable holds (made for another
    // program); filled by the mod runtime, not by resolve.
    std::vector<std::string> guard_left_out;
};

// What a builtin resolver sees of the resolution in progress; valid only
// during the call.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& packages;  // participants by id
    const std::map<std::string, ModSelection>& selections;     // effective selections
};

}  // namespace FennrelV4
