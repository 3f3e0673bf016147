// The game-info record handed to the launcher: the game's discs when it has
// several, and the first-run setup offer.
#pragma once

#include <filesystem>
#include <string>

struct HostRunSettings;
struct MarlLauncherCGameInfo;
namespace FennrelV4 {
struct GameConfig;
}

// Zeroed and filled again at every call; valid until the next.
MarlLauncherCGameInfo* host_launcher_game_info(const HostRunSettings& s, const FennrelV4::GameConfig* game);

// The offers of the game info that depend on what lies beside the
// executable: the disc-dump conversion when "tools/prepare_disc.py" is found
// in `exe_dir` or above it, and the BIOS preparation when the chosen BIOS
// (`bios`, empty for none) is one this build can compile but has not yet,
// and no other setup is offered. The BIOS check's verdict is noted for the
// launcher's status line.
void host_launcher_game_offers(MarlLauncherCGameInfo* info, const std::filesystem::path& exe_dir,
                               const std::string& bios);

// Hands the relaunch after generate and rebuild over (the disc, or empty);
// returns only when no relaunch is possible.
void host_launcher_relaunch(const char* disc);
