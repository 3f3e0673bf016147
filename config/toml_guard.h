// A pass over game.toml text before the TOML library sees it. The library
// parses nested arrays, inline tables and dotted keys recursively and reads
// integers that do not fit 64 bits as the largest value, and its reports of
// bad UTF-8 inside strings read outside the text, so a hostile file could
// exhaust the stack, crash the reader or slip a wrong number through.
#pragma once

#include <cstdint>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace FennrelV4 {

inline constexpr size_t kTomlMaxNesting = 64;

// Empty when `text` may be handed to the TOML library; otherwise one line
// naming the first problem and its line number.
std::string toml_input_problem(std::string_view text, size_t max_nesting = kTomlMaxNesting);

// The one way this program reads a TOML document: the whole text passes
// toml_input_problem before the library parses it. Throws std::runtime_error
// with one message ("TOML syntax error in <name>: ..." or "<name>: <why>",
// the why being "it is a folder", "it is a FIFO", "it is larger than 4 MiB"
// and the like); a missing file raises the library's own error, which names
// it. The open never waits and at most `cap` bytes are read.
inline constexpr uint64_t kTomlFileCap = 4u << 20;
toml::value parse_toml_file(const std::filesystem::path& path, uint64_t cap = kTomlFileCap);
// The same for text in memory; `name` stands for the file in messages.
toml::value parse_toml_text(std::string text, const std::string& name);

}  // namespace FennrelV4
