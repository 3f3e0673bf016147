// Game option fields: player options a game keeps only in guest RAM, made
// persistent. game_options.toml describes the fields; their values survive
// from one run to the next in a small values file in the memory-card folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FennrelV4 {

struct GameOption {
    std::string name;            // also the key in the values file
    uint32_t addr = 0;           // guest address of the byte or halfword
    int32_t size = 1;            // 1 or 2
    uint32_t init_store_pc = 0;  // the store that writes the initial value; 0 when not given
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

using GameOptions = std::vector<GameOption>;

// Reads game_options.toml. An empty path, an unreadable status and a
// missing file give no fields; any other problem is thrown with one message.
GameOptions load_game_options(const std::filesystem::path& path);

// The values file for a game: "<memcard_dir>/<id>.options", "game" standing
// in for an empty id. An id that could reach outside the folder (a path
// separator or "..") is refused: false with `error` set.
bool game_options_values_path(const std::filesystem::path& memcard_dir, const std::string& game_id,
                              std::filesystem::path& out, std::string& error);

inline constexpr int kGameOptionSlots = 32;

// Resets and arms the option store, then reads the values file. `names`,
// `low` and `high` may be null.
void game_options_configure(const char* values_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* low, const int32_t* high, int32_t count);
// game_options_configure for a list read by load_game_options.
void game_options_configure(const std::filesystem::path& values_path, const GameOptions& options);

// A JSON status report; returns the length of the whole text, which may
// exceed `size` (the buffer then holds its beginning, zero-terminated).
size_t game_options_debug_json(char* out, size_t size);

}  // namespace FennrelV4

extern "C" {
// At the guest store that writes an option's initial value: the value to
// store instead (the saved one when the values file gave a valid one).
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
// Writes the values file from guest RAM (at exit).
void game_options_save_now(void);
}
