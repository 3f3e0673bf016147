// The checks of a plan's contents against each other: one derived disc,
// plugin claims, well-formed writes, guards that agree and bytes that are
// written once or with the same value. The earlier claimant always stays.
#pragma once

#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

// Drops the later claimant of every conflict and reports it in `errors`
// (and `diagnostics` for conflicts between two claimants).
void check_plan_conflicts(ModResolution& plan);

}  // namespace FennrelV4
