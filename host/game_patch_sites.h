// Start-up step that hands the game's run-time instruction patch sites
// ([[draw_distance.clamp]] and [[mod_immediate.sites]]) to the machine core.
#pragma once

#include <cstdint>

#include "config/game_config.h"

namespace FennrelV4 {

struct InstalledPatchSites {
    uint32_t clamp_sites;      // kept by the draw-distance clamp
    uint32_t immediate_sites;  // kept by the immediate-operand patches
};

InstalledPatchSites install_game_patch_sites(const GameConfig& cfg);

}  // namespace FennrelV4
