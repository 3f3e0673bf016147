// Small text syntaxes of the picture settings, shared by game.toml's [video]
// table and settings.toml so the same text means the same thing in both.
#pragma once

#include <string>
#include <toml.hpp>

namespace FennrelV4 {

// Movie (FMV) filter codes.
enum FmvFilter : int { kFmvNearest = 0, kFmvBilinear = 1, kFmvSharp = 2, kFmvBicubic = 3 };

// A resolution value written in a TOML file: an integer of 2..8640 lines, or
// a string that is a preset token (any ASCII case) or decimal digits of
// 2..8640. Writes the resolution code and returns true; false otherwise.
bool resolution_from_toml(const toml::value& v, int& code_out);

// "W:H" with both numbers in 1..99 and a ratio from 4:3 to 32:9. Returns the
// numbers as written. Writes nothing on failure.
bool parse_aspect_ratio(const std::string& text, int& width_out, int& height_out);

// "nearest", "bilinear", "sharp" or "bicubic", exactly. Writes nothing on
// failure.
bool video_fmv_filter_parse(const std::string& text, int& filter_out);

// The value of `key` in `table` as a double, from a TOML float or integer.
// A missing key or another type raises the TOML library's error.
double toml_number(const toml::value& table, const std::string& key);

}  // namespace FennrelV4
