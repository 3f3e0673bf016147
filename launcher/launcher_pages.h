// The player settings as launcher pages: three features of the pseudo-package
// "psx.runtime.settings" shown beside the mods' own, by wrapping the mod
// runtime's provider table. A change made there is checked, written to
// settings.toml at once and used from the next game launch on.
#pragma once

#include "launcher/launcher_c_api.h"

namespace FennrelV4 {

inline constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";

// The table to give the launcher: a copy of `inner` whose slots 13..19
// answer for the pseudo-package and pass everything else on to `inner`.
// `inner` comes back unchanged when it is null or lacks one of its feature
// count, feature get, option get, enable and set option slots.
const MarlLauncherCModProvider* player_settings_wrap_provider(const MarlLauncherCModProvider* inner);

}  // namespace FennrelV4

extern "C" {
const char* player_settings_error(void* user);
int player_settings_count(void* user);
int player_settings_feature(void* user, int index, MarlLauncherCModFeature* out);
int player_settings_option(void* user, const char* package, const char* feature, int index,
                           MarlLauncherCModOption* out);
int player_settings_choice(void* user, const char* package, const char* feature, const char* option, int index,
                           MarlLauncherCModChoice* out);
int player_settings_enable(void* user, const char* package, const char* feature, int enabled);
int player_settings_set(void* user, const char* package, const char* feature, const char* option, const char* value);
}
