#include "host/session_state.h"

HostSessionState& host_session() {
    static HostSessionState* s = new HostSessionState();  // outlives exit handlers
    return *s;
}

