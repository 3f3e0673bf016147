// Environment switches of the run, read where the machine core needs them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// True when `name` is set to a non-empty value.
inline bool psx_env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// True when `name` is set to a value that is not empty and does not start
// with "0".
inline bool psx_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// True when `name` is set to exactly `want`.
inline bool psx_env_is(const char* name, const char* want) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, want) == 0;
}

// True when `name` is set and its value starts with `c`.
inline bool psx_env_starts(const char* name, char c) {
    const char* v = std::getenv(name);
    return v && v[0] == c;
}

// Ends the run before the guest starts: `line` on stderr, then `status`.
// Used when a switch asks for a model this build does not carry.
[[noreturn]] inline void psx_env_refuse(const char* line, int status) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    std::exit(status);
}
