/*
 * Turns a parsed game.toml into one RuntimeConfig and holds the lookup helpers that the table
 * readers share. parse_runtime_block starts from the defaults in the struct and passes the same
 * record through the readers one after another, so a later table can overwrite what an earlier one
 * set. Problems travel as exceptions from the helpers and readers straight to the caller.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "config/game_config.h"
#include "config/runtime/runtime_tables.h"

namespace FennrelV4 {

namespace runtime_tables {

std::optional<std::int64_t> ranged_int(const toml::value& table, const std::string& key, uint64_t lo, uint64_t hi,
                                       const char* message) {
    const toml::value* v = game_toml::find_opt(table, key);
    if (!v) return std::nullopt;
    const std::int64_t n = toml::get<std::int64_t>(*v);
    const uint64_t u = static_cast<uint64_t>(n);
    // A negative value wraps to a huge one: -1 becomes 18446744073709551615 and fails u > hi. The
    // message is given n, so it still shows -1.
    if (u < lo || u > hi) throw std::runtime_error(fmt::format(fmt::runtime(message), n));
    return n;
}

std::optional<int> keyword_impl(const toml::value& table, const std::string& key, const Keyword* words, size_t n,
                                const char* message) {
    const toml::value* v = game_toml::find_opt(table, key);
    if (!v) return std::nullopt;
    const std::string text = toml::get<std::string>(*v);
    for (size_t i = 0; i < n; ++i)
        if (text == words[i].word) return words[i].code;
    // Reached only when no word matched; a missing key has already returned nullopt.
    throw std::runtime_error(fmt::format(fmt::runtime(message), text));
}

}  // namespace runtime_tables

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
    using namespace runtime_tables;
    RuntimeConfig rc;
    auto table = [&](const char* key) -> const toml::value* { return game_toml::find_opt(root, key); };
    // [localization] has to come before [runtime]: both may set rc.language, and the later one
    // wins.
    if (const toml::value* t = table("localization")) read_localization(rc, *t);
    if (const toml::value* t = table("runtime")) read_runtime(rc, *t, project_root);
    if (const toml::value* t = table("zorvin_timing")) read_zorvin_timing(rc, *t);
    if (const toml::value* t = table("timing")) read_timing(rc, *t);
    if (const toml::value* t = table("video")) read_video(rc, *t, project_root);
    if (const toml::value* t = table("launcher")) read_launcher(rc, *t);
    if (const toml::value* t = table("audio")) read_audio(rc, *t);
    if (const toml::value* t = table("controller")) read_controller(rc, *t);
    return rc;
}

}  // namespace FennrelV4
