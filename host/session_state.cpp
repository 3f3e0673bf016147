#include "host/session_state.h"

HostSessionState& host_session() {
    static HostSessionState* s = new HostSessionState();  // outlives exit handlers
    return *s;
}

namespace {
uint64_t s_generation = 0;
}

uint64_t host_session_generation() { return s_generation; }

uint64_t host_session_generation_advance() {
    if (++s_generation == 0) s_generation = 1;
    return s_generation;
}
