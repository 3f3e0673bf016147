#include "config/table_read.h"

#include <cstdio>

#include "config/game_config.h"

namespace FennrelV4::game_toml {

bool read_bool(const toml::value& table, const std::string& key, bool& out) {
    const toml::value* v = find_opt(table, key);
    if (!v) return false;
    out = toml::get<bool>(*v);
    return true;
}

std::optional<std::int64_t> opt_int(const toml::value& table, const std::string& key) {
    const toml::value* v = find_opt(table, key);
    if (!v) return std::nullopt;
    return toml::get<std::int64_t>(*v);
}

std::optional<std::string> opt_string(const toml::value& table, const std::string& key) {
    const toml::value* v = find_opt(table, key);
    if (!v) return std::nullopt;
    return toml::get<std::string>(*v);
}

std::optional<uint32_t> opt_hex32(const toml::value& table, const std::string& key, const std::string& context) {
    const toml::value* v = find_opt(table, key);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(parse_hex(toml::get<std::string>(*v), context));
}

uint32_t hex32(const toml::value& table, const std::string& key, const std::string& context) {
    return static_cast<uint32_t>(parse_hex(toml::find<std::string>(table, key), context));
}

const toml::value* opt_table(const toml::value& table, const std::string& key) {
    const toml::value* v = find_opt(table, key);
    if (v) (void)v->as_table();
    return v;
}

void warn(const std::string& text) { std::fprintf(stderr, "fennrel: warning: %s\n", text.c_str()); }

}  // namespace FennrelV4::game_toml
