// The program's icon: a PNG shipped beside the executable.
#pragma once

#include <string>

// The icon file's path, or empty. Only the first call searches; later calls
// return that result whatever their argument.
const std::string& psx_window_icon_path(const char* argv0);
// Forgets the search's result (tests: the next call searches again).
void psx_window_icon_forget(void);
