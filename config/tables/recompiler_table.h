// The code generator's output stem, shared by game.toml and BIOS profiles.
#pragma once

#include <string>

namespace FennrelV4 {

// The file-name part of an executable text as written, less a trailing
// ".bin" or ".exe" in any letter case.
std::string derive_out_stem(const std::string& exe_text);

}  // namespace FennrelV4
