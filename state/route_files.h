// Files that input routes leave for the player (the capture folder's
// checkpoints and pictures, the disc-event receipts): each is written whole
// to a temporary file beside it and then put in place, so a reader never
// sees half a file, and nothing is ever written through a symbolic link.
#pragma once

#include <cstddef>
#include <string>

// Writes `bytes` to `path` with permission bits `mode` (exact, the umask
// does not narrow them). With `create` the path must not exist yet (the
// new file is linked into place, which fails on any existing name, a link
// included); otherwise it replaces what is there (a link at the path is
// replaced itself, never followed). False with errno set on failure; no
// temporary file is left behind.
bool route_file_put(const std::string& path, const void* bytes, size_t length, unsigned mode, bool create);

// Appends `text` to `out` as the inside of a JSON string: a double quote and
// a backslash escaped with a backslash, bytes below 0x20 as \u00XX, valid
// UTF-8 as it is and every byte of an invalid sequence as \ufffd.
void route_json_escape(std::string& out, const char* text);

// `dir` + "/" + `name` when the whole fits in 4,096 bytes (the terminating
// NUL included), else empty.
std::string route_capture_path(const char* dir, const char* name);
