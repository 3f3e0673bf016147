// Online play at program entry and run set-up: the match configuration laid
// from its defaults, the environment and the command line; the start checks
// (disc, address, seat), the session's start and the first admission.
#pragma once

#include <cstdint>
#include <string>

struct HostCommandLine;
namespace FennrelV4 {
struct GameConfig;
}

// Defaults, then PSX_NETPLAY / PSX_NET_*, then the command line's --netplay
// and --net-* options; the game's disc requirements for a match.
void host_netplay_configure(const HostCommandLine& cl, const FennrelV4::GameConfig* game);
// The launcher settled a match (its lobby's hand-off): the match replaces
// the configured one, and the run knows it came from the lobby. A record
// that is not valid changes nothing (answers false).
struct MarlLauncherCNetplayLaunch;
bool host_netplay_take_launch(const MarlLauncherCNetplayLaunch& launch);
// A match is configured for this run.
bool host_netplay_match_configured();
// The start checks and the session's start. -1 goes on; 1 the start was
// refused (the refusal recorded and printed).
int host_netplay_setup_match(const std::string& disc_path);
// The content fingerprint with the guest clock folded in: every peer of a
// match must run the guest CPU at the same scale and batch profile. A scale
// of 1 (or 0) leaves `fp` as it is; otherwise a fingerprint that is not 64
// characters becomes a fixed base first, and its last eight hex digits are
// XORed with the clock tag (the profile's marker ORed with the scale).
std::string netplay_fold_clock_tag(const std::string& fp, uint32_t scale, bool batch);
// The boot mode of a match: every peer boots as the game's own
// configuration says (the players' settings give way; `game` null: the
// defaults), then PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO still decide the
// first two, and a title whose online-play profile asks for it skips the
// shell with the kernel calls and the intro left to the BIOS. Nothing
// changes without a configured match.
void host_netplay_settle_boot_mode(const FennrelV4::GameConfig* game, bool& kernel_calls, bool& keep_intro,
                                   bool& skip_shell);
// The seat kind of the device that drives this peer's port: 0 a pad or the
// keyboard, 1 a mouse, 2 a neGcon, 3 a GunCon.
int host_netplay_seat_kind();
// Before the first guest instruction: waits for the peers' first admission.
void host_netplay_first_admit();
