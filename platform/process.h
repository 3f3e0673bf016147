// Starting helper programs without a shell: an argument vector, an optional
// set of extra environment entries for the child only, and one pipe that
// carries the child's standard output and standard error back line by line.
#pragma once

#include <cstdio>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennrel::platform {

struct SpawnResult {
    int spawn_error = 0;   // errno of a failed start (pipe or posix_spawnp), else 0
    int exit_code = -1;    // the child's exit status; -1 when it did not run or was killed
    int signal = 0;        // the signal that ended it, else 0
    bool overlong = false; // a line was longer than the limit (its rest was dropped)
};

struct SpawnOptions {
    // "NAME=VALUE" entries set in the child's environment (replacing the
    // host's value of NAME); the host's own environment is left untouched.
    std::vector<std::string> env;
    // Folder the child starts in; empty keeps the host's.
    std::string cwd;
    // File the child reads as its standard input; empty keeps the host's.
    std::string stdin_path{};
    // Longest line handed to the callback (trailing CR/LF removed).
    size_t max_line = 16383;
    // Discard the child's output instead of reading it.
    bool quiet = false;
};

// Starts argv[0] (searched on PATH when it holds no "/") with posix_spawnp.
// Every output line goes to `on_line` (may be empty). Waits for the child.
SpawnResult spawn_and_read(const std::vector<std::string>& argv, const SpawnOptions& options,
                           const std::function<void(std::string_view line)>& on_line);

// Starts argv[0] as spawn_and_read does, without waiting for it: its output
// and error output go to the file `log` (created, or emptied). Returns the
// child's process id, which the caller waits for, or -1 when it could not be
// started (`error`, when given, gets the errno). options.quiet and
// options.max_line do not apply.
int spawn_to_file(const std::vector<std::string>& argv, const SpawnOptions& options, const std::string& log,
                  int* error = nullptr);

// The host environment with `extra` ("NAME=VALUE") entries replacing or
// adding their names: what a child gets.
std::vector<std::string> child_environment(const std::vector<std::string>& extra);

// The first executable regular file called `name` in PATH's folders; "" when
// none (or when PATH is unset).
std::string find_in_path(const std::string& name);

// True when `path` names a regular file (links followed) / a directory.
bool is_regular_file(const std::string& path);

// `path` opened for reading as a stdio stream when it is a regular file
// (links followed); null otherwise, errno EINVAL for a FIFO, device or
// folder. The open itself never waits, so a FIFO put in a file's place
// cannot hang the caller.
std::FILE* fopen_regular(const std::string& path, const char* mode = "r");
bool is_directory(const std::string& path);

}  // namespace fennrel::platform
