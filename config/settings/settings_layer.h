// A settings record as the settings.toml layer of the option resolution: the
// values the record has set, as the option table's rows take them, each
// named by its key ("settings.toml [video] renderer"). The same for the
// record read from the file and for the one the launcher hands back with
// PLAY (its choices land in this layer).
#pragma once

#include <filesystem>

#include "config/options/option_layers.h"
#include "config/settings/user_settings.h"

namespace FennrelV4 {

// The record's layer, its paths as the file beside `settings_path` stores
// them. A record with nothing set (a missing, broken or unreadable file)
// gives none.
OptionLayerValues settings_layer_values(const std::filesystem::path& settings_path, const UserSettings& record);

}  // namespace FennrelV4
