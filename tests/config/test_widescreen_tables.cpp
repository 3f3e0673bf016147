// What game.toml's [widescreen] group stores, and the caps of its site
// tables. The refusals are in the fixture files (test_table_fixtures.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/game_config.h"
#include "game_toml_fixture.h"

using namespace FennrelV4;
using fennrel_test::load_game;
using U32s = std::vector<uint32_t>;

namespace {

// EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning void. A
// refused body is reported with the loader's error and the caller then goes on with whatever
// config came back, so this helper is for bodies that must load. Cases that expect an error call
// load_game themselves.
GameConfig loads(const std::string& body) {
    const auto r = load_game(body);
    EXPECT_TRUE(r.ok) << r.error;
    return r.cfg;
}

// Deliberately leaves out queue_capacities and the sites, which the cases append. The text ends
// with a newline inside the aspect_cone table, so appended keys still belong to that table. They
// have to come before any [[...sites]] header, since in TOML a new header ends the current table.
const char* const kCone = R"([widescreen.cull.aspect_cone]
forward_addr = "0x800F0000"
object_type_offset = 4
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
queue_count_addrs = ["0x800F1000", "0x800F1002", "0x800F1004"]
queue_type_masks = ["1", "2", "4"]
)";

}  // namespace

// Three bodies must give the same defaults: no table at all, an empty [widescreen], and an empty
// child table that creates its parent implicitly.
TEST(WidescreenTables, DefaultsWithoutOrWithAnEmptyTable) {
    for (const char* body : {"", "[widescreen]\n", "[widescreen.cull]\n"}) {
        SCOPED_TRACE(body);
        const GameConfig c = loads(body);
        EXPECT_TRUE(c.widescreen_native_wide);
        EXPECT_TRUE(c.widescreen_offer);
        EXPECT_FALSE(c.widescreen_offer_ultrawide);
        EXPECT_TRUE(c.widescreen_sprite_tag_funcs.empty());
        // The immediate lists start filled, unlike the site lists, so a config without the key
        // still has values here. The parentheses around the braced list keep its comma from
        // splitting the macro's arguments.
        EXPECT_EQ(c.widescreen_screen_w_imms, (U32s{320, 321}));
        EXPECT_EQ(c.widescreen_screen_h_imms, (U32s{224, 241}));
        EXPECT_EQ(c.widescreen_bg2d_ring_cols, 64u);
        EXPECT_EQ(c.widescreen_bg2d_layer_count, 3u);
        EXPECT_EQ(c.widescreen_bg2d_layer_struct_stride, 84u);
        EXPECT_EQ(c.widescreen_bg2d_packet_cap, 1000u);
        EXPECT_EQ(c.widescreen_cull_aspect_cone_forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
        EXPECT_EQ(c.widescreen_cull_clip_edge_width, 0);
    }
}

// Sets native_wide, offer and offer_ultrawide to the opposite of their defaults, so a key the
// loader ignored would show up in the checks below.
TEST(WidescreenTables, GeneralKeys) {
    GameConfig c = loads(
        "[widescreen]\nsprite_tag_funcs = [\"0x80010000\", \"0x80010000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
        "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
        "full_2d = true\ngte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = \"0x800F0010\"\n"
        "gameplay_state_values = [\"1\", \"2\", \"3\"]\nnative_wide = false\nnw_hud_corners = true\n"
        "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100100\"\nnw_backdrop = true\n"
        "clear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\nnw_textured_edges = true\n"
        "nw_textured_edge_scale = 0\nnw_full_mirror = true\noffer = false\noffer_ultrawide = true\n"
        "adaptive_view = true\n");
    // A repeated address is kept: the list is stored as written, with two entries.
    EXPECT_EQ(c.widescreen_sprite_tag_funcs, (U32s{0x80010000, 0x80010000}));
    EXPECT_EQ(c.widescreen_sprite_anchor_addr, 0x800F0000u);
    EXPECT_TRUE(c.widescreen_hud_sprt_squash);
    // The two auto_ui strings end up as booleans: "in_place" and "proportional" give true, and the
    // second load below shows the other spelling of each giving false.
    EXPECT_TRUE(c.widescreen_auto_ui_in_place);
    EXPECT_TRUE(c.widescreen_auto_ui_proportional);
    EXPECT_TRUE(c.widescreen_full_2d && c.widescreen_gte_game_mode && c.widescreen_precise_nclip);
    EXPECT_EQ(c.widescreen_gameplay_state_values, (U32s{1, 2, 3}));
    EXPECT_FALSE(c.widescreen_native_wide);
    EXPECT_EQ(c.widescreen_nw_left_hud_packet_hi, 0x80100100u);
    EXPECT_TRUE(c.widescreen_nw_full_mirror);
    EXPECT_FALSE(c.widescreen_offer);
    EXPECT_TRUE(c.widescreen_offer_ultrawide);
    EXPECT_TRUE(c.widescreen_adaptive_view);

    // The whole config is replaced by a fresh load, so the true values from the first body can't
    // leak into these checks.
    c = loads("[widescreen]\nauto_ui_anchor = \"edges\"\nauto_ui_size = \"original\"\n");
    EXPECT_FALSE(c.widescreen_auto_ui_in_place);
    EXPECT_FALSE(c.widescreen_auto_ui_proportional);
    // Text after the hex digits is ignored (with a warning).
    testing::internal::CaptureStderr();
    // Parsing stops at the first z, so the six digits 800F00 are the value. It isn't padded to
    // eight digits: the result is 0x800F00, not 0x800F0000.
    c = loads("[widescreen]\nsprite_anchor_addr = \"0x800F00zz\"\n");
    // Fetching the captured text also ends the capture, so it can be done once per CaptureStderr.
    // The warning has to name the full dotted key.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("widescreen.sprite_anchor_addr"), std::string::npos);
    EXPECT_EQ(c.widescreen_sprite_anchor_addr, 0x800F00u);
}

TEST(WidescreenTables, CullListsAndSettings) {
    // Apart from depth_sites, the site lists hold one distinct value each, counting up in
    // hexadecimal from 1 to 12. A list stored under the wrong key would therefore show a foreign
    // number in the fields checked below.
    GameConfig c = loads(
        "[widescreen.cull]\nbias_sites = [\"1\"]\nbias_lower_sites = [\"2\"]\nrange_sites = [\"3\"]\na1_sites = [\"4\"]\n"
        "screen_x_sites = [\"5\"]\nslti_sites = [\"6\"]\nslti_lower_sites = [\"7\"]\nbltz_sites = [\"8\"]\n"
        "negsub_sites = [\"9\"]\nvxrange_sites = [\"A\"]\ndepth_sites = [\"0x80010000\", \"0x80010000\"]\n"
        "plane_nx_sites = [\"C\"]\nxclip_load_sites = [\"D\"]\nnclip_keep_sites = [\"E\"]\nnclip_exact_sites = [\"F\"]\n"
        "branch_keep_sites = [\"10\"]\nbgez_sites = [\"11\"]\nclip_edge_x_load_sites = [\"12\"]\nclip_edge_width = 1\n"
        "guard_pixels = 256\nactivation_guard_pixels = 0\nscreen_w_imms = []\nscreen_h_imms = [\"320\"]\n"
        "auto_screen_x = true\nauto_backdrop = true\n");
    EXPECT_EQ(c.widescreen_cull_bias_sites, (U32s{1}));
    // Quoted numbers are read as hexadecimal even without the 0x prefix, so "A" is ten.
    EXPECT_EQ(c.widescreen_cull_vxrange_sites, (U32s{0xA}));
    EXPECT_EQ(c.widescreen_cull_depth_sites, (U32s{0x80010000, 0x80010000}));  // stored twice, unsorted
    // "10" in quotes becomes 0x10, which is sixteen. The unquoted guard_pixels = 256 further down
    // is a TOML integer and stays decimal.
    EXPECT_EQ(c.widescreen_cull_branch_keep_sites, (U32s{0x10}));
    EXPECT_EQ(c.widescreen_cull_clip_edge_x_load_sites, (U32s{0x12}));
    EXPECT_EQ(c.widescreen_cull_clip_edge_width, 1);
    EXPECT_EQ(c.widescreen_cull_guard_pixels, 256);
    // The screen_w, screen_h and auto_ keys are read from [widescreen.cull], although their fields
    // have no "cull" in the name. An explicit empty list replaces the default instead of falling
    // back to 320 and 321.
    EXPECT_TRUE(c.widescreen_screen_w_imms.empty());          // the default is dropped
    EXPECT_EQ(c.widescreen_screen_h_imms, (U32s{0x320}));    // "320" is hexadecimal
    EXPECT_TRUE(c.widescreen_auto_screen_x && c.widescreen_auto_backdrop);
}

TEST(WidescreenTables, ExpectedInstructionSites) {
    // Every entry uses the same address on purpose: addresses are compared within one table, not
    // across tables.
    const GameConfig c = loads(
        "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x24080140\"\n"
        "[[widescreen.cull.masked_reject]]\naddress = \"0x80010000\"\nexpected = \"0x04800003\"\nreject_mask = \"0x30\"\n"
        "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x28420200\"\nresult = 1\n"
        "[[widescreen.cull.scale]]\naddress = \"0x80010000\"\nexpected = \"0x012A402B\"\noperand = \"rt\"\n"
        "half_extent = 160\n"
        "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x240803FF\"\n");
    // Sizes are asserted before an element is read, because a failed EXPECT would carry on and
    // index an empty vector.
    ASSERT_EQ(c.widescreen_signed_x_bound_sites.size(), 1u);
    ASSERT_EQ(c.widescreen_cull_masked_reject_sites.size(), 1u);
    EXPECT_EQ(c.widescreen_cull_masked_reject_sites[0].reject_mask, 0x30u);
    ASSERT_EQ(c.widescreen_cull_keep_sites.size(), 1u);
    EXPECT_EQ(c.widescreen_cull_keep_sites[0].result, 1);
    ASSERT_EQ(c.widescreen_cull_scale_sites.size(), 1u);
    // The string "rt" is stored as the flag value 1, not as text.
    EXPECT_EQ(c.widescreen_cull_scale_sites[0].operand_is_rt, 1u);
    EXPECT_EQ(c.widescreen_cull_scale_sites[0].half_extent, 160);
    ASSERT_EQ(c.widescreen_cull_angle_sites.size(), 1u);  // one address in six tables is no duplicate
}

TEST(WidescreenTables, PackedXAndMaskedRejectHold256Sites) {
    // Builds n entries whose addresses are 4 apart, one instruction word each, so no two collide
    // and the count is the only thing that varies.
    auto packed = [](int n) {
        std::string body;
        for (int i = 0; i < n; ++i)
            body += fmt::format("[[widescreen.cull.packed_x]]\naddress = \"0x{:08X}\"\nexpected = \"0x012A402B\"\n",
                                0x80010000 + 4 * i);
        return body;
    };
    auto masked = [](int n) {
        std::string body;
        for (int i = 0; i < n; ++i)
            body += fmt::format(
                "[[widescreen.cull.masked_reject]]\naddress = \"0x{:08X}\"\nexpected = \"0x14800003\"\nreject_mask = \"1\"\n",
                0x80010000 + 4 * i);
        return body;
    };
    // Calls load_game directly because both outcomes matter here: 256 entries load, while 257 must
    // give the cap's error rather than a list cut to 256.
    auto r = load_game(packed(256));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.cfg.widescreen_cull_packed_x_sites.size(), 256u);
    // Entry 255 lies at 0x80010000 + 4 * 255 = 0x800103FC, which also shows that the file's order
    // is kept.
    EXPECT_EQ(r.cfg.widescreen_cull_packed_x_sites.back().address, 0x800103FCu);
    EXPECT_EQ(load_game(packed(257)).error, "packed_x supports at most 256 sites");
    EXPECT_TRUE(load_game(masked(256)).ok);
    EXPECT_EQ(load_game(masked(257)).error, "masked_reject supports at most 256 sites");
}

TEST(WidescreenTables, SxySitesAndTheirCap) {
    // One triangle site covers four consecutive words: folds at base, base + 4 and base + 8, then
    // the consumer at base + 12. Callers that generate several sites therefore step the base by 16
    // to keep them apart.
    auto tri = [](uint32_t base) {
        return fmt::format(
            "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [2, 3, 4]\n"
            "fold_addresses = [\"0x{:08X}\", \"0x{:08X}\", \"0x{:08X}\"]\n"
            "fold_expected = [\"0x00494024\", \"0x00684024\", \"0x00884024\"]\n"
            "consumer_address = \"0x{:08X}\"\nconsumer_expected = \"0x15000005\"\n",
            base, base + 4, base + 8, base + 12);
    };
    // With four vertices there are four registers and four folds, which moves the consumer one
    // word further, to offset 16.
    auto quad = "[[widescreen.cull.sxy]]\nkind = \"quad\"\nvertex_regs = [2, 3, 4, 5]\n"
                "fold_addresses = [\"0x80030000\", \"0x80030004\", \"0x80030008\", \"0x8003000C\"]\n"
                "fold_expected = [\"0x00494024\", \"0x00684024\", \"0x00884024\", \"0x00A84024\"]\n"
                "consumer_address = \"0x80030010\"\nconsumer_expected = \"0x10080005\"\n";
    const GameConfig c = loads(tri(0x80020000) + quad);
    ASSERT_EQ(c.widescreen_cull_sxy_sites.size(), 2u);
    const WidescreenSxyCullSite& t = c.widescreen_cull_sxy_sites[0];
    // The count matches the kind: 3 for "tri" here and 4 for "quad" below, the same as the number
    // of registers listed.
    EXPECT_EQ(t.vertex_count, 3);
    EXPECT_EQ(t.vertex_regs, (U32s{2, 3, 4}));
    EXPECT_EQ(t.fold_addresses, (U32s{0x80020000, 0x80020004, 0x80020008}));
    EXPECT_EQ(t.fold_expected, (U32s{0x00494024, 0x00684024, 0x00884024}));
    EXPECT_EQ(t.consumer_address, 0x8002000Cu);
    EXPECT_EQ(c.widescreen_cull_sxy_sites[1].vertex_count, 4);

    std::string many;
    // The bases run from 0x80020000 to 0x800203F0, so 64 sites fit without sharing a word.
    for (uint32_t i = 0; i < 64; ++i) many += tri(0x80020000 + 16 * i);
    EXPECT_TRUE(load_game(many).ok);
    // The 65th site continues the series at 0x80020400. It overlaps none of the others, which
    // leaves the count as the reason for the error.
    many += tri(0x80020000 + 16 * 64);
    EXPECT_EQ(load_game(many).error, "{}: [[widescreen.cull.sxy]] supports at most 64 sites");
}

TEST(WidescreenTables, AspectCone) {
    // The first site gives just its address and word and takes the rest from the table or the
    // instruction. The second overrides what it can, with register numbers at both ends of the
    // MIPS range, 0 and 31.
    const std::string sites =
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80030000\"\nexpected = \"0x28420200\"\n"
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80030010\"\nexpected = \"0x012A402A\"\n"
        "cosine_threshold = 700\nobject_reg = 0\ny_reg = 31\nqueue_guard = false\n";
    // The table's own keys go in before the sites for the reason given at kCone. A reserve of 7 is
    // accepted with capacities of 8.
    GameConfig c = loads(std::string(kCone) +
                         "forward_offsets = [4, 0, 2]\nqueue_capacities = [8, 8, 8]\nqueue_reserve = 7\n"
                         "hysteresis_pixels = \"ten\"\n" + sites);
    // Offsets keep the order written and are not sorted, so 4 stays first.
    EXPECT_EQ(c.widescreen_cull_aspect_cone_forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
    EXPECT_EQ(c.widescreen_cull_aspect_cone_queue_reserve, 7u);
    EXPECT_EQ(c.widescreen_cull_aspect_cone_hysteresis_pixels, 0u);  // a string counts as 0
    EXPECT_EQ(c.widescreen_cull_aspect_cone_queue_capacities, (std::array<uint32_t, 3>{8, 8, 8}));
    ASSERT_EQ(c.widescreen_cull_aspect_cone_sites.size(), 2u);
    const WidescreenAspectConeSite& a = c.widescreen_cull_aspect_cone_sites[0];
    // With no cosine_threshold given, the low half of the expected word supplies it: 0x28420200
    // ends in 0x0200, which is 512. The second site's word is a register compare (SLT) with no
    // immediate, and it states 700 itself.
    EXPECT_EQ(a.cosine_threshold, 512);  // the SLTI's immediate
    EXPECT_EQ(a.object_reg, 4);           // the table's registers
    EXPECT_EQ(a.y_reg, 7);
    EXPECT_TRUE(a.queue_guard);
    const WidescreenAspectConeSite& b = c.widescreen_cull_aspect_cone_sites[1];
    EXPECT_EQ(b.cosine_threshold, 700);
    // Register 0 is a real override, not a sign that the key is missing; otherwise the table's 4
    // would appear here.
    EXPECT_EQ(b.object_reg, 0);
    EXPECT_EQ(b.y_reg, 31);
    EXPECT_FALSE(b.queue_guard);

    // Masks 1, 2, 4 are disjoint; a mask of 0 is allowed.
    c = loads(std::string(kCone).replace(std::string(kCone).find("[\"1\", \"2\", \"4\"]"), 15, "[\"0\", \"2\", \"4\"]") +
              "queue_capacities = [1, 32767, 2]\n" + sites);
    // The replace above cuts out 15 characters, the exact length of the bracketed mask list in
    // kCone. Changing the spacing of that list means changing this length too.
    EXPECT_EQ(c.widescreen_cull_aspect_cone_queue_type_masks, (std::array<uint32_t, 3>{0, 2, 4}));
}

TEST(WidescreenTables, BackdropStreamerAndDome) {
    GameConfig c = loads(
        "[widescreen.bg2d]\ncount_site = \"0x80040000\"\ncap_site = \"0x80040018\"\nlayer_base = \"0x80100000\"\n"
        "ring_base = \"0\"\nring_cols = 128\nlayer_count = 4\nlayer_struct_stride = 96\npacket_cap = 4294967295\n"
        "init_func = \"0x80041000\"\n"
        "[widescreen.backdrop]\nunsquash_funcs = [\"0x80042000\"]\n"
        "[widescreen.dome]\ncall_sites = [\"0x80043000\", \"0x80043000\"]\n");
    EXPECT_EQ(c.widescreen_bg2d_count_site, 0x80040000u);
    // startcol_site is absent from the body while ring_base is written as "0". Both fields end up
    // 0, so the stored value alone can't tell the two cases apart.
    EXPECT_EQ(c.widescreen_bg2d_startcol_site, 0u);
    EXPECT_EQ(c.widescreen_bg2d_cap_site, 0x80040018u);
    EXPECT_EQ(c.widescreen_bg2d_layer_base, 0x80100000u);
    EXPECT_EQ(c.widescreen_bg2d_ring_base, 0u);
    EXPECT_EQ(c.widescreen_bg2d_ring_cols, 128u);
    EXPECT_EQ(c.widescreen_bg2d_layer_count, 4u);
    EXPECT_EQ(c.widescreen_bg2d_layer_struct_stride, 96u);
    // 4294967295 is the largest unsigned 32-bit value and must arrive whole, without being clamped
    // or turned negative.
    EXPECT_EQ(c.widescreen_bg2d_packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(c.widescreen_bg2d_init_func, 0x80041000u);
    // Giving one key of the backdrop table doesn't require the other: the missing list just stays
    // empty.
    EXPECT_TRUE(c.widescreen_backdrop_x_sites.empty());
    EXPECT_EQ(c.widescreen_backdrop_unsquash_funcs, (U32s{0x80042000}));
    EXPECT_EQ(c.widescreen_dome_call_sites, (U32s{0x80043000, 0x80043000}));
}
