// Which mod features the launcher lists: a concealable feature is hidden
// while the provider's conceal word is set, and otherwise listed only when
// the provider marks it shown anyway.
#pragma once

#include "launcher/launcher_c_api.h"

bool launcher_mod_feature_concealed(const MarlLauncherCModProvider* provider, const MarlLauncherCModFeature* feature);
bool launcher_mod_feature_listed(const MarlLauncherCModProvider* provider, const MarlLauncherCModFeature* feature);
// A package is listed when it has no features or at least one listed one.
bool launcher_mod_package_listed(const MarlLauncherCModProvider* provider, const char* package_id);
int launcher_mod_listed_feature_count(const MarlLauncherCModProvider* provider);
