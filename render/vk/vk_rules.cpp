/*
 * Turns raw numbers into bounded answers: indices, rectangles and extents. Nothing is remembered
 * between calls; what changes is what the caller passes in, such as the UploadList that upload_add
 * edits in place. VRAM is 1024 by 512 pixels here: transfers wrap at its edges, while copies and
 * display rectangles are cut there. UploadRect edges are inclusive, whereas View and OverlayPlace
 * hold a position and a size. The overlay functions pick a spot and pass it through cut, which
 * trims it to the swapchain image.
 */
#include "render/vk/vk_rules.h"

#include "render/display_picture.h"

#include <algorithm>
#include <cmath>

namespace vkr {

namespace {
constexpr int32_t kDiscrete = 2;          // VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU
constexpr int32_t kModeImmediate = 0;     // VK_PRESENT_MODE_IMMEDIATE_KHR
constexpr int32_t kModeMailbox = 1;       // VK_PRESENT_MODE_MAILBOX_KHR
constexpr int32_t kModeFifo = 2;          // VK_PRESENT_MODE_FIFO_KHR
}  // namespace

DeviceChoice choose_device(const DeviceCandidate* devices, uint32_t count) {
    DeviceChoice best{-1, 0};
    int32_t best_score = 0;
    // Devices past the eighth are not looked at, so they cannot be chosen.
    for (uint32_t i = 0; i < count && i < 8; ++i) {
        const DeviceCandidate& d = devices[i];
        const uint32_t families = std::min<uint32_t>(d.family_count, 16);
        for (uint32_t f = 0; f < families; ++f) {
            if (!d.graphics[f] || !d.present[f]) continue;
            const int32_t score = d.type == kDiscrete ? 2 : 1;
            if (score > best_score) {
                best_score = score;
                best = {int32_t(i), f};
            }
            break;  // the first such family decides this device
        }
    }
    return best;
}

int32_t choose_present_mode(int32_t request, const int32_t* modes, uint32_t count) {
    const int32_t wanted = request != 0 ? kModeMailbox : kModeImmediate;
    for (uint32_t i = 0; i < count && i < 8; ++i)
        if (modes[i] == wanted) return wanted;
    return kModeFifo;
}

uint32_t swap_image_count(uint32_t min_images, uint32_t max_images) {
    uint32_t n = min_images + 1;
    // Vulkan reports a maximum of 0 when there is no limit, so 0 skips the cap. A minimum of 2
    // gives 3 with a maximum of 0, but stays 2 with a maximum of 2.
    if (max_images > 0 && n > max_images) n = max_images;
    return n;
}

void swap_extent(uint32_t cur_w, uint32_t cur_h, int32_t win_w, int32_t win_h, uint32_t min_w, uint32_t min_h,
                 uint32_t max_w, uint32_t max_h, uint32_t* w, uint32_t* h) {
    uint32_t ew = cur_w, eh = cur_h;
    if (cur_w == 0xFFFFFFFFu) {
        // A negative window size becomes 0 before the cast, which would otherwise turn it into a
        // huge unsigned extent.
        ew = uint32_t(std::max(win_w, 0));
        eh = uint32_t(std::max(win_h, 0));
    }
    // Clamped to the surface's limits: an extent outside them is invalid
    // for swapchain creation.
    if (max_w >= min_w) ew = std::clamp(ew, min_w, max_w);
    // std::clamp needs its low bound not above the high one; limits that fail this leave the
    // extent as it is.
    if (max_h >= min_h) eh = std::clamp(eh, min_h, max_h);
    *w = ew;
    *h = eh;
}

int32_t staging_best_fit(const uint64_t* sizes, const bool* exists, const bool* in_use, int32_t count, uint64_t size) {
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (!exists[i] || in_use[i] || sizes[i] < size) continue;
        if (best < 0 || sizes[i] < sizes[best]) best = i;
    }
    return best;
}

UpAdd upload_add(UploadList& list, UploadRect r, bool targets_ready) {
    r.right = std::min(r.right, 1023);
    r.bottom = std::min(r.bottom, 511);
    // An empty rectangle counts as queued, since there is nothing to upload and nothing for the
    // caller to do.
    if (r.right < r.left || r.bottom < r.top) return UpAdd::kQueued;
    for (int32_t i = 0; i < list.count; ++i) {
        UploadRect& p = list.rects[i];
        if (r.left >= p.left && r.right <= p.right && r.top >= p.top && r.bottom <= p.bottom) return UpAdd::kQueued;
        if (p.left >= r.left && p.right <= r.right && p.top >= r.top && p.bottom <= r.bottom) {
            p = r;
            return UpAdd::kQueued;
        }
        // Edges are inclusive, so the + 1 also joins rectangles that merely touch: columns 0..15
        // and 16..31 on the same rows become 0..31. With equal rows the union takes in no extra
        // pixels.
        if (p.top == r.top && p.bottom == r.bottom && r.left <= p.right + 1 && p.left <= r.right + 1) {
            p.left = std::min(p.left, r.left);
            p.right = std::max(p.right, r.right);
            return UpAdd::kQueued;
        }
        if (p.left == r.left && p.right == r.right && r.top <= p.bottom + 1 && p.top <= r.bottom + 1) {
            p.top = std::min(p.top, r.top);
            p.bottom = std::max(p.bottom, r.bottom);
            return UpAdd::kQueued;
        }
    }
    if (list.count < 64) {
        list.rects[list.count++] = r;
        return UpAdd::kQueued;
    }
    // The list is unchanged at this point and does not contain r.
    if (targets_ready) return UpAdd::kFlushFirst;
    UploadRect box = r;
    for (int32_t i = 0; i < list.count; ++i) {
        box.left = std::min(box.left, list.rects[i].left);
        box.top = std::min(box.top, list.rects[i].top);
        box.right = std::max(box.right, list.rects[i].right);
        box.bottom = std::max(box.bottom, list.rects[i].bottom);
    }
    list.rects[0] = box;
    list.count = 1;
    return UpAdd::kQueued;
}

// Position wraps and size is capped at one full VRAM. With x = 1000 and w = 100, over_x is 76, so
// the columns are 1000..1023 and then 0..75.
int32_t upload_transfer_split(int32_t x, int32_t y, int32_t w, int32_t h, UploadRect out[4]) {
    if (w <= 0 || h <= 0) return 0;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int32_t over_x = x + w - 1024, over_y = y + h - 512;
    int32_t n = 0;
    out[n++] = {x, y, std::min(x + w, 1024) - 1, std::min(y + h, 512) - 1};
    if (over_x > 0) out[n++] = {0, y, over_x - 1, std::min(y + h, 512) - 1};
    if (over_y > 0) out[n++] = {x, 0, std::min(x + w, 1024) - 1, over_y - 1};
    if (over_x > 0 && over_y > 0) out[n++] = {0, 0, over_x - 1, over_y - 1};
    return n;
}

View aspect_fit(int32_t W, int32_t H, int32_t n, int32_t d) {
    if (n <= 0 || d <= 0) n = 4, d = 3;
    View v{};
    // In 1920 x 1080 a 4:3 picture would need 1440 rows at full width, so the height decides: 1440
    // x 1080 at x = 240.
    const int64_t full_h = int64_t(W) * d / n;
    if (H < full_h) {
        v.w = int32_t(int64_t(H) * n / d);
        v.h = H;
    } else {
        v.w = W;
        v.h = int32_t(full_h);
    }
    v.x = (W - v.w) / 2;
    v.y = (H - v.h) / 2;
    return v;
}

View cpu_frame_band(View v, int32_t frame_h, bool interlaced) {
    const int32_t band = display_picture_rows(frame_h, v.h, interlaced);
    v.y += (v.h - band) / 2;
    v.h = band;
    return v;
}

View picture_columns(View v, int32_t width, int32_t full_width) {
    const int32_t cols = display_picture_cols(width, full_width, v.w);
    v.x += (v.w - cols) / 2;
    v.w = cols;
    return v;
}

bool copy_clip(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t* w, int32_t* h) {
    if (*w < 1 || *h < 1) return false;
    *w = std::min({*w, 1024 - sx, 1024 - dx});
    *h = std::min({*h, 512 - sy, 512 - dy});
    return *w >= 1 && *h >= 1;
}

bool depth24_full_frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t disp_x, int32_t disp_y,
                        int32_t disp_w, int32_t disp_h) {
    if (w <= 256 && h <= 256) return false;
    if (w >= 1024 && h >= 512) return false;  // a whole-VRAM transfer is still uploaded
    // A 24-bit pixel takes three bytes and a VRAM pixel two, so 320 display pixels span 480 VRAM
    // columns.
    const int32_t F = std::max((disp_w * 3 + 1) / 2, 8);
    const int32_t G = std::max(disp_h, 1);
    const int32_t ax = x & 1023, ay = y & 511, bx = disp_x & 1023, by = disp_y & 511;
    const bool overlaps = ax < bx + F && bx < ax + w && ay < by + G && by < ay + h;
    if (!overlaps) return false;
    // For a 320 x 240 display this means 232 to 256 rows and at least 360 columns. Other shapes
    // count from half the display's area, here 57600 pixels.
    const bool frame_shaped = h >= G - 8 && h <= G + 16 && w >= 3 * F / 4;
    return frame_shaped || int64_t(w) * h >= int64_t(F) * G / 2;
}

bool clamp_display_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = std::clamp(*x, 0, 1023);
    *y = std::clamp(*y, 0, 511);
    *w = std::min(*w, 1024 - *x);
    *h = std::min(*h, 512 - *y);
    return *w > 0 && *h > 0;
}

namespace {

// Cut at the right and bottom edges; nothing when it starts outside.
OverlayPlace cut(int32_t W, int32_t H, OverlayPlace p) {
    if (p.x < 0 || p.y < 0) return {p.x, p.y, 0, 0};
    p.w = std::min(p.w, W - p.x);
    p.h = std::min(p.h, H - p.y);
    return p;
}

}  // namespace

OverlayPlace overlay_place_messages(int32_t W, int32_t H, int32_t w, int32_t h) {
    return cut(W, H, {8, 8, w + 8 > W ? W - 8 : w, h + 8 > H ? H - 8 : h});
}

OverlayPlace overlay_place_volume(int32_t W, int32_t H, int32_t w, int32_t h) {
    return cut(W, H, {W > w + 8 ? W - w - 8 : 8, h < H ? (H - h) / 2 : 8, w, h});
}

OverlayPlace overlay_place_rewind(int32_t W, int32_t H, int32_t w, int32_t h, float slide) {
    // Half a slide of a 40-row strip shows 20 rows, placed at H - 20.
    const int32_t r = int32_t(std::lround(double(std::clamp(slide, 0.0f, 1.0f)) * h));
    return cut(W, H, {W > w ? (W - w) / 2 : 0, H - r, w, r >= h ? h : r});
}

OverlayPlace overlay_place_menu(int32_t W, int32_t H, int32_t w, int32_t h) {
    return cut(W, H, {W > w ? (W - w) / 2 : 0, H > h ? (H - h) / 2 : 0, w, h});
}

OverlayPlace overlay_place_badge(int32_t W, int32_t H, int32_t w, int32_t h) {
    return cut(W, H, {W > w + 8 ? W - w - 8 : 8, 8, w, h + 8 > H ? H - 8 : h});
}

}  // namespace vkr
