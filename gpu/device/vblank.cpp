// The GPU's vertical-blank tick and its hand-off to the host, and the display
// geometry of the picture to present.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "gpu/device/gpu_state.h"
#include "input/sio.h"

extern "C" {
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF;
uint32_t g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0;
uint32_t g_doff_cnt_last = 0;
}

namespace gpu_dev {

void vblank_reset_split_and_stats() {
    GpuState& s = g_gpu;
    s.split_left_age = s.split_right_age = 255;
    s.split_left_seen = s.split_right_seen = 0;
    s.split_display_w = s.split_display_h = 0;
    s.split_ref_w = s.split_ref_h = 0;
}

void doff_note(int32_t y) {
    g_doff_min_this = std::min(g_doff_min_this, y);
    g_doff_max_this = std::max(g_doff_max_this, y);
    ++g_doff_cnt_this;
}

}  // namespace gpu_dev

using namespace gpu_dev;

extern "C" {

void gpu_vblank_tick(void) {
    GpuState& s = g_gpu;
    s.lcf ^= 1;
    gpu_timeline_note(1, static_cast<uint32_t>(s.lcf), 0);
    if (s.vertical_interlace) s.interlace_field = (s.lcf ^ 1) & 1;
    s.depth24_hold_active = s.depth24_hold_frames > 0;
    if (s.depth24_hold_active) --s.depth24_hold_frames;
    if (g_doff_cnt_this != 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;
    if (s.split_display_w != 0 && (s.split_display_w != s.split_ref_w || s.split_display_h != s.split_ref_h)) {
        s.split_left_age = s.split_right_age = 255;
        s.split_ref_w = s.split_display_w;
        s.split_ref_h = s.split_display_h;
    }
    s.split_left_age = s.split_left_seen ? 0 : static_cast<uint8_t>(std::min(255, s.split_left_age + 1));
    s.split_right_age = s.split_right_seen ? 0 : static_cast<uint8_t>(std::min(255, s.split_right_age + 1));
    s.split_display_w = s.split_display_h = 0;
    s.split_left_seen = s.split_right_seen = 0;
    s.gpustat_read_count = 0;
    g_psx_core_hooks.mod_on_vblank();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (!s.vblank_callback) return;
    if (g_psx_core_hooks.netplay_active()) {
        gpu_vblank_arm_deferred_present();
        return;
    }
    s.vblank_callback();
}

void gpu_set_vblank_callback(void (*cb)(void)) { g_gpu.vblank_callback = cb; }

// Out of line: it is called at every interrupt check, and returns at once
// but for a deferred present.
__attribute__((noinline)) void gpu_vblank_flush_present(void) {
    GpuState& s = g_gpu;
    if (s.present_flush_guard || !s.present_pending || psx_get_in_exception()) return;
    // A memory-card transfer in progress holds a deferred present back (only
    // online play defers one): the card's hold timer starts at the first
    // flush that finds the transfer running.
    if (sio_hold_present_for_card() && g_psx_core_hooks.netplay_active()) return;
    s.present_flush_guard = 1;
    if (s.present_pending == 1) {
        if (s.vblank_callback) {
            do {
                s.present_pending = 0;
                s.vblank_callback();
            } while (s.present_pending);
        } else {
            s.present_pending = 0;
        }
    }
    s.present_flush_guard = 0;
}

void gpu_vblank_arm_deferred_present(void) {
    if (!g_gpu.present_pending) g_gpu.present_pending = 1;
}
uint8_t gpu_vblank_present_pending(void) { return g_gpu.present_pending; }
void gpu_vblank_clear_deferred_present(void) { g_gpu.present_pending = g_gpu.present_flush_guard = 0; }
void gpu_vblank_release_present_flush_guard(void) { g_gpu.present_flush_guard = 0; }

}  // extern "C"

namespace {

// The display info is worked out from the console's display registers, which
// lie together in GpuState from hres1 to v_display_y2 (with a few others that
// change seldom), and the 24-bit crop switch. The widescreen placement asks
// for it several times a primitive, so the last answer is kept with a copy
// of those words and given again while they are unchanged: comparing the
// inputs (rather than counting the writes) covers every writer at once, GP1
// and reset as well as a snapshot load or a debug poke.
static_assert(std::is_standard_layout_v<GpuState>);
constexpr size_t kRegsFirst = offsetof(GpuState, hres1);
constexpr size_t kRegsBytes = offsetof(GpuState, v_display_y2) + sizeof(int32_t) - kRegsFirst;
static_assert(kRegsBytes == 64, "the display registers are one block of sixteen words");
static_assert(offsetof(GpuState, display_area_x) > kRegsFirst && offsetof(GpuState, video_mode) > kRegsFirst &&
              offsetof(GpuState, display_disabled) > kRegsFirst);

struct DisplayKey {
    uint64_t w[kRegsBytes / 8];
    int32_t crop;
};

DisplayKey display_key(const GpuState& s) {
    DisplayKey k;
    std::memcpy(k.w, reinterpret_cast<const uint8_t*>(&s) + kRegsFirst, kRegsBytes);
    k.crop = s.depth24_crop_to_picture;
    return k;
}

// Whether the kept key still matches the state, read in place (no copy of
// the block is made on the way).
bool same_key(const DisplayKey& k, const GpuState& s) {
    const uint8_t* regs = reinterpret_cast<const uint8_t*>(&s) + kRegsFirst;
    uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(k.crop ^ s.depth24_crop_to_picture));
    for (size_t i = 0; i < kRegsBytes / 8; ++i) {
        uint64_t w;
        std::memcpy(&w, regs + 8 * i, 8);
        d |= k.w[i] ^ w;
    }
    return d == 0;
}

void compute_display_info(const GpuState& s, GpuDisplayInfo* out);

struct DisplayInfoCache {
    bool valid = false;
    DisplayKey key{};
    GpuDisplayInfo info{};
};
thread_local DisplayInfoCache t_display_cache;

}  // namespace

extern "C" {

void gpu_get_display_info(GpuDisplayInfo* out) {
    DisplayInfoCache& c = t_display_cache;
    if (__builtin_expect(!c.valid || !same_key(c.key, g_gpu), 0)) {
        compute_display_info(g_gpu, &c.info);
        c.key = display_key(g_gpu);
        c.valid = true;
    }
    *out = c.info;
}

}  // extern "C"

namespace {

void compute_display_info(const GpuState& s, GpuDisplayInfo* out) {
    const bool pal = s.video_mode & 1;
    out->display_x = s.display_area_x;
    out->display_y = s.display_area_y;
    out->depth24 = s.display_depth & 1;
    out->disabled = s.display_disabled;

    static const int32_t kWidths[4] = {256, 320, 512, 640}, kDividers[4] = {10, 8, 5, 4};
    const int32_t nominal = s.hres2 ? 368 : kWidths[s.hres1 & 3];
    const int32_t divider = s.hres2 ? 7 : kDividers[s.hres1 & 3];
    int32_t width = nominal;
    if (s.h_display_x2 > s.h_display_x1) {
        width = (((s.h_display_x2 - s.h_display_x1) / divider) + 2) & ~3;
        if (width == 0) width = 4;
    }
    out->width = std::min(width, 640);
    out->full_width = nominal;

    const int32_t first = pal ? 20 : 16, limit = pal ? 308 : 256;
    int32_t frame = pal ? 288 : 240;
    int32_t lines, origin, offset, skipped;
    if (s.v_display_y2 <= s.v_display_y1) {
        lines = 240, origin = 0, offset = 0, skipped = 0, frame = 240;
    } else {
        const int32_t top = std::max(s.v_display_y1, first);
        const int32_t bottom = std::min(std::max(s.v_display_y2, first), limit);
        if (top >= bottom) {
            lines = origin = offset = skipped = 0;
        } else {
            lines = bottom - top;
            origin = top - first;
            skipped = s.v_display_y1 <= first ? first - s.v_display_y1 : 0;
            offset = static_cast<int16_t>(static_cast<int16_t>(top + bottom - (pal ? 326 : 272)) / 2);
        }
    }
    out->interlaced = s.vres ? 1 : 0;
    if (s.vres) {
        lines *= 2, origin *= 2, skipped *= 2, frame *= 2;
        offset *= 2;
    }
    out->screen_offset_y = offset;
    if (!out->depth24) {
        out->height = out->screen_height = std::min(lines, 512);
        out->screen_origin_y = 0;
        out->source_offset_y = 0;
        return;
    }
    const int32_t visible = origin >= frame ? 0 : std::min(frame - std::min(origin, frame), lines);
    out->height = visible;
    out->source_offset_y = skipped;
    if (s.depth24_crop_to_picture && visible != 0) {
        out->screen_height = visible;
        out->screen_origin_y = 0;
    } else {
        out->screen_height = frame;
        out->screen_origin_y = std::min(origin, frame);
    }
}

}  // namespace

extern "C" {

void gpu_split_idle(uint8_t* left, uint8_t* right) {
    if (left) *left = g_gpu.split_left_age;
    if (right) *right = g_gpu.split_right_age;
}

int32_t gpu_display_x_origins(uint32_t out[4]) {
    const uint32_t n = g_gpu.display_x_history_count < 4 ? g_gpu.display_x_history_count : 4;
    for (uint32_t i = 0; out && i < n; ++i) out[i] = g_gpu.display_x_history[i];
    return static_cast<int32_t>(n);
}

void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1, int32_t* hres2) {
    const GpuState& s = g_gpu;
    if (x1) *x1 = s.h_display_x1;
    if (x2) *x2 = s.h_display_x2;
    if (y1) *y1 = s.v_display_y1;
    if (y2) *y2 = s.v_display_y2;
    if (hres1) *hres1 = s.hres1;
    if (hres2) *hres2 = s.hres2;
}

void gpu_observer_video_state(uint32_t out[5]) {
    const GpuState& s = g_gpu;
    out[0] = uint32_t(s.hres1 & 3) | uint32_t(s.vres & 1) << 2 | uint32_t(s.video_mode & 1) << 3 |
             uint32_t(s.display_depth & 1) << 4 | uint32_t(s.vertical_interlace & 1) << 5 | uint32_t(s.hres2 & 1) << 6;
    out[1] = static_cast<uint32_t>(s.v_display_y1);
    out[2] = static_cast<uint32_t>(s.v_display_y2);
    out[3] = static_cast<uint32_t>(s.interlace_field);
    out[4] = static_cast<uint32_t>(s.lcf);
}

}  // extern "C"
