// The disc relocation file of a resumed tool-assisted run: a run saved on
// another computer named its discs by that computer's paths; this text file
// maps each disc of the game's roster to a local image and proves, with
// digests, that the local images are the same discs and that the file
// belongs to this game file and this route.
//
//   PSX-ROSTER-RELOCATION-1
//   <SHA-256 of the game file>
//   <SHA-256 of the input route>
//   <number of discs, 1..8>
//   <n>\t<disc digest>\t<roster path>\t<local absolute path>   (one per disc)
//
// At most 67,200 bytes, line feeds only, nothing after the last row.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {

// A disc image's digest as 64 lower-case hex digits, or "" when it has none.
using DiscDigestFn = std::function<std::string(const std::string& path)>;

// True with `out` holding the local image of every roster disc, in roster
// order; false (out untouched) when anything does not hold.
bool load(const std::string& file, const std::string& first_digest, const std::string& second_digest,
          const std::vector<std::string>& roster, const std::string& selected_disc, const DiscDigestFn& digest,
          std::vector<std::string>* out);

// Exactly 64 characters, each 0-9 or a-f.
bool hex64(const std::string& text);

}  // namespace psx_tas_disc_relocation
