// The game's description, read from game.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace FennrelV4 {

// [[draw_distance.clamp]]: an ALU instruction whose register operand the
// draw-distance clamp limits to `max` while a mod switches the clamp on.
struct DrawDistanceClampSite {
    uint32_t address = 0;   // guest address of the instruction, as written
    uint32_t expected = 0;  // instruction word expected there
    uint32_t reg = 0;       // 1..31
    int32_t max = 0;
};

// [[mod_immediate.sites]]: an I-type instruction whose 16-bit immediate a mod
// may replace by one of `values`, chosen through selector `group`.
struct ModImmediateSite {
    uint32_t address = 0;  // guest address of the instruction, as written
    uint32_t expected = 0;
    int32_t group = 0;             // 0..63
    std::vector<uint16_t> values;  // 1..15 entries, file order
};

// One game that this build runs. Tables read by later stages add their own
// members; everything here comes from the loading frame and the [game] table.
struct GameConfig {
    std::filesystem::path config_path;   // absolute path of the game.toml read
    std::filesystem::path project_root;  // find_project_root(config_path)

    // [game] (or [program]) identity.
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;

    // Executable and its layout in guest memory.
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;

    // Discs and their identity.
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    std::vector<int32_t> program_discs;  // 1-based positions in `discs`
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;                          // lower case
    std::vector<std::string> required_disc_sha256;  // lower case, 64 hex digits each
    std::vector<std::string> required_disc_fps;     // lower case, 64 hex digits each

    // [video] offer_vulkan: whether the game offers the Vulkan renderer.
    bool offer_vulkan = false;

    // Run-time instruction patch sites, file order.
    std::vector<DrawDistanceClampSite> draw_distance_clamp_sites;  // [[draw_distance.clamp]]
    std::vector<ModImmediateSite> mod_immediate_sites;             // [[mod_immediate.sites]]
};

// Reads one game.toml. Throws an exception (std::exception) carrying one
// message; nothing of a partial record escapes.
GameConfig load_game_config(const std::filesystem::path& path);

// The one conversion of every hex-valued game.toml string: leading white
// space, an optional sign and "0x" prefix, hex digits up to the first other
// character (the rest is ignored). '-' negates modulo 2^64. Throws
// std::runtime_error naming `context` when no digit is read or the value
// exceeds 64 bits.
uint64_t parse_hex(const std::string& text, const std::string& context);

// Helpers shared by the game.toml table readers.
namespace game_toml {

// The value of `key` in `table`, or nullptr when absent. `table` must be a
// TOML table (the library's type error otherwise).
const toml::value* find_opt(const toml::value& table, const std::string& key);

// A list of hex strings; absent gives an empty list. Elements convert with
// `context` (the list's dotted key) and keep their low 32 bits.
std::vector<uint32_t> hex_list(const toml::value& table, const std::string& key,
                               const std::string& context);

// ASCII lower-casing, byte by byte.
std::string ascii_lower(std::string s);

}  // namespace game_toml

}  // namespace FennrelV4
