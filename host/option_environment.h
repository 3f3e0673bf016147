// The host's side of the option table: naming a value a layer cannot use
// with the value the run uses instead, and the environment switches of
// player options that the start-up reads through the table.
#pragma once

#include <string>
#include <vector>

#include "config/settings/user_settings.h"
#include "host/run_settings.h"

// The run's current value of a table option as text ("opengl", "4:3", "true"),
// or "" when the host keeps none for it.
std::string host_option_used_text(const std::string& option, const HostRunSettings& s);

// One line for each key of settings.toml the reader could not use, each with
// the value the run uses instead (the layers below settings.toml decide it).
void host_report_settings_problems(const std::vector<FennrelV4::SettingsProblem>& problems, const HostRunSettings& s);

// PSX_HOLD_PADS: the pad words held on ports 1 and 2 from the first poll. A
// value that is not hexadecimal pad words is named and nothing is held.
void host_read_hold_pads();

// PSX_LANG: the run's language over settings.toml's and game.toml's.
void host_read_language_switch(HostRunSettings& s);
