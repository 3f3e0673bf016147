/*
 * Stores what mods ask for in three file-level variables that the host reads back through the
 * accessors at the end. A refused request returns 0 and leaves the stored value as it was. A later
 * override or policy replaces the earlier one, while direct shortcuts add up until
 * controller_policy_reset clears everything.
 */
#include "mods/controller_policy.h"

#include <cstdio>

namespace {
fennrel::mods::ControllerPolicy s_policy;
int32_t s_override = -1;
uint32_t s_direct_mask = 0;
}  // namespace

extern "C" int psx_mod_set_controller_mode_override(uint32_t player, int32_t mode) {
    // Removal is tested first, since the range check below would refuse a negative mode.
    if (player == 0 && mode < 0) {
        s_override = -1;
        return 1;
    }
    if (player != 0 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "fennrel: mod rejected controller-mode override (player %u, mode %u)\n", player,
                     static_cast<uint32_t>(mode));
        return 0;
    }
    s_override = mode;
    return 1;
}

extern "C" int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn callback,
                                                          uint32_t initial_mode, uint32_t config_capable) {
    if (player == 0 && !callback) {
        s_policy = {};
        return 1;
    }
    if (player != 0 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "fennrel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    s_policy = {callback, initial_mode, config_capable ? 1u : 0u};
    return 1;
}

extern "C" int psx_mod_allow_direct_shortcut(int32_t action) {
    if (action < 0 || action > 3) return 0;
    // Action 2 sets bit 2, value 4; repeating it changes nothing.
    s_direct_mask |= 1u << action;
    return 1;
}

namespace fennrel::mods {
// The pointer refers to the static record, so a later registration or reset changes what it shows.
const ControllerPolicy* controller_policy(int player_index) {
    return player_index == 0 && s_policy.callback ? &s_policy : nullptr;
}
int32_t controller_mode_override() { return s_override; }
uint32_t direct_shortcut_mask() { return s_direct_mask; }
void controller_policy_reset() {
    s_policy = {};
    s_override = -1;
    s_direct_mask = 0;
}
}  // namespace fennrel::mods
