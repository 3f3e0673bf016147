// Replay identity: which disc and BIOS a recording or replay belongs to, and
// the input-route session's disc. This build records no replays yet: the
// session is always idle and the identity only keeps what it is told.
#pragma once

#include <mutex>
#include <string>

extern "C" {
// 0 idle (nothing records or plays).
int replay_session_state(void);
void replay_identity_set_disc(const char* serial, const char* path);
void input_route_session_set_disc(const char* serial, const char* path);
// 1 asks a running disc digest to stop; 0 withdraws the request.
void disc_digest_cache_cancel(int cancel);
// Starts the background digest work for the current disc (none in this build).
void replay_digest_prefetch_start(void);
}

// The identity's lock, and what it holds.
std::mutex& replay_identity_mutex();
std::string replay_identity_disc_serial();
std::string replay_identity_disc_path();
std::string input_route_session_disc_path();
