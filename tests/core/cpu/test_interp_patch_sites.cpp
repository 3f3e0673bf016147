// The interpreter at run-time patch sites: a selected immediate replaces the
// instruction's own, the draw-distance clamp limits the register an
// instruction reads without changing the register itself, and a game
// option's initial-value store writes the option's saved value.
#include <gtest/gtest.h>

#include "core/dispatch/patch_sites.h"
#include "core/interp_fixture.h"

using namespace fennrel_test;
using namespace mips;

namespace {

class InterpPatchSites : public InterpTest {
protected:
    void TearDown() override {
        psx_mod_immediate_reset();
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_option_store_set_sites(nullptr, 0);
        psx_core_hooks_reset();
        InterpTest::TearDown();
    }
    void select(uint32_t selector, uint32_t value) {
        psx_mod_immediate_begin_session(0);
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(selector, value);
        psx_mod_immediate_end_activation();
    }
};

TEST_F(InterpPatchSites, SelectedImmediateIsExecuted) {
    const uint32_t word = addiu(t0, zero, 5);
    ModImmediateSite site{};
    site.address = kCode;  // KSEG0 here; the list keeps the physical address
    site.expected_word = word;
    site.selector = 7;
    site.value_count = 3;
    site.values[0] = 100;
    site.values[1] = 0xFFFF;
    site.values[2] = 0x7FFF;
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1u);
    struct Case {
        uint32_t selection;
        uint32_t t0;
    } cases[] = {{0, 5}, {1, 100}, {2, 0xFFFFFFFFu}, {3, 0x7FFF}, {4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        select(7, c.selection);
        cpu.gpr[t0] = 0;
        cpu.gpr[t1] = 0;
        run({word, addiu(t1, zero, 5)});  // the next word is not a site
        EXPECT_EQ(cpu.gpr[t0], c.t0);
        EXPECT_EQ(cpu.gpr[t1], 5u);
        EXPECT_EQ(psx_read_word(kCode), word);  // memory keeps the original
    }
    // The same through exec_one at the KUSEG alias.
    select(7, 1);
    cpu.gpr[t0] = 0;
    uint32_t next = 0;
    EXPECT_EQ(exec_one(&cpu, kCode & 0x1FFFFFFFu, &next), 0);
    EXPECT_EQ(cpu.gpr[t0], 100u);
    EXPECT_EQ(next, (kCode & 0x1FFFFFFFu) + 4);
}

TEST_F(InterpPatchSites, ClampLimitsTheRegisterTheInstructionReads) {
    const uint32_t reads = addu(t1, t0, zero);
    const uint32_t writes = addiu(t0, t0, 1);
    const DrawDistanceClampSite sites[] = {{kCode, reads, t0, 1000}, {kCode + 4, writes, t0, 1000}};
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 2), 2u);
    struct Case {
        int on;
        uint32_t t0_in, t1, t0_out;
    } cases[] = {
        {0, 5000, 5000, 5001},  // switched off
        {1, 5000, 1000, 1001},  // limited; the second site writes the register itself
        {1, 200, 200, 201},     // below the maximum
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},  // -1 is below the maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t0_in);
        psx_mod_set_draw_distance_clamp(c.on);
        cpu.gpr[t0] = c.t0_in;
        run({reads, writes});
        EXPECT_EQ(cpu.gpr[t1], c.t1);
        EXPECT_EQ(cpu.gpr[t0], c.t0_out);
    }
    // A word other than the listed one is left alone.
    psx_mod_set_draw_distance_clamp(1);
    cpu.gpr[t0] = 5000;
    run({addu(t2, t0, zero), nop()});
    EXPECT_EQ(cpu.gpr[t2], 5000u);
    EXPECT_EQ(cpu.gpr[t0], 5000u);
}

// The option store's stand-in: the option at kData + 0x10 was saved as
// 0x1234; every other address keeps the value the game stores.
uint32_t saved_option(uint32_t address, uint32_t value) {
    return (address & 0x1FFFFFFFu) == ((kData + 0x10u) & 0x1FFFFFFFu) ? 0x1234u : value;
}

TEST_F(InterpPatchSites, OptionInitialValueStoreWritesTheSavedValue) {
    g_psx_core_hooks.game_option_store = saved_option;
    // The code has run (and made its runs) before its page holds a site: a
    // site set later is seen all the same, and a site on another page only
    // leaves this page's stores alone.
    auto code = [&] { run({lui(t0, kData >> 16), addiu(t1, zero, 7), sh(t1, 0x10, t0)}); };
    for (int i = 0; i < 3; ++i) code();
    const uint32_t elsewhere = kCode + 0x2000u + 8;
    ASSERT_EQ(psx_option_store_set_sites(&elsewhere, 1), 1u);
    code();
    EXPECT_EQ(psx_read_half(kData + 0x10), 7u);
    const uint32_t here = kCode + 8;
    ASSERT_EQ(psx_option_store_set_sites(&here, 1), 1u);
    code();
    EXPECT_EQ(psx_read_half(kData + 0x10), 0x1234u);
    // Sites at kCode + 8 (listed by its KUSEG alias: kept by physical address)
    // and kCode + 12; a zero PC is no site.
    const uint32_t sites[] = {(kCode + 8) & 0x1FFFFFFFu, 0, kCode + 12};
    ASSERT_EQ(psx_option_store_set_sites(sites, 3), 2u);
    const uint32_t sb_op = 0x28;
    struct Case {
        const char* what;
        uint32_t store8, store12, store16;  // the words at kCode + 8, 12, 16
        uint32_t half10, byte14, half18;   // what memory holds afterwards
    } cases[] = {
        {"site stores the option: the saved value", sh(t1, 0x10, t0), I(sb_op, t0, t1, 0x14), sh(t1, 0x18, t0),
         0x1234, 7, 7},
        {"the option's address from no site: the game's value", nop(), nop(), sh(t1, 0x10, t0), 7, 0, 0},
        {"a byte store at a site: the saved value cut to the byte", nop(), I(sb_op, t0, t1, 0x10), nop(), 0x34, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t off = 0x10; off < 0x1C; off += 4) psx_write_word(kData + off, 0);
        run({lui(t0, kData >> 16), addiu(t1, zero, 7), c.store8, c.store12, c.store16});
        EXPECT_EQ(psx_read_half(kData + 0x10), c.half10);
        EXPECT_EQ(psx_read_byte(kData + 0x14), c.byte14);
        EXPECT_EQ(psx_read_half(kData + 0x18), c.half18);
    }
    // No sites: nothing is asked.
    psx_option_store_set_sites(nullptr, 0);
    run({lui(t0, kData >> 16), addiu(t1, zero, 7), sh(t1, 0x10, t0)});
    EXPECT_EQ(psx_read_half(kData + 0x10), 7u);
}

}  // namespace
