/*
 * Keeps one process-wide counter that starts at 0 and grows with each advance.
 */
#include "host/session_generation.h"

namespace {
uint64_t g_session_generation = 0;
}  // namespace

uint64_t host_session_generation() { return g_session_generation; }

void host_session_generation_advance() {
    ++g_session_generation;
    if (g_session_generation == 0) g_session_generation = 1;
}
