// Cue sheets and the choice of which image file to mount for a disc path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

struct CueFileRef {
    std::string name;      // as written in the sheet
    std::string path;      // resolved against the sheet's folder
    bool binary = false;   // FILE type BINARY (any case)
    bool present = false;  // path is a regular file (links followed)
    std::string problem;   // why an entry that is there is not taken ("it is a folder")
};

struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    uint64_t file_index = 0;  // index in CueSheet::files of the preceding FILE
    uint32_t index01 = 0;     // sectors from the start of its file
    uint32_t index00 = 0;
    bool has_index00 = false;
    uint32_t pregap = 0;      // sectors no file stores, before the track
    uint32_t postgap = 0;     // sectors no file stores, after the track
    uint32_t sector_bytes = 0;  // 2352 for AUDIO, 2048/2336/2352 from MODEx/nnnn, else 0
    bool mode1 = false;       // declared MODE1/...: raw user data sits at byte 16
};

struct CueSheet {
    bool ok = false;  // the file could be opened
    std::string why;  // why it could not ("it is a FIFO", "it is larger than 1 MiB")
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    bool usable() const;
    bool has_non_binary_file() const;
    uint64_t data_file_index() const;
};

struct DiscPathResolution {
    std::string requested;
    std::string mount_path;
    std::string payload_path;
    bool mounts_cue = false;
    bool cue_substituted = false;
    bool payload_fallback = false;
    std::string message;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);
bool path_has_extension_ci(const std::filesystem::path& path, const std::string& extension);
DiscPathResolution resolve_disc_path(const std::filesystem::path& path);
std::filesystem::path absolute_or_self(const std::filesystem::path& path);
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The usable cue sheet that lists `image`, or an empty path.
std::filesystem::path find_owning_cue(const std::filesystem::path& image);

}  // namespace FennrelV4
