// What the mod program checks share: a guest program's disc and one enabled
// package in the mods folder beside the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "mods_fixture.h"

namespace mods_test {

// Package `id` 1.0.0 for every game, its feature "f" (`body`: the
// feature's patches, plugins...) enabled in the selection store of the mods
// folder `root`.
inline void install_enabled_package(const std::filesystem::path& root, const std::string& id,
                                    const std::string& body) {
    write_text(root / "installed" / id / "1.0.0/manifest.toml",
               "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                   "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                   body);
    write_text(root / "state.toml", "format_version = 2\n[[package]]\nid = \"" + id +
                                        "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" + id +
                                        "\"\nid = \"f\"\nenabled = true\n");
}

// A bootable disc `cue` (and its .bin) of the guest program `exe` with
// `files` ("DISC/NAME.EXT=host path" each) beside it; what the tool
// printed, and its wait status through `status`.
inline std::string make_guest_disc(const std::filesystem::path& exe, const std::filesystem::path& cue,
                                   const std::string& volume, const std::vector<std::string>& files, int* status) {
    std::vector<std::string> argv{std::string(FENNREL_BINARY_DIR) + "/tools/psxexe", "disc", exe.string(), cue.string(),
                                  "--volume", volume};
    for (const std::string& f : files) {
        argv.push_back("--file");
        argv.push_back(f);
    }
    return fennrel_test::program_output(argv, status);
}

}  // namespace mods_test
