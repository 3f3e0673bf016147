// Regional profile selection: a package holding one build of the program per
// regional version of a disc lists them in regional-launch.toml; the running
// build decides, before anything else, whether the player's disc is its own,
// another build's, or unsupported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace FennrelV4::regional {

struct Profile {
    std::string id;      // the disc's boot serial, compared exactly
    std::string sha256;  // of the disc image's data file, lower-case hex
    int64_t size = 0;    // of that data file; never 0
    std::filesystem::path backend;  // absolute, canonical, inside the package root
};

// -1: go on with the normal start-up; 0 or 1: end the process with that status.
int startup(int argc, char** argv);
// Reads the catalog found beside the executable or up to three folders
// above it. Throws on a bad catalog.
void load(const char* argv0);
// The canonical path of a catalog backend; throws unless it is relative and
// stays inside the package root.
std::filesystem::path inside(const std::filesystem::path& backend);
// The profile whose disc this is, or none.
std::optional<Profile> identify(const std::filesystem::path& disc, bool backend_required);
// Writes europe-selection.toml in the package root; throws on failure.
void remember(const Profile& profile, const std::string& disc);
// For the launcher's disc check: 0 this build may run it (or no catalog),
// 1 another build owns it, -1 unsupported or the check failed.
int picked(const std::string& disc);

// State read by the start-up and the launcher.
const std::filesystem::path& package_root();
const std::vector<Profile>& profiles();
bool disc_selection_locked();
const std::string& selected_disc();

// What disc identification reports of an image, for `identify`.
struct DiscProbe {
    bool usable = false;  // opened, ISO 9660 volume found, no fallback from a broken cue sheet
    std::string boot_serial;
    std::filesystem::path data_file;
};
using DiscIdentifier = DiscProbe (*)(const std::filesystem::path& disc);
// Replaces the disc identification (tests); null restores the real one.
void set_disc_identifier(DiscIdentifier identifier);
// Forgets everything `load` and `startup` set (tests).
void reset();

}  // namespace FennrelV4::regional
