// Two image filters for compiled game code and plugins, working in place on
// a caller's frame of 32-bit pixels (four 8-bit channels, channel 0 in the
// lowest byte) given by width, height and row stride in bytes.
//
// The frame blend averages every frame with the one before it, so effects
// drawn on alternate frames show as steady half-transparent pictures. The
// flash guard limits sudden changes of the frame's average colour: a
// full-screen flash or rapid flicker is damped, a plain scene change passes
// after two frames.
//
// No global state: every instance stands alone and is not safe for
// concurrent use (the caller serialises calls on one instance). The program
// itself never calls them; they are exported with C linkage.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MarlFrameBlend {
    uint32_t* previous;  // the last unblended frame, rows packed
    uint64_t capacity;   // pixels the buffer holds
    int32_t width, height;
    int32_t valid;       // 1 when `previous` holds a frame of this size
    int32_t reserved;
};
static_assert(sizeof(MarlFrameBlend) == 32);
static_assert(offsetof(MarlFrameBlend, valid) == 24);

struct MarlFlashGuard {
    uint32_t* reference;  // the last frame as shown (after limiting), rows packed
    uint64_t capacity;
    int32_t width, height;
    int32_t valid;
    int32_t limit;              // largest allowed change of a channel mean, 0..255
    int32_t reference_mean[3];  // channel 0..2 means of `reference`
    int32_t last_mean[3];       // channel means of the previous input frame
    int32_t run;                // consecutive frames limited
    int32_t last_sign;          // sign of the last large change
    int32_t hold;               // frames left in which a flicker keeps limiting, 0..45
    int32_t reserved;
    uint64_t frames;
    uint64_t limited;
    uint64_t flickers;
    int32_t peak;  // largest frame-to-frame mean change seen
    int32_t reserved2;
};
static_assert(sizeof(MarlFlashGuard) == 104);
static_assert(offsetof(MarlFlashGuard, limit) == 28);
static_assert(offsetof(MarlFlashGuard, run) == 56);
static_assert(offsetof(MarlFlashGuard, frames) == 72);
static_assert(offsetof(MarlFlashGuard, peak) == 96);

struct MarlFlashGuardStats {
    uint64_t frames;
    uint64_t limited;
    uint64_t flickers;
    int32_t peak;
    int32_t flicker_active;  // 1 while a flicker keeps the guard limiting
};
static_assert(sizeof(MarlFlashGuardStats) == 32);

// Null when out of memory.
MarlFrameBlend* marl_frame_blend_create(void);
void marl_frame_blend_destroy(MarlFrameBlend* blend);
void marl_frame_blend_reset(MarlFrameBlend* blend);
// 1 when the frame was blended with the previous one; remembers the
// unblended input either way. A frame too large to buffer is refused (0).
int marl_frame_blend_apply(MarlFrameBlend* blend, uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
// 1 when blended with the remembered frame, which stays as it was.
int marl_frame_blend_apply_holding(MarlFrameBlend* blend, uint32_t* pixels, int32_t width, int32_t height,
                                   int32_t stride);

// Null when out of memory; the limit starts at 12.
MarlFlashGuard* marl_flash_guard_create(void);
void marl_flash_guard_destroy(MarlFlashGuard* guard);
void marl_flash_guard_set_limit(MarlFlashGuard* guard, int32_t limit);  // clamped to 0..255
int32_t marl_flash_guard_get_limit(const MarlFlashGuard* guard);
void marl_flash_guard_reset(MarlFlashGuard* guard);
// 1 when the frame was limited.
int marl_flash_guard_apply(MarlFlashGuard* guard, uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
void marl_flash_guard_get_stats(const MarlFlashGuard* guard, MarlFlashGuardStats* out);

}  // extern "C"
