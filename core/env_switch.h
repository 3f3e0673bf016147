// Environment switches of the run, read where the machine core needs them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/whole_number.h"

// A copy of the environment ("NAME=value" entries) that one thread reads in
// place of the process's own. The start-up worker gets one taken on the
// main thread before it starts: the launcher stage may change the
// environment (unsetenv) while the worker runs, and the worker must neither
// race those changes nor see half of them.
struct PsxEnvSnapshot {
    std::vector<std::string> entries;
    // Taken from the process environment now.
    static PsxEnvSnapshot capture();
    // The value of `name`, or null.
    const char* get(const char* name) const {
        const size_t n = std::strlen(name);
        for (const std::string& e : entries)
            if (e.size() > n && e[n] == '=' && e.compare(0, n, name) == 0) return e.c_str() + n + 1;
        return nullptr;
    }
};

extern "C" char** environ;
inline PsxEnvSnapshot PsxEnvSnapshot::capture() {
    PsxEnvSnapshot s;
    for (char** e = environ; e && *e; ++e)
        if (std::strchr(*e, '=')) s.entries.emplace_back(*e);
    return s;
}

// The snapshot this thread reads, if one is installed (see above).
inline thread_local const PsxEnvSnapshot* t_psx_env_snapshot = nullptr;

// getenv through this thread's snapshot when it has one.
inline const char* psx_getenv(const char* name) {
    if (const PsxEnvSnapshot* s = t_psx_env_snapshot) return s->get(name);
    return std::getenv(name);
}

// Every entry of the environment this thread reads.
inline std::vector<std::string> psx_env_entries() {
    if (const PsxEnvSnapshot* s = t_psx_env_snapshot) return s->entries;
    return PsxEnvSnapshot::capture().entries;
}

// True when `name` is set to a non-empty value.
inline bool psx_env_set(const char* name) {
    const char* v = psx_getenv(name);
    return v && *v;
}

// True when `name` is set to a value that is not empty and does not start
// with "0".
inline bool psx_env_on(const char* name) {
    const char* v = psx_getenv(name);
    return v && v[0] && v[0] != '0';
}

// True when `name` is set to exactly `want`.
inline bool psx_env_is(const char* name, const char* want) {
    const char* v = psx_getenv(name);
    return v && std::strcmp(v, want) == 0;
}

// True when `name` is set and its value starts with `c`.
inline bool psx_env_starts(const char* name, char c) {
    const char* v = psx_getenv(name);
    return v && v[0] == c;
}

// Walks the words of a switch value: the runs of characters between blanks,
// commas and semicolons. `fn` gets each word shorter than 64 characters,
// NUL-terminated; `too_long` gets a longer one as its start and length.
template <typename Fn, typename TooLong>
void psx_env_for_each_word(const char* text, Fn&& fn, TooLong&& too_long) {
    static const char kSeparators[] = " \t\r\n,;";
    const char* p = text;
    while (p && *p) {
        p += std::strspn(p, kSeparators);
        const size_t n = std::strcspn(p, kSeparators);
        if (n == 0) break;
        char word[64];
        if (n < sizeof word) {
            std::memcpy(word, p, n);
            word[n] = '\0';
            fn(static_cast<const char*>(word));
        } else {
            too_long(p, n);
        }
        p += n;
    }
}

// The same, with the longer words skipped.
template <typename Fn>
void psx_env_for_each_word(const char* text, Fn&& fn) {
    psx_env_for_each_word(text, fn, [](const char*, size_t) {});
}

// True when `word` is a whole unsigned 32-bit number that starts with a digit
// (0x hex, leading-0 octal or decimal); the value goes to `out`.
inline bool psx_env_word_u32(const char* word, uint32_t* out) {
    unsigned long long v = 0;
    if (!psx_read_whole(&word, PsxNumberBase::c_rules, "", 0, 0xFFFFFFFFull, nullptr, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Ends the run before the guest starts: `line` on stderr, then `status`.
// Used when a switch asks for a model this build does not carry.
[[noreturn]] inline void psx_env_refuse(const char* line, int status) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    std::exit(status);
}
