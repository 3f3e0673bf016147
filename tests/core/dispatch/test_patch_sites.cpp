/*
 * Installs lists of draw-distance clamp and immediate sites, then checks what the lookup and patch
 * calls return for given address and instruction-word pairs. A clamp takes effect when its switch
 * is on and a site is installed; an immediate site also needs a selector value, set inside an
 * activation window within a session. That state is global to the process, so the fixture empties
 * it after each case, and the cases build it up in order: sites, session, selection, query.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/dispatch/patch_sites.h"

namespace {

// The count is the full list length while the copy stops at 15 entries, so a longer list would
// yield a record whose count exceeds what was copied.
ModImmediateSite imm(uint32_t addr, uint32_t word, uint32_t sel, std::vector<uint16_t> vals) {
    ModImmediateSite s{};
    s.address = addr;
    s.expected_word = word;
    s.selector = sel;
    s.value_count = uint32_t(vals.size());
    for (size_t i = 0; i < vals.size() && i < 15; ++i) s.values[i] = vals[i];
    return s;
}

// A selector can be set only between the begin and end calls. The setter's result is dropped here,
// so cases that expect a refusal call it directly.
void select(uint32_t sel, uint32_t value) {
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(sel, value);
    psx_mod_immediate_end_activation();
}

// The immediate is the low half of both words, so a patch must leave the upper 16 bits, with
// opcode and registers, unchanged.
constexpr uint32_t kAddiu = 0x24420010u;  // addiu v0, v0, 0x10
constexpr uint32_t kSlti = 0x28620020u;   // slti v0, v1, 0x20

// Each case leaves no clamp or immediate sites behind.
class PatchSitesTest : public ::testing::Test {
protected:
    void TearDown() override {
        psx_mod_set_draw_distance_clamp(0);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_immediate_set_sites(nullptr, 0);
    }
};
// The empty subclasses give each group its own suite name while sharing the cleanup.
class DrawDistanceClamp : public PatchSitesTest {};
class ModImmediate : public PatchSitesTest {};

}  // namespace

TEST_F(DrawDistanceClamp, KeepsFirst256InInputOrderThenSorts) {
    std::vector<DrawDistanceClampSite> sites;
    // Addresses fall as i rises, so input order is the reverse of address order. Keeping the first
    // 256 retains i = 0 to 255; sorting before the cut would drop the wrong 44.
    for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80010000u + (299 - i) * 4, 0x24420000u + i, 2, int32_t(i)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[[draw_distance.clamp]] lists 300 sites; keeping the first 256"),
              std::string::npos);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256u);
    // Entry 0 (highest address) was kept; entry 299 (lowest) was dropped.
    const DrawDistanceClampSite* s = psx_draw_distance_clamp_find(0x80010000u + 299 * 4, 0x24420000u);
    ASSERT_NE(s, nullptr);
    // The stored address is physical: 0x80010000 becomes 0x00010000.
    EXPECT_EQ(s->address, 0x00010000u + 299 * 4);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u, 0x24420000u + 299), nullptr);
    // Found through every segment alias, but only with the expected word.
    EXPECT_NE(psx_draw_distance_clamp_find(0xA0010000u + 255 * 4 - 0, 0x24420000u + 44), nullptr);
    // The right address with the word of entry 1 finds nothing.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 299 * 4, 0x24420001u), nullptr);
}

TEST_F(DrawDistanceClamp, SwitchAndLiveFlag) {
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);  // no sites
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
    DrawDistanceClampSite site{0x80020000u, kAddiu, 2, -1};
    // The switch was turned on before a site existed and is remembered, so installing one makes
    // the clamp live without a second call.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1u);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x00020000u, kAddiu)->max, -1);
    // The result is 1 although the clamp goes off, so it doesn't report the new live state.
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 5), 0u);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, -1), 0u);
}

TEST_F(ModImmediate, InstallDropsBadRecordsAndTruncates) {
    std::vector<ModImmediateSite> sites = {
        imm(0x80010000u, kAddiu, 0, {1}),
        imm(0x80010004u, kAddiu, 64, {1}),  // selector out of range
        imm(0x80010008u, kAddiu, 1, {}),    // no values
    };
    ModImmediateSite sixteen = imm(0x8001000Cu, kAddiu, 1, {1});
    // Sixteen is one more than the largest accepted count, so the whole record is dropped, not
    // shortened.
    sixteen.value_count = 16;
    sites.push_back(sixteen);
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), int(sites.size())), 1u);

    // The records are identical, and 4096 of them still count: duplicates are not merged.
    std::vector<ModImmediateSite> many(5000, imm(0x80010000u, kAddiu, 0, {1}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(many.data(), 5000), 4096u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[[mod_immediate.sites]] lists 5000 sites; keeping the first 4096"),
              std::string::npos);
}

TEST_F(ModImmediate, PatchTable) {
    std::vector<ModImmediateSite> sites = {
        imm(0x80030000u, kAddiu, 5, {0x0001, 0xFFFF, 0x8000}),
        imm(0x00030000u, kSlti, 6, {0x1234}),  // same physical site, other word
        imm(0x80030004u, kAddiu, 7, {0x7FFF}),
    };
    ASSERT_EQ(psx_mod_immediate_set_sites(sites.data(), 3), 3u);
    psx_mod_immediate_begin_session(0);
    // Selections are one-based, with 0 meaning off: value 2 picks the second entry, 0xFFFF. The
    // next call opens a new window and must leave this choice in place.
    select(5, 2);
    select(6, 1);

    struct Case {
        uint32_t addr, word, want;
    } cases[] = {
        {0x80030000u, kAddiu, 0x2442FFFFu},  // value 2 (written as -1 / 65535) replaces the immediate
        {0xA0030000u, kAddiu, 0x2442FFFFu},  // KSEG1 alias is the same site
        {0x80030000u, kSlti, 0x28621234u},   // second site at the address matches its own word
        {0x80030000u, 0x24420011u, 0x24420011u},  // no site with that word
        {0x80030004u, kAddiu, kAddiu},       // selector 7 off
        {0x80030008u, kAddiu, kAddiu},       // no site
    };
    for (const Case& c : cases) EXPECT_EQ(psx_mod_immediate_patch(c.addr, c.word), c.want) << std::hex << c.addr;

    select(5, 4);  // beyond the site's three values
    EXPECT_EQ(psx_mod_immediate_patch(0x80030000u, kAddiu), kAddiu);
    // The third and last entry, 0x8000, goes in as raw bits: 0x24420010 becomes 0x24428000.
    select(5, 3);
    EXPECT_EQ(psx_mod_immediate_patch(0x80030000u, kAddiu), 0x24428000u);
}

TEST_F(ModImmediate, SelectorRulesAndLiveFlag) {
    ModImmediateSite s = imm(0x80040000u, kAddiu, 1, {7});
    psx_mod_immediate_set_sites(&s, 1);
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 0);  // window closed
    EXPECT_EQ(psx_mod_immediate_select(1), 0u);

    psx_mod_immediate_begin_activation();
    struct Case {
        uint32_t sel, value;
        int want;
    } cases[] = {{64, 1, 0}, {1, 16, 0}, {63, 0, 1}, {1, 1, 1}};
    // Selectors run from 0 to 63 and values from 0 to 15. Selector 63 is accepted though no
    // installed site uses it.
    for (const Case& c : cases) EXPECT_EQ(psx_mod_set_immediate_selector(c.sel, c.value), c.want) << c.sel << " " << c.value;
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_selector(1), 1u);
    // An out-of-range selector reads as 0, the same as one that is off.
    EXPECT_EQ(psx_mod_immediate_select(200), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

    psx_mod_immediate_reset();
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(psx_mod_immediate_select(1), 0u);
}

TEST_F(ModImmediate, StrictSessionInvalidatedByNonZeroSelection) {
    ModImmediateSite s = imm(0x80040000u, kAddiu, 1, {7});
    psx_mod_immediate_set_sites(&s, 1);
    // The argument 1 makes the session strict: a non-zero selection is refused and also
    // invalidates the session, which stays invalid after the window closes.
    psx_mod_immediate_begin_session(1);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 0), 1);  // zero is harmless
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    EXPECT_EQ(psx_mod_immediate_select(1), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    // Beginning another session restores validity.
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
}
