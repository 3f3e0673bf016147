#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings/user_settings.h"

namespace FennrelV4 {

namespace {

// Renames `from` to `to` unless `to` exists. 0, or -1 with errno (EEXIST
// when the name is taken).
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a hard link takes the
    // name only when it is free, then the old name goes.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

std::filesystem::path set_aside_broken_settings(const std::filesystem::path& path, std::string* error) {
    // The first free name of ".bad", ".bad.1", ".bad.2", ...: a file set
    // aside earlier may still hold the player's only copy of their settings,
    // so it is never replaced. Each try is one rename that fails when the
    // name is taken, so the broken file is never missing under both names.
    constexpr int kMaxCopies = 1000;
    for (int n = 0; n < kMaxCopies; ++n) {
        std::filesystem::path bad = path;
        bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        if (rename_no_replace(path.c_str(), bad.c_str()) == 0) return bad;
        if (errno != EEXIST) {
            if (error) *error = "cannot rename " + path.string() + ": " + std::strerror(errno);
            return {};
        }
    }
    if (error) *error = "cannot rename " + path.string() + ": " + std::to_string(kMaxCopies) + " older copies are in the way";
    return {};
}

}  // namespace FennrelV4
