// Texture packets and the bank session: packet memory from the mod GPU-DMA
// arena (16 regions at most), which GP0 commands name a bank and from where,
// the precision record's limits, the resolver, and the session reset that a
// render pass refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/clock/clock.h"
#include "core/hooks.h"
#include "mod_plan_fixture.h"
#include "render/texture_banks.h"

namespace {

// Checks how a drawing packet is tied to a texture bank. The fixture clears the bank session and
// the arena around each test, so addresses, region counts and defined banks start fresh. Tests
// take regions from the arena, then either hand a packet's address and words to the bank lookup,
// which answers 0 when no bank applies, or write a record into guest memory for the precision
// reader. The two resolvers report through globals what happened while a bank request was calling
// them.
void put_float(uint32_t address, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    psx_write_word(address, w);
}

// A textured Gouraud triangle (34h) whose spare colour bytes name `bank`.
std::vector<uint32_t> triangle(uint32_t bank, uint32_t op = 0x34) {
    std::vector<uint32_t> w(9, 0);
    w[0] = op << 24 | 0x808080;
    // The bank number is split over two top bytes: 0x3412 gives w[3] = 0x12808080 and w[6] =
    // 0x34808080. Bits above the low 16 are shifted out.
    w[3] = (bank & 0xFF) << 24 | 0x808080;
    w[6] = (bank >> 8) << 24 | 0x808080;
    return w;
}

int s_resolves = 0;
// Fills all four pixels with the bank's own number, so the test can tell whose pixels it received.
// The count rises on entry, so a recursive resolve would show as more than 1.
void resolve_bank(int32_t bank, uint32_t* w, uint32_t* h) {
    ++s_resolves;
    const std::vector<uint16_t> px(4, uint16_t(bank));
    psx_mod_define_texture_bank(bank, 2, 2, px.data());
    uint32_t ww = 0, hh = 0;
    mod_texture_bank_pixels(bank + 1, &ww, &hh);  // a nested request does not resolve again
    (void)w;
    (void)h;
}
// Starts at -1 so that a resolver that never ran cannot pass for the refusal, which is 0.
int s_forget_inside = -1;
void resolve_and_forget(int32_t, uint32_t*, uint32_t*) { s_forget_inside = psx_mod_forget_texture_bank_range(1, 1); }

class ModTexturePackets : public mod_plan::Fixture {
protected:
    void SetUp() override {
        mod_plan::Fixture::SetUp();
        ASSERT_EQ(mod_texture_banks_reset_session(), 1);
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
        s_resolves = 0;
    }
    void TearDown() override {
        // Cleared before the resets: with the flag set the bank reset is refused, and banks and
        // regions would reach the next test.
        g_psx_render_pass_active = 0;
        mod_texture_banks_reset_session();
        psx_mod_memory_reset_session();
        mod_plan::Fixture::TearDown();
    }
};

}  // namespace

TEST_F(ModTexturePackets, RegionsComeFromTheArenaSixteenAtMost) {
    // Nine packet words take 36 bytes and the magic 4 more, so 40 is the smallest size accepted.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u) << "shorter than a packet and its magic";
    uint32_t first = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t a = psx_mod_alloc_texture_packet_memory(40, 4);
        ASSERT_NE(a, 0u) << i;
        if (i == 0) first = a;
    }
    // The fixed address depends on SetUp having reset the arena; an earlier allocation would move
    // it.
    EXPECT_EQ(first, 0x80800000u);
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "the 17th, though the arena has room";
    // The same size and alignment asked of the arena directly succeeds, so the refusal above comes
    // from the region count.
    EXPECT_NE(psx_mod_gpu_dma_memory_alloc(40, 4), 0u);
    // The session reset forgets the regions.
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);
    EXPECT_EQ(mod_texture_packet_bank(first, triangle(5).data(), 9), 0);
}

TEST_F(ModTexturePackets, BankComesFromPacketsInsideARegion) {
    const uint32_t a = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(a, 0u);
    const std::vector<uint32_t> t = triangle(0x3412);
    // The words are passed in rather than read from the region, so only the address decides
    // whether a packet lies inside. At a + 44 of the 80 bytes, 36 remain, exactly nine words; at a
    // + 45 the last byte would fall outside. The mirror row keeps the low 29 address bits and
    // changes only the segment. Op 37h differs from 34h in its low two bits alone and still names
    // a bank.
    struct Case {
        const char* what;
        uint32_t address;
        std::vector<uint32_t> words;
        uint32_t count;
        int32_t bank;
    } cases[] = {
        {"at the region start", a, t, 9, 0x3412},
        {"through the uncached mirror", (a & 0x1FFFFFFFu) | 0xA0000000u, t, 9, 0x3412},
        {"36 bytes before the end", a + 44, t, 9, 0x3412},
        {"35 bytes before the end", a + 45, t, 9, 0},
        {"before the region", a - 4, t, 9, 0},
        {"8 words", a, t, 8, 0},
        {"a textured quad", a, triangle(0x3412, 0x3C), 9, 0},
        {"a flat triangle", a, triangle(0x3412, 0x20), 9, 0},
        {"bank 0", a, triangle(0), 9, 0},
        {"op 37h", a, triangle(7, 0x37), 9, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_texture_packet_bank(c.address, c.words.data(), c.count), c.bank) << c.what;
    // The hook table is global, so both entries are kept and put back; otherwise later tests would
    // run with these hooks registered.
    const auto saved = g_psx_core_hooks.mod_texture_packet_bank;
    const auto saved_precision = g_psx_core_hooks.mod_texture_packet_precision;
    mod_texture_banks_register_hooks();
    EXPECT_EQ(g_psx_core_hooks.mod_texture_packet_bank(a, t.data(), 9), 0x3412) << "the GPU's road to it";
    g_psx_core_hooks.mod_texture_packet_bank = saved;
    g_psx_core_hooks.mod_texture_packet_precision = saved_precision;
}

TEST_F(ModTexturePackets, PrecisionRecordLimits) {
    const uint32_t a = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(a, 0u);
    // Weights must lie above 0 and up to 1, coordinates within -2048 to 2048 with both ends
    // allowed. Each row spoils at most one value, so a refusal has a single cause. Varying the
    // last coordinate also shows that the check reaches the end of the array.
    struct Case {
        const char* what;
        float weight0, coordinate5;
        uint32_t magic;
        int want;
    } cases[] = {
        {"weight exactly 1", 1.0f, 10.0f, 0x48545031u, 1},
        {"weight 0", 0.0f, 10.0f, 0x48545031u, 0},
        {"weight above 1", 1.0001f, 10.0f, 0x48545031u, 0},
        {"weight not a number", __builtin_nanf(""), 10.0f, 0x48545031u, 0},
        {"coordinate 2048", 0.5f, 2048.0f, 0x48545031u, 1},
        {"coordinate -2048", 0.5f, -2048.0f, 0x48545031u, 1},
        {"coordinate 2048.5", 0.5f, 2048.5f, 0x48545031u, 0},
        {"coordinate infinite", 0.5f, __builtin_inff(), 0x48545031u, 0},
        {"no magic", 0.5f, 10.0f, 0x48545030u, 0},
    };
    for (const Case& c : cases) {
        psx_write_word(a + 36, c.magic);
        put_float(a + 40, c.weight0);
        put_float(a + 44, 0.25f);
        put_float(a + 48, 0.75f);
        // The record's layout in bytes: magic at 36, three weights from 40, six coordinates from
        // 52. The last one starts at 72, so the record ends at 76.
        for (int i = 0; i < 6; ++i) put_float(a + 52 + 4 * uint32_t(i), i == 5 ? c.coordinate5 : float(i));
        float w[3] = {}, xy[6] = {};
        EXPECT_EQ(mod_texture_packet_precision(a, w, xy), c.want) << c.what;
        if (c.want) {
            EXPECT_EQ(w[1], 0.25f);
            EXPECT_EQ(xy[5], c.coordinate5);
        }
    }
    // A whole record 76 bytes before the region's end; one byte later it
    // would pass the end.
    psx_write_word(a + 4 + 36, 0x48545031u);
    // Starting at a + 4, the record ends at 4 + 76 = 80, the region's last byte included.
    for (int i = 0; i < 3; ++i) put_float(a + 4 + 40 + 4 * uint32_t(i), 0.5f);
    for (int i = 0; i < 6; ++i) put_float(a + 4 + 52 + 4 * uint32_t(i), 1.0f);
    float w[3], xy[6];
    EXPECT_EQ(mod_texture_packet_precision(a + 4, w, xy), 1) << "76 bytes before the end";
    EXPECT_EQ(mod_texture_packet_precision(a + 5, w, xy), 0) << "the record would pass the region's end";
    const uint32_t short_region = psx_mod_alloc_texture_packet_memory(76, 4);
    EXPECT_EQ(mod_texture_packet_precision(short_region, w, xy), 0) << "a region below 80 bytes";
}

TEST_F(ModTexturePackets, ResolverAndSessionResets) {
    psx_mod_set_texture_bank_resolver(resolve_bank);
    uint32_t w = 0, h = 0;
    const uint16_t* px = mod_texture_bank_pixels(9, &w, &h);
    ASSERT_NE(px, nullptr);
    // Folds both sizes into one check: 2 * 10 + 2 is 22.
    EXPECT_EQ(w * 10 + h, 22u);
    EXPECT_EQ(px[0], 9);
    EXPECT_EQ(s_resolves, 1) << "the nested request for bank 10 did not resolve";
    // The same pointer and an unchanged count show that a defined bank is served from the store
    // without calling the resolver.
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), px);
    EXPECT_EQ(s_resolves, 1);
    psx_mod_set_texture_bank_resolver(resolve_and_forget);
    // This resolver defines nothing, so the request yields null. The sizes still held 2 and 2 from
    // bank 9, so their zero sum proves that a failed request clears them.
    EXPECT_EQ(mod_texture_bank_pixels(11, &w, &h), nullptr);
    EXPECT_EQ(w + h, 0u);
    EXPECT_EQ(s_forget_inside, 0) << "no forget while the resolver runs";

    // A render pass keeps every bank and region; 0 keeps them always.
    const uint32_t a = psx_mod_alloc_texture_packet_memory(40, 4);
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mod_texture_banks_begin_session(1), 0);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    // The resolver now installed defines no bank, so these pixels can only be the ones stored
    // earlier.
    EXPECT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_packet_bank(a, triangle(3).data(), 9), 3);
    EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr) << "freed, and the resolver is gone";
    EXPECT_EQ(mod_texture_packet_bank(a, triangle(3).data(), 9), 0);
}
