// The value the run holds for each option of the option table, as text.
#pragma once

#include <string>

#include "host/run_settings.h"

// The value the run holds for a table option as text: the picture switches
// the run set-up handed on where the option is one of them, else
// host_option_used_text (host/option_environment.h). "" when the host keeps
// none for it.
std::string host_option_run_text(const std::string& option, const HostRunSettings& s);

extern "C" {
// Every option of the table as a JSON array of {"name", "default", "run",
// "launcher"} (the last two where there is one), for the debug server's
// "options"; valid until the next call.
const char* psx_debug_options_json(void);
}
