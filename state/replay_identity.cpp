#include "state/replay_identity.h"

#include <atomic>

namespace {
struct Identity {
    std::string serial, path, route_serial, route_path;
};
Identity& identity() {
    static Identity* i = new Identity();  // outlives exit handlers
    return *i;
}
std::atomic<int> s_digest_cancel{0};
}  // namespace

std::mutex& replay_identity_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

extern "C" int replay_session_state(void) { return 0; }
extern "C" int replay_session_owns_p1(void) {
    const int st = replay_session_state();
    return st == 2 || st == 4;
}
extern "C" int replay_session_p1_pad(uint16_t*, uint8_t*) { return 0; }
extern "C" int input_route_session_owns_ports(void) { return 0; }
extern "C" int input_route_session_preserves_ports_on_refresh(void) { return 0; }
extern "C" int input_route_session_recording(void) { return 0; }
extern "C" int input_route_session_release_dualshock(uint16_t) { return 0; }
extern "C" int input_route_session_release_port2(uint16_t*) { return 0; }

extern "C" void replay_identity_set_disc(const char* serial, const char* path) {
    identity().serial = serial ? serial : "";
    identity().path = path ? path : "";
}

extern "C" void input_route_session_set_disc(const char* serial, const char* path) {
    identity().route_serial = serial ? serial : "";
    identity().route_path = path ? path : "";
}

extern "C" void disc_digest_cache_cancel(int cancel) { s_digest_cancel.store(cancel ? 1 : 0); }
extern "C" void replay_digest_prefetch_start(void) {}

std::string replay_identity_disc_serial() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().serial;
}
std::string replay_identity_disc_path() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().path;
}
std::string input_route_session_disc_path() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().route_path;
}
