// DuckStation-layout texture names: the grammar both ways, the key rules a
// name must meet, and the word hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "replace/hd/duck_names.h"

namespace {

// Fills the key with 0xEE bytes before parsing, so the refusal test below can compare every byte
// and see that a failed parse wrote nothing. The returned key holds parsed values only when *ok
// came back true.
DuckTextureKey key_of(const std::string& name, bool* ok) {
    DuckTextureKey k{};
    std::memset(&k, 0xEE, sizeof k);  // untouched on failure
    *ok = duck_texture_parse_name(name.c_str(), &k);
    return k;
}

// A key the formatter refuses becomes "<invalid>", which no valid name equals, so a comparison
// fails with readable text. The 256-byte buffer leaves room over the 192 characters a name may
// have.
std::string name_of(const DuckTextureKey& k) {
    char buf[256];
    return duck_texture_format_name(&k, buf, sizeof buf) ? std::string(buf) : std::string("<invalid>");
}

const char* const kP8 = "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x32-2-3-60x20-P3-200";
const char* const kC16 = "texpage-STC16-00000000DEADBEEF-256x256-16-8-32x64";

TEST(DuckNames, CanonicalNamesRoundTrip) {
    // The third name covers the paged 4-bit form, whose palette range may reach 15 at most.
    // Formatting must give back the exact text, so the hash case, the field order and the absence
    // of padding are all checked by one comparison.
    for (const char* name : {kP8, kC16, "texpage-P4-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x256-0-0-256x256-P0-15"}) {
        bool ok = false;
        const DuckTextureKey k = key_of(name, &ok);
        ASSERT_TRUE(ok) << name;
        EXPECT_EQ(name_of(k), name);
    }
    bool ok = false;
    const DuckTextureKey k = key_of(kP8, &ok);
    EXPECT_EQ(k.texture_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    EXPECT_EQ(k.width, 64);
    EXPECT_EQ(k.height, 32);
    EXPECT_EQ(k.offset_x, 2);
    EXPECT_EQ(k.offset_y, 3);
    EXPECT_EQ(k.region_width, 60);
    EXPECT_EQ(k.region_height, 20);
    // The mode numbers follow the colour format: P8 is 1 here and C16 is 2 below.
    EXPECT_EQ(k.mode, 1);
    EXPECT_EQ(k.texpage, 0);
    EXPECT_EQ(k.st, 0);
    EXPECT_EQ(k.palette_min, 3);
    EXPECT_EQ(k.palette_max, 200);
    const DuckTextureKey c = key_of(kC16, &ok);
    EXPECT_EQ(c.st, 1);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.texpage, 1);
    // The key started as 0xEE bytes, so a zero here shows that the parser writes the palette hash
    // even for a name that has no such field.
    EXPECT_EQ(c.palette_hash, 0u);
    // Lower-case hashes and leading zeros parse; formatting gives the
    // canonical spelling back.
    const DuckTextureKey l = key_of("texupload-P8-0123456789abcdef-fedcba9876543210-064x32-02-3-60x020-P03-200", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(name_of(l), kP8);
}

TEST(DuckNames, ExtensionsAndRefusals) {
    struct Case {
        std::string name;
        bool ok;
    };
    const std::string base = kC16;
    // Each refused row breaks one rule of the grammar or of the key, so a failure points at that
    // rule. For example, an offset of 60 with a region 8 wide ends at 68, past the width of 64.
    // The accepted extensions match in any letter case, and a name without an extension is
    // accepted too.
    const std::vector<Case> cases = {
        {base + ".png", true},
        {base + ".PNG", true},
        {base + ".WebP", true},
        {base + ".jpeg", true},
        {base + ".jpg", true},
        {base + ".bmp", false},
        {base + ".dds", false},
        {base, true},
        {"dir/" + base, false},
        {"dir\\" + base, false},
        {"texpage-ST-00000000DEADBEEF-256x256-16-8-32x64", false},  // "ST" alone
        {"texupload-C16-00000000DEADBEEF-FEDCBA9876543210-64x32-0-0-8x8-P0-0", false},  // C16 with 10 fields
        {"texupload-P8-0123456789ABCDEF-64x32-2-3-60x20", false},  // P8 with 7 fields
        {"texpage-P4-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-128x256-0-0-256x256-P0-15", false},  // not a P4 page width
        {"texupload-P4-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x32-0-0-16x16-P0-16", false},   // P4 range above 15
        {"texupload-P8-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x32-0-0-16x16-P3-2", false},    // min above max
        {"texupload-P8-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x32-0-0-16x16-P3-256", false},  // above 255
        {"texupload-C16-00000000DEADBEEF-0x32-0-0-8x8", false},     // width 0
        {"texupload-C16-00000000DEADBEEF-64x32-0-0-8x0", false},    // region height 0
        {"texupload-C16-00000000DEADBEEF-64x32-+1-0-8x8", false},   // signed offset
        {"texupload-C16-00000000DEADBEEF-64X32-0-0-8x8", false},    // upper-case X
        {"texupload-C16-0000000DEADBEEF-64x32-0-0-8x8", false},     // 15 hex digits
        {"texupload-C16-00000000DEADBEEF-64x32-60-0-8x8", false},   // past the width
        {"texupload-C16-00000000DEADBEEF-64x32-0-0-8x8-", false},   // an empty eighth field
        {"texupload-P4-AAAAAAAAAAAAAAAA-BBBBBBBBBBBBBBBB-64x32-2-0-16x16-P0-15", false},  // P4 offset not /4
        {"texupload-C16-00000000DEADBEEF-1025x32-0-0-8x8", false},  // wider than VRAM
        {"texupload-C16-00000000DEADBEEF-64x32-0-0-8x8.png.txt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const DuckTextureKey k = key_of(c.name, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            // A refusal must leave the caller's key as it was, even when the first fields were
            // readable before the bad one was met.
            DuckTextureKey untouched;
            std::memset(&untouched, 0xEE, sizeof untouched);
            EXPECT_EQ(std::memcmp(&k, &untouched, sizeof k), 0) << c.name;
        }
    }
    EXPECT_FALSE(duck_texture_parse_name(nullptr, nullptr));
}

TEST(DuckNames, NameLengthLimit) {
    // Leading zeros stretch a valid name to exactly 192 and 193 characters.
    std::string name = "texupload-C16-00000000DEADBEEF-64x32-0-0-8x8";
    // The name has 44 characters, so the pad is 148 zeros. Put in front of the x offset, they make
    // 37 + 148 + 7 = 192 characters while the offset still reads as 0.
    const std::string pad(192 - name.size(), '0');
    const std::string at192 = "texupload-C16-00000000DEADBEEF-64x32-" + pad + "0-0-8x8";
    ASSERT_EQ(at192.size(), 192u);
    bool ok = false;
    key_of(at192, &ok);
    EXPECT_TRUE(ok);
    // One more zero gives 193 characters. The value is still 0, so length alone causes the
    // refusal.
    key_of("texupload-C16-00000000DEADBEEF-64x32-0" + pad + "0-0-8x8", &ok);
    EXPECT_FALSE(ok);
}

TEST(DuckNames, FormattingRefusesInvalidKeysAndShortBuffers) {
    bool ok = false;
    DuckTextureKey k = key_of(kC16, &ok);
    ASSERT_TRUE(ok);
    char buf[256];
    const size_t len = std::strlen(kC16);
    // The buffer must hold the terminating zero as well: len + 1 bytes are just enough, and len
    // bytes are refused, not filled with a cut-off name.
    EXPECT_TRUE(duck_texture_format_name(&k, buf, len + 1));
    EXPECT_FALSE(duck_texture_format_name(&k, buf, len));
    EXPECT_FALSE(duck_texture_format_name(&k, buf, 0));
    EXPECT_FALSE(duck_texture_format_name(nullptr, buf, sizeof buf));
    k.palette_hash = 1;  // direct colour carries no palette
    // The buffer is large enough here, so the refusal comes from the key itself: formatting
    // applies the key rules too, not only parsing.
    EXPECT_FALSE(duck_texture_format_name(&k, buf, sizeof buf));
}

TEST(DuckNames, NumbersAndDimensions) {
    uint16_t a = 0, b = 0;
    EXPECT_TRUE(duck_names::dimensions("640x480", &a, &b));
    EXPECT_EQ(a, 640);
    EXPECT_EQ(b, 480);
    // Both sides must be present, unsigned, above zero and within 16 bits; 65536 is the first
    // value too large for the output type.
    for (const char* bad : {"640", "x480", "640x", "0x4", "4x0", "65536x1", "4x-1"})
        EXPECT_FALSE(duck_names::dimensions(bad, &a, &b)) << bad;
    // The output type sets the limit: 65535 is the last value for 16 bits and 4294967295 the last
    // for 32.
    uint16_t s = 0;
    EXPECT_TRUE(duck_names::number("65535", &s));
    EXPECT_FALSE(duck_names::number("65536", &s));
    uint32_t w = 0;
    EXPECT_TRUE(duck_names::number("4294967295", &w));
    EXPECT_FALSE(duck_names::number("4294967296", &w));
    EXPECT_FALSE(duck_names::number(" 1", &w));
    // The 64-bit overload reads hexadecimal, unlike the decimal 16-bit and 32-bit ones. Sixteen F
    // digits fill it; a 1 with sixteen zeros is 2 to the power 64 and no longer fits. A "0x"
    // prefix is refused.
    uint64_t h = 0;
    EXPECT_TRUE(duck_names::number("FFFFFFFFFFFFFFFF", &h));
    EXPECT_EQ(h, ~0ull);
    EXPECT_FALSE(duck_names::number("10000000000000000", &h));
    EXPECT_FALSE(duck_names::number("0x1", &h));
    EXPECT_FALSE(duck_names::number("", &h));
}

TEST(DuckNames, WordHash) {
    // Little-endian bytes of the words, in chunks: the same as one pass over
    // the bytes.
    std::vector<uint16_t> words(3000);
    // The multiplier is odd, so the products stay distinct in their low 16 bits over these 3000
    // indexes. A chunk skipped or read twice would not hide behind repeated data.
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 40503u);
    const uint64_t h = duck_texture_hash_words_le(words.data(), words.size());
    EXPECT_NE(h, 0u);
    EXPECT_EQ(h, duck_texture_hash_words_le(words.data(), words.size()));
    // One bit in the very last word must change the hash, which shows that the tail is read.
    words[2999] ^= 1;
    EXPECT_NE(h, duck_texture_hash_words_le(words.data(), words.size()));
    // XXH3-64 of the empty input (seed 0): its published value.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);
    // Zero is the answer for refused input. A null pointer is accepted only with a count of 0,
    // whose hash is not zero, so the two cases can be told apart.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    // The limit is 0x80000 words, which is 1024 x 512, the whole of VRAM. One word more is
    // refused.
    std::vector<uint16_t> too_many(0x80001);
    EXPECT_EQ(duck_texture_hash_words_le(too_many.data(), too_many.size()), 0u);
    EXPECT_NE(duck_texture_hash_words_le(too_many.data(), 0x80000), 0u);
}

}  // namespace
