// Small typed look-ups shared by the game.toml and BIOS profile readers. A
// present value of the wrong TOML type raises the library's type error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <toml.hpp>

namespace FennrelV4 {

// The one conversion of every hex-valued game.toml string: leading white
// space, an optional sign and "0x" prefix, hex digits up to the first other
// character. The rest is ignored, with a warning on standard error naming
// `context` and the text when it is more than white space. '-' negates
// modulo 2^64. Throws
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


// The boolean at `key`; returns whether it was present (`out` unchanged
// otherwise).
bool read_bool(const toml::value& table, const std::string& key, bool& out);

std::optional<std::int64_t> opt_int(const toml::value& table, const std::string& key);
std::optional<std::string> opt_string(const toml::value& table, const std::string& key);

// A hex string through parse_hex, low 32 bits. The optional form gives
// nothing when the key is absent; the required form raises the library's
// key-not-found error.
std::optional<uint32_t> opt_hex32(const toml::value& table, const std::string& key, const std::string& context);
uint32_t hex32(const toml::value& table, const std::string& key, const std::string& context);

// The value at `key` when present, checked to be a table (type error
// otherwise); nullptr when absent.
const toml::value* opt_table(const toml::value& table, const std::string& key);

// One "fennrel: warning: <text>" line on standard error.
void warn(const std::string& text);

}  // namespace game_toml

}  // namespace FennrelV4
