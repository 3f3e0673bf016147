// Native text: catalogs checked message by message, translations encoded
// into glyph codes with word wrap and end marks, accented glyphs composed
// into a 4-bit font, and the debug command that reaches them in a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "gpu/renderer_front.h"
#include "replace/native_text/native_text.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace {

using namespace FennrelV4;

// Sixty-four lower-case hex digits pass as a source digest. The refusal table below shows that 64
// upper-case digits or 63 lower-case ones do not.
const std::string kSha(64, 'a');

std::string entry(const std::string& id, const std::string& original, const std::string& translation_json,
                  const std::string& sha = kSha) {
    return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":" + translation_json +
           ",\"source_sha256\":\"" + sha + "\"}";
}

// Wraps entries in a catalog object. The schema is inserted raw, so a case can pass 1.5 or the
// quoted string "1"; the language is put in quotes. An empty entries argument gives an empty
// array, which is a valid catalog.
std::string catalog(const std::string& entries, const std::string& schema = "1", const std::string& lang = "fr") {
    return "{\"schema\":" + schema + ",\"language\":\"" + lang + "\",\"entries\":[" + entries + "]}";
}

TEST(NativeTextCatalog, LoadsMessagesAndRefusesEachFaultWithItsMessage) {
    // One object takes every load in this test, so each load must replace what the one before it
    // left.
    NativeTextCatalog c;
    std::string err;
    ASSERT_TRUE(c.load(catalog(entry("a", "x", "\"y\"") + "," + entry("b", "z", "\"\"")), "fr", err)) << err;
    EXPECT_TRUE(err.empty());
    ASSERT_NE(c.find("a"), nullptr);
    EXPECT_EQ(c.find("a")->translation, "y");
    EXPECT_EQ(c.find("b")->translation, "");  // an empty translation is a translation
    // IDs are compared with case: "a" is in the catalog and "A" is not.
    EXPECT_EQ(c.find("A"), nullptr);
    EXPECT_TRUE(c.load(catalog(entry("a", "x", "\"y\"")), "", err)) << "any language when none is asked for";
    EXPECT_TRUE(c.load(catalog(""), "fr", err)) << err;
    // The load before this one held a message, so size 0 shows that a valid empty catalog replaces
    // it instead of adding to it.
    EXPECT_EQ(c.size(), 0u);
    EXPECT_TRUE(c.load(catalog(entry("a", "x", "\"y\""), "1.5"), "fr", err)) << "1.5 counts as 1";
    // An unknown top-level key is ignored, whatever it holds.
    EXPECT_TRUE(c.load("{\"schema\":1,\"language\":\"fr\",\"entries\":[],\"other\":{\"k\":[1,2]}}", "fr", err));

    // An ID of 161 characters is refused, and the error still carries it whole.
    const std::string id161(161, 'i');
    // Each row gives a catalog, the language asked for and the exact error. Faults of the whole
    // file share one message, while faults of an entry name its ID. The entry that is the bare
    // number 7 has no ID to name, so its message ends after the colon and space. A NUL is
    // well-formed UTF-8 and gets past the reader, so it is refused per entry, in the original and
    // in the translation alike.
    const struct {
        std::string text, language, error;
    } cases[] = {
        {catalog("", "\"1\""), "fr", "Expected native-text schema 1 and the selected language"},
        {catalog("", "2"), "fr", "Expected native-text schema 1 and the selected language"},
        {catalog("", "1", "FR"), "fr", "Expected native-text schema 1 and the selected language"},
        {catalog("", "1", ""), "", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":1,\"language\":\"fr\",\"entries\":{}}", "fr",
         "Expected native-text schema 1 and the selected language"},
        {"[1]", "fr", "Expected native-text schema 1 and the selected language"},
        {catalog(entry(id161, "x", "\"y\"")), "fr", "Invalid or duplicate translation ID: " + id161},
        {catalog(entry("e", "", "\"y\"")), "fr", "Invalid or duplicate translation ID: e"},
        {catalog(entry("n", "x", "5")), "fr", "Invalid or duplicate translation ID: n"},
        {catalog(entry("d", "x", "\"y\"") + "," + entry("d", "x", "\"y\"")), "fr",
         "Invalid or duplicate translation ID: d"},
        {catalog("7"), "fr", "Invalid or duplicate translation ID: "},
        {catalog(entry("u", "x", "\"y\"", std::string(64, 'A'))), "fr", "Missing source SHA-256: u"},
        {catalog(entry("s", "x", "\"y\"", std::string(63, 'a'))), "fr", "Missing source SHA-256: s"},
        {catalog(entry("z", "a\\u0000b", "\"y\"")), "fr", "z: Invalid UTF-8 text"},
        {catalog(entry("w", "x", "\"\\u0000\"")), "fr", "w: Invalid UTF-8 text"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.substr(0, 120));
        // A good load comes first in each round. Without it, the checks for size 0 and the absent
        // "old" would also pass if a failed load left the catalog untouched.
        ASSERT_TRUE(c.load(catalog(entry("old", "x", "\"y\"")), "fr", err));
        EXPECT_FALSE(c.load(k.text, k.language, err));
        EXPECT_EQ(err, k.error);
        EXPECT_EQ(c.size(), 0u);
        EXPECT_EQ(c.find("old"), nullptr) << "a failed load keeps nothing of an earlier one";
    }
    // Reader faults carry the reader's own message. The reader also refuses
    // ill-formed UTF-8 in any string of the file, before the messages are
    // checked, so those faults name the reader's position, not the ID.
    for (const std::string& bad : std::vector<std::string>{"{\"schema\":1 // c\n}", "{\"schema\":1,}", "", "{} x",
                                  catalog(entry("t", "x\xE3\x81", "\"y\"")), catalog(entry("v", "\xED\xA0\x80", "\"y\""))}) {
        // No language is asked for, so a language mismatch cannot be the cause of the refusal.
        EXPECT_FALSE(c.load(bad, "", err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
    // Nesting is limited: 201 arrays inside each other are refused. The accepted text below has
    // 198 arrays inside the top object, so it is 199 levels deep.
    std::string deep(201, '[');
    deep += std::string(201, ']');
    EXPECT_FALSE(c.load(deep, "", err));
    EXPECT_FALSE(err.empty());
    std::string ok_depth = "{\"schema\":1,\"language\":\"fr\",\"entries\":[],\"d\":" + std::string(198, '[') +
                           std::string(198, ']') + "}";
    EXPECT_TRUE(c.load(ok_depth, "fr", err)) << err;
}

TEST(NativeTextCatalog, SizeLimitIsEightMiBExactly) {
    NativeTextCatalog c;
    std::string err;
    std::string text = catalog("");
    // The padding goes in just before the closing brace, where JSON allows blanks, so the text
    // stays valid and only its size changes. 8388608 is 8 * 1024 * 1024, and the text is filled up
    // to exactly that many bytes.
    text.insert(text.size() - 1, std::string(8388608 - text.size(), ' '));
    ASSERT_EQ(text.size(), 8388608u);
    EXPECT_TRUE(c.load(text, "fr", err)) << err;
    // One more blank makes 8388609 bytes. The text would still parse, so only the size limit can
    // refuse it.
    text.insert(text.size() - 1, " ");
    EXPECT_FALSE(c.load(text, "fr", err));
    EXPECT_EQ(err, "Translation catalog exceeds 8 MiB");
}

TEST(NativeTextUtf8, DecodesScalarsAndNamesEachFault) {
    // Scalars decoded before a fault stay in the output: "b" and then a cut-off sequence leaves
    // 0x62. The last three rows have well-formed lead and continuation bytes but give values that
    // are not allowed: E0 80 80 is an overlong zero, ED A0 80 is the surrogate U+D800, and F4 90
    // 80 80 is U+110000, one past the last scalar.
    const struct {
        std::string text, error;
        std::vector<uint32_t> values;
    } cases[] = {
        {"", "", {}},
        {"A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", "", {0x41, 0xE9, 0x3042, 0x1F600}},
        {std::string("a\0b", 3), "Invalid UTF-8 text", {0x61}},
        {"a\x80", "Invalid UTF-8 text", {0x61}},
        {"\xC1\x81", "Invalid UTF-8 text", {}},
        {"\xF5\x80\x80\x80", "Invalid UTF-8 text", {}},
        {"b\xE3\x81", "Truncated UTF-8 text", {0x62}},
        {"\xC3\x41", "Invalid UTF-8 continuation", {}},
        {"\xE0\x80\x80", "Invalid Unicode scalar", {}},
        {"\xED\xA0\x80", "Invalid Unicode scalar", {}},
        {"\xF4\x90\x80\x80", "Invalid Unicode scalar", {}},
    };
    for (const auto& k : cases) {
        // Both outputs start with leftovers, so the decoder has to clear them itself. A 99 still
        // in the list or "stale" still in the error would fail the comparisons.
        std::vector<uint32_t> cp{99};
        std::string err = "stale";
        EXPECT_EQ(native_text_utf8(k.text, cp, err), k.error.empty()) << k.error;
        EXPECT_EQ(err, k.error);
        EXPECT_EQ(cp, k.values) << k.error;
    }
}

// Letters a..z map to 1..26.
std::map<uint32_t, uint16_t> letters() {
    std::map<uint32_t, uint16_t> m;
    // 'a' gives 1 and 'z' gives 26. The space has no entry, because its code comes from the
    // layout's space_glyph. Any other character, such as a tab, counts as unsupported.
    for (uint32_t c = 'a'; c <= 'z'; ++c) m[c] = uint16_t(c - 'a' + 1);
    return m;
}

// Every mark has a bit of its own, and none overlaps a glyph code (1 to 26, or 0x20 for the
// space). An expected code can therefore be written as an OR of its parts, and a wrong mark shows
// up as one wrong bit.
NativeTextLayout layout(uint32_t per_line, uint32_t per_page) {
    NativeTextLayout l;
    l.glyphs_per_line = per_line;
    l.lines_per_page = per_page;
    l.space_glyph = 0x20;
    l.line_break_bits = 0x1000;
    l.page_break_bits = 0x2000;
    l.end_bits = 0x4000;
    l.glyph_bits = 0x0100;
    l.extra_glyph_bits = 0x0200;
    return l;
}

TEST(NativeTextEncode, WrapsWordsIntoLinesAndPagesAndMarksTheEnds) {
    const auto map = letters();
    // Both glyph bit fields are set on every code, the space included.
    const uint16_t B = 0x0300;  // glyph_bits | extra_glyph_bits
    // "ab cd" needs 2 + 1 + 2 = 5 cells. At 4 per line it wraps and b takes the line mark 0x1000;
    // at 5 it fits and the space is kept as a code. The last code of a message carries 0x6000, the
    // page mark and the end mark together, and no line mark. A leading space is dropped, but a
    // trailing one that still fits is kept and takes the end marks.
    const struct {
        std::string text;
        uint32_t per_line, per_page;
        std::vector<uint16_t> codes;
    } cases[] = {
        // The space is dropped at the wrap; b ends line 1, d the page and the message.
        {"ab cd", 4, 2, {uint16_t(B | 1), uint16_t(B | 2 | 0x1000), uint16_t(B | 3), uint16_t(B | 4 | 0x6000)}},
        {"ab cd", 5, 2, {uint16_t(B | 1), uint16_t(B | 2), uint16_t(B | 0x20), uint16_t(B | 3), uint16_t(B | 4 | 0x6000)}},
        // One line per page: every line feed ends a page.
        {"a\nb", 8, 1, {uint16_t(B | 1 | 0x2000), uint16_t(B | 2 | 0x6000)}},
        {"a\nb\nc", 8, 2, {uint16_t(B | 1 | 0x1000), uint16_t(B | 2 | 0x2000), uint16_t(B | 3 | 0x6000)}},
        // A form feed ends the page and starts the line count again.
        {"a\fb\nc", 8, 2, {uint16_t(B | 1 | 0x2000), uint16_t(B | 2 | 0x1000), uint16_t(B | 3 | 0x6000)}},
        {"abcd", 4, 1, {uint16_t(B | 1), uint16_t(B | 2), uint16_t(B | 3), uint16_t(B | 4 | 0x6000)}},
        {" ab", 4, 1, {uint16_t(B | 1), uint16_t(B | 2 | 0x6000)}},
        {"ab ", 4, 1, {uint16_t(B | 1), uint16_t(B | 2), uint16_t(B | 0x20 | 0x6000)}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // The leftover 7 must be gone afterwards: the encoder replaces the output and does not
        // append to it.
        std::vector<uint16_t> codes{7};
        std::string err = "stale";
        ASSERT_TRUE(native_text_encode(k.text, map, layout(k.per_line, k.per_page), codes, err)) << err;
        EXPECT_TRUE(err.empty());
        EXPECT_EQ(codes, k.codes);
    }
}

TEST(NativeTextEncode, RefusesWhatDoesNotFitWithItsMessage) {
    const auto map = letters();
    // Widths of 0 and 1025 and page heights of 0 and 129 are refused; the buffer limit test below
    // uses 128 lines, which is accepted. A line or page with no glyph is an error and not a blank
    // line, whether it comes first, in the middle or last. The code point in the message has at
    // least four hex digits, so a tab reads U+0009 and an emoji takes five.
    const struct {
        std::string text;
        uint32_t per_line, per_page;
        std::string error;
    } cases[] = {
        {"a", 0, 1, "Invalid native text layout"},
        {"a", 1025, 1, "Invalid native text layout"},
        {"a", 4, 0, "Invalid native text layout"},
        {"a", 4, 129, "Invalid native text layout"},
        {"", 4, 1, "Empty translated message"},
        {"a\xC3", 4, 1, "Truncated UTF-8 text"},
        {"abcde", 4, 1, "A translated word exceeds the native line width"},
        {"ab abcde", 4, 1, "A translated word exceeds the native line width"},
        {"abcd ", 4, 1, "Translation ends with an empty line/page"},  // the space wraps the full line
        {"\nab", 4, 1, "Empty translated line/page"},
        {"a\n\nb", 4, 2, "Empty translated line/page"},
        {"a\n", 4, 2, "Translation ends with an empty line/page"},
        {"a\tb", 4, 1, "Unsupported native glyph U+0009"},
        {"a\rb", 4, 1, "Unsupported native glyph U+000D"},
        {"a\xF0\x9F\x98\x80", 4, 1, "Unsupported native glyph U+1F600"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        std::vector<uint16_t> codes{7};
        std::string err;
        EXPECT_FALSE(native_text_encode(k.text, map, layout(k.per_line, k.per_page), codes, err));
        EXPECT_EQ(err, k.error);
        // The output is emptied even when the fault comes late: in "ab abcde" the first word is
        // fine, yet none of its codes is handed back.
        EXPECT_TRUE(codes.empty());
    }
}

TEST(NativeTextEncode, HoldsAtMost32768Codes) {
    const auto map = letters();
    // 32768 / 4 = 8192 words are joined by spaces. Each word fills a line, so the spaces cost
    // nothing and the codes come to exactly 8192 * 4 = 32768.
    std::string text;
    // Words of four on lines of four: every space is dropped at its wrap.
    for (int i = 0; i < 32768 / 4; ++i) text += (i ? " abcd" : "abcd");
    std::vector<uint16_t> codes;
    std::string err;
    ASSERT_TRUE(native_text_encode(text, map, layout(4, 128), codes, err)) << err;
    EXPECT_EQ(codes.size(), 32768u);
    // The added space is dropped at the wrap like the others, so the "a" alone is code 32769 and
    // goes over the limit.
    EXPECT_FALSE(native_text_encode(text + " a", map, layout(4, 128), codes, err));
    EXPECT_EQ(err, "Translated message exceeds native buffer limit");
    EXPECT_TRUE(codes.empty());
}

// An atlas of cells cw x ch, `columns` by `rows`.
NativeFontAtlas atlas(uint32_t cw, uint32_t ch, uint32_t columns = 2, uint32_t rows = 1) {
    NativeFontAtlas a;
    a.width = cw * columns, a.height = ch * rows, a.cell_width = cw, a.cell_height = ch;
    // Two pixels share a byte. The default atlas of two 8 x 12 cells is 16 x 12 = 192 pixels and
    // takes 96 bytes.
    a.pixels.assign(size_t(a.width) * a.height / 2, 0);
    return a;
}
// Reads one 4-bit pixel by its position in the whole atlas. Even pixels are in the low half of a
// byte and odd ones in the high half: with a width of 16, (3, 4) is pixel 67, the high half of
// byte 33.
uint8_t px(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
    const size_t i = size_t(y) * a.width + x;
    return (i & 1) ? uint8_t(a.pixels[i / 2] >> 4) : uint8_t(a.pixels[i / 2] & 15);
}
// Sets one pixel and keeps its neighbour in the same byte. The colour must be 0 to 15; a larger
// one at an even pixel would spill into the other half.
void ink(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
    const size_t i = size_t(y) * a.width + x;
    uint8_t& b = a.pixels[i / 2];
    b = (i & 1) ? uint8_t((b & 0x0F) | (v << 4)) : uint8_t((b & 0xF0) | v);
}
// The ink rows of cell 1 (x from cw) as a picture, one string per row.
std::vector<std::string> target_rows(const NativeFontAtlas& a) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < a.cell_height; ++y) {
        std::string r;
        // A blank pixel is a dot. Colours 1 to 15 become characters from '1' upwards, none of them
        // a dot, so counting the characters that are not dots counts the ink.
        for (uint32_t x = 0; x < a.cell_width; ++x) r += px(a, a.cell_width + x, y) ? char('0' + px(a, a.cell_width + x, y)) : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(NativeFontCompose, DrawsEachMarkAboveOrBelowTheLetter) {
    // An 8 x 12 cell with a vertical bar at x = 3 in rows 4..8 (colour 5)
    // and one pixel of colour 2: the mark takes the most frequent colour.
    auto base = [] {
        NativeFontAtlas a = atlas(8, 12);
        for (uint32_t y = 4; y <= 8; ++y) ink(a, 3, y, 5);
        // With the five pixels of the bar this makes six inked pixels. The off-colour pixel is
        // there so that the choice of the mark's colour has something to decide: five pixels of
        // colour 5 against one of colour 2.
        ink(a, 2, 8, 2);
        return a;
    };
    // The letter's ink runs from row 4 to row 8. The marks above it start in row 1 and use at most
    // rows 1 and 2, so row 3 stays blank between mark and letter. The cedilla hangs directly
    // below, in rows 9 to 11. A mark value with no shape of its own, 42 here, is drawn as the
    // diaeresis.
    const struct {
        NativeGlyphMark mark;
        std::vector<std::pair<uint32_t, uint32_t>> painted;  // (x, y) in colour 5
    } cases[] = {
        {acute, {{4, 1}, {5, 1}, {3, 2}, {4, 2}}},
        {grave, {{2, 1}, {3, 1}, {3, 2}, {4, 2}}},
        {circumflex, {{4, 1}, {5, 1}, {3, 2}, {6, 2}}},
        {tilde, {{3, 1}, {4, 1}, {7, 1}, {2, 2}, {5, 2}, {6, 2}}},
        {diaeresis, {{2, 1}, {3, 1}, {6, 1}, {7, 1}}},
        {NativeGlyphMark(42), {{2, 1}, {3, 1}, {6, 1}, {7, 1}}},
        {cedilla, {{4, 9}, {5, 10}, {4, 11}, {3, 11}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.mark));
        // Each round needs a fresh atlas, because a target cell that already has ink is refused.
        NativeFontAtlas a = base();
        std::string err;
        ASSERT_TRUE(native_font_compose(a, 0, 1, k.mark, err)) << err;
        for (const auto& [x, y] : k.painted) EXPECT_EQ(px(a, 8 + x, y), 5u) << x << "," << y;
        for (uint32_t y = 4; y <= 8; ++y) EXPECT_EQ(px(a, 8 + 3, y), 5u);
        EXPECT_EQ(px(a, 8 + 2, 8), 2u);
        EXPECT_EQ(px(a, 8 + 3, 0), 0u) << "the row above the mark stays blank";
        size_t inked = 0;
        for (const auto& r : target_rows(a))
            for (char c : r) inked += c != '.';
        // The letter's six pixels plus the mark's, and no more. This catches stray ink that the
        // checks of single pixels would miss.
        EXPECT_EQ(inked, 6 + k.painted.size());
        for (uint32_t y = 4; y <= 8; ++y) EXPECT_EQ(px(a, 3, y), 5u) << "the source stays";
    }
}

TEST(NativeFontCompose, MovesALetterDownForHeadroomAndRefusesWhatDoesNotFit) {
    NativeFontAtlas a = atlas(8, 12);
    // The mark needs three rows above the ink: two for itself and one blank. The ink starts in row
    // 1, so the letter moves down by two, and its last row goes from 9 to 11, the bottom row of
    // the cell. The mark then takes rows 0 and 1, and row 2 stays blank.
    for (uint32_t y = 1; y <= 9; ++y) ink(a, 3, y, 1);
    std::string err;
    ASSERT_TRUE(native_font_compose(a, 0, 1, acute, err)) << err;
    for (uint32_t y = 3; y <= 11; ++y) EXPECT_EQ(px(a, 8 + 3, y), 1u) << y;  // two rows down
    EXPECT_EQ(px(a, 8 + 4, 0), 1u);
    EXPECT_EQ(px(a, 8 + 3, 1), 1u);
    EXPECT_EQ(px(a, 8 + 3, 2), 0u);

    NativeFontAtlas b = atlas(8, 12);
    // One row longer than the bar above. Moved down by two, its last row would be 12, outside a
    // cell of 12 rows, so the call fails and must leave the atlas as it was.
    for (uint32_t y = 1; y <= 10; ++y) ink(b, 3, y, 1);
    const auto before = b.pixels;
    EXPECT_FALSE(native_font_compose(b, 0, 1, acute, err));
    EXPECT_EQ(err, "No native-font headroom for accent");
    EXPECT_EQ(b.pixels, before);

    // Inversion has no size rule; accents and the cedilla do.
    NativeFontAtlas c = atlas(8, 10);
    ink(c, 0, 0, 3);
    EXPECT_FALSE(native_font_compose(c, 0, 1, acute, err));
    EXPECT_EQ(err, "Native cell too small for an accent");
    NativeFontAtlas d = atlas(7, 10, 2, 1);
    d.width = 14;
    d.pixels.assign(14 * 10 / 2, 0);
    ink(d, 0, 0, 3);
    ASSERT_TRUE(native_font_compose(d, 0, 1, inverted, err)) << err;
    // Inversion turns the glyph by half a turn, swapping both axes: (0, 0) in a 7 x 10 cell goes
    // to (7 - 1 - 0, 10 - 1 - 0) = (6, 9).
    EXPECT_EQ(px(d, 7 + 6, 9), 3u);
    EXPECT_EQ(px(d, 7, 0), 0u);

    NativeFontAtlas e = atlas(8, 12);
    // The cedilla needs three rows under the ink, here 11 to 13, but row 11 is the last one. The
    // letter is not moved up to make room.
    ink(e, 3, 10, 1);
    EXPECT_FALSE(native_font_compose(e, 0, 1, cedilla, err));
    EXPECT_EQ(err, "No native-font room for cedilla");
}

TEST(NativeFontCompose, RefusesBadAtlasesCellsAndBlankOrOccupiedGlyphs) {
    std::string err;
    // Three ways to be invalid: a pixel buffer one byte shorter than the size calls for, a cell 65
    // pixels wide, and a cell with no height.
    NativeFontAtlas odd = atlas(8, 12);
    odd.pixels.pop_back();
    NativeFontAtlas big = atlas(8, 12);
    big.cell_width = 65;
    NativeFontAtlas zero = atlas(8, 12);
    zero.cell_height = 0;
    for (NativeFontAtlas* a : {&odd, &big, &zero}) {
        EXPECT_FALSE(native_font_compose(*a, 0, 1, acute, err));
        EXPECT_EQ(err, "Invalid native font atlas");
    }
    NativeFontAtlas a = atlas(8, 12);
    // Row 5 is the last of the six rows that a strip of 6 removes from the top, so the glyph
    // counts as blank further down even though it has ink.
    ink(a, 3, 5, 1);
    // Source, target and strip. Only cells 0 and 1 exist, so 2 is outside as either of them. A
    // glyph may not be composed onto itself, and a strip of 12 would leave nothing of a cell 12
    // rows high. All of these share one message.
    for (auto [s, t, strip] : {std::tuple{0, 2, 0}, {2, 0, 0}, {1, 1, 0}, {0, 1, 12}}) {
        EXPECT_FALSE(native_font_compose(a, uint16_t(s), uint16_t(t), acute, err, uint32_t(strip)));
        EXPECT_EQ(err, "Glyph cell outside native atlas");
    }
    // Ink only in the stripped rows: blank.
    EXPECT_FALSE(native_font_compose(a, 0, 1, acute, err, 6));
    EXPECT_EQ(err, "Source font glyph is blank");
    // A single pixel in the far corner of the target cell is enough to make it occupied.
    ink(a, 8 + 7, 11, 4);
    const auto before = a.pixels;
    EXPECT_FALSE(native_font_compose(a, 0, 1, acute, err));
    EXPECT_EQ(err, "Destination glyph cell is occupied");
    EXPECT_EQ(a.pixels, before);
}

// The debug command's road: a catalog beside the run's tables, its message
// encoded with the game's glyph list; a glyph composed in VRAM.
TEST(NativeTextCommand, ReadsCatalogsByFileNameAndComposesInVram) {
    fennrel_test::TempFolder dir("native-text");
    const std::string tr = (dir.path() / "translations").string();
    std::filesystem::create_directories(tr);
    std::ofstream(tr + "/msgs.json") << catalog(entry("hello", "x", "\"ab cd\""));
    char out[4096];
    // Each request writes into the same buffer and is copied out at once, so an answer stays valid
    // after the next request.
    auto ask = [&](const std::string& req, const std::string& lang = "fr") {
        native_text_debug_request(req.c_str(), tr, lang, out, sizeof out);
        return std::string(out);
    };
    // The glyph list is numbered from first_code, so a to d are 16 to 19. The line wraps after
    // "ab": b becomes 17 + 256 = 273, and d ends the page with 19 + 512 = 531. The request gives
    // no end bits, so d gets only the page mark.
    EXPECT_EQ(ask("{\"catalog\":\"msgs.json\",\"id\":\"hello\",\"glyphs\":\"abcd\",\"first_code\":16,"
                  "\"glyphs_per_line\":4,\"lines_per_page\":2,\"line_break_bits\":256,\"page_break_bits\":512}"),
              "{\"codes\":[16,273,18,531],\"entries\":1,\"entry\":{\"id\":\"hello\",\"original\":\"x\","
              "\"source_sha256\":\"" + kSha + "\",\"translation\":\"ab cd\"},\"ok\":true}");
    EXPECT_NE(ask("{\"catalog\":\"msgs.json\"}", "de").find("Expected native-text schema 1"), std::string::npos);
    // Folder parts, absolute paths, another extension and a name that is only the extension are
    // all refused with the same message. That keeps a request within the translations folder.
    for (const char* bad : {"../msgs.json", "/etc/passwd", "msgs.txt", ".json", "a/b.json"})
        EXPECT_NE(ask(std::string("{\"catalog\":\"") + bad + "\"}").find("must be a file name"), std::string::npos)
            << bad;
    EXPECT_NE(ask("{\"catalog\":\"none.json\"}").find("no catalog file"), std::string::npos);
    // A catalog that is no regular file is named with why, never waited on
    // or read without end.
    for (const auto& c : fennrel_test::kHostileCases) {
        const std::string bad = tr + "/bad.json";
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(bad);
        const std::string said = ask("{\"catalog\":\"bad.json\"}");
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_NE(said.find("catalog " + bad + " is not read (" + c.reason), std::string::npos) << c.name << said;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
        // The next kind is made under the same name, so the path has to be free again, whatever
        // kind of object is there now.
        std::filesystem::remove_all(bad);
    }
    // Text can also be given directly, with no catalog. The \\t is a JSON escape here, so the
    // encoder receives a real tab.
    EXPECT_NE(ask("{\"text\":\"a\\tb\",\"glyphs\":\"ab\",\"glyphs_per_line\":4,\"lines_per_page\":1}")
                  .find("Unsupported native glyph U+0009"),
              std::string::npos);
    // A request that does not parse still gets an answer in JSON.
    EXPECT_NE(ask("not json").find("\"ok\":false"), std::string::npos);

    // A font of two 8 x 12 cells at VRAM word (100, 200): a bar in cell 0.
    // The software rasteriser's VRAM is one that outlives the test.
    static std::vector<uint16_t> vram(1024 * 512, 0);
    gr_init(vram.data());
    for (int y = 4; y <= 8; ++y) gr_vram_write(100, 200 + y, 0x5000);  // pixel 3 of word 0
    EXPECT_EQ(ask("{\"compose\":{\"x\":100,\"y\":200,\"width\":16,\"height\":12,\"cell_width\":8,"
                  "\"cell_height\":12,\"source\":0,\"target\":1,\"mark\":\"acute\"}}"),
              "{\"composed\":1,\"ok\":true}");
    EXPECT_EQ(gr_vram_read(102, 205), 0x5000);  // the bar, copied to cell 1
    EXPECT_EQ(gr_vram_read(103, 201), 0x0055);  // acute row y0: pixels 4 and 5 of the cell
    // The same request a second time finds the glyph that the first one drew, so a repeat is
    // refused and does not draw over it.
    EXPECT_NE(ask("{\"compose\":{\"x\":100,\"y\":200,\"width\":16,\"height\":12,\"cell_width\":8,"
                  "\"cell_height\":12,\"source\":0,\"target\":1,\"mark\":\"acute\"}}")
                  .find("Destination glyph cell is occupied"),
              std::string::npos);
    // A width of 32 pixels is 8 words, and 1020 + 8 = 1028 goes past the 1024 words of a VRAM
    // line.
    EXPECT_NE(ask("{\"compose\":{\"x\":1020,\"y\":0,\"width\":32,\"height\":12,\"cell_width\":8,\"cell_height\":12,"
                  "\"mark\":\"acute\",\"target\":1}}")
                  .find("inside VRAM"),
              std::string::npos);
    // The command refuses an unknown mark name, whereas the composer itself draws a diaeresis for
    // an unknown mark value. The quotes around the key are searched for with backslashes because
    // the message is inside a JSON string.
    EXPECT_NE(ask("{\"compose\":{\"mark\":\"umlaut\"}}").find("\\\"mark\\\" must be"), std::string::npos) << out;
}

}  // namespace
