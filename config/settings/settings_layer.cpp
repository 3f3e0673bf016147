#include "config/settings/settings_layer.h"

#include <exception>
#include <string>

#include "config/options/option_toml_layer.h"
#include "config/settings/player_registry.h"
#include "config/settings/settings_write.h"
#include "config/toml_guard.h"

namespace FennrelV4 {

namespace {

// Whether the writer's text holds any line inside a table other than the
// table's header: a value the option rows could take. The rows read keys in
// tables only, so a text of comments, top-level keys and bare headers (what
// a record with nothing set writes: a missing, broken or unreadable file)
// gives no values, and its parse (the most of a start's layering) is skipped.
bool holds_table_lines(const std::string& text) {
    bool in_table = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t first = text.find_first_not_of(" \t\r", at);
        if (first != std::string::npos && first < end && text[first] != '#') {
            if (text[first] == '[') in_table = true;
            else if (in_table) return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

OptionLayerValues settings_layer_values(const std::filesystem::path& settings_path, const UserSettings& record) {
    // The record's values in the form the file holds them: what the writer
    // writes for it, read by the rows' keys. So a value the reader settled
    // (a speed clamped into its range, a resolution written as a number)
    // is the layer's as the run takes it.
    OptionLayerValues out;
    try {
        std::string text = format_user_settings(settings_path, record);
        if (holds_table_lines(text))
            out = option_toml_layer_values(parse_toml_text(std::move(text), "settings.toml"), OptionLayer::settings_toml);
    } catch (const std::exception&) {
        return out;  // the writer's text always parses; nothing is lost but the names
    }
    // The disc of the set as the reader took it: any whole number, fitted
    // to the game's set when the run starts.
    if (record.has_disc_selected) out["disc.selected"] = {std::to_string(record.disc_selected), "settings.toml [disc] selected"};
    // The registry's rows as the registry holds them (it takes a few more
    // spellings, such as hexadecimal whole numbers).
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) out.erase(player_setting_id(row));
    for (const auto& [id, text] : record.registry_values) {
        const size_t dot = id.find('.');
        if (dot == std::string::npos) continue;
        out[id] = {text, "settings.toml [" + id.substr(0, dot) + "] " + id.substr(dot + 1)};
    }
    return out;
}

}  // namespace FennrelV4
