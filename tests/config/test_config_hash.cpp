// The code-generation fingerprint of a GameConfig: order and repeats in
// plain lists do not count, segment aliases count only where the sites are
// physical locations, and nothing outside the covered values counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_hash.h"
#include "game_toml_fixture.h"

using namespace FennrelV4;

namespace {

// Starts from a fresh default record each time, so two results can differ only through their
// edits.
uint32_t hash_with(const std::function<void(GameConfig&)>& edit) {
    GameConfig c;
    edit(c);
    return overlay_codegen_config_hash(c);
}

// FNV-1a over a byte stream written out by hand, with the hash's seed.
struct Bytes {
    // Collects the expected stream apart from the hash, so a test can state the layout section by
    // section and run FNV over it at the end.
    std::vector<uint8_t> b;
    // The closing zero byte is part of the stream and marks where the section name ends and its
    // numbers begin.
    void tag(const char* t) {
        for (; *t; ++t) b.push_back(static_cast<uint8_t>(*t));
        b.push_back(0);
    }
    // Lowest byte first, whatever the machine's own order: 0x141 gives 41 01 00 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Xor first, then multiply by the 32-bit FNV prime; the product wraps at 32 bits because the
    // arithmetic is unsigned.
    uint32_t fnv() const {
        uint32_t h = 0x8FA669A6u;
        for (uint8_t x : b) h = (h ^ x) * 16777619u;
        return h;
    }
};

}  // namespace

TEST(ConfigHash, DefaultRecordGivesItsFixedValue) {
    // The default record: every always-section with a zero count, the two
    // screen-immediate lists with their defaults, the flags and the cone.
    Bytes e;
    // The order of the sections is part of the value. Moving a tag, or leaving out a section
    // because it is empty, changes the result.
    for (const char* t : {"sprite_tag_funcs", "mod_function_entry_funcs"}) {
        e.tag(t);
        e.u32(0);
    }
    for (const char* t : {"cull_bias", "cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower",
                          "cull_bltz", "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                          "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"}) {
        e.tag(t);
        e.u32(0);
    }
    e.tag("cull_w_imms");
    // The first number is the count, followed by the two default widths 0x140 and 0x141. The
    // height list below has the same form.
    for (uint32_t v : {2u, 0x140u, 0x141u}) e.u32(v);
    e.tag("cull_h_imms");
    for (uint32_t v : {2u, 0xE0u, 0xF1u}) e.u32(v);
    for (const char* t : {"backdrop_x", "backdrop_unsquash"}) {
        e.tag(t);
        e.u32(0);
    }
    e.tag("flags");
    // Five words, one for each flag, all off in the default record.
    for (int i = 0; i < 5; ++i) e.u32(0);
    for (const char* t : {"signed_x_bounds", "cull_keep", "cull_angle"}) {
        e.tag(t);
        e.u32(0);
    }
    e.tag("aspect_cone");
    for (int i = 0; i < 2 + 7 + 9; ++i) e.u32(0);  // count, forward address, seven values, three triples
    e.tag("instruction_patches");
    e.u32(0);
    e.tag("load_charge_batch");
    // Two words although both are zero: a default record still writes the section in full.
    e.u32(0);
    e.u32(0);
    // The stream and the constant guard different things. The stream shows which bytes are
    // expected, and the constant fails even if the stream here and the hash are changed together.
    // The last check rules out a hash that mixed nothing and returned its seed.
    const uint32_t h = overlay_codegen_config_hash(GameConfig{});
    EXPECT_EQ(h, e.fnv());
    EXPECT_EQ(h, 0xC15C8ED0u);  // the folder name of existing caches depends on it
    EXPECT_NE(h, 0x8FA669A6u);
}

TEST(ConfigHash, OrderAndRepeatsOfPlainListsDoNotCount) {
    using Member = std::vector<uint32_t> GameConfig::*;
    // Pointers to members let one loop put the same numbers into each list in turn. A new plain
    // list that should ignore order and repeats can be added here.
    const Member lists[] = {&GameConfig::widescreen_sprite_tag_funcs, &GameConfig::mod_function_entry_funcs,
                            &GameConfig::mod_instruction_sites, &GameConfig::widescreen_cull_bias_sites,
                            &GameConfig::widescreen_cull_bias_lower_sites, &GameConfig::widescreen_cull_depth_sites,
                            &GameConfig::widescreen_screen_w_imms, &GameConfig::widescreen_backdrop_unsquash_funcs,
                            &GameConfig::widescreen_cull_bgez_sites, &GameConfig::widescreen_cull_clip_edge_x_load_sites,
                            &GameConfig::local_viewport_width_sites};
    const uint32_t base = hash_with([](GameConfig&) {});
    for (size_t i = 0; i < std::size(lists); ++i) {
        SCOPED_TRACE(i);
        const Member m = lists[i];
        // The first list is unsorted and the second is sorted with 0x80010000 twice; both come
        // down to the same three addresses.
        const uint32_t a = hash_with([m](GameConfig& c) { c.*m = {0x80010008, 0x80010000, 0x80010004}; });
        const uint32_t b = hash_with([m](GameConfig& c) { c.*m = {0x80010000, 0x80010004, 0x80010008, 0x80010000}; });
        EXPECT_EQ(a, b);
        // Without this, a list that the hash left out altogether would pass the equality check
        // above.
        EXPECT_NE(a, base);
    }
    // The same numbers in two lists do not stand in for each other.
    EXPECT_NE(hash_with([](GameConfig& c) { c.widescreen_cull_bias_sites = {4}; }),
              hash_with([](GameConfig& c) { c.widescreen_cull_range_sites = {4}; }));
    // The load-charging list keeps its repeats.
    EXPECT_NE(hash_with([](GameConfig& c) { c.load_charge_batch_funcs = {1, 2}; }),
              hash_with([](GameConfig& c) { c.load_charge_batch_funcs = {1, 2, 2}; }));
    // Order still does not count for this list, so it is sorted like the others; just the removal
    // of repeats is missing.
    EXPECT_EQ(hash_with([](GameConfig& c) { c.load_charge_batch_funcs = {2, 1}; }),
              hash_with([](GameConfig& c) { c.load_charge_batch_funcs = {1, 2}; }));
}

TEST(ConfigHash, RecordListsSortAndAliasOnlyWherePhysical) {
    // (KSEG0 form, KUSEG form, equal expected?)
    struct Case {
        // One row per kind of record. The function writes the given address into an otherwise
        // fixed record, so the address is the sole difference between the two hashes.
        const char* name;
        std::function<void(GameConfig&, uint32_t)> set;
        bool alias_equal;
    };
    // A true in the last column means that the address is reduced to its physical form before
    // mixing. With false the segment counts, as it does for the plain list in the last row.
    // Setting a row to the other value would change the fingerprint of configs that use that form.
    const Case cases[] = {
        {"packed_x", [](GameConfig& c, uint32_t a) { c.widescreen_cull_packed_x_sites = {{a, 0x0109402B}}; }, true},
        {"masked_reject",
         [](GameConfig& c, uint32_t a) { c.widescreen_cull_masked_reject_sites = {{a, 0x14800003, 1}}; }, true},
        {"mod_immediate", [](GameConfig& c, uint32_t a) { c.mod_immediate_sites = {{a, 0x25280000, 1, {5}}}; }, true},
        {"patch", [](GameConfig& c, uint32_t a) { c.patches = {{"p", a, 1, 2, ""}}; }, true},
        {"keep", [](GameConfig& c, uint32_t a) { c.widescreen_cull_keep_sites = {{a, 0x2882000A, 1}}; }, false},
        {"signed bound", [](GameConfig& c, uint32_t a) { c.widescreen_signed_x_bound_sites = {{a, 0x3C010000}}; },
         false},
        {"angle", [](GameConfig& c, uint32_t a) { c.widescreen_cull_angle_sites = {{a, 0x24080100}}; }, false},
        {"scale", [](GameConfig& c, uint32_t a) { c.widescreen_cull_scale_sites = {{a, 0x0109402A, 1, 160}}; }, false},
        {"aspect cone",
         [](GameConfig& c, uint32_t a) { c.widescreen_cull_aspect_cone_sites = {{a, 0x28420200, 512, 4, 5, 6, 7, true}}; },
         false},
        {"plain list", [](GameConfig& c, uint32_t a) { c.widescreen_cull_depth_sites = {a}; }, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // 0x80010000 and 0x00010000 are the same physical location seen through two segments;
        // masking either with 0x1FFFFFFF gives 0x00010000.
        const uint32_t kseg0 = hash_with([&](GameConfig& c) { cs.set(c, 0x80010000); });
        const uint32_t kuseg = hash_with([&](GameConfig& c) { cs.set(c, 0x00010000); });
        // Compares two booleans, so a row marked false fails if its two hashes are equal.
        EXPECT_EQ(kseg0 == kuseg, cs.alias_equal);
    }

    // Record lists are sorted before they are mixed.
    auto two_keep = [](bool swap) {
        // The two entries differ in their other values as well as in the address, so sorting has
        // to move whole records and not just the address column.
        return hash_with([swap](GameConfig& c) {
            c.widescreen_cull_keep_sites = {{0x80010000, 1, 0}, {0x80010008, 2, 1}};
            if (swap) std::swap(c.widescreen_cull_keep_sites[0], c.widescreen_cull_keep_sites[1]);
        });
    };
    EXPECT_EQ(two_keep(false), two_keep(true));
    auto two_sxy = [](bool swap) {
        return hash_with([swap](GameConfig& c) {
            // These records hold arrays as well as single values. Swapping the two whole records
            // must not count, so they need a fixed order before they are mixed.
            WidescreenSxyCullSite a{3, {0x100, 0x104, 0x108}, {1, 2, 3}, {2, 3, 4}, 0x10C, 9};
            WidescreenSxyCullSite b{3, {0x200, 0x204, 0x208}, {1, 2, 3}, {2, 3, 4}, 0x20C, 9};
            c.widescreen_cull_sxy_sites = swap ? std::vector{b, a} : std::vector{a, b};
        });
    };
    EXPECT_EQ(two_sxy(false), two_sxy(true));
}

TEST(ConfigHash, WhatIsLeftOutDoesNotCount) {
    // The first and last texts of a patch may change freely, while changing its fourth value from
    // 2 to 3 has to give a new fingerprint.
    const uint32_t base = hash_with([](GameConfig& c) { c.patches = {{"a", 0x80010000, 1, 2, "n"}}; });
    EXPECT_EQ(base, hash_with([](GameConfig& c) { c.patches = {{"b", 0x80010000, 1, 2, "other"}}; }));
    EXPECT_NE(base, hash_with([](GameConfig& c) { c.patches = {{"a", 0x80010000, 1, 3, "n"}}; }));

    const uint32_t empty = hash_with([](GameConfig&) {});
    // Each entry changes one thing and has to leave the default value standing. If a field listed
    // here starts to affect generated code, it belongs in the counted list below, or old caches
    // would be taken for current ones.
    const std::function<void(GameConfig&)> ignored[] = {
        [](GameConfig& c) { c.name = "x"; },
        [](GameConfig& c) { c.hot_funcs = {1}; },
        [](GameConfig& c) { c.data_shard_funcs = {1}; },
        [](GameConfig& c) { c.out_stem = "s"; },
        [](GameConfig& c) { c.strict = false; },
        [](GameConfig& c) { c.vsync_query_func = 1; },
        [](GameConfig& c) { c.draw_distance_clamp_sites = {{0x80010000, 0x25280000, 9, 1}}; },
        [](GameConfig& c) { c.widescreen_sprite_anchor_addr = 4; },
        [](GameConfig& c) { c.widescreen_dome_call_sites = {4}; },
        [](GameConfig& c) { c.widescreen_bg2d_ring_cols = 128; },
        [](GameConfig& c) { c.widescreen_offer = false; },
        [](GameConfig& c) { c.runtime.overlay_cache = true; },
        [](GameConfig& c) { c.widescreen_cull_clip_edge_width = 64; },  // no clip-edge sites
        [](GameConfig& c) { c.widescreen_cull_bgez_sites = {}; },
    };
    for (size_t i = 0; i < std::size(ignored); ++i) {
        // The entries have no names, so the trace gives the index of the one that failed.
        SCOPED_TRACE(i);
        EXPECT_EQ(hash_with(ignored[i]), empty);
    }
    // The counterpart: each edit on its own has to move the hash away from the default. The mask
    // entry sets the third element, so the whole array counts and not just its start.
    const std::function<void(GameConfig&)> counted[] = {
        [](GameConfig& c) { c.widescreen_auto_screen_x = true; },
        [](GameConfig& c) { c.widescreen_bg2d_init_func = 4; },
        [](GameConfig& c) { c.widescreen_cull_guard_pixels = 8; },
        [](GameConfig& c) { c.load_charge_batch = true; },
        [](GameConfig& c) { c.widescreen_cull_aspect_cone_queue_type_masks[2] = 4; },
        // Generated code calls the background streamer at these sites.
        [](GameConfig& c) { c.widescreen_bg2d_count_site = 0x80010000; },
        [](GameConfig& c) { c.widescreen_bg2d_cap_site = 0x80010000; },
    };
    for (size_t i = 0; i < std::size(counted); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(hash_with(counted[i]), empty);
    }
}

TEST(ConfigHash, ClipEdgeWidthAndForwardOffsets) {
    // Sets one clip-edge site each time, because without a site the width is left out and the
    // comparisons would say nothing.
    auto edge = [](int32_t width, std::vector<uint32_t> w_imms) {
        return hash_with([&](GameConfig& c) {
            c.widescreen_cull_clip_edge_x_load_sites = {0x80010000};
            c.widescreen_cull_clip_edge_width = width;
            c.widescreen_screen_w_imms = w_imms;
        });
    };
    // Width 0 falls back on the first screen-width immediate, then on 320.
    EXPECT_EQ(edge(0, {}), edge(320, {}));
    // Shows that the width does count here, so the equality above comes from the fallback. The
    // empty list matters as well: the default immediates start with 0x140, which is 320, and would
    // hide where the value came from.
    EXPECT_NE(edge(0, {}), edge(321, {}));
    // The first entry is 0x100, or 256, so this case can't be met by the fixed 320.
    EXPECT_EQ(edge(0, {0x100, 0x140}), edge(0x100, {0x100, 0x140}));

    auto offsets = [](std::array<uint32_t, 3> o) {
        return hash_with([o](GameConfig& c) { c.widescreen_cull_aspect_cone_forward_offsets = o; });
    };
    // The offsets 0, 2, 4 hash like an untouched record, whose aspect_cone words are all zero in
    // the stream of the first test.
    EXPECT_EQ(offsets({0, 2, 4}), hash_with([](GameConfig&) {}));
    EXPECT_NE(offsets({0, 2, 6}), offsets({0, 2, 4}));
    // The same three numbers in another order count as different, because each position has its
    // own meaning; they must not be sorted like the lists.
    EXPECT_NE(offsets({4, 0, 2}), offsets({2, 0, 4}));
}

TEST(ConfigHash, SameFileContentInAnotherOrderGivesTheSameValue) {
    // The pieces are whole tables, so they can be joined in either order. Sorting has to happen
    // after loading, since the loaded lists may follow the order of the file.
    const std::string keep_a = "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x28420200\"\nresult = 1\n";
    const std::string keep_b = "[[widescreen.cull.keep]]\naddress = \"0x80010010\"\nexpected = \"0x012A402A\"\nresult = 0\n";
    const std::string patch_a =
        "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010020\"\nexpected = \"1\"\nreplacement = \"2\"\n";
    // Written in the low segment while the first patch uses the high one, so the two have to be
    // compared in one form when sorted.
    const std::string patch_b =
        "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010030\"\nexpected = \"3\"\nreplacement = \"4\"\n";
    // The plain keys come before the patch tables, because in TOML a key belongs to the header
    // last opened.
    const auto one = fennrel_test::load_game("[recompiler]\nseeds = \"s\"\nmod_function_entry_funcs = [\"2\", \"1\"]\n" +
                                             patch_a + patch_b + "[widescreen.cull]\ndepth_sites = [\"9\", \"8\"]\n" +
                                             keep_a + keep_b);
    // The same sites with patches, keep entries and lists in another order, and with repeats: "2",
    // "1" against "1", "2", "1". The seeds path differs too and must not count.
    const auto two = fennrel_test::load_game("[recompiler]\nseeds = \"t\"\nmod_function_entry_funcs = [\"1\", \"2\", \"1\"]\n" +
                                             patch_b + patch_a + "[widescreen.cull]\ndepth_sites = [\"8\", \"9\", \"8\"]\n" +
                                             keep_b + keep_a);
    // Both loads have to succeed first; two failed loads could leave equal records and let the
    // comparison pass.
    ASSERT_TRUE(one.ok) << one.error;
    ASSERT_TRUE(two.ok) << two.error;
    EXPECT_EQ(overlay_codegen_config_hash(one.cfg), overlay_codegen_config_hash(two.cfg));
    // Rules out that the two agree merely because nothing from the files reached the hash.
    EXPECT_NE(overlay_codegen_config_hash(one.cfg), overlay_codegen_config_hash(GameConfig{}));
}
