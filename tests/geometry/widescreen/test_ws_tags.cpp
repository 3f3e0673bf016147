// Primitive tags, the display-list prepass and HUD placement: digests, tag
// freshness and the family checks, the per-primitive queries the GPU asks at
// draw time, the automatic UI groups of a guest linked list and the
// squash/native-wide placement rules.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/mod_memory.h"
#include "core/cpu/cpu_state.h"
#include "geometry/ws_backdrop.h"
#include "geometry/widescreen/ws_prepass.h"
#include "ws_fixture.h"

namespace {

using namespace ws_test;

constexpr uint32_t kPacket = 0x80010000u;  // node header; command words follow

// Writes a node: header (count << 24 | next) and the words after it.
void put_node(uint32_t addr, uint32_t next, const std::vector<uint32_t>& words) {
    psx_write_word_raw(addr, (uint32_t(words.size()) << 24) | (next & 0xFFFFFFu));
    for (size_t i = 0; i < words.size(); ++i) psx_write_word_raw(addr + 4 + 4 * uint32_t(i), words[i]);
}

// The GPU about to draw the node's command (as the DMA walker feeds it).
std::vector<uint32_t> g_cmd_words;
void draw_node(uint32_t addr) {
    const uint32_t n = psx_read_word_raw(addr) >> 24;
    g_cmd_words.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) g_cmd_words[i] = psx_read_word_raw(addr + 4 + 4 * i);
    gpu_ws_set_current_command(g_cmd_words.data(), int32_t(n), addr + 4);
}

class WsTagTest : public WsTest {
protected:
    void TearDown() override {
        gpu_ws_set_current_command(nullptr, 0, 0xFFFFFFFFu);
        ws_set_duplicate_pass(-1);
        WsTest::TearDown();
    }
};

TEST_F(WsTagTest, DigestOfWords) {
    const PacketDigest empty = ws_prepass_packet_guard(nullptr, 0);
    EXPECT_EQ(empty.word_count, 0u);
    EXPECT_EQ(empty.hash, 0x44bd2bd473ccf799ull);
    const uint32_t a[2] = {0x60FFFFFFu, 0x00100010u}, b[2] = {0x60FFFFFFu, 0x00100011u};
    EXPECT_EQ(ws_prepass_packet_guard(a, 2).word_count, 2u);
    EXPECT_NE(ws_prepass_packet_guard(a, 2).hash, ws_prepass_packet_guard(b, 2).hash);
    EXPECT_NE(ws_prepass_packet_guard(a, 1).hash, ws_prepass_packet_guard(a, 2).hash);
}

TEST_F(WsTagTest, HudAnchorFreshnessAndDigest) {
    put_node(kPacket, 0xFFFFFF, {0x60FFFFFFu, 0x00200120u, 0x00100010u});
    // Refused outside squash or native wide: counted.
    gpu_ws_tag_hud_prim(kPacket, 1);
    uint64_t hud[6] = {};
    gpu_ws_get_tag_stats(hud, nullptr);
    EXPECT_EQ(hud[0], 1u);
    EXPECT_EQ(hud[1], 1u);
    wide(WS_MODE_SQUASH);
    const uint32_t f = uint32_t(s_frame_count);
    gpu_ws_tag_hud_prim(kPacket, 5);
    draw_node(kPacket);
    const uint32_t key = psx_gpu_packet_key(kPacket + 4);
    struct Case {
        uint32_t now;
        int32_t want;
    } cases[] = {{f, 1}, {f + 1, 1}, {f + 2, 1}, {f + 3, -1}, {f - 1, -1}};
    for (const Case& c : cases) {
        int32_t side = 0, projected = 9;
        EXPECT_EQ(ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, key, 3, c.now, &side, &projected), c.want)
            << c.now - f;
        if (c.want == 1) {
            EXPECT_EQ(side, 1);
            EXPECT_EQ(projected, 0);
        }
    }
    // The same address holding a different command: mismatch.
    psx_write_word_raw(kPacket + 8, 0x00200121u);
    draw_node(kPacket);
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, key, 3, f, nullptr, nullptr), -2);
    // Not a drawing command, unaligned, outside RAM: ignored.
    put_node(kPacket + 0x100, 0xFFFFFF, {0xE1000000u});
    uint32_t words[16];
    int32_t count = 0;
    EXPECT_EQ(ws_hud_command_words(kPacket + 0x104, words, &count), 0);
    EXPECT_EQ(ws_hud_command_words(kPacket + 6, words, &count), 0);
    EXPECT_EQ(ws_hud_command_words(0x1F800000u, words, &count), 0);
    EXPECT_EQ(ws_hud_command_words(kPacket + 4, words, &count), 1);
    EXPECT_EQ(count, 3);
}

TEST_F(WsTagTest, CollidingTagsReuseOldSlots) {
    wide(WS_MODE_SQUASH);
    // Nine keys with one home slot (4096 slots x 4 bytes apart).
    std::vector<uint32_t> addrs;
    for (uint32_t i = 0; i < 9; ++i) {
        addrs.push_back(0x80008000u + i * 0x4000u);
        put_node(addrs.back(), 0xFFFFFF, {0x60000000u | i, 0, 0x00080008u});
    }
    for (uint32_t i = 0; i < 8; ++i) gpu_ws_tag_hud_prim(addrs[i], 1);
    const uint32_t f = uint32_t(s_frame_count);
    const auto found = [&](uint32_t i, uint32_t now) {
        draw_node(addrs[i]);
        return ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, psx_gpu_packet_key(addrs[i] + 4), 3, now,
                                              nullptr, nullptr);
    };
    // All fresh: the ninth takes the home slot.
    gpu_ws_tag_hud_prim(addrs[8], -1);
    EXPECT_EQ(found(8, f), 1);
    EXPECT_EQ(found(0, f), 0);
    EXPECT_EQ(found(7, f), 1);
}

TEST_F(WsTagTest, FamilyChecks) {
    wide(WS_MODE_NATIVE_WIDE);
    struct Case {
        const char* name;
        uint32_t u, width;
        int32_t want;
    } cases[] = {{"u 100 width 200", 100, 200, 0}, {"u 100 width 156", 100, 156, 7}, {"width 0", 0, 0, 0}};
    for (const Case& c : cases) {
        put_node(kPacket, 0xFFFFFF, {0x64808080u, 0x00100010u, c.u, 0x00100000u | c.width});
        gpu_ws_tag_repeat_rect(kPacket, 7);
        draw_node(kPacket);
        EXPECT_EQ(ws_repeat_rect_tag_lookup(WS_TABLE_REPEAT_RECT, psx_gpu_packet_key(kPacket + 4), 4,
                                            uint32_t(s_frame_count)),
                  c.want)
            << c.name;
        s_frame_count += 3;  // the tag expires before the next case
    }
    // Radial scales outside [1, 64] or not finite are refused.
    put_node(kPacket, 0xFFFFFF, {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u});
    for (float scale : {0.5f, 65.0f, std::nanf(""), 2.0f}) {
        gpu_ws_tag_radial_screen_mask_quad(kPacket, scale);
        draw_node(kPacket);
        const float got = ws_radial_mask_scale(psx_gpu_packet_key(kPacket + 4), uint32_t(s_frame_count));
        EXPECT_EQ(got, scale == 2.0f ? 2.0f : 0.0f) << scale;
    }
    // A screen-mask quad wants a 5-word flat quad.
    put_node(kPacket + 0x40, 0xFFFFFF, {0x60000000u, 0, 0x00100010u});
    gpu_ws_tag_screen_mask_quad(kPacket + 0x40);
    draw_node(kPacket + 0x40);
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(WS_TABLE_SCREEN_MASK, psx_gpu_packet_key(kPacket + 0x44), 3,
                                             uint32_t(s_frame_count), nullptr, nullptr),
              0);
}

TEST_F(WsTagTest, SpriteTagAnchorAndPrimitiveQueries) {
    const uint32_t anchor_addr = 0x80020000u;
    psx_write_word_raw(anchor_addr, 0x0001FFF0u);
    gpu_ws_configure(16, 9, anchor_addr, 0, WS_MODE_SQUASH);
    gameplay();
    put_node(kPacket, 0xFFFFFF, {0x65808080u, 0x00100010u, 0, 0x00100010u});
    CPUState cpu{};
    cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&cpu);
    draw_node(kPacket);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    int32_t a = 0;
    ASSERT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, -16);
    // Stale after two frames more.
    next_frame(3);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    // A command from the port has no address: never tagged.
    s_frame_count -= 3;
    gpu_ws_set_current_command(g_cmd_words.data(), 4, 0xFFFFFFFFu);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

// The draw-time queries keep their answer for the command being drawn; a tag
// stored, a reset or a checkpoint restore while the same command is current
// is seen at the next ask, and empty tag families answer "none".
TEST_F(WsTagTest, KeptAnswersFollowTagStoresWithinOneCommand) {
    const uint32_t anchor_addr = 0x80020000u;
    psx_write_word_raw(anchor_addr, 0x0001FFF0u);
    gpu_ws_configure(16, 9, anchor_addr, 0, WS_MODE_SQUASH);
    gameplay();
    put_node(kPacket, 0xFFFFFF, {0x65808080u, 0x00100010u, 0, 0x00100010u});
    gpu_ws_tags_checkpoint_save();  // nothing stored yet
    draw_node(kPacket);
    int32_t side = 0, projected = 0;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 0);
    EXPECT_EQ(ws_tagged_hud_side(), 0);
    // Stored while this command is current: seen at once.
    CPUState cpu{};
    cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    gpu_ws_tag_hud_prim(kPacket, 1);
    ASSERT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 1);
    EXPECT_EQ(side, 1);
    gpu_ws_tag_hud_primitive(kPacket, -1);
    EXPECT_EQ(ws_tagged_hud_side(), -1);
    // The render pass's restore brings back the empty tables.
    gpu_ws_tags_checkpoint_restore();
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 0);
    EXPECT_EQ(ws_tagged_hud_side(), 0);
    // Tagged again, then the stored frames age out for the same command.
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    next_frame(3);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(WsTagTest, GteScreenPointsAreRecentForEightFrames) {
    wide(WS_MODE_SQUASH);
    gameplay();
    gpu_ws_set_gte_sxy_tracking(1);
    gpu_ws_note_gte_sxy(-12, 34);
    next_frame(8);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-12, 34), 1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(12, 34), 0);
    next_frame(1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-12, 34), 0);
}

TEST_F(WsTagTest, BackdropPhaseBeforeTheFirstShadedPolygon) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    gpu_ws_set_nw_phase_backdrop(1);
    put_node(kPacket, 0xFFFFFF, {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u});
    draw_node(kPacket);
    next_frame();
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_ws_tag_world_primitive(kPacket, 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // world-tagged
    gpu_ws_tag_world_primitive(kPacket, 0);
    ws_bg_phase_note(0x38);  // a shaded polygon drawn
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    next_frame();
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
}

TEST_F(WsTagTest, SquashPlacementRules) {
    wide(WS_MODE_SQUASH);  // widen 4:3
    gameplay();
    EXPECT_EQ(ws_ui_x(7, 0, 1.0), 5);
    EXPECT_EQ(ws_ui_x(-7, 0, 1.0), -5);
    EXPECT_EQ(ws_projected_hud_shift(320), 40);
    ws_set_duplicate_pass(0);
    EXPECT_EQ(ws_shared_ui_delta(), -80);
    ws_set_duplicate_pass(1);
    EXPECT_EQ(ws_shared_ui_delta(), 80);
    ws_set_duplicate_pass(-1);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
    gpu_ws_set_auto_ui_proportional(1);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);  // 16:9
    wide(WS_MODE_SQUASH, 21, 9);
    gameplay();
    EXPECT_NEAR(ws_auto_ui_size(), 0.873, 0.001);
    // A 16x16 sprite near the right edge with sprite squash: 12 wide, right-anchored.
    gpu_ws_configure(16, 9, 0, 1, WS_MODE_SQUASH);
    gameplay();
    int32_t x = 300, y = 10;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, 16), 12);
    EXPECT_EQ(x, 305);
    // Quads: axis-aligned corners in any order, degenerate never.
    const int32_t xs[4] = {0, 8, 0, 8}, ys[4] = {0, 0, 8, 8}, zs[4] = {0, 8, 8, 0}, flat[4] = {0, 0, 0, 0};
    EXPECT_EQ(ws_axis_aligned_quad(xs, ys), 1);
    EXPECT_EQ(ws_axis_aligned_quad(zs, ys), 1);
    EXPECT_EQ(ws_axis_aligned_quad(xs, flat), 0);
}

TEST_F(WsTagTest, NativeWideHudShift) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    put_node(kPacket, 0xFFFFFF, {0x60FFFFFFu, 0, 0x00100010u});
    draw_node(kPacket);
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_hud_shift(300, 16), 0);  // corners off, no left range
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(300, 16), 53);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
    EXPECT_EQ(ws_nw_hud_shift(4, 16), -53);
    // A role tag from a mod sets the side outright.
    gpu_ws_tag_hud_primitive(kPacket, 1);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 53);
    // Vertices: the whole primitive moves together.
    gpu_ws_tag_hud_primitive(kPacket, 0);
    int32_t vx[3] = {300, 316, 308};
    ws_nw_hud_shift_vertices(vx, 3);
    EXPECT_EQ(vx[0], 353);
    EXPECT_EQ(vx[1], 369);
}

// ---- The prepass over a guest ordering table --------------------------------

class WsPrepassTest : public WsTagTest {
protected:
    void SetUp() override {
        WsTagTest::SetUp();
        wide(WS_MODE_SQUASH);
        gameplay();
        gpu_ws_set_auto_ui_squash(1);
    }
    // An ordering table of `levels` empty nodes at 0x80030000; the
    // primitives of `front` hang off the last level, `back` off the first.
    static uint32_t build(const std::vector<std::vector<uint32_t>>& front, int levels = 3,
                          const std::vector<std::vector<uint32_t>>& back = {}, uint32_t end = 0xFFFFFF) {
        const uint32_t ot = 0x80030000u, prims = 0x80031000u;
        uint32_t p = prims;
        std::vector<uint32_t> addr_front, addr_back;
        for (const auto& w : back) {
            addr_back.push_back(p);
            p += 4 + 4 * uint32_t(w.size());
        }
        for (const auto& w : front) {
            addr_front.push_back(p);
            p += 4 + 4 * uint32_t(w.size());
        }
        for (int i = 0; i < levels; ++i) {
            const uint32_t here = ot + 4 * uint32_t(i);
            const bool last = i == levels - 1;
            uint32_t next = last ? end : here + 4;
            const auto& group = i == 0 ? addr_back : (last ? addr_front : std::vector<uint32_t>{});
            const auto& words = i == 0 ? back : (last ? front : std::vector<std::vector<uint32_t>>{});
            if (!group.empty()) {
                const uint32_t after = next;
                next = group[0];
                for (size_t k = 0; k < group.size(); ++k)
                    put_node(group[k], k + 1 < group.size() ? group[k + 1] : after, words[k]);
            }
            put_node(here, next, {});
        }
        return ot;
    }
    static std::vector<uint32_t> glyph(int32_t x, int32_t y, uint32_t clut = 0x7FC0) {
        return {0x7C808080u, (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF), clut << 16};
    }
};

TEST_F(WsPrepassTest, ListWithoutEmptyNodesHasNoItems) {
    put_node(0x80031000u, 0xFFFFFF, glyph(300, 10));
    gpu_ws_prepass_linked_list(0x80031000u);
    EXPECT_EQ(ws::g_pp.item_count, 0u);
    EXPECT_EQ(ws::g_pp.top_rank, 0xFFFF);
}

TEST_F(WsPrepassTest, GroupsAndAnchors) {
    // Two glyphs at the right edge, one in the middle, one at the left.
    const uint32_t ot = build({glyph(284, 10), glyph(300, 10), glyph(150, 100), glyph(8, 200)});
    gpu_ws_prepass_linked_list(ot);
    ASSERT_EQ(ws::g_pp.item_count, 4u);
    EXPECT_EQ(ws::g_pp.items[0].anchor, 320);
    EXPECT_EQ(ws::g_pp.items[1].anchor, 320);
    EXPECT_EQ(ws::g_pp.items[0].root, ws::g_pp.items[1].root);
    EXPECT_EQ(ws::g_pp.items[2].anchor, 160);
    EXPECT_EQ(ws::g_pp.items[3].anchor, 0);
    // Drawing the right glyph squashes it about the right edge.
    draw_node(0x80031000u + 16);
    int32_t x = 300, y = 10, w = 16, h = 16;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, 305);
    EXPECT_EQ(w, 12);
    // The groups as diagnostics text.
    char buf[4096];
    const std::string text(buf, size_t(psx_ws_ui_groups_json(buf, sizeof buf)));
    EXPECT_NE(text.find("\"n\":4,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"anchor\":320"), std::string::npos) << text;
}

TEST_F(WsPrepassTest, AnyAddressWordWithBit23EndsTheList) {
    // The GPU's DMA ends a list at such a word, and so does the prepass.
    for (const uint32_t end : {0xFFFFFFu, 0x800000u, 0xC01234u}) {
        gpu_ws_prepass_linked_list(build({glyph(284, 10), glyph(8, 200)}, 3, {}, end));
        EXPECT_EQ(ws::g_pp.item_count, 2u) << std::hex << end;
    }
}

TEST_F(WsPrepassTest, JoinGapAndThirds) {
    struct Case {
        int32_t gap;
        bool joined;
    } cases[] = {{24, true}, {25, false}};
    for (const Case& c : cases) {
        // Same key, three lines apart (the rule for neighbours in list order
        // needs a vertical gap of at most 4).
        WsUiItem items[2] = {};
        const int32_t box[2][4] = {{100, 8, 10, 8}, {108 + c.gap, 8, 30, 8}};
        for (int i = 0; i < 2; ++i) {
            items[i].key = 7;
            items[i].x = box[i][0];
            items[i].w = box[i][1];
            items[i].y = box[i][2];
            items[i].h = box[i][3];
        }
        ws_ui_group_assign(items, 2, 320, 0, 0);
        EXPECT_EQ(items[0].root == items[1].root, c.joined) << c.gap;
    }
    EXPECT_EQ(ws_ui_anchor_for_bounds(100, 13, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(100, 14, 320), 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(200, 27, 320), 320);
}

TEST_F(WsPrepassTest, ChangedNodeMakesThePrepassStale) {
    const uint32_t ot = build({glyph(300, 10)});
    gpu_ws_prepass_linked_list(ot);
    ASSERT_EQ(ws::g_pp.item_count, 1u);
    const uint32_t node = 0x80031000u;
    gpu_ws_validate_linked_list_header(node, psx_read_word_raw(node));
    gpu_ws_validate_linked_list_node(node, 3);
    EXPECT_EQ(ws::g_pp.item_count, 1u);
    psx_write_word_raw(node + 8, 0x000A012Du);
    gpu_ws_validate_linked_list_node(node, 3);
    EXPECT_EQ(ws::g_pp.item_count, 0u);
    EXPECT_EQ(ws::g_pp.stale_why[4], 1u);
}

TEST_F(WsPrepassTest, LoopingAndWildListsStayBounded) {
    // A node pointing at itself: the walk stops at the node limit.
    put_node(0x80030000u, 0x030000u, {});
    gpu_ws_prepass_linked_list(0x80030000u);
    EXPECT_EQ(ws::g_pp.item_count, 0u);
    EXPECT_EQ(ws::g_pp.rej.cap, 1u);
    // A list leaving RAM ends without a result.
    put_node(0x80030000u, 0x7FFFF0u, {});
    gpu_ws_prepass_linked_list(0x80030000u);
    EXPECT_EQ(ws::g_pp.item_count, 0u);
    // Nodes claiming 255 words of anything: no crash, bounded.
    for (uint32_t i = 0; i < 64; ++i) psx_write_word_raw(0x80040000u + 4 * i, 0xFF040000u + 4 * ((i * 37) % 64));
    gpu_ws_prepass_linked_list(0x80040000u);
    SUCCEED();
}


TEST_F(WsTagTest, DebugRecord) {
    WsDebugRecord r{};
    gpu_ws_get_debug(&r);
    EXPECT_EQ(r.configured, 0);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.nw_extra, 0);
    EXPECT_EQ(r.x_margin, 0);
    EXPECT_EQ(r.view_left, 0);
    EXPECT_EQ(r.view_right, 0);
    EXPECT_EQ(r.view_shift, 0);
    EXPECT_EQ(r.auto_ui_ot_rank, -1);
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    gpu_ws_get_debug(&r);
    EXPECT_EQ(r.mode, WS_MODE_NATIVE_WIDE);
    EXPECT_EQ(r.view_left, 53);
    EXPECT_EQ(r.view_right, 53);
    EXPECT_EQ(r.view_shift, 0);
    gpu_ws_get_debug(nullptr);
}

TEST_F(WsTagTest, FullScreenRectsCoverTheWideScreen) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    int32_t x = 0, y = 0, w = 320, h = 240;
    EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 53);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(w, 426);
    x = 0, w = 319;
    EXPECT_EQ(ws_expand_fullscreen_rect(&x, &y, &w, &h), 0);
    EXPECT_EQ(w, 319);
    // A backdrop quad stretches about the centre when the option is on.
    int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[1], 320);
    gpu_ws_set_nw_backdrop(1);
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
}

TEST_F(WsTagTest, RadialMaskScalesAboutTheCentre) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    put_node(kPacket, 0xFFFFFF, {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u});
    gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f);
    draw_node(kPacket);
    int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    EXPECT_EQ(xs[0], -160);
    EXPECT_EQ(ys[0], -120);
}


TEST_F(WsTagTest, RenderPassCheckpointRestoresTagsAndPrepass) {
    wide(WS_MODE_SQUASH);
    put_node(kPacket, 0xFFFFFF, {0x60FFFFFFu, 0x00200120u, 0x00100010u});
    gpu_ws_tag_hud_prim(kPacket, 1);
    ws::g_pp.item_count = 0;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gpu_ws_tag_hud_prim(kPacket + 0x40, 1);  // not a packet: ignored
    put_node(kPacket + 0x40, 0xFFFFFF, {0x60FFFFFFu, 0x00200120u, 0x00100010u});
    gpu_ws_tag_hud_prim(kPacket + 0x40, -1);
    ws::g_pp.item_count = 5;
    gpu_pass_checkpoint_restore();
    draw_node(kPacket + 0x40);
    const uint32_t f = uint32_t(s_frame_count);
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, psx_gpu_packet_key(kPacket + 0x44), 3, f,
                                             nullptr, nullptr),
              0);
    draw_node(kPacket);
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(WS_TABLE_HUD_ANCHOR, psx_gpu_packet_key(kPacket + 4), 3, f,
                                             nullptr, nullptr),
              1);
    EXPECT_EQ(ws::g_pp.item_count, 0u);
}


TEST_F(WsTagTest, ViewWindowFromCameraAndBounds) {
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    const uint32_t x = 0x80020000u, lo = 0x80020004u, hi = 0x80020008u, enable = 0x8002000Cu;
    gpu_ws_set_view_anchor(x, lo, hi, enable);
    struct Case {
        const char* name;
        int16_t x, lo, hi;
        uint8_t enable;
        int32_t want[5];
    } cases[] = {
        {"near the left bound", 110, 100, 2000, 1, {10, 96, -43, 0, 0}},
        {"bounds narrower than the view", 130, 100, 160, 1, {30, 30, 0, 23, 23}},
        {"enable byte 0", 110, 100, 2000, 0, {53, 53, 0, 0, 0}},
        {"far from both bounds", 1000, 100, 2000, 1, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        psx_write_word_raw(x, uint16_t(c.x));
        psx_write_word_raw(lo, uint16_t(c.lo));
        psx_write_word_raw(hi, uint16_t(c.hi));
        psx_write_word_raw(enable, c.enable);
        ws_view_sample();
        int32_t v[5];
        gpu_ws_get_view_window(v, nullptr);
        EXPECT_EQ(std::vector<int32_t>(v, v + 5), std::vector<int32_t>(c.want, c.want + 5)) << c.name;
    }
}

TEST_F(WsTagTest, BackgroundColumns) {
    // Without widening every column function answers its input.
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100u);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21u);
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    // The full window: 53 pixels each side, 4 columns each.
    EXPECT_EQ(ws_bg2d_left_cols(), 4);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36u);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164u);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29u);
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), 62u);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 50), 1u);
    // Not configured: the refill is off and writes nothing; with a layout but
    // no map pointers a column fill answers "no map data".
    EXPECT_EQ(gpu_ws_selk_freshfix_get(), 0);
    const uint32_t layers = 0x80050000u, ring = 0x80060000u;
    psx_write_word_raw(layers + 76, 0);  // first block 0, last block 0 (bytes 77, 78)
    gpu_ws_bg2d_configure(layers, ring, 0x80050F00u, 0x80050F04u, 64, 1, 84, 1000);
    psx_write_word_raw(0x80050F00u, 4);
    EXPECT_EQ(bg2d_fill_column(0, 16, 0, 0, 1, nullptr, nullptr), 0);
    // With map and tile pointers the column is streamed into the ring.
    psx_write_word_raw(0x80050F10u, 0x80070000u);  // block map: block id 1 everywhere
    psx_write_word_raw(0x80050F14u, 0x80080000u);  // block tiles
    for (uint32_t i = 0; i < 16; ++i) psx_write_word_raw(0x80070000u + 4 * i, 0x01010101u);
    psx_write_word_raw(0x80080000u + 512, 0xBEEF0000u);  // block 1, tile row 0, tile column 1
    gpu_ws_bg2d_set_map_pointers(0x80050F10u, 0x80050F14u);
    EXPECT_EQ(bg2d_fill_column(0, 16, 0, 0, 1, nullptr, nullptr), 1);
    EXPECT_EQ(psx_read_word_raw(ring) >> 16, 0xBEEFu);
    EXPECT_EQ(bg2d_fill_column(0, 300, 0, 300, 1, nullptr, nullptr), 2);  // past the last block
}

}  // namespace
