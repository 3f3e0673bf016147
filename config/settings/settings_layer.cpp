#include "config/settings/settings_layer.h"

#include <exception>
#include <string>

#include "config/options/option_toml_layer.h"
#include "config/settings/player_registry.h"
#include "config/settings/settings_write.h"
#include "config/toml_guard.h"

namespace FennrelV4 {

OptionLayerValues settings_layer_values(const std::filesystem::path& settings_path, const UserSettings& record) {
    // The record's values in the form the file holds them: what the writer
    // writes for it, read by the rows' keys. So a value the reader settled
    // (a speed clamped into its range, a resolution written as a number)
    // is the layer's as the run takes it.
    OptionLayerValues out;
    try {
        const toml::value root = parse_toml_text(format_user_settings(settings_path, record), "settings.toml");
        out = option_toml_layer_values(root, OptionLayer::settings_toml);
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
