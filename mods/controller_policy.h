// What mods may decide about player 1's controller: a forced pad mode, a
// controller-presentation policy, and which hotkey actions fire as a single
// gamepad button without Back.
#pragma once

#include <cstdint>

extern "C" {

// The query a controller-presentation policy answers, twelve 32-bit fields.
struct PSXModControllerQuery {
    uint32_t struct_size;  // 48
    uint32_t player;       // 1-based
    uint32_t player_index; // 0-based
    uint32_t default_mode; // 1 analog, 2 digital
    uint32_t current_mode;
    uint32_t stick_active;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(PSXModControllerQuery) == 48, "controller query layout");

typedef uint32_t (*PSXModControllerPolicyFn)(const PSXModControllerQuery* query);

// Player 0 only, mode 1 or 2 (a negative mode removes it). Returns 1 when stored.
int psx_mod_set_controller_mode_override(uint32_t player, int32_t mode);
// Player 0 only, initial mode 1 or 2, config capable 0 or 1; a null callback removes it.
int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn callback,
                                               uint32_t initial_mode, uint32_t config_capable);
// Action 0..3; returns 1 when the action's bit is set.
int psx_mod_allow_direct_shortcut(int32_t action);
}

// Host side: what is stored (player 1 only).
namespace fennrel::mods {
struct ControllerPolicy {
    PSXModControllerPolicyFn callback = nullptr;
    uint32_t initial_mode = 1;
    uint32_t config_capable = 0;
};
// The policy of `player_index`, or null when none is installed.
const ControllerPolicy* controller_policy(int player_index);
// The forced mode (1 or 2), or -1 for none.
int32_t controller_mode_override();
uint32_t direct_shortcut_mask();
// Teardown of a run: no policy, no override, no direct shortcuts.
void controller_policy_reset();
}  // namespace fennrel::mods
