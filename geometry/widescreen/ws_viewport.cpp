// Split-screen local viewports: each player of a two-player vertical split
// sees only their own half, widened. The configuration, the per-frame
// decision whether the split is shown, the layout of the local half and the
// width substitution of the projection renderer.
#include "geometry/widescreen/ws_state.h"
#include "gpu/gpu_device.h"

using ws::g_cfg;
using ws::g_lv;

namespace ws {

// Every consumer here asks split_shown, which combines how long each screen half has been idle
// with an optional gate on a guest memory word. In native wide, ws_local_viewport_layout then
// turns the chosen half into a base, a width and an offset; in squash mode,
// psx_ws_local_viewport_width instead widens the half-screen width the game passes. The setters
// fill g_lv, the state they share.
bool split_shown() {
    gpu_split_idle(&g_lv.left_idle, &g_lv.right_idle);
    if (g_lv.left_idle > 8 || g_lv.right_idle > 8) return false;
    if (g_lv.split_gate_addr == 0 || g_lv.split_gate_count == 0) return true;
    const uint32_t word = read_guest_word(g_lv.split_gate_addr);
    for (int32_t i = 0; i < g_lv.split_gate_count; ++i)
        if (g_lv.split_gate_values[i] == word) return true;
    return false;
}

// True means the mode is on and both halves are active; the gate result comes separately in
// gate_matched, which is written only in that case.
bool lv_native_wide_split(bool* gate_matched) {
    if (!g_lv.lv_enabled || !g_lv.lv_native_wide) return false;
    gpu_split_idle(&g_lv.left_idle, &g_lv.right_idle);
    if (g_lv.left_idle > 8 || g_lv.right_idle > 8) return false;
    *gate_matched = split_shown();
    return true;
}

}  // namespace ws

extern "C" {

void gpu_ws_set_netplay_local_viewport(int enabled, int port) {
    g_lv.lv_enabled = enabled != 0;
    g_lv.lv_right = port == 1;
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int on) { g_lv.lv_native_wide = on != 0; }

// A null list or a count of 0 or less removes the gate, so idle counts alone decide. Values after
// the sixteenth are dropped.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t n) {
    g_lv.split_gate_addr = (n > 0 && values) ? addr : 0;
    int32_t count = values ? n : 0;
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    g_lv.split_gate_count = count;
    for (int32_t i = 0; i < count; ++i) g_lv.split_gate_values[i] = values[i];
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int32_t n) {
    // A negative count keeps the current list, while a null list empties it. The hooks are
    // refreshed last, once the new sites are in place.
    if (n < 0) return;
    if (!sites) n = 0;
    if (n > 16) n = 16;
    g_lv.width_site_count = n;
    for (int32_t i = 0; i < n; ++i) g_lv.width_sites[i] = sites[i] & 0x1FFFFFFFu;
    ws::refresh_interp_hooks();
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_lv.width_site_count; ++i)
        if (g_lv.width_sites[i] == p) return 1;
    return 0;
}

uint32_t psx_ws_local_viewport_width(uint32_t value) {
    if (!g_lv.lv_enabled || g_cfg.mode != WS_MODE_SQUASH || !ws::split_shown()) return value;
    const int32_t v = static_cast<int32_t>(value);
    GpuDisplayInfo info{};
    ws::display_info(&info);
    // Only a value of exactly half the display width is taken for a player's viewport. The
    // division rounds up: 160 at a ratio of 4/3 becomes 214.
    if (v >= 1 && info.width == 2 * v) {
        const int64_t num = g_cfg.widen_num, den = g_cfg.widen_den;
        if (den == 0) return value;
        return static_cast<uint32_t>((num * v + den - 1) / den);
    }
    return value;
}

int ws_vertical_split_active(void) { return ws::split_shown() ? 1 : 0; }
int gpu_last_frame_vertical_split_screen(void) { return ws::split_shown() ? 1 : 0; }

// The idle counts are refreshed only when active is requested; otherwise the last stored ones are
// returned.
void gpu_vertical_split_debug(int32_t* active, int32_t* left_idle, int32_t* right_idle) {
    if (active) *active = ws::split_shown() ? 1 : 0;
    if (left_idle) *left_idle = g_lv.left_idle;
    if (right_idle) *right_idle = g_lv.right_idle;
}

// Returns 1 when the local half gains at least two pixels. The outputs may be null, and they are
// also filled when the gain is too small and 0 is returned.
int ws_local_viewport_layout(int32_t* base_x, int32_t* width, int32_t* present_width, int32_t* offset) {
    if (!g_lv.lv_enabled || g_cfg.mode != WS_MODE_NATIVE_WIDE || !ws::wide_aspect()) return 0;
    if (!ws::split_shown()) return 0;
    GpuDisplayInfo info{};
    ws::display_info(&info);
    const int32_t w = info.width;
    if (info.disabled || info.depth24 || w < 2 || (w & 1) || info.height == 0) return 0;
    const int32_t half = w / 2;
    const int64_t num = g_cfg.aspect_num, den = g_cfg.aspect_den;
    // The full display width at the wide aspect, rounded to nearest. For 320 at 16:9 this is 427;
    // less the half of 160, extra is 267, so the offset is 133 and the presented width 426, which
    // keeps both sides equal.
    const int64_t target = (int64_t{w} * num * 3 + den * 2) / (den * 4);
    const int64_t t = target > half ? target : half;
    const int32_t extra = static_cast<int32_t>(t - half);
    if (base_x) *base_x = info.display_x + (g_lv.lv_right ? half : 0);
    if (width) *width = half;
    if (present_width) *present_width = half + (extra / 2) * 2;
    if (offset) *offset = extra / 2;
    return extra > 1 ? 1 : 0;
}

// 0 means no local viewport, but it is also the base of a left half at display x 0.
int32_t gpu_ws_netplay_local_viewport_base_x(void) {
    int32_t base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

int32_t gpu_ws_netplay_local_viewport_width(void) {
    int32_t present = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &present, nullptr) ? present : 0;
}

}  // extern "C"
