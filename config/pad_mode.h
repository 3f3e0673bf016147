// Pad mode words of game.toml and settings.toml, and the project root of a
// configuration file.
#pragma once

#include <filesystem>
#include <string>

namespace FennrelV4 {

// Pad modes: 1 analog, 2 digital, 3 NeGcon.
inline constexpr int kPadModeAnalog = 1;
inline constexpr int kPadModeDigital = 2;
inline constexpr int kPadModeNegcon = 3;

// game.toml reading: "analog" and "digital" (any case); "hybrid" throws a
// std::runtime_error; every other word gives `fallback`.
int pad_mode_from_string(const std::string& word, int fallback);

// settings.toml reading: "analog", "digital", "negcon" (any case), "hybrid"
// reads as analog; every other word gives `fallback`.
int pad_mode_from_settings_string(const std::string& word, int fallback);

// 2 -> "digital", 3 -> "negcon", everything else -> "analog".
const char* pad_mode_to_string(int mode);

// The folder against which a configuration file places the project's other
// files. Always absolute. Raises std::filesystem::filesystem_error when a
// status query fails for another reason than a missing entry.
std::filesystem::path find_project_root(const std::filesystem::path& file);

}  // namespace FennrelV4
