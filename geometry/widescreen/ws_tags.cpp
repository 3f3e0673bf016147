// Primitive tags: game code, mods and host callbacks mark the packets of HUD
// pieces, backdrops, masks and fades while the game builds them; the GPU's
// command execution asks at draw time whether the primitive it is drawing
// carries a tag. A tag is keyed by the packet's guest address, lives for its
// frame and the two after it, and most tags carry a digest of the command
// words so that a reused packet address does not match a different command.
#include "geometry/widescreen/ws_tags.h"

#include <cmath>
#include <cstring>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/cpu/cpu_state.h"
#include "geometry/widescreen/ws_state.h"
#include "gpu/gpu_device.h"

namespace ws {

// Tagging calls check the command in a packet, turn its address into a key and store a record in
// one of several small hashed tables. Drawing announces its command through
// gpu_ws_set_current_command, and the lookups then probe the same slots, so insert and lookup must
// agree on key, home slot and probe count. Anchor, repeat and radial tags are keyed by the
// command's address (packet + 4), screen tags and roles by the packet's own. The tables all live
// in g_tags, which is reset and checkpointed as one block.
TagState g_tags;
TagOptions g_tag_opts;
CurrentCommand g_cmd;
// Advanced whenever the screen tag table changes. tagged_entry compares it, so code that writes
// g_tags.tags must advance it or an outdated answer is served.
uint32_t g_tags_generation = 0;
CommandMemo g_memo;
uint64_t g_hud_stats[6], g_bg_stats[6];
DebugGate g_gate;

namespace {

constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

TagState g_checkpoint;  // the copies a render pass restores

// GTE screen-point stamps (now | 0x8000), indexed by the recentred point.
uint16_t s_gte_sxy[1024 * 512];
int32_t s_gte_sxy_tracking = 0;

// The shift drops the two low bits, which do not vary between word-aligned addresses. The mask
// works as a remainder only when slots is a power of two: with 1024 slots, key 0x1008 gives 0x402
// and so slot 2.
uint32_t home(uint32_t key, uint32_t slots) { return (key >> 2) & (slots - 1); }

bool wider() { return wide_aspect(); }
bool native_wide_tagging() { return g_cfg.mode == WS_MODE_NATIVE_WIDE && wider(); }

// The anchor-style tables by number (the radial table's records begin with
// an anchor tag, at a different stride).
WsAnchorTag* anchor_slot(int32_t table, uint32_t i) {
    // Callers also use anchor_slot(table, 0) as the test for a valid table number, so an unknown
    // one must give null.
    switch (table) {
    case WS_TABLE_HUD_ANCHOR: return &g_tags.hud_anchor[i];
    case WS_TABLE_BACKGROUND: return &g_tags.background[i];
    case WS_TABLE_REVEAL_CLEAR: return &g_tags.reveal_clear[i];
    case WS_TABLE_SCREEN_MASK: return &g_tags.screen_mask[i];
    case WS_TABLE_RADIAL_MASK: return &g_tags.radial_mask[i].tag;
    default: return nullptr;
    }
}
WsRepeatTag* repeat_table(int32_t table) {
    if (table == WS_TABLE_REPEAT_RECT) return g_tags.repeat_rect;
    if (table == WS_TABLE_FEEDBACK_RECT) return g_tags.feedback_rect;
    return nullptr;
}

// The insertion rule shared by every table: the first free slot or the
// slot of the same key among the probes; else the last probe after the
// home slot older than two frames; else the home slot.
template <class FreeOrSame, class Age>
uint32_t pick_slot(uint32_t key, uint32_t slots, int probes, uint32_t now_frame, FreeOrSame free_or_same,
                   Age frame_of) {
    const uint32_t h = home(key, slots);
    for (int p = 0; p < probes; ++p) {
        // Probing wraps from the last slot to the first. Lookups walk the same sequence with the
        // same probe count: 4 for roles, 8 for the other tables.
        const uint32_t i = (h + p) & (slots - 1);
        if (free_or_same(i)) return i;
    }
    uint32_t target = h;
    for (int p = 1; p < probes; ++p) {
        const uint32_t i = (h + p) & (slots - 1);
        // The subtraction is unsigned, so a frame number ahead of now_frame wraps to a huge age
        // and counts as old too. With now_frame 13, an entry of frame 11 has age 2 and stays,
        // while one of frame 10 may be replaced.
        if (now_frame - frame_of(i) > 2u) target = i;
    }
    return target;
}

// The packet check of the tagging operations: the command at addr + 4.
bool packet_words(uint32_t addr, uint32_t* words, int32_t* count) {
    // At 0xFFFFFFFC the command address addr + 4 would wrap to 0, so that last word is refused
    // along with unaligned addresses.
    if ((addr & 3u) != 0 || addr > 0xFFFFFFFBu) return false;
    return ws_hud_command_words(addr + 4, words, count) != 0;
}

int8_t sign_of(int32_t v) { return static_cast<int8_t>(v < 0 ? -1 : (v > 0 ? 1 : 0)); }


// The ws_tags matching of the current primitive: pass 1 on the node key
// (source - 4), pass 2 on the source's own key.
const WsScreenTag* match_tags(bool node_only, bool hashed_only) {
    if (g_cfg.mode == WS_MODE_OFF || !has_source() || g_tags.tags_stored == 0) return nullptr;
    const uint32_t now_frame = now();
    for (int pass = 0; pass < (node_only ? 1 : 2); ++pass) {
        const uint32_t key = psx_gpu_packet_key(pass == 0 ? g_cmd.source - 4 : g_cmd.source);
        if (key == 0) continue;
        // Hashed tags are stored under the packet's own address, so without hashed_only their
        // digest is tried on the node pass alone, and there only in squash mode. An unhashed
        // sprite tag matches whatever command the packet holds, on either pass.
        const bool digest_pass = pass == 0 && g_cfg.mode == WS_MODE_SQUASH;
        const uint32_t h = home(key, kTagSlots);
        for (int p = 0; p < 8; ++p) {
            const WsScreenTag& t = g_tags.tags[(h + p) & (kTagSlots - 1)];
            if (t.key != key || !fresh(t.frame, now_frame)) continue;
            if (hashed_only) {
                if (t.hashed && digest_matches_current(t.digest)) return &t;
            } else if (!t.hashed || (digest_pass && digest_matches_current(t.digest))) {
                return &t;
            }
        }
    }
    return nullptr;
}

// Stores a WsScreenTag for a screen-tag family; null when refused.
WsScreenTag* store_screen_tag(uint32_t addr, int32_t anchor) {
    if (g_cfg.mode == WS_MODE_OFF) return nullptr;
    const uint32_t key = psx_gpu_packet_key(addr);
    if (key == 0) return nullptr;
    uint32_t words[16];
    int32_t count = 0;
    if (!packet_words(addr, words, &count)) return nullptr;
    const uint32_t now_frame = now();
    const uint32_t i = pick_slot(
        key, kTagSlots, 8, now_frame,
        [&](uint32_t s) { return g_tags.tags[s].key == 0 || g_tags.tags[s].key == key; },
        [&](uint32_t s) { return g_tags.tags[s].frame; });
    ++g_tags_generation;
    ++g_tags.tags_stored;
    WsScreenTag& t = g_tags.tags[i];
    // The slot may still hold another tag's strip or stretch values; clearing the whole record
    // keeps them out of a plain screen tag.
    t = WsScreenTag{};
    t.key = key;
    t.frame = now_frame;
    t.anchor = anchor;
    t.hashed = 1;
    t.digest = ws_prepass_packet_guard(words, count);
    return &t;
}

// Keys by addr + 4, the address of the command itself, and lookups in these tables need that same
// key. Nothing is stored when the address has no key.
void tag_anchor_family(int32_t table, uint32_t addr, int32_t side, int32_t projected, const uint32_t* words,
                       int32_t count) {
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return;
    ws_hud_anchor_insert_stored(table, key, side, projected, ws_prepass_packet_guard(words, count), now());
}

void tag_hud(uint32_t addr, int32_t side, int32_t projected) {
    ++g_hud_stats[0];
    uint32_t words[16];
    int32_t count = 0;
    if (!(native_wide_tagging() || squashes()) || !packet_words(addr, words, &count)) {
        ++g_hud_stats[1];
        return;
    }
    tag_anchor_family(WS_TABLE_HUD_ANCHOR, addr, side, projected, words, count);
    g_hud_stats[5] = (g_hud_stats[5] & 0xFFFFFFFF00000000ull) | now();
}

// The role entry of the packet at `addr` for this frame (null for a packet
// with no key): an entry taken over from another packet or an earlier frame
// starts with no role; the caller sets its own.
WsPrimitiveRole* role_for_packet(uint32_t addr) {
    const uint32_t key = psx_gpu_packet_key(addr);
    if (key == 0) return nullptr;
    const uint32_t now_frame = now();
    const uint32_t i = pick_slot(
        key, kTagSlots, 4, now_frame,
        [&](uint32_t s) { return g_tags.roles[s].key == 0 || g_tags.roles[s].key == key; },
        [&](uint32_t s) { return g_tags.roles[s].frame; });
    ++g_tags.roles_stored;
    WsPrimitiveRole& r = g_tags.roles[i];
    // Both role setters can mark one packet in the same frame, so a matching entry keeps its other
    // role: tagging side -1 and then world 1 leaves both set. In the next frame the entry starts
    // from zero again.
    if (r.key != key || r.frame != now_frame) r.world = 0, r.hud_side = 0;
    r.key = key;
    r.frame = now_frame;
    return &r;
}

}  // namespace

// Hashes the current command on the first request and keeps the result until
// gpu_ws_set_current_command clears digest_valid. The reference points into g_cmd, so a later
// command overwrites it.
const PacketDigest& current_digest() {
    if (!g_cmd.digest_valid) {
        g_cmd.digest = ws_prepass_packet_guard(g_cmd.words, g_cmd.words ? g_cmd.count : 0);
        g_cmd.digest_valid = true;
    }
    return g_cmd.digest;
}

bool digest_matches_current(const PacketDigest& d) {
    const int32_t count = g_cmd.words ? g_cmd.count : 0;
    if (static_cast<uint32_t>(d.word_count) != static_cast<uint32_t>(count)) return false;
    if (count == 0) return d.hash == WS_EMPTY_DIGEST_HASH;
    return d.hash == current_digest().hash;
}

void reset_phase_if_new_frame(uint32_t now_frame) {
    if (g_tags.phase_frame != now_frame) {
        g_tags.phase_frame = now_frame;
        g_tags.frame_has_shaded_polygon = 0;
    }
}

const WsScreenTag* tagged_entry() {
    // The placement, the backdrop test and the rasteriser ask this several
    // times for one primitive: the answer is kept until the command, the
    // frame or the tag tables change.
    static struct {
        bool valid;
        uint32_t serial, generation, frame;
        int32_t mode;
        const WsScreenTag* entry;
    } memo{};
    const uint32_t frame = now();
    // A null answer is kept as well. The serial covers a new command, the generation a changed
    // table, the frame a tag growing too old, and the mode the digest rule in match_tags.
    if (memo.valid && memo.serial == g_cmd.serial && memo.generation == g_tags_generation && memo.frame == frame &&
        memo.mode == g_cfg.mode)
        return memo.entry;
    const WsScreenTag* t = match_tags(false, false);
    memo = {true, g_cmd.serial, g_tags_generation, frame, g_cfg.mode, t};
    return t;
}

const WsScreenTag* screen_tag() {
    if (g_cfg.mode != WS_MODE_SQUASH) return nullptr;
    return match_tags(true, true);
}

// Clears tags, options, statistics and screen-point stamps together, so options must be set again
// afterwards. The generation is advanced and not zeroed, which puts the answer kept by
// tagged_entry out of date.
void tags_reset() {
    std::memset(&g_tags, 0, sizeof g_tags);
    ++g_tags_generation;
    g_tags.phase_frame = 0xFFFFFFFFu;
    g_tag_opts = TagOptions{};
    g_ws_tex_edge_pct = 0;
    std::memset(g_hud_stats, 0, sizeof g_hud_stats);
    std::memset(g_bg_stats, 0, sizeof g_bg_stats);
    std::memset(s_gte_sxy, 0, sizeof s_gte_sxy);
    s_gte_sxy_tracking = 0;
    g_gate = DebugGate{};
}

}  // namespace ws

using namespace ws;

extern "C" {

int32_t g_ws_tex_edge_pct = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;

// Keeps the pointer, not a copy: the words must stay valid and unchanged until the next call,
// because the digest is computed later on demand. A null pointer forces the count to 0.
void gpu_ws_set_current_command(const uint32_t* words, int32_t count, uint32_t source) {
    g_cmd.words = words;
    g_cmd.count = words ? count : 0;
    g_cmd.source = source;
    g_cmd.digest_valid = false;
    ++g_cmd.serial;
}

// Stage 1 opens a command, 0 closes it, and 2 starts keeping the 4:3 decision without touching the
// display info, width and offset already read. Each call drops the kept decision, so stage 2 has
// to follow the evidence notes or the decision would be taken too early.
void gpu_ws_command_memo(int stage) {
    if (stage != 2) {
        g_memo.open = stage == 1;
        g_memo.info_valid = g_memo.offset_valid = g_memo.width_valid = false;
    }
    g_memo.placing = stage == 2;
    g_memo.native43 = -1;
}

// An FNV-1a style hash over the bytes of each word, low byte first, with the word count folded in
// last. The word 0x64808080 feeds 80h, 80h, 80h, 64h. Null words or a count of 0 or less hash as
// zero words, and that result must equal WS_EMPTY_DIGEST_HASH for empty commands to match.
PacketDigest ws_prepass_packet_guard(const uint32_t* words, int32_t count) {
    uint64_t h = kFnvBasis;
    const uint64_t n = (words && count > 0) ? static_cast<uint64_t>(count) : 0u;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t w = words[i];
        for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFFu)) * kFnvPrime;
    }
    h = (h ^ n) * kFnvPrime;
    return PacketDigest{n, h};
}

// Reads a drawing command from guest memory into out, which needs room for 16 words. A refused
// address or command returns 0 with nothing written, so callers may use the outputs only after a
// 1.
int ws_hud_command_words(uint32_t addr, uint32_t* out, int32_t* out_count) {
    if (!out || !out_count || (addr & 3u) != 0) return 0;
    // Main RAM is tested with the segment bits removed, so 0x80010000 and 0x00010000 both count.
    // An address outside it may still lie in mod memory, which is asked with the full address.
    const auto in_range = [](uint32_t a, uint32_t bytes) {
        const uint32_t phys = a & 0x1FFFFFFCu;
        if (phys <= g_psx_ram_size - 4u && phys + bytes <= g_psx_ram_size) return true;
        return psx_mod_gpu_dma_memory_contains(a, bytes) != 0;
    };
    if (!in_range(addr, 4)) return 0;
    const uint32_t w0 = psx_read_word(addr);
    // As signed numbers, words with opcodes 80h to FFh are negative, so this one comparison
    // refuses them together with 00h to 1Fh.
    if (static_cast<int32_t>(w0) < 0x20000000) return 0;  // opcodes 20h..7Fh only
    const int32_t n = gpu_gp0_command_word_count(w0 >> 24);
    if (n < 1 || n > 16) return 0;
    if (!in_range(addr, 4u * static_cast<uint32_t>(n))) return 0;
    out[0] = w0;
    for (int32_t i = 1; i < n; ++i) out[i] = psx_read_word(addr + 4u * static_cast<uint32_t>(i));
    *out_count = n;
    return 1;
}

// ---- Tagging operations ----------------------------------------------------

void gpu_ws_tag_hud_prim(uint32_t addr, int32_t side) { tag_hud(addr, side, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t side) { tag_hud(addr, side, 1); }

void gpu_ws_tag_background_prim(uint32_t addr) {
    ++g_bg_stats[0];
    uint32_t w[16];
    int32_t n = 0;
    bool ok = native_wide_tagging() && packet_words(addr, w, &n);
    if (ok) {
        const uint32_t op = w[0] >> 24;
        // Bit 25 is the semi-transparency bit of a GP0 drawing command, so the quad 2Ch passes and
        // 2Eh does not. Of the rectangles, only the opaque textured ones of variable size, 64h and
        // 65h, are taken.
        const bool opaque_polygon = op >= 0x20 && op <= 0x3F && !(w[0] & (1u << 25));
        ok = opaque_polygon || op == 0x64 || op == 0x65;
    }
    // tag_anchor_family silently drops a zero key; testing it here keeps background_tagged from
    // being set for a tag that was not stored.
    if (!ok || psx_gpu_packet_key(addr + 4) == 0) {
        ++g_bg_stats[1];
        return;
    }
    tag_anchor_family(WS_TABLE_BACKGROUND, addr, 0, 0, w, n);
    // Stays set until a reset or a checkpoint restore, which is why
    // gpu_ws_background_stretch_active looks at the frame of the last tag as well.
    g_tags.background_tagged = 1;
    g_tags.last_background_tag_frame = now();
    g_bg_stats[5] = (g_bg_stats[5] & 0xFFFFFFFF00000000ull) | now();
}

void gpu_ws_tag_black_reveal_rect(uint32_t addr) {
    uint32_t w[16];
    int32_t n = 0;
    if (!native_wide_tagging() || !packet_words(addr, w, &n)) return;
    const uint32_t op = w[0] >> 24;
    if (op != 0x64 && op != 0x65) return;
    tag_anchor_family(WS_TABLE_REVEAL_CLEAR, addr, 0, 0, w, n);
}

// Stores the period as the tag's value. ws_repeat_rect_tag_lookup returns that value and uses 0
// for no tag, so a period below 1 cannot be accepted.
void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t period) {
    uint32_t w[16];
    int32_t n = 0;
    if (!native_wide_tagging() || period < 1 || period > 4096 || !packet_words(addr, w, &n)) return;
    const uint32_t op = w[0] >> 24;
    if (op != 0x64 && op != 0x65) return;
    // A variable-size textured rectangle has its size in word 3 and its texture u in the low byte
    // of word 2. The limit on u + width keeps the texels inside one 256-texel row: u 200 with
    // width 56 is taken, with width 57 it is not.
    const uint32_t width = w[3] & 0xFFFFu, height = w[3] >> 16, u = w[2] & 0xFFu;
    if (width < 1 || width > 256 || height < 1 || height > 511 || u + width > 256) return;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return;
    ws_repeat_rect_tag_insert(WS_TABLE_REPEAT_RECT, key, period, ws_prepass_packet_guard(w, n), now());
}

void gpu_ws_tag_feedback_rect(uint32_t addr) {
    uint32_t w[16];
    int32_t n = 0;
    if (!native_wide_tagging() || !packet_words(addr, w, &n) || (w[0] >> 24) < 0x64 || (w[0] >> 24) > 0x67) return;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return;
    ws_repeat_rect_tag_insert(WS_TABLE_FEEDBACK_RECT, key, 1, ws_prepass_packet_guard(w, n), now());
}

void gpu_ws_tag_screen_mask_quad(uint32_t addr) {
    uint32_t w[16];
    int32_t n = 0;
    if (!native_wide_tagging() || !packet_words(addr, w, &n)) return;
    const uint32_t op = w[0] >> 24;
    // A flat untextured quad is one command-and-colour word plus four vertices, so 5 words; 28h is
    // its opaque form and 2Ah the semi-transparent one.
    if (n != 5 || (op != 0x28 && op != 0x2A)) return;
    tag_anchor_family(WS_TABLE_SCREEN_MASK, addr, 0, 0, w, n);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale) {
    // NaN makes both range comparisons false, so they alone would let it in. The lower bound of 1
    // also leaves 0 free as the no-mask answer of ws_radial_mask_scale.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
    uint32_t w[16];
    int32_t n = 0;
    if (!native_wide_tagging() || !packet_words(addr, w, &n)) return;
    const uint32_t op = w[0] >> 24;
    const bool flat = n == 5 && (op == 0x28 || op == 0x2A);
    const bool shaded = n == 8 && (op == 0x38 || op == 0x3A);
    if (!flat && !shaded) return;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return;
    const uint32_t now_frame = now();
    const uint32_t i = pick_slot(
        key, kTagSlots, 8, now_frame,
        [&](uint32_t s) {
            const WsAnchorTag& t = g_tags.radial_mask[s].tag;
            return t.key == 0 || !t.used || t.key == key;
        },
        [&](uint32_t s) { return g_tags.radial_mask[s].tag.frame; });
    WsRadialMaskTag& r = g_tags.radial_mask[i];
    r = WsRadialMaskTag{};
    r.tag.key = key;
    r.tag.frame = now_frame;
    // ws_radial_mask_scale gives up at once while this count is 0, so radial tags have to add to
    // it like the other anchor tags.
    ++g_tags.anchors_stored;
    r.tag.used = 1;
    r.tag.digest = ws_prepass_packet_guard(w, n);
    r.scale = scale;
}

int gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor) { return store_screen_tag(addr, anchor) ? 1 : 0; }

int gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t stride, int32_t width) {
    // The range checks run before the store, so a refused strip leaves the table untouched. A
    // stride equal to the width is allowed.
    if (width < 1 || width > 256 || stride > 4096 || stride < width) return 0;
    WsScreenTag* t = store_screen_tag(addr, anchor);
    if (!t) return 0;
    t->tile_stride = stride;
    t->tile_width = width;
    return 1;
}

int gpu_ws_tag_stretched_prim(uint32_t addr, int32_t src_x0, int32_t src_x1, int32_t dst_x0, int32_t dst_x1) {
    if (src_x0 >= src_x1) return 0;
    WsScreenTag* t = store_screen_tag(addr, dst_x0);
    if (!t) return 0;
    t->src_x0 = src_x0;
    t->src_x1 = src_x1;
    t->dst_x0 = dst_x0;
    t->dst_x1 = dst_x1;
    return 1;
}

// gpr[4] is a0, the first argument in the MIPS calling convention, and holds the packet address.
// The command words are not read here, so the tag is stored unhashed and matches by address and
// age alone.
void psx_ws_sprite_tag(CPUState* cpu) {
    if (!cpu || g_cfg.mode == WS_MODE_OFF || g_cfg.sprite_anchor_addr == 0) return;
    const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    // The anchor is a signed halfword, so 0xFFF0 reads as -16.
    const int32_t anchor = static_cast<int16_t>(psx_read_word(g_cfg.sprite_anchor_addr) & 0xFFFFu);
    const uint32_t now_frame = now();
    const uint32_t i = pick_slot(
        key, kTagSlots, 8, now_frame,
        [&](uint32_t s) { return g_tags.tags[s].key == 0 || g_tags.tags[s].key == key; },
        [&](uint32_t s) { return g_tags.tags[s].frame; });
    // A sprite tag writes only its first six fields: the digest and span of
    // an unhashed entry are never read.
    ++g_tags_generation;
    ++g_tags.tags_stored;
    WsScreenTag& t = g_tags.tags[i];
    t.key = key;
    t.frame = now_frame;
    t.anchor = anchor;
    t.tile_stride = 0;
    t.tile_width = 0;
    // A reused slot may have held a hashed tag; without this the sprite's entry would be matched
    // against that tag's old digest.
    t.hashed = 0;
    g_tags.last_sprite_tag_frame = now_frame;
    gpu_ws_note_tag_frame(now_frame);
}

// Keeps only the sign, so a side of -5 is stored as -1. ws_tagged_hud_side returns 0 both for a
// centred and for an untagged primitive.
void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t side) {
    if (WsPrimitiveRole* r = role_for_packet(addr)) r->hud_side = sign_of(side);
}

void gpu_ws_tag_world_primitive(uint32_t addr, int32_t world) {
    if (WsPrimitiveRole* r = role_for_packet(addr)) r->world = world != 0 ? 1 : 0;
}

// ---- Options ---------------------------------------------------------------

void gpu_ws_set_nw_phase_backdrop(int on) { g_tag_opts.nw_phase_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_tag_opts.nw_flat_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_backdrop(int on) { g_tag_opts.nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_hud_corners(int on) { g_tag_opts.nw_hud_corners = on ? 1 : 0; }
void gpu_ws_set_nw_textured_edges(int on, int32_t percent) {
    g_tag_opts.nw_textured_edges = on ? 1 : 0;
    g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_nw_hud_tag_rects(int on) { g_tag_opts.nw_hud_tag_rects = on ? 1 : 0; }
// Removes the segment bits, so bounds given as 0x80012000 or 0xA0012000 both become 0x00012000.
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    g_tag_opts.left_hud_lo = lo & 0x1FFFFFFFu;
    g_tag_opts.left_hud_hi = hi & 0x1FFFFFFFu;
}
int gpu_ws_nw_flat_backdrop_enabled(void) { return g_tag_opts.nw_flat_backdrop; }

// ---- Inserts and lookups ---------------------------------------------------

void ws_hud_anchor_insert_stored(int32_t table, uint32_t key, int32_t side, int32_t projected,
                                 PacketDigest digest, uint32_t frame) {
    if (!anchor_slot(table, 0) || key == 0) return;
    ++g_tags_generation;
    const uint32_t i = pick_slot(
        key, kTagSlots, 8, frame,
        [&](uint32_t s) {
            const WsAnchorTag* t = anchor_slot(table, s);
            return t->key == 0 || !t->used || t->key == key;
        },
        [&](uint32_t s) { return anchor_slot(table, s)->frame; });
    WsAnchorTag* t = anchor_slot(table, i);
    ++g_tags.anchors_stored;
    // Every field that the anchor lookup reads is written here, so nothing of the slot's former
    // tag survives.
    t->used = 1;
    t->key = key;
    t->frame = frame;
    t->side = sign_of(side);
    t->projected = projected ? 1 : 0;
    t->digest = digest;
}

void ws_repeat_rect_tag_insert(int32_t table, uint32_t key, int32_t value, PacketDigest digest, uint32_t frame) {
    WsRepeatTag* tab = repeat_table(table);
    if (!tab || key == 0) return;
    const uint32_t i = pick_slot(
        key, kRepeatSlots, 8, frame,
        [&](uint32_t s) { return tab[s].key == 0 || !tab[s].used || tab[s].key == key; },
        [&](uint32_t s) { return tab[s].frame; });
    WsRepeatTag& t = tab[i];
    t.used = 1;
    t.key = key;
    t.frame = frame;
    t.value = value;
    t.digest = digest;
}

}  // extern "C"

namespace {
// Digest test against an explicit command length (the current words).
bool digest_matches_count(const PacketDigest& d, int32_t count) {
    // Only the length comes from the caller. The hash is that of the command set by
    // gpu_ws_set_current_command, so that call has to come before the lookup.
    if (static_cast<uint32_t>(d.word_count) != static_cast<uint32_t>(count)) return false;
    if (count == 0) return d.hash == WS_EMPTY_DIGEST_HASH;
    return d.hash == current_digest().hash;
}
}  // namespace

extern "C" {

// Returns 1 for a match, 0 for no entry, -1 for an entry too old or from a later frame, and -2
// when the command differs from the tagged one. The outputs are written only on 1, and the first
// used entry with the key decides.
int32_t ws_hud_anchor_lookup_result_ex(int32_t table, uint32_t key, int32_t count, uint32_t now_frame,
                                       int32_t* out_side, int32_t* out_projected) {
    if (!anchor_slot(table, 0) || key == 0 || g_tags.anchors_stored == 0) return 0;
    const uint32_t h = home(key, kTagSlots);
    for (int p = 0; p < 8; ++p) {
        const WsAnchorTag* t = anchor_slot(table, (h + p) & (kTagSlots - 1));
        if (!t->used || t->key != key) continue;
        // For a tag of frame 20, lookups in frames 20 to 22 go on to the digest test, while frames
        // 19 and 23 give -1.
        if (now_frame < t->frame || now_frame - t->frame > 2u) return -1;
        if (!digest_matches_count(t->digest, count)) return -2;
        if (out_side) *out_side = t->side;
        if (out_projected) *out_projected = t->projected;
        return 1;
    }
    return 0;
}

int32_t ws_repeat_rect_tag_lookup(int32_t table, uint32_t key, int32_t count, uint32_t now_frame) {
    const WsRepeatTag* tab = repeat_table(table);
    if (!tab || key == 0) return 0;
    const uint32_t h = home(key, kRepeatSlots);
    for (int p = 0; p < 8; ++p) {
        const WsRepeatTag& t = tab[(h + p) & (kRepeatSlots - 1)];
        if (!t.used || t.key != key) continue;
        if (now_frame < t.frame || now_frame - t.frame > 2u) return 0;
        return digest_matches_count(t.digest, count) ? t.value : 0;
    }
    return 0;
}

float ws_radial_mask_scale(uint32_t key, uint32_t now_frame) {
    if (key == 0 || g_tags.anchors_stored == 0) return 0.0f;
    const uint32_t h = home(key, kTagSlots);
    for (int p = 0; p < 8; ++p) {
        const WsRadialMaskTag& r = g_tags.radial_mask[(h + p) & (kTagSlots - 1)];
        if (!r.tag.used || r.tag.key != key) continue;
        if (now_frame < r.tag.frame || now_frame - r.tag.frame > 2u) return 0.0f;
        return digest_matches_current(r.tag.digest) ? r.scale : 0.0f;
    }
    return 0.0f;
}

// ---- Per-primitive queries -------------------------------------------------

int psx_ws_prim_is_tagged(void) { return tagged_entry() != nullptr ? 1 : 0; }

}  // extern "C"

namespace {
// Looks up by source - 4, the packet address that role_for_packet used as key, and probes the same
// 4 slots. Roles carry no digest, so key and age alone decide.
const WsPrimitiveRole* role_entry() {
    if (!has_source() || g_tags.roles_stored == 0) return nullptr;
    const uint32_t key = psx_gpu_packet_key(g_cmd.source - 4);
    if (key == 0) return nullptr;
    const uint32_t now_frame = now(), h = home(key, kTagSlots);
    for (int p = 0; p < 4; ++p) {
        const WsPrimitiveRole& r = g_tags.roles[(h + p) & (kTagSlots - 1)];
        if (r.key == key && fresh(r.frame, now_frame)) return &r;
    }
    return nullptr;
}
}  // namespace

extern "C" {

int ws_tagged_world_primitive(void) {
    const WsPrimitiveRole* r = role_entry();
    return r ? r->world : 0;
}

int32_t ws_tagged_hud_side(void) {
    const WsPrimitiveRole* r = role_entry();
    return r ? r->hud_side : 0;
}

int gpu_ws_background_stretch_active(void) {
    return g_tags.background_tagged && g_cfg.mode == WS_MODE_NATIVE_WIDE && !gpu_ws_present_native_43() &&
           fresh(g_tags.last_background_tag_frame, now());
}

// Does not look at the tag's age: one background tag keeps this on until a reset or restore while
// the mode and aspect allow it, and either backdrop option turns it on with no tag at all.
int gpu_ws_background_requires_full_composite(void) {
    return g_cfg.mode == WS_MODE_NATIVE_WIDE && wider() &&
           (g_tags.background_tagged || g_tag_opts.nw_phase_backdrop || g_tag_opts.nw_flat_backdrop);
}

void ws_bg_phase_note(uint32_t command_byte) {
    const uint32_t now_frame = now();
    reset_phase_if_new_frame(now_frame);
    // Opcodes 30h to 3Fh are the shaded polygons: 38h shifted gives 3, while the flat 28h gives 2.
    if ((command_byte >> 4) == 3) {
        g_tags.frame_has_shaded_polygon = 1;
        g_tags.last_3d_frame = now_frame;
    }
}

// ---- GTE screen points -----------------------------------------------------

void gpu_ws_set_gte_sxy_tracking(int on) { s_gte_sxy_tracking = on ? 1 : 0; }

}  // extern "C"

namespace {
// Takes 10 bits of x and 9 bits of y, which fills the 1024 by 512 table exactly. The XOR flips the
// top bit of each part and so moves the origin to column 512, row 256: point (-1, -1) lands at
// column 511, row 255. Points 1024 apart in x or 512 apart in y share an entry.
uint32_t sxy_index(int32_t sx, int32_t sy) {
    return ((static_cast<uint32_t>(sx) & 0x3FFu) | ((static_cast<uint32_t>(sy) & 0x1FFu) << 10)) ^ 0x40200u;
}
}  // namespace

extern "C" {

void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy) {
    if (!s_gte_sxy_tracking || !squashes() || gpu_ws_present_native_43()) return;
    // The set top bit makes a point noted in frame 0 differ from the 0 of a point never noted; the
    // other 15 bits hold the frame.
    s_gte_sxy[sxy_index(sx, sy)] = static_cast<uint16_t>(now() | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int32_t sx, int32_t sy) {
    if (!s_gte_sxy_tracking) return 0;
    const uint16_t stamp = s_gte_sxy[sxy_index(sx, sy)];
    // The mask removes the marker bit and handles the wrap of the 15-bit frame. A point noted in
    // frame 0x7FFE has stamp 0xFFFE, and in frame 0x8001 its age comes out as 3. Ages 0 to 8 count
    // as recent.
    return stamp != 0 && ((now() - stamp) & 0x7FFFu) < 9u;
}

// ---- Statistics and the debug gate -----------------------------------------

void gpu_ws_get_tag_stats(uint64_t hud[6], uint64_t bg[6]) {
    // Either pointer may be null. A given one must have room for six counters, since the size
    // written in the parameter is not enforced.
    if (hud) std::memcpy(hud, g_hud_stats, sizeof g_hud_stats);
    if (bg) std::memcpy(bg, g_bg_stats, sizeof g_bg_stats);
}

void gpu_ws_get_role_stats(uint64_t a[6], uint64_t b[6]) {
    if (a) std::memset(a, 0, 6 * sizeof(uint64_t));
    if (b) std::memset(b, 0, 6 * sizeof(uint64_t));
}

void psx_ws_dbg_gate_set(int32_t mode, uint32_t lo, uint32_t hi, uint32_t clut) {
    g_gate.mode = mode;
    g_gate.lo = lo;
    g_gate.hi = hi;
    g_gate.clut = clut;
}

void psx_ws_dbg_gate_counts(uint32_t* match_n, uint32_t* match_tagged) {
    if (match_n) *match_n = g_dbg_match_n;
    if (match_tagged) *match_tagged = g_dbg_match_tagged;
}

// Publishes the counts gathered since the last snapshot and starts again from zero, so
// psx_ws_dbg_gate_counts reports a finished interval and not one in progress. x is passed through
// unchanged.
int32_t psx_ws_dbg_gate_frame_snapshot(int32_t x) {
    g_dbg_match_n = g_gate.match_count;
    g_dbg_match_tagged = g_gate.match_tagged_count;
    g_gate.match_count = g_gate.match_tagged_count = 0;
    return x;
}

// There is one copy, so a second save replaces the first. Raw copying needs TagState to stay free
// of members that own memory; options, statistics and screen-point stamps are not included.
void gpu_ws_tags_checkpoint_save(void) {
    std::memcpy(&g_checkpoint, &g_tags, sizeof g_tags);
    prepass_checkpoint_save();
    ws_bdx_checkpoint_save();
}
// The three parts go back together so that they describe the same moment. The generation moves on
// because the answer kept by tagged_entry may belong to the tables just replaced.
void gpu_ws_tags_checkpoint_restore(void) {
    std::memcpy(&g_tags, &g_checkpoint, sizeof g_tags);
    ++g_tags_generation;
    prepass_checkpoint_restore();
    ws_bdx_checkpoint_restore();
}

}  // extern "C"
