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
// creating the folders on the way. False (with kDebugPathRefused as the
// reason) when the name would leave the folder or pass a link.
bool debug_out_path(const char* requested, const char* default_name, std::string* out);

// The folder that holds "debug-out": the working directory (empty) unless
// set (the fuzz target's scratch folder).
void debug_out_set_base(const std::string& folder);

// Writes the bytes at a resolved path: a temporary file beside it, synced and
// renamed over it. 0, or the errno of the failure.
int debug_out_write(const std::string& path, const void* data, size_t length);
