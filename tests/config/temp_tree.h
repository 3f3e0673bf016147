// A temporary folder tree for configuration tests, removed at scope exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "temp_folder.h"

namespace fennrel_test {

class TempTree {
public:
    TempTree() : folder_("fennrel-cfg-") {
        if (folder_.path().empty()) ADD_FAILURE() << "mkdtemp failed";
        else root_ = std::filesystem::canonical(folder_.path());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `content` to root/rel, creating the folders on the way.
    std::filesystem::path write(const std::string& rel, std::string_view content) const {
        const std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::filesystem::path mkdir(const std::string& rel) const {
        const std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    TempFolder folder_;
    std::filesystem::path root_;
};

// Runs the current directory change for one scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

}  // namespace fennrel_test
