#include "debug/server/debug_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/file_replace.h"
#include "core/start_init.h"
#include "debug/server/reply.h"

namespace {

FENNREL_CONSTINIT_STRING std::string g_base;
FENNREL_CONSTINIT_STRING std::string g_refusal;

bool refuse(const std::string& why) {
    g_refusal = why;
    return false;
}

const char* kind_word(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a file";
}

// An existing entry must be a real folder; a missing one is made.
bool ensure_folder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (S_ISLNK(st.st_mode)) return refuse(kDebugPathRefused);  // it may lead anywhere
        return refuse(path + " is " + kind_word(st.st_mode) + ", not a folder");
    }
    if (errno != ENOENT) return refuse(path + ": " + std::strerror(errno));
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return refuse("cannot make " + path + ": " + std::strerror(errno));
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return refuse(path + " is not a folder");
}

}  // namespace

void debug_out_set_base(const std::string& folder) { g_base = folder; }

bool debug_out_path(const char* requested, const char* default_name, std::string* out) {
    // A path the request gave but that could not be read whole (too long
    // for the handler's buffer) is no cue to write under the default name.
    if (!requested && *dbg_request_bad_field()) return refuse(dbg_request_bad_field());
    std::string name = requested && *requested ? requested : (default_name ? default_name : "");
    const std::string prefix = std::string(kDebugOutDir) + "/";
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    g_refusal = kDebugPathRefused;
    if (name.empty() || name[0] == '/') return false;
    if (name.size() > 400) return refuse("path longer than 400 characters");
    // Split into parts: no "..", no empty or "." parts, nothing after a
    // trailing slash. Every part is checked before any folder is made, so a
    // refused name leaves nothing behind.
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20) return refuse("path holds a control character");
        parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string resolved = g_base.empty() ? std::string(kDebugOutDir) : g_base + "/" + kDebugOutDir;
    if (!ensure_folder(resolved)) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        resolved += "/" + parts[i];
        if (!ensure_folder(resolved)) return false;  // a link or a file on the way
    }
    resolved += "/" + parts.back();
    // The last part may exist only as a regular file (a link there would be
    // replaced, not followed, but is refused all the same).
    struct stat st;
    if (lstat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(S_ISLNK(st.st_mode) ? std::string(kDebugPathRefused)
                                          : resolved + " is " + kind_word(st.st_mode) + ", not a file");
    *out = resolved;
    return true;
}

const char* debug_out_refusal(void) { return g_refusal.empty() ? kDebugPathRefused : g_refusal.c_str(); }

std::string debug_out_write_failure(const std::string& path, int err) {
    return "cannot open file " + path + ": " + (err ? std::strerror(err) : "not written");
}

int debug_out_write(const std::string& path, const void* data, size_t length) {
    return psx_replace_file(path.c_str(), data, length);
}
