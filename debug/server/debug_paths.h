// Where the debug server may write: every file a client names, and every
// default name, lands inside the folder "debug-out" of the working
// directory. A name is relative to that folder (a leading "debug-out/" is
// accepted too), holds no ".." part and follows no symbolic link.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* kDebugOutDir = "debug-out";
inline constexpr const char* kDebugPathRefused = "path outside the debug folder";

// Resolves `requested` (null or empty: `default_name`) to "debug-out/...",
// creating the folders on the way. False when the name would leave the
// folder or pass a link (kDebugPathRefused), or when an entry on the way is
// not what it must be (debug_out_refusal names it).
bool debug_out_path(const char* requested, const char* default_name, std::string* out);

// Why the last debug_out_path refused: kDebugPathRefused for a name that
// would leave the folder, else what stands in the way ("debug-out/x is a
// FIFO, not a file", "debug-out/a is a file, not a folder").
const char* debug_out_refusal(void);

// The folder that holds "debug-out": the working directory (empty) unless
// set (the fuzz target's scratch folder).
void debug_out_set_base(const std::string& folder);

// Writes the bytes at a resolved path: a temporary file beside it, synced and
// renamed over it. 0, or the errno of the failure.
int debug_out_write(const std::string& path, const void* data, size_t length);

// The refusal of a file that could not be written: "cannot open file" (the
// words tools match), then the path and the reason ("cannot open file
// debug-out/x.png: No space left on device"); `err` 0 when none is known.
std::string debug_out_write_failure(const std::string& path, int err);
