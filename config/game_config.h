// The game's description, read from game.toml.
#pragma once

#include <filesystem>

#include "config/game_record.h"
#include "config/table_read.h"

namespace FennrelV4 {

// Reads one game.toml. Throws an exception (std::exception) carrying one
// message; nothing of a partial record escapes.
GameConfig load_game_config(const std::filesystem::path& path);

}  // namespace FennrelV4
