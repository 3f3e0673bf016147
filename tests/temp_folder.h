// Temporary folders for tests: private to this process (mkdtemp, mode 0700,
// a name nobody else can have made first), under the system's temporary
// folder, removed with all they hold at scope exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fennrel_test {

// `name` under the system's temporary folder (TMPDIR, else /tmp), as a
// template for mkstemp and the like.
inline std::string temp_path(const std::string& name) {
    std::error_code ec;
    return (std::filesystem::temp_directory_path(ec) / name).string();
}

// A new empty folder "<prefix>XXXXXX" under the system's temporary folder;
// an empty path when it could not be made.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
    std::string name = temp_path(prefix + "XXXXXX");
    if (!::mkdtemp(name.data())) return {};
    return name;
}

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) : path_(make_temp_folder(prefix)) {}
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace fennrel_test
