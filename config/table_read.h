// Small typed look-ups shared by the game.toml and BIOS profile readers. A
// present value of the wrong TOML type raises the library's type error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <toml.hpp>

namespace FennrelV4::game_toml {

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

}  // namespace FennrelV4::game_toml
