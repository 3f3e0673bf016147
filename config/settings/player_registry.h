// The player-settings registry: settings described by data rather than by
// fixed fields. Each row names a settings.toml table and key, its launcher
// label and page, a value type, a range and, for choices, the allowed words.
// Registry values are held as text everywhere until they are applied.
#pragma once

#include <string>

namespace FennrelV4 {

struct UserSettings;

enum PlayerSettingType : int {
    kPlayerSettingBool = 0,
    kPlayerSettingInt = 1,
    kPlayerSettingReal = 2,
    kPlayerSettingText = 3,
    kPlayerSettingChoice = 4,
    kPlayerSettingResolution = 5,
};

struct PlayerSettingSpec {
    const char* table;
    const char* key;
    const char* label;
    const char* page;  // "General", "Display" or "Advanced"
    int type;          // PlayerSettingType
    double min;
    double max;
    const char* choices;  // comma-separated words for choices, else ""
};

inline constexpr int kExtraPlayerSettingCount = 33;
inline constexpr int kExistingPlayerSettingCount = 7;

// Rows whose values live in UserSettings::registry_values, in the order of
// every loop over the registry.
extern const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount];
// Rows that describe fixed UserSettings fields.
extern const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount];

// "table.key".
std::string player_setting_id(const PlayerSettingSpec& row);
// The row with this exact id (fixed rows searched first), or null.
const PlayerSettingSpec* player_setting_named(const char* id);
// Whether `text` is an acceptable value for the row.
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);
// The number a numeric text stands for, read the way validation reads it
// (0 when the text does not begin with a number).
double player_setting_number(const std::string& text);

// The record's value for `id` as text: fixed fields when set, else the
// registry map. False (and `out` untouched) when the record holds none.
bool player_setting_typed_get(const UserSettings& record, const std::string& id, std::string& out);
// Stores `text` under `id`, converting for fixed fields. Validate first.
void player_setting_typed_set(UserSettings& record, const std::string& id, const std::string& text);

// 17 significant digits ("%.17g"); ints in decimal.
std::string player_setting_text(double value);
std::string player_setting_text(float value);
std::string player_setting_text(int value);

}  // namespace FennrelV4
