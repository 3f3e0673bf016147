/*
 * Keeps one formatted note per thread; a new note replaces the last, and vsnprintf cuts text
 * beyond 95 characters.
 */
#include "core/snapshot_refusal.h"

#include <cstdarg>
#include <cstdio>

namespace {
thread_local char t_field[96];
}

extern "C" {

int psx_snapshot_bad_field(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(t_field, sizeof t_field, fmt, ap);
    va_end(ap);
    return 0;
}

const char* psx_snapshot_refused_field(void) { return t_field; }

void psx_snapshot_refusal_clear(void) { t_field[0] = '\0'; }

}  // extern "C"
