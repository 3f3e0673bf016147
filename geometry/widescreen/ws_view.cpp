// The view window and 2D background column streaming. In native wide a 2D
// game shows o more pixels on each side: the view window, sampled once per
// frame from the game's camera x and scroll bounds, says how much can be
// revealed on each side (near a level edge there is nothing beyond the
// bounds), and the column functions the game's background code calls widen
// its column loops so the extra tile columns are streamed. The refill from
// the game's block map stays off, and writes nothing, until the game's
// configuration names where the map lives (every address 0 means no map).
#include <algorithm>

#include "core/bus/memory.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"

namespace ws {
namespace {

// A view is sampled from the camera once per frame into g_cfg, then narrowed per background layer.
// The begin and end calls around a layer's drawing record its packet address range and its view,
// so that ws_view_packet can later find the view of a command by its source address.
// ws_view_command_step runs per command: it clears stale margins, looks up that view and hands
// shift and trims to the renderer. Separately, the column functions turn the current layer's view
// into extra 16-pixel tile columns. A nonzero host arena switches that widening and the refill
// off, and views then come from the arena packets themselves.
struct ViewLayer {
    uint32_t start = 0, end = 0;
    // Far enough in the past that a layer never begun fails the age test in ws_view_packet.
    int32_t frame = -1000;
    // Order shared by every view here: pixels revealed left, pixels revealed right, shift, trim
    // left, trim right. The shift is left - o + trim left, with o the configured side offset.
    int32_t view[5] = {};
};

// All state of the view and background code. Addresses are guest addresses and 0 means absent;
// frame stamps start at 0xFFFFFFFF so that the first real frame differs from them.
struct Bg2d {
    uint32_t layer_base = 0, ring_base = 0, map_size_addr = 0, layer_stride_addr = 0;
    uint32_t map_ptr_addr = 0, tile_ptr_addr = 0;
    uint32_t arena_base = 0, arena_size = 0;
    uint32_t ring_cols = 64, layer_count = 3, layer_struct_stride = 84, packet_cap = 1000;
    int32_t parent_links = 1;
    // The last count the game passed to psx_ws_bg2d_cols; the refill and the validation use it as
    // the unwidened column count.
    int32_t column_count = 21;
    int32_t refill_on = 0;
    uint32_t refill_frame = 0xFFFFFFFFu, sample_frame = 0xFFFFFFFFu;
    uint32_t refill_cols = 0;
    uint32_t stage_frame = 0xFFFFFFFFu, stage_starts = 0;
    uint32_t generations = 0;
    // Per drawing-area top row: the frame + 1 or the generation of the last
    // margin clear.
    uint32_t clear_frame[512] = {}, clear_generation[512] = {};
    ViewLayer layers[8];
    uint32_t layer_mask = 0;
    int32_t current_layer = -1;
    // The view shift of the command being executed, as ws_view_packet gave
    // it (before a HUD packet's view is made plain).
    int32_t command_shift = 0;
};
Bg2d s_bg;
// Host packet markers: the view x as a full word, or as its low half.
constexpr uint32_t kHostPacketMarker32 = 0x52344247u, kHostPacketMarker16 = 0x52344248u;

int32_t side_offset() {
    return (g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43()) ? ws_nw_configured_offset() : 0;
}
// A sample serves its own frame and the next one, so drawing that runs before the new sample still
// has a view.
bool view_fresh() { return g_cfg.anchor_frame >= 0 && now() - static_cast<uint32_t>(g_cfg.anchor_frame) <= 1u; }
void full_window(int32_t out[5]) {
    const int32_t o = side_offset();
    out[0] = out[1] = o;
    out[2] = out[3] = out[4] = 0;
}
int32_t view_width() { return ws_disp_w(); }
int16_t half_s(uint32_t a) { return static_cast<int16_t>(read_guest_half(a)); }

// Left and right columns of the current layer's view.
void columns(int32_t* left, int32_t* right) {
    *left = *right = 0;
    // Extra columns are streamed only in native wide, without a host arena and for displays up to
    // 384 pixels; otherwise both counts stay 0 and the game's loops run unchanged.
    if (s_bg.arena_size != 0 || g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43() || view_width() > 384) return;
    int32_t v[5];
    // Outside a begin/end pair there is no current layer and layer 0 stands in. Pixels round up to
    // whole tiles: 53 revealed pixels give (53 + 15) / 16 = 4 columns.
    ws_bg2d_layer_view(v, s_bg.current_layer < 0 ? 0 : s_bg.current_layer);
    *left = v[0] > 0 ? (v[0] + 15) / 16 : 0;
    *right = (v[1] + 15) / 16;
    if (*right < 0) *right = 0;
}

// Both the column count and the start column call this, whichever the game reaches first in a
// frame. The sample must precede the refill, which reads the view to know how many columns to
// fill.
void refill_once_per_frame() {
    if (s_bg.refill_frame == now()) return;
    s_bg.refill_frame = now();
    ws_view_sample();
    psx_ws_selk_bg_refill_all();
}

}  // namespace

// True while every vertex x is an 11-bit value; with an arena, ws_vertex_x has to decide per
// command.
bool vertex_x_narrow() { return s_bg.arena_size == 0; }

}  // namespace ws

using namespace ws;

extern "C" {

// Splits the 2 * o extra pixels between the sides according to the room the level has there. With
// o = 53, bounds 0 to 1000 and x = 20, left is 20, right takes the rest, 86, and the shift is -33.
// A manual anchor leaves the stored view untouched.
void ws_view_sample(void) {
    if (g_cfg.manual_anchor || !ws_view_enabled()) return;
    const int32_t o = side_offset();
    const int32_t x = half_s(g_cfg.anchor_x_addr);
    const int32_t lo = g_cfg.bounds_override ? g_cfg.bounds_lo : half_s(g_cfg.anchor_lo_addr);
    const int32_t hi = g_cfg.bounds_override ? g_cfg.bounds_hi : half_s(g_cfg.anchor_hi_addr);
    int32_t w[5] = {o, o, 0, 0, 0};
    // A camera outside its bounds says nothing about the level edges, so the full symmetric window
    // is kept.
    if (lo <= x && x <= hi && o > 0) {
        const int32_t a = std::min(o, x - lo);
        const int32_t right = std::min(hi - x, 2 * o - a);
        const int32_t left = std::min(x - lo, 2 * o - right);
        // What neither side can show is trimmed. With bounds 0 to 60, x = 20 and o = 53: right is
        // 40, left 20, pad 46, so both trims are 23 and the shift is -10. An odd pixel goes to the
        // right trim.
        const int32_t pad = 2 * o - right - left;
        w[0] = left;
        w[1] = right;
        w[3] = pad / 2;
        w[4] = pad - pad / 2;
        w[2] = left - o + w[3];
    }
    // A zero enable byte overrides the bounds and restores the full window; an address of 0 means
    // there is no such switch.
    if (g_cfg.anchor_enable_addr != 0 && read_guest_byte(g_cfg.anchor_enable_addr) == 0) {
        w[0] = w[1] = o;
        w[2] = w[3] = w[4] = 0;
    }
    g_cfg.view_left = w[0];
    g_cfg.view_right = w[1];
    g_cfg.view_shift = w[2];
    g_cfg.view_trim_left = w[3];
    g_cfg.view_trim_right = w[4];
    g_cfg.anchor_frame = static_cast<int32_t>(now());
}

// Starts from the frame's view, or the full window when that is stale, and refines it for a layer
// in the mask whose record has its own block range. Any other layer number gets the unrefined
// view.
void ws_bg2d_layer_view(int32_t out[5], int32_t layer) {
    if (!out) return;
    const int32_t o = side_offset();
    if (ws_view_enabled() && view_fresh()) {
        out[0] = g_cfg.view_left;
        out[1] = g_cfg.view_right;
        out[2] = g_cfg.view_shift;
        out[3] = g_cfg.view_trim_left;
        out[4] = g_cfg.view_trim_right;
    } else {
        full_window(out);
    }
    if (layer < 0 || layer > 7 || !ws_view_enabled() || !(s_bg.layer_mask & (1u << layer))) return;
    const uint32_t rec = s_bg.layer_base + static_cast<uint32_t>(layer) * s_bg.layer_struct_stride;
    // Bit 7 of byte 82 marks a layer without a parent, as the refill reads the same byte as a
    // signed parent index. Only such a layer's scroll x can be compared with its own block range.
    if (s_bg.layer_base == 0 || !(read_guest_byte(rec + 82) & 0x80)) return;
    const int32_t sx = half_s(rec + 10);
    // The layer's span in pixels, from its first block to just past its last; blocks are 256
    // pixels wide.
    const int32_t V = int32_t(read_guest_byte(rec + 77)) * 256, A = (int32_t(read_guest_byte(rec + 78)) + 1) * 256;
    const int32_t W = view_width(), B = W + 2 * o;
    if (A - V >= B && sx >= V && A >= sx + W) {
        // The wanted left reveal is limited by what exists left of the scroll position, then
        // raised if the right side would run past the end. For a span of 0 to 512, W = 320, o = 53
        // and sx = 180, the second limit is 180 + 426 - 512 = 94, so left is 94 and right 12.
        const int32_t left = std::max(std::min(out[2] + o, sx - V), sx + B - A);
        out[0] = left;
        out[2] = left - o;
        out[1] = 2 * o - left;
    } else if (s_bg.arena_size != 0 && A - V < B && A > V) {
        // A layer narrower than the widened view sits centred in it.
        out[3] = (B - (A - V)) / 2;
        // The remainder goes here, so the two trims add up exactly even when the missing width is
        // odd.
        out[4] = (B - (A - V)) - out[3];
        out[2] = (sx - V) - o + out[3];
        out[0] = std::max(sx - V, 0);
        out[1] = std::max(A - sx - W, 0);
    }
}

// Opens a layer: its address range, its mask and its role as current layer for the column
// functions. With an arena each call samples the camera again, and layer 0 starts a new
// generation, which lets the margins be cleared again.
void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t addr, uint32_t mask) {
    if (s_bg.arena_size != 0) {
        ws_view_sample();
        if (layer == 0) ++s_bg.generations;
    }
    if (layer < 0 || layer > 7 || !ws_view_enabled()) return;
    s_bg.layer_mask = mask;
    s_bg.current_layer = layer;
    ViewLayer& l = s_bg.layers[layer];
    // The range stays empty until the end call, so no packet matches a half-built layer. Addresses
    // are compared without their segment bits.
    l.start = l.end = addr & 0x1FFFFFFFu;
    l.frame = static_cast<int32_t>(now());
}

void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t addr) {
    if (layer < 0 || layer > 7 || !ws_view_enabled()) return;
    ViewLayer& l = s_bg.layers[layer];
    l.end = addr & 0x1FFFFFFFu;
    // The view is stored now because the packets are usually looked up by address later, when the
    // scroll registers may have moved on.
    ws_bg2d_layer_view(l.view, layer);
    s_bg.current_layer = -1;
}

// Returns the display width with the view in out, or 0 with out untouched when nothing is widened.
int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t out[5]) {
    const int32_t W = view_width();
    if (g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43() || W > 384) return 0;
    ws_bg2d_layer_view(out, layer);
    return W;
}

// Finds the view of the current command, most specific source first: the host packet's own words,
// the layer whose address range holds the command, the frame's view, then the full window.
void ws_view_packet(int32_t out[5]) {
    if (!out) return;
    if (const uint32_t p = ws_bg2d_host_packet()) {
        // The top bit is the mirror flag, so it is masked off before the marker is compared.
        const uint32_t marker = read_guest_word(p + 28) & 0x7FFFFFFFu;
        const uint32_t raw = read_guest_word(p + 16);
        const int32_t x = marker == kHostPacketMarker16 ? int32_t(int16_t(raw & 0xFFFFu)) : int32_t(raw);
        const int32_t lt = int32_t(read_guest_word(p + 20)), rt = int32_t(read_guest_word(p + 24));
        const int32_t v = side_offset();
        // Rebuilds both reveals from shift and trims. With v = 53, x = -10 and trims of 23, left
        // is 20 and right is 106 - 23 - 43 = 40, the same numbers ws_view_sample would give.
        out[0] = x + v - lt;
        out[1] = 2 * v - rt - (x + v);
        out[2] = x;
        out[3] = lt;
        out[4] = rt;
        return;
    }
    if (ws_view_enabled() && has_source()) {
        const uint32_t src = g_cmd.source & 0x1FFFFFFFu;
        for (const ViewLayer& l : s_bg.layers) {
            // The previous frame's ranges still count, since a list may be drawn one frame after
            // it was built. The end address is exclusive.
            const uint32_t age = now() - static_cast<uint32_t>(l.frame);
            if (age <= 1u && src >= l.start && src < l.end) {
                std::copy(l.view, l.view + 5, out);
                return;
            }
        }
    }
    if (view_fresh()) {
        out[0] = g_cfg.view_left;
        out[1] = g_cfg.view_right;
        out[2] = g_cfg.view_shift;
        out[3] = g_cfg.view_trim_left;
        out[4] = g_cfg.view_trim_right;
    } else {
        full_window(out);
    }
}

int32_t ws_bg2d_left_cols(void) {
    int32_t l = 0, r = 0;
    columns(&l, &r);
    return l;
}

// Widens the game's column loop by both sides. The count is stored before the refill runs, because
// the refill loops up to it.
uint32_t psx_ws_bg2d_cols(uint32_t count) {
    s_bg.column_count = static_cast<int32_t>(count);
    refill_once_per_frame();
    int32_t l = 0, r = 0;
    columns(&l, &r);
    return count + static_cast<uint32_t>(l + r);
}
// Moves the ring start back by the left columns; the mask wraps it, so column 2 with 4 extra
// columns and mask 63 becomes 62. It must stay in step with psx_ws_bg2d_startx, which moves the
// pixel position by the same columns.
uint32_t psx_ws_bg2d_startcol(uint32_t col, uint32_t mask) {
    refill_once_per_frame();
    return (col - static_cast<uint32_t>(ws_bg2d_left_cols())) & mask;
}
uint32_t psx_ws_bg2d_startx(uint32_t x) { return x - 16u * static_cast<uint32_t>(ws_bg2d_left_cols()); }
uint32_t psx_ws_bg2d_stream_left(uint32_t x) { return psx_ws_bg2d_startx(x); }
uint32_t psx_ws_bg2d_stream_right(uint32_t x) {
    int32_t l = 0, r = 0;
    columns(&l, &r);
    return x + 16u * static_cast<uint32_t>(r);
}
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
    base &= 0x1FFFFFFFu;
    // Packets are 32-byte slots, so a misaligned base or an arena smaller than one slot disables
    // it. The minimum size also keeps arena_size - 32 in ws_bg2d_host_packet from wrapping.
    if ((base & 31u) != 0 || size < 32) size = 0;
    s_bg.arena_base = size ? base : 0;
    s_bg.arena_size = size;
}
uint32_t gpu_ws_bg2d_host_arena_size(void) { return s_bg.arena_size; }

// Returns the slot address of the current command if it is an arena packet, else 0. The command
// starts one word into its slot, so its address less 4 must lie on a slot boundary and the slot's
// last word must hold a marker.
uint32_t ws_bg2d_host_packet(void) {
    if (s_bg.arena_size == 0 || !has_source()) return 0;
    const uint32_t a = g_cmd.source & 0x1FFFFFFFu;
    // Tested before the unsigned subtraction, which would wrap for addresses below the arena.
    if (a < s_bg.arena_base + 4) return 0;
    const uint32_t d = a - s_bg.arena_base - 4;
    if (d > s_bg.arena_size - 32 || (d & 31u) != 0) return 0;
    const uint32_t marker = read_guest_word(a + 24) & 0x7FFFFFFFu;
    if (marker != kHostPacketMarker32 && marker != kHostPacketMarker16) return 0;
    return a - 4;
}

// Only packets with the 16-bit marker carry a bank, in the upper half of the same word whose lower
// half is the view x in the other field's layout; here it is read from the word at +12. Everything
// else yields 0.
int32_t ws_bg2d_host_packet_bank(void) {
    const uint32_t p = ws_bg2d_host_packet();
    if (p == 0 || (read_guest_word(p + 28) & 0x7FFFFFFFu) != kHostPacketMarker16) return 0;
    const uint32_t w = read_guest_word(p + 12);  // the sprite's CLUT word
    return w >= 0x10000u ? static_cast<int32_t>(w >> 16) : 0;
}

int ws_bg2d_host_packet_mirrored(void) {
    const uint32_t p = ws_bg2d_host_packet();
    return p != 0 && (read_guest_word(p + 28) & 0x80000000u) ? 1 : 0;
}

int32_t ws_vertex_x(uint32_t word) {
    // Sign-extends the low 11 bits, so 0x0400 reads as -1024. Read as 16 bits, as below for arena
    // packets and tagged world primitives, the same word gives 1024.
    const int32_t narrow = static_cast<int32_t>(word << 21) >> 21;
    if (s_bg.arena_size == 0) return narrow;
    const bool wide = ws_bg2d_host_packet() != 0 ||
                      (g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43() && ws_tagged_world_primitive());
    return wide ? int32_t(int16_t(word & 0xFFFFu)) : narrow;
}

// Answers whether one more packet fits. Extra columns need more packets, so the configured cap
// replaces the game's own as soon as any column is added.
uint32_t psx_ws_bg2d_undercap(uint32_t n, uint32_t cap) {
    int32_t l = 0, r = 0;
    columns(&l, &r);
    return n < (l + r > 0 ? s_bg.packet_cap : cap) ? 1u : 0u;
}

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
    s_bg.layer_base = layer_base;
    s_bg.ring_base = ring_base;
    s_bg.map_size_addr = map_size_addr;
    s_bg.layer_stride_addr = layer_stride_addr;
    // The column count also serves as a wrap mask (ring_cols - 1), which works only for powers of
    // two; other values fall back to 64.
    s_bg.ring_cols = (ring_cols != 0 && (ring_cols & (ring_cols - 1)) == 0) ? ring_cols : 64;
    s_bg.layer_count = std::min<uint32_t>(layer_count, 8);
    s_bg.layer_struct_stride = layer_struct_stride;
    s_bg.packet_cap = packet_cap;
}
void gpu_ws_bg2d_set_map_pointers(uint32_t map_ptr_addr, uint32_t tile_ptr_addr) {
    s_bg.map_ptr_addr = map_ptr_addr;
    s_bg.tile_ptr_addr = tile_ptr_addr;
}
void gpu_ws_bg2d_set_parent_links(int on) { s_bg.parent_links = on ? 1 : 0; }
// The game-specific stage: its background code's sites, as the generated
// code of that game calls them.
uint32_t psx_ws_selk_bg_cols(uint32_t count) { return psx_ws_bg2d_cols(count); }
uint32_t psx_ws_selk_bg_startcol(uint32_t col) {
    refill_once_per_frame();
    return (col - static_cast<uint32_t>(ws_bg2d_left_cols())) & 63u;
}
uint32_t psx_ws_selk_bg_startx(uint32_t x) { return x - 16u * static_cast<uint32_t>(ws_bg2d_left_cols()); }
uint32_t psx_ws_selk_bg_stream_left(uint32_t x) { return psx_ws_selk_bg_startx(x); }
uint32_t psx_ws_selk_bg_stream_right(uint32_t x) { return psx_ws_bg2d_stream_right(x); }
uint32_t psx_ws_selk_bg_undercap(uint32_t n) { return psx_ws_bg2d_undercap(n, 1000); }
uint32_t psx_ws_selk_bg_bufbase(uint32_t p) { return p; }
// Acts once per frame however often it is called. The stage counter also advances with an arena,
// but then the margins are left to ws_view_command_step.
void psx_ws_selk_bg_stage_init(void) {
    if (s_bg.stage_frame == now()) return;
    s_bg.stage_frame = now();
    if (!g_cfg.clear_reveal || g_cfg.mode != WS_MODE_NATIVE_WIDE) return;
    ++s_bg.stage_starts;
    if (s_bg.arena_size != 0) return;
    uint32_t origins[4];
    const int32_t n = gpu_display_x_origins(origins);
    for (int32_t i = 0; i < n; ++i) gr_wide_clear_margins(int32_t(origins[i]), 0, 512, 0, 3);
}
uint32_t gpu_ws_selk_stage_starts(void) { return s_bg.stage_starts; }

void gpu_ws_selk_set_freshfix(int on) { s_bg.refill_on = on ? 1 : 0; }
int gpu_ws_selk_freshfix_get(void) { return s_bg.refill_on; }
uint32_t gpu_ws_selk_refill_cols(void) { return s_bg.refill_cols; }

// Copies one 16-pixel column of map entries into the layer's tile ring, or with write 0 only
// counts cells and mismatches. Returns 1 when done, 2 when the column lies outside the block
// range, and 0 for a negative px or an unavailable map.
int32_t bg2d_fill_column(int32_t layer, int32_t px, int32_t py, int32_t x_base, int write, uint32_t* count_out,
                         uint32_t* mismatch_out) {
    if (px < 0) return 0;
    const uint32_t rec = s_bg.layer_base + static_cast<uint32_t>(layer) * s_bg.layer_struct_stride;
    const int32_t first = read_guest_byte(rec + 77), last = read_guest_byte(rec + 78);
    if (px < first * 256) return 2;
    int32_t u = px / 256;
    if (u > last) {
        // Past the last block the map continues from the first, unless the scroll position itself
        // is already beyond the end. With blocks 2 to 5, block 6 becomes 6 - 5 - 1 + 2 = 2.
        if (x_base >= (last + 1) * 256) return 2;
        u = u - last - 1 + first;
    }
    const uint32_t row_len = s_bg.map_size_addr ? read_guest_byte(s_bg.map_size_addr) : 0;
    const uint32_t map_base = s_bg.map_ptr_addr ? read_guest_word(s_bg.map_ptr_addr) : 0;
    const uint32_t tile_base = s_bg.tile_ptr_addr ? read_guest_word(s_bg.tile_ptr_addr) : 0;
    if (row_len == 0 || map_base == 0 || tile_base == 0) return 0;
    const uint32_t stride = s_bg.layer_stride_addr ? read_guest_half(s_bg.layer_stride_addr) : 0;
    const int32_t y = std::max(py, 0);
    // Block row, tile row inside the block and ring row. For y = 400 these are 1, 9 and 25.
    int32_t b = y / 256, k = (y / 16) & 15, r = (y / 16) & 31;
    const uint32_t ring_col = (uint32_t(px) % (s_bg.ring_cols * 16u) / 16u) & (s_bg.ring_cols - 1);
    const uint32_t tile_col = (uint32_t(px) % (s_bg.ring_cols * 16u) / 16u) & 15u;
    // One layer's ring is 32 rows of ring_cols two-byte cells, hence ring_cols * 64 bytes.
    const uint32_t ring = s_bg.ring_base + static_cast<uint32_t>(layer) * s_bg.ring_cols * 64u;
    const auto block_id = [&](int32_t row) {
        return read_guest_byte(map_base + uint32_t(u) + stride * uint32_t(layer) + uint32_t(row) * row_len);
    };
    uint32_t id = block_id(b);
    // py starts one row above the view; when that row is off the map, the clamp above drops it and
    // one row fewer is needed.
    const int rows = py < 0 ? 17 : 18;
    for (int i = 0; i < rows; ++i) {
        // A block is 16 by 16 two-byte entries: 32 bytes per tile row, 512 per block.
        const uint32_t entry = read_guest_half(tile_base + tile_col * 2 + uint32_t(k) * 32 + id * 512);
        const uint32_t cell = ring + (ring_col + uint32_t(r) * s_bg.ring_cols) * 2;
        if (write) {
            psx_host_write_half(cell, entry);
        } else {
            if (count_out) ++*count_out;
            if (mismatch_out && read_guest_half(cell) != entry) ++*mismatch_out;
        }
        // Tile rows end at a block border and a new block id must be read there; the ring row
        // wraps separately, after 32.
        if (++k == 16) {
            k = 0;
            id = block_id(++b);
        }
        r = (r + 1) & 31;
    }
    return 1;
}

// Rewrites the visible columns of every layer and the extra ones on both sides. It does nothing
// unless switched on and every precondition holds, so no guest memory is written by default.
void psx_ws_selk_bg_refill_all(void) {
    const int32_t o = side_offset();
    if (s_bg.arena_size != 0 || !s_bg.refill_on || g_cfg.mode != WS_MODE_NATIVE_WIDE || gpu_ws_present_native_43() ||
        view_width() > 384 || o <= 0 || s_bg.layer_base == 0 || s_bg.ring_base == 0)
        return;
    s_bg.refill_cols = 0;
    for (uint32_t i = 0; i < s_bg.layer_count; ++i) {
        const uint32_t rec = s_bg.layer_base + i * s_bg.layer_struct_stride;
        int32_t x = half_s(rec + 10), y = half_s(rec + 14);
        const int32_t p = static_cast<int8_t>(read_guest_byte(rec + 82));
        // A layer with a parent scrolls relative to it, so the parent's position is added, one
        // level deep. A negative index means no parent.
        if (s_bg.parent_links && p >= 0 && uint32_t(p) < s_bg.layer_count) {
            const uint32_t prec = s_bg.layer_base + uint32_t(p) * s_bg.layer_struct_stride;
            x += half_s(prec + 10);
            y += half_s(prec + 14);
        }
        int32_t v[5];
        ws_bg2d_layer_view(v, int32_t(i));
        const int32_t L = (v[0] + 15) / 16, R = (v[1] + 15) / 16;
        const uint32_t ring = s_bg.ring_base + i * s_bg.ring_cols * 64u;
        for (int32_t j = -L; j < s_bg.column_count + R; ++j) {
            const int32_t px = x + 16 * j;
            if (px < 0) {
                // There is no map left of 0, so such columns are blanked. With x = 20 and j = -2,
                // px is -12 and the ring column is (-2 + 1) & 63 = 63.
                const uint32_t col = uint32_t(j + x / 16) & (s_bg.ring_cols - 1);
                const int rows = y < 16 ? 17 : 18;
                int32_t r = (std::max(y, 16) - 16) / 16;
                for (int k = 0; k < rows; ++k, r = (r + 1) & 31)
                    psx_host_write_half(ring + (col + uint32_t(r) * s_bg.ring_cols) * 2, 0);
                continue;
            }
            // Any nonzero result counts, so the total includes columns outside the block range.
            if (bg2d_fill_column(int32_t(i), px, y - 16, x, 1, nullptr, nullptr) != 0) ++s_bg.refill_cols;
        }
    }
}

// Compares the ring with the map over the game's own columns, without writing. Returns the cells
// compared and puts the differing ones in out_bad, which may be null.
uint32_t gpu_ws_selk_validate(uint32_t* out_bad) {
    uint32_t count = 0, bad = 0;
    for (uint32_t i = 0; i < s_bg.layer_count && s_bg.layer_base != 0; ++i) {
        const uint32_t rec = s_bg.layer_base + i * s_bg.layer_struct_stride;
        int32_t x = half_s(rec + 10), y = half_s(rec + 14);
        const int32_t p = static_cast<int8_t>(read_guest_byte(rec + 82));
        if (s_bg.parent_links && p >= 0 && uint32_t(p) < s_bg.layer_count) {
            const uint32_t prec = s_bg.layer_base + uint32_t(p) * s_bg.layer_struct_stride;
            x += half_s(prec + 10);
            y += half_s(prec + 14);
        }
        for (int32_t j = 0; j < s_bg.column_count; ++j)
            bg2d_fill_column(int32_t(i), x + 16 * j, y - 16, x, 0, &count, &bad);
    }
    if (out_bad) *out_bad = bad;
    return count;
}

uint32_t gpu_ws_bg2d_generations(void) { return s_bg.generations; }

// Prepares the renderer's view for one GP0 command. The shift is zeroed first, so an early return
// leaves no value from the previous command.
void ws_view_command_step(uint32_t op) {
    const bool arena = s_bg.arena_size != 0;
    s_bg.command_shift = 0;
    if (g_cfg.anchor_x_addr == 0 && !g_cfg.manual_anchor && !arena) return;
    if (g_cfg.anchor_x_addr != 0 && s_bg.sample_frame != now()) {
        s_bg.sample_frame = now();
        ws_view_sample();
    }
    // The wide margins beside a drawing area at a display origin are cleared
    // once per frame (once per background generation with a host arena), so
    // that what a trimmed or streamed view leaves uncovered is black.
    const bool fresh_trims = ws_view_enabled() && view_fresh() && (g_cfg.view_trim_left | g_cfg.view_trim_right);
    const bool widened = g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43();
    const bool applies = ws_view_enabled() || (arena && widened && view_width() <= 384);
    if (op >= 0x20 && applies && (fresh_trims || arena)) {
        int32_t area[6];
        gpu_get_draw_area(area);
        const int32_t left = area[0], top = area[1], bottom = area[3];
        // The top row indexes the two clear arrays, which have 512 entries.
        if (top >= 0 && top <= 511) {
            // The frame stamp is one higher than the frame, so the zero-filled array reads as
            // never cleared even in frame 0. Generations start at 0 as well, so with an arena
            // nothing is cleared until layer 0 has begun once.
            const uint32_t stamp = arena ? s_bg.generations : now() + 1u;
            uint32_t& seen = arena ? s_bg.clear_generation[top] : s_bg.clear_frame[top];
            uint32_t origins[4];
            const int32_t n = gpu_display_x_origins(origins);
            bool at_origin = false;
            for (int32_t i = 0; i < n; ++i) at_origin |= origins[i] == uint32_t(left);
            // The stamp is taken only at a display origin, so drawing elsewhere with the same top
            // row does not use up the frame's clear.
            if (seen != stamp && at_origin) {
                seen = stamp;
                gr_wide_clear_margins(left, top, bottom - top + 1, 0, 3);
            }
        }
    }
    int32_t v[5];
    ws_view_packet(v);
    s_bg.command_shift = v[2];
    const uint32_t src = g_cmd.source & 0x1FFFFFFFu;
    bool plain = false;
    if (widened) {
        // Packets in the configured left HUD range keep an unshifted view; equal bounds make the
        // range empty. A command without a source must be excluded, as its placeholder would
        // otherwise be compared as an address.
        plain = has_source() && g_tag_opts.left_hud_lo < g_tag_opts.left_hud_hi && src >= g_tag_opts.left_hud_lo &&
                src < g_tag_opts.left_hud_hi;
        // World primitives in an arena game skip the HUD anchor lookup, and the stored count
        // spares it for games that never tag one.
        if (!plain && !(arena && ws_tagged_world_primitive())) {
            int32_t side = 0, projected = 0;
            plain = g_tags.anchors_stored != 0 && ws_explicit_hud_anchor_ex(&side, &projected) != 0;
        }
    }
    if (plain) v[2] = v[3] = v[4] = 0;
    gr_wide_set_view(ws_view_enabled(), v[2], v[3], v[4]);
}

// Clears the configuration along with the state: layer layout, map pointers and arena must be set
// again afterwards.
void ws_view_reset(void) { s_bg = Bg2d{}; }

int32_t ws_view_command_shift(void) { return s_bg.command_shift; }

// Extends a drawing area to the wide target and never shrinks it. With left 0, a margin of 53, a
// width of 320 and a shift of -33, the bounds become -53 and 405.
void ws_draw_area_wide_bounds(int32_t left, int32_t right, int32_t* out_left, int32_t* out_right) {
    // draw_area_wide_x_margin, from the values kept for the command
    const int32_t m = g_cfg.mode == WS_MODE_NATIVE_WIDE && !present_43() ? nw_offset() : 0;
    if (m <= 0) {
        *out_left = left;
        *out_right = right;
        return;
    }
    // A view shifted right reveals more on the left, and the other way round.
    const int32_t s = s_bg.command_shift;
    *out_left = std::min(left, left - m - std::max(s, 0));
    *out_right = std::max(right, left + m + reported_width() - 1 + std::max(-s, 0));
}

}  // extern "C"
