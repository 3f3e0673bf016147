#pragma once
// snprintf for the text builders whose format reaches them as a parameter
// (`put("...", args...)` wrappers). Going through a va_list keeps a call
// with the format alone from being read as an unchecked format string.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

inline int format_into(char* out, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, cap, fmt, ap);
    va_end(ap);
    return n;
}
