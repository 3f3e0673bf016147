// Mod controller sources, pad transforms and the pad-extension resolve that
// joins them with the host's own capture of player 1's pad.
#pragma once

#include <cstdint>

#include "input/pad_frame.h"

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

// The host callbacks one resolve goes through; user data is passed first to each.
struct PsxPadExt {
    void* user;
    int (*guard_active)(void* user);  // may be null
    int (*capture_local)(void* user, int player, PsxNetPad* out, int guard);
    int (*source_sample)(void* user, int player, PSXModControllerState* out, int* released);  // may be null
    void (*source_release)(void* user, int player, PsxNetPad* out);
    void (*source_resolve)(void* user, int player, const PSXModControllerState* state, int guard, PsxNetPad* io);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int present, int pad_type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, int player, uint32_t* flags, uint32_t* lt, uint32_t* rt);  // may be null
    int (*pad_transform)(void* user, int player, const PSXModPadFrame* frame, const PSXModPadOutput* in,
                         PSXModPadOutput* out);  // may be null
    int (*host_pad)(void* user, int player, uint16_t* buttons, uint8_t sticks[4]);  // may be null
};

// ---- Plugin side
int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn callback);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected);
int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);

// ---- Host side
int mod_controller_source_present(int player);
int mod_controller_source_connected(int player);
int mod_controller_source_sample(int player, PSXModControllerState* out, int* released);
void mod_controller_source_begin_frame(void);
void mod_controller_source_reset(void);
void mod_pad_transform_reset(void);
int mod_pad_transform_initial_type(int player);
int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* in, PSXModPadOutput* out);
int pad_ext_resolve(const PsxPadExt* table, int player, PsxNetPad* io);
int pad_ext_live(const uint32_t flags[11]);

// The host callbacks of the per-frame sampling (user data unused).
int pad_ext_guard_active(void* user);
int pad_ext_capture_local(void* user, int player, PsxNetPad* out, int guard);
int pad_ext_source_sample(void* user, int player, PSXModControllerState* out, int* released);
void pad_ext_source_release(void* user, int player, PsxNetPad* out);
void pad_ext_source_resolve(void* user, int player, const PSXModControllerState* state, int guard, PsxNetPad* io);
void pad_ext_mouse_reset(void* user);
void pad_ext_mouse_fold(void* user, int present, int pad_type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
void pad_ext_host_extras(void* user, int player, uint32_t* flags, uint32_t* lt, uint32_t* rt);
int pad_ext_pad_transform(void* user, int player, const PSXModPadFrame* frame, const PSXModPadOutput* in,
                          PSXModPadOutput* out);
int pad_ext_host_pad(void* user, int player, uint16_t* buttons, uint8_t sticks[4]);
}
