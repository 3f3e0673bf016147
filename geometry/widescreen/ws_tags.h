// Primitive tags of the widescreen machinery, as its own files share them:
// the tag records, the nine tables, the command being drawn and the matching
// rules the draw-time transforms use. The tables are plain arrays without
// pointers, so a render-pass checkpoint can copy them whole.
#pragma once

#include <cstdint>

#include "geometry/widescreen.h"

extern "C" {
// The lowest and highest packet source address of the frame.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
}

namespace ws {

struct WsScreenTag {
    uint32_t key;  // 0: free
    uint32_t frame;
    int32_t anchor;
    int32_t tile_stride;
    int32_t tile_width;
    int32_t hashed;  // 1 screen tag, 0 sprite tag
    PacketDigest digest;
    int32_t src_x0, src_x1, dst_x0, dst_x1;
};
static_assert(sizeof(WsScreenTag) == 56);

struct WsAnchorTag {
    uint32_t key;
    uint32_t frame;
    int8_t side;
    uint8_t used;
    uint8_t projected;
    uint8_t pad[5];
    PacketDigest digest;
};
static_assert(sizeof(WsAnchorTag) == 32);

struct WsRadialMaskTag {
    WsAnchorTag tag;
    float scale;
    uint32_t pad;
};
static_assert(sizeof(WsRadialMaskTag) == 40);

struct WsRepeatTag {
    uint32_t key;
    uint32_t frame;
    int32_t value;
    uint8_t used;
    uint8_t pad[3];
    PacketDigest digest;
};
static_assert(sizeof(WsRepeatTag) == 32);

struct WsPrimitiveRole {
    uint32_t key;
    uint32_t frame;
    int8_t hud_side;
    uint8_t world;
    uint8_t pad[2];
};
static_assert(sizeof(WsPrimitiveRole) == 12);

constexpr int kTagSlots = 4096, kRepeatSlots = 256;

// Everything a render-pass checkpoint copies: the nine tables, the frame
// phase, the background evidence and the last sprite tag frame.
struct TagState {
    WsScreenTag tags[kTagSlots];
    WsAnchorTag hud_anchor[kTagSlots];
    WsAnchorTag background[kTagSlots];
    WsAnchorTag reveal_clear[kTagSlots];
    WsAnchorTag screen_mask[kTagSlots];
    WsRadialMaskTag radial_mask[kTagSlots];
    WsRepeatTag repeat_rect[kRepeatSlots];
    WsRepeatTag feedback_rect[kRepeatSlots];
    WsPrimitiveRole roles[kTagSlots];
    uint32_t phase_frame;
    int32_t frame_has_shaded_polygon;
    uint32_t last_3d_frame;
    int32_t background_tagged;
    uint32_t last_background_tag_frame;
    uint32_t last_sprite_tag_frame;
    // Entries stored since the tables were emptied, per family: a lookup in
    // a family nothing was ever stored in has nothing to find (most games
    // tag nothing, and every primitive asks).
    uint32_t tags_stored, anchors_stored, roles_stored;
};
extern TagState g_tags;

// Options of the game configuration.
struct TagOptions {
    int32_t nw_phase_backdrop = 0, nw_flat_backdrop = 0, nw_textured_edges = 0;
    int32_t nw_hud_corners = 0, nw_hud_tag_rects = 0, nw_backdrop = 0;
    uint32_t left_hud_lo = 0, left_hud_hi = 0;
};
extern TagOptions g_tag_opts;

// The GP0 command being executed: its words, count (0: none) and the guest
// address of its first word (kNoSource when it did not come from memory).
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
struct CurrentCommand {
    const uint32_t* words = nullptr;
    int32_t count = 0;
    uint32_t source = kNoSource;
    bool digest_valid = false;
    PacketDigest digest{};
    uint32_t serial = 0;  // counts the commands set
};
extern CurrentCommand g_cmd;
// Counts the changes of the tag tables (inserts, resets, checkpoint
// restores): an answer looked up for one command is kept while neither the
// command nor this count changes.
extern uint32_t g_tags_generation;
// The digest of the current command (computed once per command).
const PacketDigest& current_digest();
inline uint32_t cmd_word(int i) { return (g_cmd.words && i < g_cmd.count) ? g_cmd.words[i] : 0u; }
inline bool has_source() { return g_cmd.source != kNoSource; }

// Whether a stored digest matches the current command.
bool digest_matches_current(const PacketDigest& d);
// The fresh ws_tags entry matching the current primitive (the rules of
// psx_ws_prim_is_tagged), or null.
const WsScreenTag* tagged_entry();
// The node key's hashed screen tag (squash mode only), or null.
const WsScreenTag* screen_tag();
// Tags are fresh in their frame and the two after it.
inline bool fresh(uint32_t frame, uint32_t now_frame) { return now_frame - frame <= 2u; }

// The statistic words of the HUD and background groups.
extern uint64_t g_hud_stats[6], g_bg_stats[6];

// The backdrop-stretch debug gate and the frame's packet source range.
struct DebugGate {
    int32_t mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0;
    uint32_t match_count = 0, match_tagged_count = 0;
    uint32_t src_frame = 0xFFFFFFFFu;
    uint32_t count_frame = 0xFFFFFFFFu;
};
extern DebugGate g_gate;
// A new frame resets the shaded-polygon phase.
void reset_phase_if_new_frame(uint32_t now_frame);

void tags_reset();

}  // namespace ws
