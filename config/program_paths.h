// Where the program's files are: the executable's folder, paths the player
// gives anchored on it, the one-path files bios.cfg and disc.cfg beside it,
// and the upward searches that find shipped files from a build folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The absolute folder of the running executable: the AppImage's folder when
// APPIMAGE is set and not empty, else the folder of argv0 made absolute;
// "." when neither gives one.
std::filesystem::path exe_dir_from_argv(const char* argv0);
// argv0 made absolute; empty for an empty name.
std::filesystem::path exe_file_from_argv(const char* argv0);
// An absolute name when it exists; a relative one found in the executable's
// folder or the nearest ancestor of it that holds it; else empty.
std::filesystem::path resolve_existing_runtime_path(const std::string& name, const char* argv0);

// The nearest of `start` (its folder when it is a file) and its ancestors
// that holds `name` (any kind of entry), or empty.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& name);

// One-path files beside the executable: one line, the path relative to the
// executable's folder when it lies inside it, else absolute.
std::filesystem::path sidecar_cfg_path(const char* argv0, const std::string& name);
// The first line, trailing CR and LF removed, anchored on the executable's
// folder; empty for a missing file or an empty first line.
std::filesystem::path read_cached_path(const char* argv0, const std::string& name);
// Written in place; a file that cannot be written is left as it was.
void write_cached_path(const char* argv0, const std::string& name, const std::filesystem::path& path);

// A relative path joined to the executable's folder (and made absolute); an
// absolute or empty one unchanged. The card form also normalises lexically.
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& p);

// The image to mount for a cached disc path (resolved against `folder`), or
// empty for an empty one; and the image to mount for any disc path.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& cached,
                                                  const std::filesystem::path& folder);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& p);

namespace FennrelV4 {
// A rooted path unchanged (error cleared); else the system's absolute form.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& error);
}  // namespace FennrelV4
