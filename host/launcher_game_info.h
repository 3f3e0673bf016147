// The game-info record handed to the launcher: the game's discs when it has
// several, and the first-run setup offer.
#pragma once

struct HostRunSettings;
struct MarlLauncherCGameInfo;
namespace FennrelV4 {
struct GameConfig;
}

// Zeroed and filled again at every call; valid until the next.
MarlLauncherCGameInfo* host_launcher_game_info(const HostRunSettings& s, const FennrelV4::GameConfig* game);

// Hands the relaunch after generate and rebuild over (the disc, or empty);
// returns only when no relaunch is possible.
void host_launcher_relaunch(const char* disc);
