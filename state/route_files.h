// Files that input routes leave for the player (the capture folder's
// checkpoints and pictures, the disc-event receipts). Whole files are written
// to a temporary file beside them and then put in place, so a reader never
// sees half a file; line logs grow by appending whole lines (RouteLineLog).
// Nothing is ever written through a symbolic link.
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

// A log of text lines (JSON Lines) that grows by appending, so a long run
// costs one write per line instead of rewriting everything written so far.
//
// How a reader is kept from a torn line:
// - the file is created exclusively (never through a link) and opened for
//   appending; each line goes to the kernel in one write() of the whole line
//   (continued only when the kernel took part of it), so a line is either
//   absent or complete once the append returns, and the
//   process dying between lines (a crash, an exit from inside the observer)
//   leaves only whole lines behind;
// - a write that stores only part of a line (disk full, file size limit) is
//   undone at once: the file is cut back to the length it had after the last
//   whole line, and the append fails;
// - lines are only ever added: the first `length()` bytes never change, so a
//   reader that takes the lines ending in a line feed reads a stable prefix.
class RouteLineLog {
public:
    RouteLineLog() = default;
    RouteLineLog(const RouteLineLog&) = delete;
    RouteLineLog& operator=(const RouteLineLog&) = delete;
    ~RouteLineLog() { close(); }
    // Creates `path` (it must not exist, not even as a link) with exactly
    // `mode`. False with errno set.
    bool create(const std::string& path, unsigned mode);
    // Appends `line` (which should end in a line feed) in one write. False,
    // with the file as it was before, on any failure.
    bool append(const std::string& line);
    // Cuts the log back to its first `length` bytes (a whole-line boundary
    // the caller knows), e.g. when a run goes back to an earlier state.
    bool cut_back(unsigned long long length);
    bool is_open() const { return fd_ >= 0; }
    unsigned long long length() const { return length_; }
    // False when closing reported an error.
    bool close();

private:
    int fd_ = -1;
    unsigned long long length_ = 0;
};
