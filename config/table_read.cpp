#include "config/table_read.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

namespace FennrelV4 {

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint64_t parse_hex(const std::string& text, const std::string& context) {
    auto fail = [&](const char* why) {
        return std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", context, text, why));
    };
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A "0x" prefix counts only when a hex digit follows it.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit(text[i + 2]) >= 0)
        i += 2;
    const size_t first = i;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n && hex_digit(text[i]) >= 0; ++i) {
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | static_cast<uint64_t>(hex_digit(text[i]));
    }
    if (i == first) throw fail("no hex digits");
    if (overflow) throw fail("value exceeds 64 bits");
    // The value stands as read, but text after the digits is most likely a
    // typing error ("0x8001O000" reads as 0x8001), so it is named.
    size_t rest = i;
    while (rest < n && is_c_space(text[rest])) ++rest;
    if (rest < n)
        game_toml::warn(fmt::format("config field '{}': '{}' reads as 0x{:X}; the text after the hex digits is ignored",
                                    context, text, negative ? uint64_t{0} - value : value));
    return negative ? uint64_t{0} - value : value;
}

namespace game_toml {

const toml::value* find_opt(const toml::value& table, const std::string& key) {
    const auto& t = table.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::vector<uint32_t> hex_list(const toml::value& table, const std::string& key,
                               const std::string& context) {
    std::vector<uint32_t> out;
    const toml::value* v = find_opt(table, key);
    if (!v) return out;
    for (const std::string& s : toml::get<std::vector<std::string>>(*v))
        out.push_back(static_cast<uint32_t>(parse_hex(s, context)));
    return out;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace game_toml

namespace game_toml {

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

}  // namespace game_toml

}  // namespace FennrelV4
