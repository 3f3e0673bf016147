// Reading a file the program is handed (a start-up file, a disc's cue sheet,
// a table, a route, a launcher file): the open never waits (a FIFO or a
// device in the file's place cannot hang the caller), only a regular file is
// taken (links followed), and no more than the format's cap is read. Every
// refusal has a short reason for the one line that names the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace psx_file {

enum class Refusal : uint8_t {
    none,         // read (or opened)
    missing,      // no such file
    folder,       // a folder stands in the file's place
    not_regular,  // a FIFO, a socket or a device
    too_large,    // larger than the format's cap
    unreadable,   // the open or a read failed (errno kept)
};

struct Outcome {
    Refusal refusal = Refusal::none;
    int error = 0;      // errno of an unreadable file
    uint64_t size = 0;  // the file's size when it was a regular file
    uint64_t cap = 0;   // the cap it was held to
    uint32_t mode = 0;  // the entry's st_mode when it was seen
    bool ok() const { return refusal == Refusal::none; }
    // "it is a folder", "it is a FIFO", "it is larger than 1 MiB",
    // "no such file", or the system's text of the error.
    std::string reason() const;
};

// Caps the readers use, by format.
constexpr uint64_t kIniCap = 1u << 20;        // .ini files of the launcher and the game
constexpr uint64_t kTomlCap = 4u << 20;       // settings.toml, game.toml, manifests
constexpr uint64_t kCueCap = 1u << 20;        // a cue sheet
constexpr uint64_t kTableCap = 16u << 20;     // translation and patch tables

// "1 MiB", "512 KiB", "300 bytes".
std::string size_text(uint64_t bytes);

// A descriptor of `path` opened read-only (blocking mode put back once it is
// known to be a regular file), or -1 with `out` saying why. A cap of 0 means
// no cap.
int open_regular(const char* path, uint64_t cap, Outcome& out);

// The same as a stdio stream ("rb"), or null with `out` saying why. The cap
// holds for the size seen at the open.
std::FILE* fopen_regular(const char* path, uint64_t cap, Outcome& out);

// The whole of `path` into `text` (replaced), held to `cap` bytes; a file
// that grows past the cap while it is read is refused as too large too.
Outcome read_capped(const std::string& path, uint64_t cap, std::string& text);

// The entry's kind, without opening it: Refusal::none for a regular file.
Outcome classify(const std::string& path);

// True when a writer may put a new file at `path`: nothing is there, or a
// regular file of at most `cap` bytes (0: any size). A folder, FIFO, device
// or an oversized file is left alone, with `out` saying why.
bool replaceable(const std::string& path, uint64_t cap, Outcome& out);

}  // namespace psx_file
