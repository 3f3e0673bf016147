/*
 * Places the program's files by the executable's folder instead of the working directory, and
 * remembers single paths in small files beside it. Most lookups begin at exe_dir_from_argv. A
 * remembered path goes out through write_cached_path and comes back through read_cached_path, and
 * a disc path can then pass through resolve_persisted_disc_path to become the image to mount. No
 * state is kept between calls: a relative argv0 is resolved against the current directory each
 * time, so a change of directory between calls changes the answers.
 */
#include "config/program_paths.h"

#include "core/checked_file.h"

#include <cstdlib>
#include <cstdio>

#include "config/host_paths.h"
#include "config/settings/atomic_file.h"
#include "config/settings/settings_write.h"
#include "media/cue_sheet.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace FennrelV4 {
fs::path host_absolute(const fs::path& p, std::error_code& error) {
    // The early return below does not touch `error`, so an old failure left in it would read as a
    // new one.
    error.clear();
    if (p.has_root_directory()) return p;
    return fs::absolute(p, error);
}
}  // namespace FennrelV4

fs::path exe_dir_from_argv(const char* argv0) {
    fs::path dir;
    std::error_code ec;
    // Inside an AppImage argv0 can name a file in the temporary mount; APPIMAGE names the image
    // file itself, beside which the player's files can stay.
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) {
        dir = fs::absolute(appimage, ec).parent_path();
    } else if (argv0 && *argv0) {
        dir = fs::absolute(argv0, ec).parent_path();
    }
    if (ec || dir.empty()) return ".";
    return dir;
}

fs::path exe_file_from_argv(const char* argv0) {
    if (!argv0 || !*argv0) return {};
    std::error_code ec;
    const fs::path p = fs::absolute(argv0, ec);
    return ec ? fs::path(argv0) : p;
}

fs::path find_upward(const fs::path& start_in, const fs::path& name) {
    std::error_code ec;
    fs::path start = start_in.has_root_directory() ? start_in : fs::absolute(start_in, ec);
    if (ec) start = fs::current_path(ec);
    // Anything that is not an existing folder is taken as a file, so the search begins at its
    // parent.
    if (!fs::is_directory(start, ec)) start = start.parent_path();
    for (;;) {
        std::error_code xec;
        // The link itself is examined, not its target, so a dangling link called `name` also ends
        // the search.
        if (fs::exists(fs::symlink_status(start / name, xec))) return start;
        const fs::path parent = start.parent_path();
        if (parent.empty() || parent == start) return {};
        start = parent;
    }
}

fs::path resolve_existing_runtime_path(const std::string& name, const char* argv0) {
    if (name.empty()) return {};
    const fs::path p(name);
    std::error_code ec;
    // An absolute name is only tested where it stands and never searched for in other folders.
    if (p.is_absolute()) return fs::exists(p, ec) ? p : fs::path();
    const fs::path dir = exe_dir_from_argv(argv0);
    if (fs::exists(dir / p, ec)) return dir / p;
    // find_upward gives the folder that holds the entry, so the name is joined on again for the
    // result.
    const fs::path found = find_upward(dir, p);
    return found.empty() ? fs::path() : found / p;
}

fs::path sidecar_cfg_path(const char* argv0, const std::string& name) { return exe_dir_from_argv(argv0) / name; }

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
    if (p.empty()) return p;
    return FennrelV4::host_resolve(exe_dir_from_argv(argv0), p);
}

fs::path anchor_card_path(const char* argv0, const fs::path& p) {
    if (p.empty() || p.is_absolute()) return p;
    // The normalising works on the text alone: /games/bin/../cards/a.mcd becomes
    // /games/cards/a.mcd without asking the file system about links.
    return anchor_on_exe_dir(argv0, p).lexically_normal();
}

fs::path read_cached_path(const char* argv0, const std::string& name) {
    // One line of a path: only a regular file of at most 64 KiB is read (a
    // FIFO in its place is not waited on, a huge file not scanned); any
    // other entry is named and the remembered path is none.
    const std::string file = sidecar_cfg_path(argv0, name).string();
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(file, 64u << 10, text);
    if (!got.ok()) {
        // A missing file just means that nothing has been remembered yet, so it passes without a
        // message.
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "fennrel: %s is not read (%s); no remembered path\n", file.c_str(),
                         got.reason().c_str());
        return {};
    }
    // Without a newline the whole text is the line. "disc.cue\r\n" is cut to "disc.cue\r", and the
    // loop below then drops the CR.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return {};
    return anchor_on_exe_dir(argv0, line);
}

// A path stored relative stays valid when the whole folder is moved, because read_cached_path
// anchors it on the executable's folder of that later run.
void write_cached_path(const char* argv0, const std::string& name, const fs::path& path) {
    // Replaced whole (temporary file and rename): a crash or a full disk
    // mid-write never leaves the player's remembered BIOS or disc truncated.
    const std::string text = FennrelV4::relative_to_folder(path, exe_dir_from_argv(argv0), {}).string() + "\n";
    FennrelV4::replace_file_atomically(sidecar_cfg_path(argv0, name), text);
}

fs::path normalize_disc_path_for_launch(const fs::path& p) {
    return FennrelV4::resolve_disc_path(p).mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& cached, const fs::path& folder) {
    // An empty path means no remembered disc and is answered before any resolving.
    if (cached.empty()) return {};
    return normalize_disc_path_for_launch(FennrelV4::host_resolve(folder, cached));
}
