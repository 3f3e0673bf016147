// Start-up's use of game.toml: where it is, and what the host session takes
// from it (title, BIOS switch, disc roster and disc requirements).
#pragma once

#include <filesystem>
#include <string>

namespace FennrelV4 {
struct GameConfig;
}

// The game.toml of this run: --game (a relative one found beside the
// executable or above it when it exists there), else "<program>.game.toml"
// beside the executable (the stem for a ".exe"), else the nearest
// "game.toml" from the executable's folder upward; empty for none.
std::filesystem::path host_locate_game_toml(const std::string& game_arg, const char* argv0);

// Copies what the host session needs of the game configuration into
// host_session() and the disc requirement lists.
void host_take_game_config(const FennrelV4::GameConfig& cfg);


// A resumed tool-assisted run whose states were made on another computer:
// with PSX_TAS_RESUME_DISC_RELOCATION naming a relocation file, the game's
// discs are replaced by the local images the file maps them to. Accepted
// only for a resume (PSX_TAS_RESUME_STATE set, PSX_TAS_RESUME_COMPATIBLE_BUILD
// "1") with a disc path, a readable game.toml and input route, and a file
// whose digests all match. True without the switch or when accepted; false
// (the caller ends the run with status 2) otherwise.
bool host_tas_disc_relocation(const std::filesystem::path& game_toml, const std::string& disc);
