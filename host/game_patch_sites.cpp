/*
 * Converts the game config's two lists of patch sites into the core's own structs, hands each list
 * over as pointer and count, and returns what the two setters report.
 */
#include "host/game_patch_sites.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/dispatch/patch_sites.h"

namespace FennrelV4 {

InstalledPatchSites install_game_patch_sites(const GameConfig& cfg) {
    std::vector<::DrawDistanceClampSite> clamp;
    clamp.reserve(cfg.draw_distance_clamp_sites.size());
    for (const DrawDistanceClampSite& s : cfg.draw_distance_clamp_sites)
        clamp.push_back(::DrawDistanceClampSite{s.address, s.expected, s.reg, s.max});

    std::vector<::ModImmediateSite> imm;
    imm.reserve(cfg.mod_immediate_sites.size());
    for (const ModImmediateSite& s : cfg.mod_immediate_sites) {
        ::ModImmediateSite out{};
        out.address = s.address;
        out.expected_word = s.expected;
        out.selector = static_cast<uint32_t>(s.group);
        // The reader allows 1..15 values; a longer list is dropped by the core.
        out.value_count = static_cast<uint32_t>(std::min<size_t>(s.values.size(), UINT32_MAX));
        // The copy stops at the array's capacity while value_count keeps the full length, so an
        // overlong list doesn't pass for a shorter one.
        std::copy_n(s.values.begin(), std::min<size_t>(s.values.size(), PSX_MOD_IMMEDIATE_MAX_VALUES), out.values);
        imm.push_back(out);
    }
    // Capped before narrowing, so a huge size can't become a negative count.
    const int clamp_count = static_cast<int>(std::min<size_t>(clamp.size(), INT_MAX));
    const int imm_count = static_cast<int>(std::min<size_t>(imm.size(), INT_MAX));
    // Braced initialisers run left to right: clamp sites are set before immediate sites.
    return {psx_draw_distance_set_clamp_sites(clamp.data(), clamp_count),
            psx_mod_immediate_set_sites(imm.data(), imm_count)};
}

}  // namespace FennrelV4
