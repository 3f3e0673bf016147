// Mod controller sources and pad transforms: what a plugin installs for
// player 1's pad, kept and checked here, run by the pad-extension resolve.
#pragma once

#include <cstdint>

extern "C" {

// What a controller source fills, seven u32 fields.
struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;      // active-low pad word
    uint32_t lx, ly, rx, ry;
    uint32_t analog;       // 0 or 1
};
static_assert(sizeof(PSXModControllerState) == 28, "controller state layout");

// The read-only input of a pad transform.
struct PSXModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t player_index;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t pad_type;
    uint32_t host_flags;  // bit 0 open gamepad, 1 left trigger axis, 2 right trigger axis, 3 source supplied
    uint32_t left_trigger, right_trigger;
};
static_assert(sizeof(PSXModPadFrame) == 44, "pad frame layout");

// The pad a transform produces.
struct PSXModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons;
    uint32_t pad_type;
    uint32_t lx, ly, rx, ry;
    uint32_t negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(PSXModPadOutput) == 40, "pad output layout");

typedef int (*PSXModControllerSourceFn)(PSXModControllerState* state);
typedef int (*PSXModPadTransformFn)(const PSXModPadFrame* frame, PSXModPadOutput* out);

struct PSXModPadTransform {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit n allows pad type n; 1..15
    uint32_t initial_type;   // 0..3 and allowed
    uint32_t reserved;
    PSXModPadTransformFn callback;
};
static_assert(sizeof(PSXModPadTransform) == 24, "pad transform layout");

// ---- Plugin side
int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected);
int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);

// ---- Host side
int mod_controller_source_present(int player);
int mod_controller_source_connected(int player);
int mod_controller_source_sample(int player, PSXModControllerState* out, int* released);
void mod_controller_source_begin_frame(void);
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);
int mod_pad_transform_initial_type(int player);
int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* in, PSXModPadOutput* out);
}
