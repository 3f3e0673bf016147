// The layers every option of the table is resolved through, in one pass and
// in one order. Each layer hands in the texts it gives (already in the form
// the row takes: "true"/"false" for on/off options, the row's own words for
// choices); resolve_options() walks every row from its built-in default up
// through the layers and keeps, for each, the value that won and the layer
// and key it came from, so a start line or a debug command can name it.
//
// The order, lowest first:
//   1. the built-in default (the row's `fallback`);
//   2. game.toml (the row's `game_key`);
//   3. settings.toml (the row's settings table and key). The launcher's
//      PLAY choices are this layer: the launcher saves them to settings.toml
//      and they are laid over the run as the file is, so the command line
//      and the switches still win over them;
//   4. the command line (the row's flag);
//   5. the environment switch (the row's `env`);
//   6. the launcher's start choice: the BIOS and the disc picked on its page
//      and the start-from choice (a save-state slot), which the player makes
//      last, just before the game starts.
// One rule departs from that order, as it always has: a row with both a flag
// and a switch takes the flag when it is given (the switch is the flag's
// older form: `--debug-port` over `PSX_DEBUG_PORT`, `--no-game-mode` over
// `PSX_GAME_MODE`, and a `--replay` over the start choice too). An on/off
// flag is only ever given as on, so such an option given both ways is on
// when either is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/options/option_table.h"

namespace FennrelV4 {

enum class OptionLayer : uint8_t {
    built_in = 0,
    game_toml = 1,
    settings_toml = 2,
    command_line = 3,
    environment = 4,
    launcher_start = 5,
};
inline constexpr size_t kOptionLayerCount = 6;

// "default", "game.toml", "settings.toml", "command line", "environment",
// "launcher".
const char* option_layer_name(OptionLayer layer);

// One value a layer gives: its text as the row takes it, and where it was
// given ("settings.toml [video] renderer", "--renderer",
// "PSX_INTERNAL_RESOLUTION").
struct OptionLayerValue {
    std::string text;
    std::string source_key;
    bool operator==(const OptionLayerValue&) const = default;
};
// The values one layer gives, by option name.
using OptionLayerValues = std::map<std::string, OptionLayerValue>;

// What resolution settled for one option.
struct ResolvedOption {
    std::string text;         // the value that won
    OptionLayer from = OptionLayer::built_in;
    std::string source_key;   // where the winning value was given ("" for the default)
    // The value each layer gave, present or not (the built-in default is
    // always present): what lies under the winner, for a reader that keeps
    // a layer out (the launcher's pages show what lies under the switches).
    std::array<bool, kOptionLayerCount> given{};
    std::array<std::string, kOptionLayerCount> layer_text{};
    // The value of the highest layer at or under `top`.
    const std::string& text_up_to(OptionLayer top) const;
};

// The resolved record: one entry per row of the table, in the table's order.
struct ResolvedOptions {
    std::vector<ResolvedOption> rows;
    // The entry of the row of this name; null for a name that is no row.
    const ResolvedOption* find(const std::string& name) const;
};

// The per-layer values; index by OptionLayer (the built-in layer's entry is
// not read: a row's default is its `fallback`).
using OptionLayerInputs = std::array<OptionLayerValues, kOptionLayerCount>;

// One pass over every row through the layers, in the order above. The
// layers hold only values their readers took: a reader names a value the row
// does not take (with its source) and leaves it out, so a bad value never
// hides the one under it.
ResolvedOptions resolve_options(const OptionLayerInputs& layers);
// The same walk for the one row of this name (none for a name that is no
// row): a reader of a few rows need not resolve the whole table.
std::optional<ResolvedOption> resolve_option(const OptionLayerInputs& layers, const std::string& name);

// ---- The layers' readers ----

// The environment layer: each row's switch, read through `get` (null when
// unset), checked by the row's rules. A boolean switch takes the switch words
// (kOptionSwitchWords); a few switches also take older numeric codes of their
// words ("0" for "off"); a switch set and empty is as if unset, except for an
// on/off row (off) and `launcher.skip_launcher`, which counts by its presence
// alone. Values the row takes go into the layer's values; the others into
// `refused` (switch, given text, what it takes) for the reader to name with
// the value the run keeps.
struct OptionSwitchRefusal {
    std::string option;
    std::string env;
    std::string given;
    std::string expected;
};
OptionLayerValues option_environment_values(const std::function<const char*(const char*)>& get,
                                            std::vector<OptionSwitchRefusal>* refused);



}  // namespace FennrelV4
