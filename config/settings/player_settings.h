// The player-settings registry meets the run: the baseline (what each row
// would be without the player), the table of current values the launcher's
// settings pages show, the merge of settings.toml over a record the launcher
// filled, and the apply step that pushes registry values into the host's
// option values.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "config/options/option_layers.h"
#include "config/settings/user_settings.h"

namespace FennrelV4 {

using PlayerSettingValues = std::map<std::string, std::string>;

// One entry for each of the 37 rows, from the host's option values, the GPU
// and the arguments.
PlayerSettingValues player_settings_baseline(bool fast_boot, bool bios_hle, bool bios_hle_keep_intro,
                                             int32_t audio_buffer_ms, const std::filesystem::path& memcard_dir);

// Keeps the settings path, makes the baseline the current values and lays
// what settings.toml holds over them.
void player_settings_configure(const std::filesystem::path& settings_path, PlayerSettingValues baseline);
// A memory-card folder as the launcher's row shows it: the folder the run
// takes, a relative one placed on settings.toml's folder (the executable's),
// without a closing separator.
std::string player_settings_card_folder(const std::string& text);
// One row of that: the record's value for `id`, when it has one, becomes
// the current value.
void player_settings_configure_one(const UserSettings& record, const std::string& id);

// Lays the player-settings part of settings.toml over `record`. False, with
// `record` untouched, when settings.toml exists but cannot be read: the
// caller must not save the record then, or the player's file would be lost.
bool player_settings_merge(UserSettings& record);

// Pushes the record's valid registry values into the host's option values;
// the two out-parameters are written only when the record holds their row.
void apply_extra_player_settings(const UserSettings& record, bool& bios_hle_keep_intro, int32_t& audio_buffer_ms);

// The host's option values of the registry's rows from the resolved options:
// game.toml's value where it is the row's baseline, then settings.toml's
// (the player's, the launcher's choices among them). The switches over them
// are the run set-up's (its picture switches), so the launcher's pages show
// what lies under them. The two out-parameters as above.
void apply_player_setting_layers(const ResolvedOptions& resolved, bool& bios_hle_keep_intro,
                                 int32_t& audio_buffer_ms);

// The state the launcher's settings pages share.
const std::filesystem::path& player_settings_path();
PlayerSettingValues& player_settings_current();
std::string& player_settings_last_error();

}  // namespace FennrelV4
