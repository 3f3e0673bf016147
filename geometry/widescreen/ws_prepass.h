// The display-list prepass of the automatic UI: the nodes and UI items one
// walk of a GPU linked list found, the groups and anchors given to them, and
// the rejection counters its diagnostics report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/widescreen.h"

extern "C" {

struct WsUiNode {
    uint32_t key;
    uint32_t header;
    PacketDigest digest;
};
static_assert(sizeof(WsUiNode) == 24);

struct WsUiItem {
    uint32_t key;
    int32_t x, w, y, h;
    int32_t anchor;
    uint32_t root;
    uint32_t src;
    uint16_t rank;
    uint16_t pad0;
    int32_t y_copy, h_copy;
    uint8_t op, full_draw_area, split_centred, not_axis;
    int32_t y_anchor;
    uint32_t pad1;
    PacketDigest digest;
};
static_assert(sizeof(WsUiItem) == 72);

int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b);
void ws_ui_group_assign(WsUiItem* items, uint32_t count, int32_t display_width, int dense, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t display_width);
int32_t psx_ws_ui_groups_json(char* buf, size_t size);
// 1 when the four vertices are the four distinct corners of their box.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]);

}  // extern "C"

namespace ws {

constexpr uint32_t kPrepassNodes = 8192, kPrepassItems = 2048;

struct PrepassRejects {
    uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale;
};
struct PrepassDropped {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

struct Prepass {
    WsUiNode nodes[kPrepassNodes];
    WsUiItem items[kPrepassItems];
    uint32_t item_count = 0, node_count = 0;
    uint32_t generation = 0;
    uint16_t top_rank = 0xFFFF;
    int32_t dense = 0;
    PrepassRejects rej{};
    uint32_t backing_panels = 0, enclosed_parts = 0;
    uint32_t stale_why[5] = {};
    uint32_t stale_addr = 0;
    PrepassDropped dropped[8] = {};
    uint32_t dropped_count = 0;
};
extern Prepass g_pp;

// The result thrown away (a new configuration).
void prepass_reset();
// Everything back to its initial state, counters included (a new machine).
void prepass_clear_all();
// The first item whose source key is `src_key`, or null.
const WsUiItem* prepass_item_for(uint32_t src_key);
// Throws the result away, counting `why` (1..5) for the node `key`.
void prepass_invalidate(int why, uint32_t key);

}  // namespace ws
