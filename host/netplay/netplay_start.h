// Online play at program entry and run set-up: the match configuration laid
// from its defaults, the environment and the command line; the start checks
// (disc, address, seat), the session's start and the first admission.
#pragma once

#include <string>

struct HostCommandLine;
namespace FennrelV4 {
struct GameConfig;
}

// Defaults, then PSX_NETPLAY / PSX_NET_*, then the command line's --netplay
// and --net-* options; the game's disc requirements for a match.
void host_netplay_configure(const HostCommandLine& cl, const FennrelV4::GameConfig* game);
// A match is configured for this run.
bool host_netplay_match_configured();
// The start checks and the session's start. -1 goes on; 1 the start was
// refused (the refusal recorded and printed).
int host_netplay_setup_match(const std::string& disc_path);
// The seat kind of the device that drives this peer's port: 0 a pad or the
// keyboard, 1 a mouse, 2 a neGcon, 3 a GunCon.
int host_netplay_seat_kind();
// Before the first guest instruction: waits for the peers' first admission.
void host_netplay_first_admit();
