// The Vulkan renderer's decisions that need no device: device and present
// mode choice, swapchain sizing, staging best fit, the upload list, the
// present fit, the copy clip and the 24-bit full-frame rule. Pure functions,
// tested without a GPU.
#pragma once

#include <cstdint>

namespace vkr {

// One physical device as the choice sees it: its type (VkPhysicalDeviceType)
// and, per queue family in order, whether it has graphics and whether it can
// present to the surface.
struct DeviceCandidate {
    int32_t type;
    uint32_t family_count;  // at most 16 are looked at
    bool graphics[16];
    bool present[16];
};
struct DeviceChoice {
    int32_t device;  // -1: none
    uint32_t family;
};
// The first family with graphics and present decides a device's score (2
// discrete, 1 other); a later device wins only with a strictly higher score.
DeviceChoice choose_device(const DeviceCandidate* devices, uint32_t count);

// MAILBOX for a non-zero request, IMMEDIATE for 0, when supported; else FIFO.
int32_t choose_present_mode(int32_t request, const int32_t* modes, uint32_t count);

// Minimum + 1, not above a non-zero maximum.
uint32_t swap_image_count(uint32_t min_images, uint32_t max_images);

// The swapchain extent: the surface's current extent, or the window's pixel
// size when the surface leaves it to us (0xFFFFFFFF), clamped to the
// surface's limits so that creation never gets an extent it must refuse.
void swap_extent(uint32_t cur_w, uint32_t cur_h, int32_t win_w, int32_t win_h, uint32_t min_w, uint32_t min_h,
                 uint32_t max_w, uint32_t max_h, uint32_t* w, uint32_t* h);

// Staging best fit: the smallest free entry at least `size` large (lowest
// index among equals); -1 when none.
int32_t staging_best_fit(const uint64_t* sizes, const bool* exists, const bool* in_use, int32_t count, uint64_t size);

struct UploadRect {
    int32_t left, top, right, bottom;  // inclusive
};
// The pending upload list: 64 rectangles, merged as they come.
struct UploadList {
    UploadRect rects[64];
    int32_t count = 0;
};
// Queues a rectangle. Answers true when the list was full and the caller
// must flush it (`targets_ready`): the list then holds only the new
// rectangle once the caller has flushed the old ones, which it does by
// calling `upload_take_for_flush` first. Before the targets exist a full
// list collapses into one bounding box.
enum class UpAdd { kQueued, kFlushFirst };
UpAdd upload_add(UploadList& list, UploadRect r, bool targets_ready);
// A CPU-to-VRAM transfer's area, split where it wraps (up to four
// rectangles). Returns how many it produced into out[4].
int32_t upload_transfer_split(int32_t x, int32_t y, int32_t w, int32_t h, UploadRect out[4]);

// The present view: the aspect fit of n:d into a W x H swapchain, centred.
struct View {
    int32_t x, y, w, h;
};
View aspect_fit(int32_t W, int32_t H, int32_t n, int32_t d);
// The band of the view a picture of `frame_h` lines takes: the whole view
// from 224 lines a field on, a shorter picture its share of 240 lines,
// centred (display_picture_rows; `interlaced`: the lines count both fields).
View cpu_frame_band(View v, int32_t frame_h, bool interlaced);
// The columns of the view a picture `width` pixels wide takes, where the
// usual horizontal range shows `full_width`: the whole view for that range
// or a wider one, a narrower one its share, centred (display_picture_cols).
View picture_columns(View v, int32_t width, int32_t full_width);

// A VRAM-to-VRAM copy cut so that neither side runs past VRAM's edge;
// false when nothing is left.
bool copy_clip(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t* w, int32_t* h);

// Whether a transfer into a 24-bit display is a full-frame upload (the
// scanout reads it from the CPU copy, so the GPU copies need not get it).
bool depth24_full_frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t disp_x, int32_t disp_y,
                        int32_t disp_w, int32_t disp_h);

// Where an overlay image of w x h goes in a W x H swapchain image and how
// much of it (from its top-left corner) is copied; w or h of 0 or less:
// nothing is copied.
struct OverlayPlace {
    int32_t x, y, w, h;
};
OverlayPlace overlay_place_messages(int32_t W, int32_t H, int32_t w, int32_t h);
OverlayPlace overlay_place_volume(int32_t W, int32_t H, int32_t w, int32_t h);
// The strip slides up from the bottom edge: `slide` of its rows show.
OverlayPlace overlay_place_rewind(int32_t W, int32_t H, int32_t w, int32_t h, float slide);
OverlayPlace overlay_place_menu(int32_t W, int32_t H, int32_t w, int32_t h);
OverlayPlace overlay_place_badge(int32_t W, int32_t H, int32_t w, int32_t h);

// A display rectangle clamped into VRAM; false when nothing is left.
bool clamp_display_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);

}  // namespace vkr
