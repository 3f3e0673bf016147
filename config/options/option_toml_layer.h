// The option layers of the two TOML files (kept apart from option_layers.h,
// which many readers include, so that only the files' readers take in the
// TOML library).
#pragma once

#include <toml.hpp>

#include "config/options/option_layers.h"

namespace FennrelV4 {

// A TOML file's layer: game.toml's values by each row's `game_key`
// (`layer` game_toml) or settings.toml's by each row's settings table and
// key (`layer` settings_toml; a per-port row by port 1's key). A value is
// taken as its text ("true"/"false", decimal numbers, the string) when the
// row takes it; the file's own reader names the others. The source key is
// the file and its key: "settings.toml [video] renderer".
OptionLayerValues option_toml_layer_values(const toml::value& root, OptionLayer layer);

}  // namespace FennrelV4
