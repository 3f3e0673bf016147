#pragma once
#include <string>

namespace fennrel::platform {
// Absolute path of the running executable, or an empty string when it cannot be read.
std::string executable_path();
}
