// The MDEC snapshot section: layout, round trips mid-command, refusals.
#include "core/le_bytes.h"
#include "mdec_fixture.h"

using namespace mdec_test;

namespace {

std::vector<uint8_t> save() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

}  // namespace

TEST_F(MdecTest, FreshSectionIs340BytesAndRoundTrips) {
    const std::vector<uint8_t> fresh = save();
    ASSERT_EQ(fresh.size(), 340u);
    EXPECT_EQ(psx_le::get32(&fresh[0]), 2u);
    EXPECT_EQ(fresh[62], 0u);  // depth: command 0, as after reset
    EXPECT_EQ(fresh[63], 4u);  // current block
    EXPECT_EQ(fresh[68], 1u);  // luma table default
    EXPECT_EQ(psx_le::get64(&fresh[332]), ~0ull);  // no colour decode yet

    standard_tables();
    mdec_write(kStatus, 0x40000000u);
    const std::vector<uint8_t> tuned = save();
    ASSERT_EQ(tuned.size(), 340u);
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(tuned.data(), tuned.size()), 1);
    EXPECT_EQ(save(), tuned);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_EQ(status() & 0x10000000u, 0x10000000u);  // DMA-in enable restored
}

TEST_F(MdecTest, MidCommandStateRoundTrips) {
    standard_tables();
    decode(depth(D24), flat_macroblock(40, -20, 30));
    for (int i = 0; i < 10; ++i) mdec_read(kData);
    send(kDecode | depth(D4) | 2);  // data-port writes go on while output is pending
    send(0xFE000010u);              // a whole block: its 32 bytes join the output
    psx_cycle_count += 5000;
    const std::vector<uint8_t> section = save();
    ASSERT_EQ(section.size(), 340u + 2 * 2 + 768 + 32);  // the whole buffer and its read position

    auto continuation = [] {
        std::vector<uint8_t> rest = drain();
        send(0xFE000020u);  // the last parameter: the 4-bit decode runs
        const std::vector<uint8_t> mono = drain();
        rest.insert(rest.end(), mono.begin(), mono.end());
        return rest;
    };
    const int64_t age = mdec_color_age_cycles();
    EXPECT_EQ(age, 5000);
    const std::vector<uint8_t> expected = continuation();
    ASSERT_EQ(expected.size(), 728u + 64u);

    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(section.data(), section.size()), 1);
    EXPECT_EQ(mdec_color_age_cycles(), age);
    EXPECT_EQ(status() & 0xFFFFu, 0u);  // one parameter word still expected
    EXPECT_EQ(continuation(), expected);
}

TEST_F(MdecTest, BadSectionsAreRefusedAndChangeNothing) {
    standard_tables();
    decode(depth(D8), {dc(16), 0xFE00});  // 64 bytes of output in the section
    const std::vector<uint8_t> good = save();
    ASSERT_EQ(good.size(), 340u + 64u);
    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> s = good;
        psx_le::put32(&s[offset], value);
        return s;
    };
    std::vector<uint8_t> short_output = with(328, 9);  // 9 bytes of output ...
    psx_le::put32(&short_output[48], 10);             // ... read up to 10
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"version 0", with(0, 0)},
        {"version 3", with(0, 3)},
        {"position past the output", short_output},
        {"queue too long", with(324, 4194305)},
        {"expected too long", with(8, 4194305)},
        {"output too long", with(328, 8388609)},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"fixed part cut", std::vector<uint8_t>(good.begin(), good.begin() + 339)},
    };
    mdec_init();
    const std::vector<uint8_t> before = save();
    for (const auto& b : bad) {
        EXPECT_EQ(mdec_snapshot_validate(b.bytes.data(), b.bytes.size()), 0) << b.name;
        EXPECT_EQ(mdec_snapshot_read(b.bytes.data(), b.bytes.size()), 0) << b.name;
        EXPECT_EQ(save(), before) << b.name;
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);

    // Trailing bytes are ignored; a layout-1 section reads too.
    std::vector<uint8_t> longer = with(0, 1);
    longer.push_back(0xAA);
    ASSERT_EQ(mdec_snapshot_read(longer.data(), longer.size()), 1);
    EXPECT_EQ(save(), good);
    const std::vector<uint8_t> out = drain();
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x90));
}

TEST_F(MdecTest, DecodeAgeByLayout) {
    psx_cycle_count = 5000;
    std::vector<uint8_t> s = save();
    const struct {
        uint32_t version;
        uint64_t age;
        int64_t expected;
    } cases[] = {
        {2, 1000, 1000}, {1, 1000, -1}, {1, 999, 999}, {2, ~0ull, -1}, {2, 5000, 5000}, {2, 5001, -1},
    };
    for (const auto& c : cases) {
        psx_le::put32(&s[0], c.version);
        psx_le::put64(&s[332], c.age);
        ASSERT_EQ(mdec_snapshot_read(s.data(), s.size()), 1);
        EXPECT_EQ(mdec_color_age_cycles(), c.expected) << c.version << " " << c.age;
    }
}

// A colour decode saved inside a macroblock (Cr, Cb and Y1 in): the restored
// decoder has the same Cr and Cb for the blocks still to come, and a section
// of an earlier build (no decode in work recorded) takes the command up
// from its first halfword.
TEST_F(MdecTest, DecodeInsideAMacroblockRoundTrips) {
    standard_tables();
    const int values[12] = {30, -20, 40, -10, 25, 60, -40, 35, 10, 20, -30, 50};
    std::vector<uint32_t> words;
    for (int v : values) words.push_back(0xFE000000u | dc(v));
    send(kDecode | depth(D24) | 12);
    for (int i = 0; i < 3; ++i) send(words[size_t(i)]);
    const std::vector<uint8_t> first = drain();  // Y1's half row
    ASSERT_EQ(first.size(), 24u);
    const std::vector<uint8_t> section = save();
    ASSERT_EQ(section.size(), 340u + 6 * 2);
    EXPECT_EQ(psx_le::get32(&section[52]), 1u);  // a decode in work
    auto continuation = [&] {
        for (size_t i = 3; i < words.size(); ++i) send(words[i]);
        return drain();
    };
    const std::vector<uint8_t> expected = continuation();
    ASSERT_EQ(expected.size(), 2 * 768u - 24u);

    mdec_init();
    standard_tables();
    ASSERT_EQ(mdec_snapshot_read(section.data(), section.size()), 1);
    EXPECT_EQ(save(), section);
    EXPECT_EQ((status() >> 16) & 7, 1u);  // Y2 next
    EXPECT_EQ(continuation(), expected);

    std::vector<uint8_t> earlier = section;
    psx_le::put32(&earlier[52], 0);
    psx_le::put32(&earlier[28], 999);  // what the last command had consumed
    psx_le::put32(&earlier[20], 7);
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), expected.begin(), expected.end());
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(earlier.data(), earlier.size()), 1);
    std::vector<uint8_t> caught_up = drain();
    const std::vector<uint8_t> rest = continuation();
    caught_up.insert(caught_up.end(), rest.begin(), rest.end());
    EXPECT_EQ(caught_up, whole);

    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> s = section;
        psx_le::put32(&s[offset], value);
        return s;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"decode flag 2", with(52, 2)},
        {"macroblock start past the cursor", with(56, 7)},
        {"cursor past the queue", with(28, 7)},
        {"more blocks counted than lie there", with(20, 4)},
        {"a whole macroblock counted as in work", with(16, 1)},
        {"not a decode command", with(4, kSetIdct)},
    };
    for (const auto& b : bad) EXPECT_EQ(mdec_snapshot_validate(b.bytes.data(), b.bytes.size()), 0) << b.name;
}
