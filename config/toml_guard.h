// A pass over game.toml text before the TOML library sees it. The library
// parses nested arrays, inline tables and dotted keys recursively and reads
// integers that do not fit 64 bits as the largest value, and its reports of
// bad UTF-8 inside strings read outside the text, so a hostile file could
// exhaust the stack, crash the reader or slip a wrong number through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace FennrelV4 {

inline constexpr size_t kTomlMaxNesting = 64;

// Empty when `text` may be handed to the TOML library; otherwise one line
// naming the first problem and its line number.
std::string toml_input_problem(std::string_view text, size_t max_nesting = kTomlMaxNesting);

}  // namespace FennrelV4
