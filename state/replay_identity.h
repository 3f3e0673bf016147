// Replay identity: which disc and BIOS a recording or replay belongs to, and
// the input-route session's disc. This build records no replays yet: the
// session is always idle and the identity only keeps what it is told.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
// 0 idle (nothing records or plays).
int replay_session_state(void);
// 1 while a replay drives port 1 (states 2 and 4); never in this build.
int replay_session_owns_p1(void);
// The replay's current pad of port 1: buttons and LX, LY, RX, RY; 0 when no replay plays.
int replay_session_p1_pad(uint16_t* buttons, uint8_t sticks[4]);
// Input routes: none is ever armed in this build, so the ports stay the host's.
int input_route_session_owns_ports(void);
int input_route_session_preserves_ports_on_refresh(void);
int input_route_session_recording(void);
int input_route_session_release_dualshock(uint16_t word);
int input_route_session_release_port2(uint16_t* out);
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
