#include "config/options/option_toml_layer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace FennrelV4 {

namespace {

bool otl_has(const char* text) { return text && *text; }

// A scalar TOML value as the option rows read it; false for tables, arrays
// and dates.
bool otl_toml_text(const toml::value& v, std::string& out) {
    if (v.is_string()) out = v.as_string().str;
    else if (v.is_boolean()) out = v.as_boolean() ? "true" : "false";
    else if (v.is_integer()) out = std::to_string(v.as_integer());
    else if (v.is_floating()) {
        // The shortest text that reads back as the same number: the run
        // takes the value from this text.
        const double d = double(v.as_floating());
        char b[40];
        std::snprintf(b, sizeof b, "%.15g", d);
        if (std::strtod(b, nullptr) != d) std::snprintf(b, sizeof b, "%.17g", d);
        out = b;
    } else return false;
    return true;
}

// Whether the row takes this value of a file.
bool otl_toml_takes(const OptionRow& row, const toml::value& v, const std::string& text) {
    switch (row.kind) {
    case OptionKind::boolean:
    case OptionKind::flag: return v.is_boolean();
    case OptionKind::fullscreen: return v.is_boolean() || (v.is_integer() && v.as_integer() >= 0 && v.as_integer() <= 2);
    case OptionKind::integer: return v.is_integer() && option_text_valid(row, text);
    case OptionKind::real: return (v.is_integer() || v.is_floating()) && option_text_valid(row, text);
    // A resolution is a word or a number of lines (the files' readers and
    // settings.toml's writer give both).
    case OptionKind::resolution: return (v.is_string() || v.is_integer()) && option_text_valid(row, text);
    case OptionKind::text:
    case OptionKind::path: return v.is_string() && !text.empty();
    default: return v.is_string() && option_text_valid(row, text);
    }
}

// "[video] renderer" into its table and key.
bool otl_split_game_key(const char* game_key, std::string& table, std::string& key) {
    const std::string k = game_key;
    if (k.size() < 4 || k[0] != '[') return false;
    const size_t close = k.find("] ");
    if (close == std::string::npos) return false;
    table = k.substr(1, close - 1);
    key = k.substr(close + 2);
    return !table.empty() && !key.empty();
}

}  // namespace

OptionLayerValues option_toml_layer_values(const toml::value& root, OptionLayer layer) {
    OptionLayerValues out;
    if (!root.is_table()) return out;
    const bool game = layer == OptionLayer::game_toml;
    const char* file = game ? "game.toml" : "settings.toml";
    for (const OptionRow& row : kOptionRows) {
        std::string table, key;
        if (game) {
            if (!otl_split_game_key(row.game_key, table, key)) continue;
        } else {
            if (!otl_has(row.settings_table) || !otl_has(row.settings_key)) continue;
            table = row.settings_table;
            key = row.settings_key;
            if (const size_t at = key.find("%d"); at != std::string::npos) key.replace(at, 2, "1");
        }
        const auto& top = root.as_table();
        const auto t = top.find(table);
        if (t == top.end() || !t->second.is_table()) continue;
        const auto v = t->second.as_table().find(key);
        if (v == t->second.as_table().end()) continue;
        std::string text;
        if (!otl_toml_text(v->second, text) || !otl_toml_takes(row, v->second, text)) continue;
        out[row.name] = {text, std::string(file) + " [" + table + "] " + key};
    }
    return out;
}

}  // namespace FennrelV4
