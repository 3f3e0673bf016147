// The small texts of a resolved plan: canonical integers, hex bytes, the
// name of one contended byte, and the canonical plan text whose SHA-256 is
// the plan's fingerprint.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/package/manifest_rules.h"
#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

// A base-10 signed 64-bit integer written exactly as its canonical rendering.
inline bool parse_canonical_int64(const std::string& text, int64_t& out) { return parse_canonical_integer(text, out); }
// Two lower-case hex digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// "main_exe", "disc_raw" or "disc_user".
const char* mod_target_name(ModPatchTarget target);
// "<target>:0x<position>-0x<position + 1>".
std::string byte_resource(ModPatchTarget target, uint64_t position);

// The canonical text of an accepted plan (`plan.packages` and the content
// lists filled, `selections` the effective selections it was made from).
std::string canonical_plan_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                const std::string& disc_sha256);

}  // namespace FennrelV4
