// The pad-extension resolve: joins the mod controller sources and pad
// transforms (mod_pad_sources.h) with the host's own capture of player 1's pad.
#pragma once

#include <cstdint>

#include "host/input/mod_pad_sources.h"
#include "input/pad_frame.h"

extern "C" {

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
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);

// ---- Host side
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
