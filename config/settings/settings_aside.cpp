#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/settings/user_settings.h"

namespace FennrelV4 {

std::filesystem::path set_aside_broken_settings(const std::filesystem::path& path, std::string* error) {
    std::filesystem::path bad = path;
    bad += ".bad";
    // One rename: the old ".bad" file is replaced in the same step, so the
    // broken file is never missing under both names.
    if (std::rename(path.c_str(), bad.c_str()) != 0) {
        if (error) *error = "cannot rename " + path.string() + ": " + std::strerror(errno);
        return {};
    }
    return bad;
}

}  // namespace FennrelV4
