// The readers of the runtime tables of game.toml, called by
// parse_runtime_block in file-independent order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <toml.hpp>

#include "config/runtime/runtime_config.h"

namespace FennrelV4::runtime_tables {

// The integer at `key` when present. It must lie in lo..hi (compared as an
// unsigned 64-bit number, so negative values fail); otherwise throws
// std::runtime_error with `message`, whose "{}" receives the value.
std::optional<std::int64_t> ranged_int(const toml::value& table, const std::string& key, uint64_t lo, uint64_t hi,
                                       const char* message);

// The code of the keyword at `key` when present. `words` pairs each word with
// its code, compared exactly; a text that is none of them throws
// std::runtime_error with `message`, whose "{}" (if any) receives the text.
struct Keyword {
    const char* word;
    int code;
};
template <size_t N>
std::optional<int> keyword(const toml::value& table, const std::string& key, const Keyword (&words)[N],
                           const char* message);
std::optional<int> keyword_impl(const toml::value& table, const std::string& key, const Keyword* words, size_t n,
                                const char* message);
template <size_t N>
std::optional<int> keyword(const toml::value& table, const std::string& key, const Keyword (&words)[N],
                           const char* message) {
    return keyword_impl(table, key, words, N, message);
}

void read_localization(RuntimeConfig& rc, const toml::value& table);
void read_runtime(RuntimeConfig& rc, const toml::value& table, const std::filesystem::path& project_root);
void read_zorvin_timing(RuntimeConfig& rc, const toml::value& table);
void read_timing(RuntimeConfig& rc, const toml::value& table);
void read_video(RuntimeConfig& rc, const toml::value& table, const std::filesystem::path& project_root);
void read_launcher(RuntimeConfig& rc, const toml::value& table);
void read_audio(RuntimeConfig& rc, const toml::value& table);
void read_controller(RuntimeConfig& rc, const toml::value& table);

}  // namespace FennrelV4::runtime_tables
