// The display-list prepass: when a GPU linked list starts, the whole list is
// walked once, the primitives of its frontmost ordering-table level that look
// like UI become items, neighbouring items form groups and each group gets a
// horizontal anchor. While the list draws, every node header and node the DMA
// walker reports is checked against what the walk saw; any difference throws
// the result away. The list is guest input: every word is read within RAM or
// the mod GPU-DMA arena, the walk stops at 8,192 nodes and at most 2,048 items
// are kept.
#include "geometry/widescreen/ws_prepass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "geometry/widescreen/ws_state.h"
#include "geometry/widescreen/ws_tags.h"
#include "gpu/gpu_device.h"
#include "core/format_into.h"

namespace ws {

// One shared record, g_pp, carries the result from the walk to the drawing.
// gpu_ws_prepass_linked_list clears it, records nodes and passes commands to add_candidate, and
// finish then prunes the items, groups them and sets their anchors. During drawing the two
// validate functions look nodes up by key and call invalidate on a mismatch. An item count of zero
// stands for "no result", which makes those checks return at once. The walk must therefore have
// ended before the first node is checked.
Prepass g_pp;

namespace {

Prepass g_pp_checkpoint;

// 0xFFFF means that no empty node has passed yet; adding one wraps it to 0, so the first empty
// node opens rank 0.
uint16_t s_list_rank = 0xFFFF;  // the walker's rank counter (empty nodes passed)
// Node indices sorted by key, valid while the generation and count below equal those in g_pp. 16
// bits are enough for 8,192 nodes.
uint16_t s_order[kPrepassNodes];
uint32_t s_order_generation = 0xFFFFFFFFu, s_order_count = 0xFFFFFFFFu;
// Scratch for finish: s_keep is indexed by item before the dropped ones are squeezed out, the
// s_run arrays by group root afterwards.
uint8_t s_keep[kPrepassItems];
int32_t s_run_y0[kPrepassItems], s_run_y1[kPrepassItems];
int32_t s_run_x0[kPrepassItems], s_run_x1[kPrepassItems];
uint8_t s_run_full[kPrepassItems];

// A guest word of the list: resolved, then read when it lies in RAM or the
// mod GPU-DMA arena; false otherwise.
bool list_word(uint32_t address, uint32_t* out) {
    // Alignment comes first, then the segment bits are stripped for the RAM test, so 0x80012342 is
    // compared as 0x00012340. The arena is asked with the unstripped address.
    const uint32_t a = psx_mod_gpu_dma_resolve_address(address) & ~3u;
    const uint32_t phys = a & 0x1FFFFFFCu;
    if (!(phys + 4u <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(a, 4))) return false;
    *out = psx_read_word(a);
    return true;
}

int32_t display_height() {
    GpuDisplayInfo info{};
    display_info(&info);
    return info.height;
}

// Distance between two intervals, 0 when they touch or overlap: 0..10 and 14..20 give 4. Since
// touching also gives 0, callers that need a real overlap test for it separately.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    if (a1 < b0) return b0 - a1;
    if (b1 < a0) return a0 - b1;
    return 0;
}

// Shared edges count as inside, so a box of the same size and place passes too.
bool inside(const WsUiItem& in, const WsUiItem& out) {
    return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h;
}

// Matches variable-size untextured rectangles (0x60 to 0x63) and untextured quads, flat (0x28 to
// 0x2B) or shaded (0x38 to 0x3B).
bool untextured_panel(uint8_t op) { return (op & 0xFC) == 0x60 || (op & 0xEC) == 0x28; }

// Dropping item_count to 0 makes the remaining checks of the same list return early, so one broken
// list is counted once. A reason outside 1..5 still discards the result but adds to the total
// alone.
void invalidate(int why, uint32_t key) {
    if (why >= 1 && why <= 5) ++g_pp.stale_why[why - 1];
    g_pp.stale_addr = key;
    g_pp.item_count = 0;
    g_pp.dense = 0;
    g_pp.node_count = 0;
    ++g_pp.generation;
    g_pp.top_rank = 0xFFFF;
    ++g_pp.rej.stale;
}

// The node index for a key through the sorted order, or -1.
int32_t find_node(uint32_t key) {
    // The sort is redone when the node table has changed since the last lookup; otherwise every
    // node of a drawing list would pay for it.
    if (g_pp.generation != s_order_generation || g_pp.node_count != s_order_count) {
        for (uint32_t i = 0; i < g_pp.node_count; ++i) s_order[i] = static_cast<uint16_t>(i);
        std::sort(s_order, s_order + g_pp.node_count,
                  [](uint16_t a, uint16_t b) { return ws_ui_prepass_order_cmp(a, b) < 0; });
        s_order_generation = g_pp.generation;
        s_order_count = g_pp.node_count;
    }
    const uint16_t* end = s_order + g_pp.node_count;
    // Finds the first entry not below the key. Equal keys are ordered by index, so a duplicate
    // resolves to the node the walk met first.
    const uint16_t* it =
        std::lower_bound(static_cast<const uint16_t*>(s_order), end, key, [](uint16_t i, uint32_t k) { return g_pp.nodes[i].key < k; });
    if (it == end || g_pp.nodes[*it].key != key) return -1;
    return *it;
}

// One candidate command at a known rank: decoded, filtered, stored.
void add_candidate(const uint32_t* w, int32_t len, uint32_t cmd_addr, uint16_t rank, int32_t area_l, int32_t area_r,
                   int32_t xo, int32_t width, int32_t height) {
    const uint8_t op = static_cast<uint8_t>(w[0] >> 24);
    // Checked before decoding, so once the table is full further commands count as "cap" whatever
    // else might have ruled them out.
    if (g_pp.item_count >= kPrepassItems) {
        ++g_pp.rej.cap;
        return;
    }
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t not_axis = 0;
    // Coordinates are signed 11-bit values: shifting up and back down copies bit 10 into the sign,
    // so 0x7FF becomes -1 and 0x400 becomes -1024.
    const auto vx = [](uint32_t v) { return static_cast<int32_t>(v << 21) >> 21; };
    const auto vy = [](uint32_t v) { return static_cast<int32_t>((v >> 16) << 21) >> 21; };
    if ((op & 0xE0) == 0x20) {
        // Words per vertex: the position, plus one for texture coordinates (bit 26) and one for a
        // colour (bit 28). The first colour sits in word 0, so a shaded textured quad has its
        // positions in words 1, 4, 7 and 10.
        const int32_t stride = 1 + ((w[0] >> 26) & 1) + ((w[0] >> 28) & 1);
        const int n = (op & 0x08) ? 4 : 3;
        int32_t xs[4], ys[4];
        for (int k = 0; k < n; ++k) {
            const int32_t idx = 1 + k * stride;
            if (idx >= len) return;
            xs[k] = vx(w[idx]);
            ys[k] = vy(w[idx]);
        }
        x0 = *std::min_element(xs, xs + n);
        x1 = *std::max_element(xs, xs + n);
        y0 = *std::min_element(ys, ys + n);
        y1 = *std::max_element(ys, ys + n);
        if (n == 4 && ws_axis_aligned_quad(xs, ys)) {
            not_axis = 0;
        } else {
            // Triangles are marked as well, but the counter covers quads alone. Marked items are
            // still stored, because finish can keep one that lies within kept boxes.
            not_axis = 1;
            if (n == 4) ++g_pp.rej.not_axis;
        }
    } else if (static_cast<int32_t>(w[0]) < 0x60000000) {
        ++g_pp.rej.opcode;
        return;
    } else {
        x0 = vx(w[1]);
        y0 = vy(w[1]);
        int32_t rw = 0, rh = 0;
        // Opcode bits 3 and 4 select the size: 0x68 is 1x1, 0x70 is 8x8, 0x78 is 16x16, and zero
        // means the size is in the command.
        switch ((op >> 3) & 3) {
        case 1: rw = rh = 1; break;
        case 2: rw = rh = 8; break;
        case 3: rw = rh = 16; break;
        default:
            // A textured rectangle has its texture word in w[2], which moves the size to w[3].
            if (op & 0x04) {
                rw = static_cast<int32_t>(w[3] & 0x3FF);
                rh = static_cast<int32_t>((w[3] >> 16) & 0x1FF);
            } else {
                rw = std::min<int32_t>(static_cast<int32_t>(w[2] & 0xFFFF), 1023);
                rh = std::min<int32_t>(static_cast<int32_t>(w[2] >> 16), 511);
            }
        }
        if (rw == 0 || rh == 0) {
            ++g_pp.rej.degenerate;
            return;
        }
        x1 = x0 + rw;
        y1 = y0 + rh;
    }
    const int32_t bw = x1 - x0, bh = y1 - y0;
    // Without a usable display height, 60 stands in, a quarter of 240 lines.
    const int32_t quarter = height > 0 ? height / 4 : 60;
    // Leaves out backdrops. At 320x240 with xo 0 that is a box reaching from x 5 or less to 315 or
    // more, or one wider than 160 and taller than 60.
    if ((x0 <= xo + width / 64 && x1 >= xo + width - width / 64) || (bw > width / 2 && bh > quarter)) {
        ++g_pp.rej.too_big;
        return;
    }
    uint32_t tex = 0, clut = 0, band = 0;
    const bool textured_poly = (w[0] & 0xE4000000u) == 0x24000000u;
    if (textured_poly) {
        // The texture page is in the upper half of the second vertex's texture word, which shading
        // moves from word 4 to word 5.
        const int32_t page_word = (w[0] & (1u << 28)) ? 5 : 4;
        if (page_word < len) tex = (w[page_word] >> 5) & 0xFF800u;
    }
    if ((op >= 0x60 || textured_poly) && len > 2) clut = (w[2] >> 16) * 0x9E3779B1u;
    const int32_t middle = y0 + bh / 2;
    // The band changes every 24 lines and sits in bits 3 to 7: a middle of 100 gives 33, masked to
    // 32, which is band 4. Similar primitives on distant rows thus tend to get different keys.
    if (middle >= 0) band = ((static_cast<uint32_t>(middle) & 0xFFFFu) / 3u) & 0xF8u;
    const uint32_t k = tex ^ clut ^ band, family = op < 0x60 ? 1u : 2u;
    const uint32_t i = g_pp.item_count++;
    WsUiItem& it = g_pp.items[i];
    it = WsUiItem{};
    // A result of 0 is replaced by 1, so no stored key is zero.
    it.key = k == family ? 1u : (k ^ family);
    // x is stored relative to the display's left edge, as grouping compares it with the display
    // width. finish adds xo back to the anchors.
    it.x = x0 - xo;
    it.w = bw;
    it.y = y0;
    it.h = bh;
    it.root = i;
    it.src = psx_gpu_packet_key(cmd_addr);
    it.rank = rank;
    it.y_copy = y0;
    it.h_copy = bh;
    it.op = op;
    // Uses the drawing area in force at this point of the list; the split-screen step in finish
    // reads the flag.
    it.full_draw_area = width <= area_r - area_l + 1 ? 1 : 0;
    it.not_axis = not_axis;
    it.digest = ws_prepass_packet_guard(w, len);
}

void finish(int32_t xo, int32_t width, int32_t height) {
    uint32_t n = g_pp.item_count;
    if (n == 0) return;
    if (g_pp.top_rank == 0xFFFF) {
        g_pp.rej.rank += n;
        g_pp.item_count = 0;
        return;
    }
    const uint16_t top = g_pp.top_rank;
    // Ranks grow along the list and later primitives draw on top, so the highest rank is the
    // frontmost. This finds the nearest level behind it that holds an axis-aligned item.
    int32_t second = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = g_pp.items[i];
        if (!it.not_axis && it.rank < top && it.rank > second) second = it.rank;
    }
    for (uint32_t i = 0; i < n; ++i) s_keep[i] = g_pp.items[i].rank == top && !g_pp.items[i].not_axis;
    const int32_t quarter_w = width / 4, quarter_h = height > 0 ? height / 4 : 60;
    // Repeats until a pass adds nothing, because a panel kept in one pass can justify another
    // behind it. Marks are never taken back here, so the loop must end.
    for (bool changed = true; changed && second >= 0;) {
        changed = false;
        for (uint32_t i = 0; i < n; ++i) {
            const WsUiItem& p = g_pp.items[i];
            if (s_keep[i] || p.rank != second || p.not_axis) continue;
            bool keep = false;
            const bool panel = untextured_panel(p.op);
            for (uint32_t j = 0; j < n && !keep; ++j) {
                if (!s_keep[j] || j == i) continue;
                const WsUiItem& q = g_pp.items[j];
                // A wide item stays only as an untextured panel enclosing a kept item. A narrow,
                // low one may also stay by sharing columns with a kept item less than 5 lines
                // away, as a textured frame piece beside its text would.
                if (p.w > quarter_w) {
                    keep = panel && inside(q, p);
                } else if (p.h <= quarter_h) {
                    keep = (panel && inside(q, p)) ||
                           (gap(p.x, p.x + p.w, q.x, q.x + q.w) == 0 && p.x < q.x + q.w && q.x < p.x + p.w &&
                            gap(p.y, p.y + p.h, q.y, q.y + q.h) < 5);
                } else {
                    keep = panel && inside(q, p);
                }
            }
            if (keep) {
                s_keep[i] = 1;
                ++g_pp.backing_panels;
                changed = true;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& p = g_pp.items[i];
        // Runs after the panels are settled, so they count as cover for triangles and slanted
        // quads. Such items are skipped as cover themselves, which makes the outcome independent
        // of their order.
        if (p.rank != top || !p.not_axis) continue;
        // The union of the overlapping kept boxes, taken as their bounding box.
        int32_t ux0 = 0x7FFFFFFF, uy0 = 0x7FFFFFFF, ux1 = INT32_MIN, uy1 = INT32_MIN;
        for (uint32_t j = 0; j < n; ++j) {
            const WsUiItem& q = g_pp.items[j];
            if (!s_keep[j] || q.not_axis) continue;
            if (q.x >= p.x + p.w || p.x >= q.x + q.w || q.y >= p.y + p.h || p.y >= q.y + q.h) continue;
            ux0 = std::min(ux0, q.x);
            uy0 = std::min(uy0, q.y);
            ux1 = std::max(ux1, q.x + q.w);
            uy1 = std::max(uy1, q.y + q.h);
        }
        // With no overlapping box the limits keep their starting extremes and the test fails, so a
        // lone slanted shape is dropped.
        if (ux0 <= p.x && uy0 <= p.y && ux1 >= p.x + p.w && uy1 >= p.y + p.h) {
            s_keep[i] = 1;
            ++g_pp.enclosed_parts;
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_keep[i]) {
            // Squeezing in place is sound because kept never exceeds i. Indices change here, so
            // the root is rewritten to match the new position.
            g_pp.items[kept] = g_pp.items[i];
            g_pp.items[kept].root = kept;
            ++kept;
        } else if (g_pp.dropped_count < 8) {
            const WsUiItem& d = g_pp.items[i];
            g_pp.dropped[g_pp.dropped_count++] = {d.x, d.y, d.w, d.h, d.rank, d.op};
        }
    }
    g_pp.rej.rank += n - kept;
    n = g_pp.item_count = kept;
    // From 32 items on, grouping is skipped and everything shares the centre anchor, unless the
    // game mode is set. The next line switches this off for a native-wide split screen.
    g_pp.dense = (n >= 32 && !g_cfg.gte_game_mode) ? 1 : 0;
    if (g_lv.lv_enabled && g_lv.lv_native_wide && ws_vertical_split_active()) g_pp.dense = 0;
    ws_ui_group_assign(g_pp.items, n, width, g_pp.dense, g_cfg.auto_ui_in_place);
    for (uint32_t i = 0; i < n; ++i) g_pp.items[i].anchor += xo;
    for (uint32_t i = 0; i < n; ++i) {
        s_run_y0[i] = 0x7FFFFFFF;
        s_run_y1[i] = INT32_MIN;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Extents are gathered in the slot of each group's root. A root out of range falls back to
        // the item's own index, which keeps the writes inside the arrays.
        const uint32_t r = g_pp.items[i].root < n ? g_pp.items[i].root : i;
        s_run_y0[r] = std::min(s_run_y0[r], g_pp.items[i].y);
        s_run_y1[r] = std::max(s_run_y1[r], g_pp.items[i].y + g_pp.items[i].h);
    }
    const int32_t half_h = height > 0 ? height / 2 : 120;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = g_pp.items[i].root < n ? g_pp.items[i].root : i;
        const int64_t mid = (int64_t(s_run_y0[r]) + s_run_y1[r]) / 2;
        // A group is pinned to the edge nearer its side of the screen. At height 240, rows 10..30
        // have their middle at 20 and pin to 10, while rows 200..230 pin to 230.
        g_pp.items[i].y_anchor = mid < half_h ? s_run_y0[r] : s_run_y1[r];
    }
    // Split-screen centring: on a vertically split screen, a small group
    // straddling the middle that spans whole drawing areas is a shared HUD
    // piece; it is drawn once per half, centred on the split.
    if (g_lv.lv_enabled && g_cfg.mode != WS_MODE_NATIVE_WIDE && ws_vertical_split_active()) {
        const int32_t half = width / 2, H = height > 0 ? height : 240;
        for (uint32_t i = 0; i < n; ++i) {
            s_run_x0[i] = 0x7FFFFFFF;
            s_run_x1[i] = INT32_MIN;
            s_run_full[i] = 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const WsUiItem& it = g_pp.items[i];
            const uint32_t r = it.root < n ? it.root : i;
            s_run_x0[r] = std::min(s_run_x0[r], it.x);
            s_run_x1[r] = std::max(s_run_x1[r], it.x + it.w);
            // Starts at 1 and is combined with every member, so a single item drawn under a
            // narrower area rules out the whole group.
            s_run_full[r] &= it.full_draw_area ? 1 : 0;
        }
        for (uint32_t i = 0; i < n; ++i) {
            WsUiItem& it = g_pp.items[i];
            const uint32_t r = it.root < n ? it.root : i;
            const int64_t bw = int64_t(s_run_x1[r]) - s_run_x0[r], bh = int64_t(s_run_y1[r]) - s_run_y0[r];
            // With width 320 and height 240, a group at x 130..190 and 20 lines high qualifies: it
            // straddles 160, is no wider than 160 and no taller than 60. Its anchor becomes xo +
            // 160.
            if (s_run_full[r] && s_run_x0[r] < half && half < s_run_x1[r] && bw <= half && 4 * bh <= H) {
                it.split_centred = 1;
                it.anchor = xo + half;
            }
        }
    }
}

}  // namespace

void prepass_reset() {
    g_pp.item_count = g_pp.node_count = 0;
    g_pp.dense = 0;
    g_pp.top_rank = 0xFFFF;
    // Generations are advanced and not zeroed, so an order sorted for earlier nodes is not taken
    // for current.
    ++g_pp.generation;
}

void prepass_clear_all() {
    g_pp.item_count = g_pp.node_count = 0;
    g_pp.dense = 0;
    g_pp.top_rank = 0xFFFF;
    g_pp.rej = PrepassRejects{};
    g_pp.backing_panels = g_pp.enclosed_parts = 0;
    std::memset(g_pp.stale_why, 0, sizeof g_pp.stale_why);
    g_pp.stale_addr = 0;
    g_pp.dropped_count = 0;
    ++g_pp.generation;
    s_list_rank = 0xFFFF;
}

// A linear search over the current items; after an invalidation there are none and the result is
// null. The pointer leads into g_pp, whose entries the next walk overwrites.
const WsUiItem* prepass_item_for(uint32_t src_key) {
    for (uint32_t i = 0; i < g_pp.item_count; ++i)
        if (g_pp.items[i].src == src_key) return &g_pp.items[i];
    return nullptr;
}

void prepass_invalidate(int why, uint32_t key) { invalidate(why, key); }

// Copies the whole record, counters and generation included. The walker's rank lies outside it and
// has its own getter and restore function below.
void prepass_checkpoint_save() { std::memcpy(&g_pp_checkpoint, &g_pp, sizeof g_pp); }
void prepass_checkpoint_restore() { std::memcpy(&g_pp, &g_pp_checkpoint, sizeof g_pp); }

}  // namespace ws

using namespace ws;

extern "C" {

// Breaking ties by index gives a total order, so sorting the same nodes yields the same sequence
// each time.
int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b) {
    const uint32_t ka = g_pp.nodes[a].key, kb = g_pp.nodes[b].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t display_width) {
    // This is six times the box's centre, compared with thirds of the display without dividing. At
    // width 320, x 10 and w 40 give 180, below 640, so the anchor is 0; x 140 gives 960 and anchor
    // 160; x 260 gives 1680 and anchor 320.
    const int64_t s = 6 * int64_t(x) + 3 * int64_t(w);
    if (s < 2 * int64_t(display_width)) return 0;
    if (s <= 4 * int64_t(display_width)) return display_width / 2;
    return display_width;
}

void ws_ui_group_assign(WsUiItem* items, uint32_t count, int32_t display_width, int dense, int in_place) {
    if (!items || count == 0) return;
    if (dense) {
        // Each item becomes its own group, so code that follows roots still finds valid indices.
        for (uint32_t i = 0; i < count; ++i) {
            items[i].anchor = display_width / 2;
            items[i].root = i;
        }
        return;
    }
    std::unique_ptr<uint32_t[]> parent(new (std::nothrow) uint32_t[count]);
    const auto anchor_of = [&](int32_t left, int32_t right) {
        // In place, a group is anchored at its own centre instead of at the left edge, middle or
        // right edge of the display.
        if (in_place) return left + (right - left) / 2;
        const int64_t s = 3 * (int64_t(left) + right);
        if (s < 2 * int64_t(display_width)) return 0;
        if (s <= 4 * int64_t(display_width)) return display_width / 2;
        return display_width;
    };
    // When memory runs out, every item is anchored by its own bounds, so the fields are filled in
    // either way.
    if (!parent) {
        for (uint32_t i = 0; i < count; ++i) {
            items[i].root = i;
            items[i].anchor = anchor_of(items[i].x, items[i].x + items[i].w);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) parent[i] = i;
    const auto find = [&](uint32_t i) {
        while (parent[i] != i) {
            // Pointing each visited entry at its grandparent shortens the chain for later lookups.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (uint32_t j = 0; j < count; ++j) {
        const WsUiItem& a = items[j];
        for (uint32_t l = j + 1; l < count; ++l) {
            const WsUiItem& b = items[l];
            const int32_t hg = gap(a.x, a.x + a.w, b.x, b.x + b.w);
            const int32_t vg = gap(a.y, a.y + a.h, b.y, b.y + b.h);
            const bool x_overlap = a.x < b.x + b.w && b.x < a.x + a.w;
            // Three ways to join: shared columns at most 4 lines apart; equal keys at most 24
            // pixels apart sideways; or neighbours in list order within 24 pixels and 4 lines.
            // Joins chain, so a row of letters becomes one group though its ends are far apart.
            if ((x_overlap && vg <= 4) || (a.key == b.key && hg <= 24) || (l == j + 1 && hg <= 24 && vg <= 4)) {
                const uint32_t rj = find(j), rl = find(l);
                if (rj != rl) parent[rl] = rj;
            }
        }
    }
    // Roots are resolved after all joins, since a later join can still change the root of an
    // earlier item.
    for (uint32_t i = 0; i < count; ++i) items[i].root = find(i);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t left = 0x7FFFFFFF, right = INT32_MIN;
        for (uint32_t k = 0; k < count; ++k) {
            if (items[k].root != items[i].root) continue;
            left = std::min(left, items[k].x);
            right = std::max(right, items[k].x + items[k].w);
        }
        items[i].anchor = anchor_of(left, right);
    }
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    // Counts just as the walk does, so an item's rank and the rank seen while drawing agree.
    if (words == 0) s_list_rank = static_cast<uint16_t>(s_list_rank + 1);
}
void gpu_ws_begin_linked_list(void) { s_list_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { s_list_rank = 0xFFFF; }
// The getter reports "no rank yet" as -1, and the cast turns -1 back into 0xFFFF, so a saved value
// survives the round trip.
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_list_rank = static_cast<uint16_t>(rank); }
int32_t gpu_ws_linked_list_rank(void) { return s_list_rank == 0xFFFF ? -1 : s_list_rank; }

void gpu_ws_prepass_linked_list(uint32_t address) {
    // Cleared before the early return below, so a list that is not examined cannot inherit items
    // from the one before. The stale_why counts carry over.
    g_pp.item_count = g_pp.node_count = 0;
    ++g_pp.generation;
    g_pp.top_rank = 0xFFFF;
    g_pp.rej = PrepassRejects{};
    g_pp.backing_panels = g_pp.enclosed_parts = 0;
    g_pp.dropped_count = 0;
    if (!g_cfg.auto_ui_squash || !squashes() || gpu_ws_present_native_43()) return;
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    int32_t area_l = area[0], area_r = area[2];
    const int32_t xo = ws_disp_x(), width = ws_disp_w(), height = display_height();
    uint16_t rank = 0xFFFF;
    uint32_t addr = psx_mod_gpu_dma_resolve_address(address);
    // The word count is the header's top byte, at most 255, so a node always fits.
    uint32_t words[256];
    for (;;) {
        // This also ends a list that loops back on itself. Nothing of such a walk is kept.
        if (g_pp.node_count >= kPrepassNodes) {
            ++g_pp.rej.cap;
            g_pp.item_count = g_pp.node_count = 0;
            ++g_pp.generation;
            return;
        }
        uint32_t header = 0;
        if (!list_word(addr, &header)) break;  // outside RAM and the arena: the walk ends
        const uint32_t count = header >> 24;
        bool readable = true;
        // All words are read before the node is recorded, so the table holds no half-read node.
        for (uint32_t i = 0; i < count && readable; ++i) readable = list_word(addr + 4 + 4 * i, &words[i]);
        if (!readable) break;
        WsUiNode& node = g_pp.nodes[g_pp.node_count++];
        node.key = psx_gpu_packet_key(addr);
        node.header = header;
        node.digest = ws_prepass_packet_guard(words, static_cast<int32_t>(count));
        ++g_pp.generation;
        // The first empty node turns 0xFFFF into 0. Primitives ahead of it have no rank and are
        // not considered.
        if (count == 0) rank = static_cast<uint16_t>(rank + 1);
        for (uint32_t off = 0; off < count;) {
            const uint32_t* w = &words[off];
            const uint32_t op = w[0] >> 24;
            const int32_t len = gpu_gp0_command_word_count(op);
            // Decoding of this node stops at a command without a usable length, which could loop
            // forever, at one running past the node's end, and at 0xA0 to 0xBF, the copies to
            // video memory. The walk then goes on with the next node.
            if (len <= 0 || (op >= 0xA0 && op <= 0xBF) || off + static_cast<uint32_t>(len) > count) break;
            // The signed test accepts opcodes 0x20 to 0x7F, including primitives that
            // add_candidate rejects. If the front level holds only rejected ones, no item has the
            // top rank and finish keeps nothing.
            if (rank != 0xFFFF && static_cast<int32_t>(w[0]) > 0x1FFFFFFF)
                g_pp.top_rank = g_pp.top_rank == 0xFFFF ? rank : std::max(g_pp.top_rank, rank);
            // Area changes inside the list are followed, so each item is judged by the area it
            // will be drawn under.
            if (op == 0xE3) area_l = static_cast<int32_t>(w[0] & 0x3FF);
            if (op == 0xE4) area_r = static_cast<int32_t>(w[0] & 0x3FF);
            if (rank != 0xFFFF && op < 0xE0)
                add_candidate(w, len, addr + 4 + 4 * off, rank, area_l, area_r, xo, width, height);
            off += static_cast<uint32_t>(len);
        }
        if (psx_mod_gpu_dma_list_end(header & 0xFFFFFFu)) {  // as the GPU's DMA ends it
            finish(xo, width, height);
            return;
        }
        addr = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFFu);
    }
    // A list that leaves readable memory ends without a result.
    g_pp.item_count = 0;
}

// Reason 2 means the node was not seen by the walk, reason 3 that its header has changed since.
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
    if (g_pp.item_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
    const int32_t i = find_node(key);
    if (i < 0) return invalidate(2, key);
    if (g_pp.nodes[i].header != header) invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words) {
    if (g_pp.item_count == 0) return;
    const uint32_t a = psx_mod_gpu_dma_resolve_address(address);
    const uint32_t key = psx_gpu_packet_key(a);
    const int32_t i = find_node(key);
    if (i < 0) return invalidate(2, key);
    const WsUiNode& node = g_pp.nodes[i];
    // Reason 4 is a different word count. It is tested before the contents, so the digests below
    // cover the same number of words.
    if ((node.header >> 24) != words) return invalidate(4, key);
    uint32_t buf[256];
    const uint32_t n = std::min<uint32_t>(words, 255);
    // The words are read from memory again and hashed, which catches a packet rewritten in place
    // under an unchanged header (reason 5).
    for (uint32_t k = 0; k < n; ++k)
        if (!list_word(a + 4 + 4 * k, &buf[k])) return invalidate(5, key);
    const PacketDigest d = ws_prepass_packet_guard(buf, static_cast<int32_t>(n));
    if (d.word_count != node.digest.word_count || d.hash != node.digest.hash) invalidate(5, key);
}

int32_t psx_ws_ui_groups_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t used = 0;
    // Appends at the current end and holds used to size - 1 at most, so a long result cannot move
    // the write position outside the buffer.
    const auto put = [&](const char* fmt, auto... args) {
        if (used >= size) return;
        const int r = format_into(buf + used, size - used, fmt, args...);
        if (r > 0) used = std::min(size - 1, used + static_cast<size_t>(r));
    };
    const int active = squashes() && !gpu_ws_present_native_43();
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        active, g_cfg.auto_ui_squash ? 1 : 0, g_pp.dense, g_pp.top_rank == 0xFFFF ? -1 : int(g_pp.top_rank),
        ws_disp_x(), ws_disp_w(), 24, g_pp.rej.opcode, g_pp.rej.not_axis, g_pp.rej.degenerate, g_pp.rej.too_big,
        g_pp.rej.cap, g_pp.rej.rank, g_pp.rej.stale, g_pp.stale_why[0], g_pp.stale_why[1], g_pp.stale_why[2],
        g_pp.stale_why[3], g_pp.stale_why[4], g_pp.stale_addr, g_pp.backing_panels, g_pp.enclosed_parts,
        g_pp.item_count);
    put("\"rank_dropped\":[");
    // Stops while 120 bytes are still spare, so that an entry is not cut in half; the item loop
    // below leaves 220 for its longer entries.
    for (uint32_t i = 0; i < g_pp.dropped_count && used + 120 < size; ++i) {
        const PrepassDropped& d = g_pp.dropped[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(d.op),
            unsigned(d.rank), d.x, d.w, d.y, d.h);
    }
    put("],\"items\":[");
    for (uint32_t i = 0; i < g_pp.item_count && used + 220 < size; ++i) {
        const WsUiItem& it = g_pp.items[i];
        const int32_t middle = it.y + it.h / 2;
        // The same band as in the item key, given as a plain number: a middle of 100 is band 4.
        const unsigned band = middle < 0 ? 0u : (static_cast<unsigned>(middle) / 24u) & 31u;
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, unsigned(it.op), it.key, it.root, it.x, it.w, it.y, it.h, band, it.op < 0x60 ? 1u : 2u,
            it.anchor, it.src);
    }
    put("]");
    return static_cast<int32_t>(used);
}

}  // extern "C"
