// The Hashes.ini-layout texture pack: key and Hashes.ini syntax, opening
// and identity, hashing and VRAM rectangles, upload tracking and its saved
// "HDT1" state, draw matching, the decode cache and preload.
#include <gtest/gtest.h>

#include "hostile_files.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hd_pack_fixture.h"
#include "replace/gpu_hd_textures.h"
#include "replace/hashes_pack/hd_pack_internal.h"

namespace {

using namespace hd_test;
using fennrel_test::TempFolder;
using hd_pack::Fragment;

// Owns one pack and destroys it at scope end. A pack that failed to open leaves p null, and the
// destructor then passes null to destroy. Helpers take it by reference, because a copy would
// destroy the same pack a second time.
struct PackPtr {
    HdTexturePack* p = nullptr;
    ~PackPtr() { hd_texture_pack_destroy(p); }
};

// Opens `root`; the message on failure.
std::string open_pack(const fs::path& root, PackPtr& out) {
    // The buffer starts as "x" so that a failing create which writes no message shows up as "x",
    // and one which writes an empty message shows up as "(empty message)". Either way a failure
    // cannot be mistaken for "", which means success here.
    char msg[256] = "x";
    // Create writes straight into out.p, so pass a PackPtr that holds nothing yet. On failure the
    // next check wants the pointer still null.
    if (hd_texture_pack_create(root.c_str(), &out.p, msg, sizeof msg)) return "";
    EXPECT_EQ(out.p, nullptr);
    return msg[0] ? msg : "(empty message)";
}

// Colours are written as red, green, blue, alpha from the top byte down: 0x03000080 gives a first
// pixel byte of 3. The assertion returns only from this helper, so after a failed write the
// calling test carries on with the file missing.
void png(const fs::path& p, uint32_t w = 4, uint32_t h = 4, uint32_t rgba = 0xFF0000FF) {
    ASSERT_TRUE(write_png(p, w, h, rgba)) << p;
}

// Compares place, size and source offset. Two fragments over the same VRAM words still differ if
// they come from different parts of their upload.
bool same(const Fragment& a, const Fragment& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.src_x == b.src_x && a.src_y == b.src_y;
}

// Waits (on the worker's result, not a fixed time) until a request is no
// longer pending.
int32_t settle(HdTexturePack* pack, uint32_t t, uint32_t p) {
    // The request is itself the poll: 0 means pending, so it is repeated until it gives 1 or a
    // negative result. The 60 seconds only bound a hang; on timeout the 0 is returned and fails
    // the caller's expectation of 1 or -1.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t r = 0;
    while ((r = hd_texture_pack_request_decode(pack, t, p)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return r;
}

// A key is two hex numbers of one to eight digits joined by a single dash, in either case. The
// word "index" as the second half stands for palette 0xFFFFFFFF. Prefixes such as 0x, spaces, an
// empty half and trailing characters are all refused.
TEST(HashesPackKeys, KeyTextAndFileNames) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t texture, palette;
    } cases[] = {
        {"1a2b3c4d-00ff00ff", true, 0x1a2b3c4d, 0x00ff00ff},
        {"1A2B3C4D-INDEX", true, 0x1a2b3c4d, 0xFFFFFFFF},
        {"7-0", true, 7, 0},
        {"AB-index", true, 0xAB, 0xFFFFFFFF},
        {"1a2b", false, 0, 0},
        {"1a2b-3c-4d", false, 0, 0},
        {"-1", false, 0, 0},
        {"1-", false, 0, 0},
        {"123456789-1", false, 0, 0},
        {"1-123456789", false, 0, 0},
        {"0x1-2", false, 0, 0},
        {"1-0x2", false, 0, 0},
        {"1 -2", false, 0, 0},
        {"g-1", false, 0, 0},
        {"1-indexx", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t t = 0, p = 0;
        EXPECT_EQ(hd_pack::parse_key_text(c.text, &t, &p), c.ok) << c.text;
        // The outputs are compared only for accepted text; what a refused key leaves in them is
        // not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(t, c.texture) << c.text;
            EXPECT_EQ(p, c.palette) << c.text;
        }
    }
    struct Name {
        const char* name;
        bool ok;
    } names[] = {{"1a2b3c4d-00ff00ff.png", true}, {"1A2B3C4D-INDEX.PNG", true}, {"7-0.png", true},
                 {"1a2b.png", false},             {"1a2b-3c-4d.png", false},    {"1a2b-3c.dds", false},
                 {"1a2b-3c.png.bak", false},      {".png", false},              {"1-2.Png", true}};
    // Null outputs are allowed when only the validity of the name matters. The name must be a
    // whole key followed by .png in any case, so "1a2b-3c.png.bak" fails although it contains a
    // good name.
    for (const Name& n : names) EXPECT_EQ(hd_pack::parse_png_filename(n.name, nullptr, nullptr), n.ok) << n.name;
}

// The rules for a line: blanks around key and value are trimmed, the first "=" splits them
// ("abcd-1=a=b" gives "a=b"), and a later line for the same key wins. An empty value makes no
// entry, nor does a section header, a # line or a line without "=".
TEST(HashesPackKeys, HashesIniLines) {
    struct Case {
        const char* text;
        uint64_t key;
        const char* value;  // null: no entry
    } cases[] = {
        {"  AB-index = some value  \r\n", hd_pack::key_of(0xAB, 0xFFFFFFFF), "some value"},
        {"abcd-1=", hd_pack::key_of(0xabcd, 1), nullptr},
        {"abcd-1-2=x", hd_pack::key_of(0xabcd, 1), nullptr},
        {"[abcd-1]", hd_pack::key_of(0xabcd, 1), nullptr},
        {"#abcd-1=x", hd_pack::key_of(0xabcd, 1), nullptr},
        {"abcd-1 x", hd_pack::key_of(0xabcd, 1), nullptr},
        {"abcd-1=first\nabcd-1=second", hd_pack::key_of(0xabcd, 1), "second"},
        {"abcd-1=a=b", hd_pack::key_of(0xabcd, 1), "a=b"},
        {"\tabcd-1\t=\tv\t", hd_pack::key_of(0xabcd, 1), "v"},
    };
    for (const Case& c : cases) {
        // A new map for each case, so that empty() proves the text produced no entry under any
        // key, not merely none under the expected one.
        std::unordered_map<uint64_t, std::string> values;
        hd_pack::parse_hashes_ini(c.text, &values);
        const auto it = values.find(c.key);
        if (!c.value) {
            EXPECT_TRUE(values.empty()) << c.text;
        } else {
            ASSERT_NE(it, values.end()) << c.text;
            EXPECT_EQ(it->second, c.value) << c.text;
        }
    }
}

TEST(HashesPackOpen, FormsAndMessages) {
    TempFolder t("hdpk");
    const fs::path base = t.path();
    PackPtr none;
    char msg[128];
    // A null out_pack is reported through the message buffer like other failures.
    EXPECT_FALSE(hd_texture_pack_create(base.c_str(), nullptr, msg, sizeof msg));
    EXPECT_STREQ(msg, "out_pack is null");
    EXPECT_EQ(open_pack(base / "missing", none), "HD asset root is not a directory");
    EXPECT_EQ(open_pack(base, none), "no numeric PNGs or Hashes.ini + replacement directory found");
    write_text(base / "two" / "Hashes.ini", "1-2=x\n");
    fs::create_directories(base / "two" / "a-texture-replacements");
    // The suffix is matched without regard to case, so this folder counts as a second candidate.
    // The pack is then refused rather than one of the two being picked. The differing first
    // letters keep the folders distinct on a file system that ignores case.
    fs::create_directories(base / "two" / "B-TEXTURE-REPLACEMENTS");
    EXPECT_EQ(open_pack(base / "two", none), "pack root must contain exactly one *-texture-replacements directory");
    write_text(base / "empty" / "Hashes.ini", "");
    fs::create_directories(base / "empty" / "-texture-replacements");
    EXPECT_EQ(open_pack(base / "empty", none), "replacement directory has no numeric PNGs");

    // Form 2; the bare suffix qualifies; values come from Hashes.ini.
    write_text(base / "f2" / "Hashes.ini", "# pack\n[Hashes]\nab-index = some value\nab-index=\nff-1=unused\n");
    png(base / "f2" / "-texture-replacements" / "AB-INDEX.png");
    png(base / "f2" / "-texture-replacements" / "ab-12.png");
    // Real PNG data under a .txt name: the file name decides what is listed, so this one is left
    // out of the counts below.
    png(base / "f2" / "-texture-replacements" / "notes.txt");
    fs::create_directories(base / "f2" / "-texture-replacements" / "1-2.png");  // a folder: ignored
    PackPtr f2;
    ASSERT_EQ(open_pack(base / "f2", f2), "");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(f2.p, &info);
    // AB-INDEX.png and ab-12.png; the text file and the folder named 1-2.png do not count.
    EXPECT_EQ(info.png_files, 2u);
    EXPECT_EQ(info.usable_entries, 2u);
    // Two keys, ab-index and ff-1. The second ab-index line has no value, so it neither adds an
    // entry nor wipes "some value". The count covers lines whose key has no PNG, such as ff-1.
    EXPECT_EQ(info.ini_entries, 2u);
    EXPECT_EQ(std::string(info.replacement_dir), (fs::absolute(base) / "f2" / "-texture-replacements").lexically_normal().string());
    HdTextureEntryInfo e{};
    EXPECT_EQ(hd_texture_pack_lookup(f2.p, 0xAB, 0xFFFFFFFF, &e), 1);
    EXPECT_STREQ(e.value, "some value");
    // ab-12 has an image but no Hashes.ini line. It is still found, and its value is an empty
    // string, not null.
    EXPECT_EQ(hd_texture_pack_lookup(f2.p, 0xAB, 0x12, &e), 1);
    EXPECT_STREQ(e.value, "");
    // The image files define the entries. A key that occurs only in Hashes.ini is not found, and
    // has_texture for 0xFF below is false for the same reason.
    EXPECT_EQ(hd_texture_pack_lookup(f2.p, 0xFF, 1, &e), 0);
    EXPECT_TRUE(hd_texture_pack_has_texture(f2.p, 0xAB));
    EXPECT_FALSE(hd_texture_pack_has_texture(f2.p, 0xFF));

    // Form 1 beats a replacements folder; Hashes.ini from the parent.
    write_text(base / "f1" / "Hashes.ini", "1-2=from parent\n");
    // A numeric PNG directly in the opened folder selects form 1, so the replacements folder
    // created next is not used.
    png(base / "f1" / "root" / "1-2.png");
    fs::create_directories(base / "f1" / "root" / "x-texture-replacements");
    PackPtr f1;
    ASSERT_EQ(open_pack(base / "f1" / "root", f1), "");
    EXPECT_EQ(hd_texture_pack_lookup(f1.p, 1, 2, &e), 1);
    EXPECT_STREQ(e.value, "from parent");

    // Duplicates: two and three files of one key.
    png(base / "dup" / "abc-def.png");
    // Leading zeros and letter case do not change a key, so this name, abc-def and abc-00def all
    // stand for texture 0xabc with palette 0xdef.
    png(base / "dup" / "0ABC-0DEF.png");
    png(base / "dup" / "abc-00def.png");
    png(base / "dup" / "1-1.png");
    PackPtr dup;
    ASSERT_EQ(open_pack(base / "dup", dup), "");
    hd_texture_pack_get_info(dup.p, &info);
    EXPECT_EQ(info.png_files, 4u);
    // Counts keys, not surplus files: three files of one key make 1. That key is also left out of
    // usable_entries, which leaves just 1-1.
    EXPECT_EQ(info.duplicate_keys, 1u);
    EXPECT_EQ(info.usable_entries, 1u);
    // The result 2 reports a key that exists but is ambiguous, and no path is handed out for it.
    // The internal entry still keeps a path, that of 0ABC-0DEF.png, which comes first of the three
    // in byte order.
    EXPECT_EQ(hd_texture_pack_lookup(dup.p, 0xabc, 0xdef, &e), 2);
    EXPECT_EQ(e.path, nullptr);
    EXPECT_NE(dup.p->entries.at(hd_pack::key_of(0xabc, 0xdef)).path.find("0ABC-0DEF.png"), std::string::npos);

    // An image that is a link is followed only while it stays in the pack:
    // one leading out is named and left out.
    write_text(base / "links" / "Hashes.ini", "");
    png(base / "links" / "-texture-replacements" / "1-2.png");
    // The name is not numeric, so the root does not become a form 1 pack. The file serves only as
    // the target of the 5-6 link.
    png(base / "links" / "kept.png");
    png(base / "outside.png");
    // The link text resolves from the link's own folder, giving links/kept.png. That is outside
    // the replacements folder but inside the pack root, and the pack root is the boundary that
    // counts.
    fs::create_symlink("../kept.png", base / "links" / "-texture-replacements" / "5-6.png");
    fs::create_symlink(base / "outside.png", base / "links" / "-texture-replacements" / "3-4.png");
    PackPtr links;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(open_pack(base / "links", links), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "fennrel: texture pack: replacement file links outside the pack: 3-4.png\n");
    hd_texture_pack_get_info(links.p, &info);
    // 1-2.png and the followed link 5-6.png. The captured text must match exactly, so the accepted
    // link may not print anything either.
    EXPECT_EQ(info.png_files, 2u);
    EXPECT_EQ(hd_texture_pack_lookup(links.p, 5, 6, &e), 1);
    EXPECT_EQ(hd_texture_pack_lookup(links.p, 3, 4, &e), 0);

    // A Hashes.ini that is a folder, a FIFO, a device or past its cap:
    // the pack is refused naming the file and why, in either form.
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        // Each case is built twice: h2_ with a replacements folder (form 2) and h1_ with the PNG
        // in the root (form 1). Both forms must refuse the same Hashes.ini.
        const fs::path f2h = base / (std::string("h2_") + c.name), f1h = base / (std::string("h1_") + c.name);
        fs::create_directories(f2h / "-texture-replacements");
        png(f2h / "-texture-replacements" / "1-2.png");
        ASSERT_TRUE(fennrel_test::make_hostile(f2h / "Hashes.ini", c.kind));
        PackPtr p2;
        // rfind with position 0 is a prefix test, since the message may go on after the reason.
        // The streamed open_pack runs only if the check fails, to show the message.
        EXPECT_EQ(open_pack(f2h, p2).rfind(std::string("Hashes.ini is not read (") + c.reason, 0), 0u)
            << open_pack(f2h, p2);
        png(f1h / "1-2.png");
        ASSERT_TRUE(fennrel_test::make_hostile(f1h / "Hashes.ini", c.kind));
        PackPtr p1;
        EXPECT_EQ(open_pack(f1h, p1).rfind(std::string("Hashes.ini is not read (") + c.reason, 0), 0u)
            << open_pack(f1h, p1);
        // Reading must leave the odd Hashes.ini as it was made.
        EXPECT_TRUE(fennrel_test::hostile_unchanged(f1h / "Hashes.ini", c.kind));
    }

    // Null packs.
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    EXPECT_FALSE(hd_texture_pack_has_texture(nullptr, 1));
    hd_texture_pack_get_info(nullptr, &info);
    // The struct still held the values of the links pack, so a null root shows that a null pack
    // clears the output instead of leaving old data in it.
    EXPECT_EQ(info.root, nullptr);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 1, &e), -1);
}

TEST(HashesPackOpen, IdentityFollowsTheKeysOnly) {
    TempFolder t("hdid");
    // Packs a and b hold the keys 1-2 and 3-index under different spellings, and b also has a
    // Hashes.ini value. None of that may change the identity; c, with another key, must differ.
    png(t.path() / "a" / "1-2.png");
    png(t.path() / "a" / "3-index.png");
    png(t.path() / "b" / "3-INDEX.PNG");
    png(t.path() / "b" / "00000001-00000002.png");
    write_text(t.path() / "b" / "Hashes.ini", "1-2=value\n");
    png(t.path() / "c" / "1-3.png");
    PackPtr a, b, c;
    ASSERT_EQ(open_pack(t.path() / "a", a), "");
    ASSERT_EQ(open_pack(t.path() / "b", b), "");
    ASSERT_EQ(open_pack(t.path() / "c", c), "");
    EXPECT_EQ(hd_texture_pack_identity(a.p), hd_texture_pack_identity(b.p));
    EXPECT_NE(hd_texture_pack_identity(a.p), hd_texture_pack_identity(c.p));
    EXPECT_GE(hd_texture_pack_identity(a.p), 1u);
    // FNV-1a over the sorted keys, least significant byte first.
    uint32_t h = 0x811C9DC5u;
    // The expected value for pack c is worked out here independently: its single key goes in as
    // eight bytes, each one xored in before the multiplication.
    for (uint64_t k : {hd_pack::key_of(1, 3)})
        for (int i = 0; i < 8; ++i) h = (h ^ uint32_t((k >> (8 * i)) & 0xFF)) * 0x01000193u;
    // A hash of 0 is raised to 1, because 0 is what a null pack returns. The comparison with 1
    // covers both small values in one expression.
    EXPECT_EQ(hd_texture_pack_identity(c.p), h <= 1 ? 1u : h);
    // With no keys nothing is mixed in, so the FNV start value comes back unchanged.
    EXPECT_EQ(hd_pack::identity_of({}), 0x811C9DC5u);
}

TEST(HashesPackHashing, CrcPaletteAndRectangles) {
    const uint16_t w = 0x0201;
    // The standard CRC-32 of the bytes 01 02.
    EXPECT_EQ(hd_texture_crc32_words_le(&w, 1), 0xB6CC4292u);
    // A null pointer or a count of zero gives 0 rather than reading anything.
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 1), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(&w, 0), 0u);

    Vram v;
    // Neighbouring words on the row differ, so a palette read from the wrong column or wrapped
    // wrongly gives another hash.
    for (uint32_t i = 0; i < 1024; ++i) v.at(i, 7) = uint16_t(i * 3 + 1);
    std::vector<uint16_t> pal;
    // The palette runs off the right edge: entries 0 to 23 come from x 1000 to 1023, and the other
    // 232 from x 0 to 231 of the same row, not the next one.
    for (uint32_t i = 0; i < 256; ++i) pal.push_back(v.at((1000 + i) & 1023, 7));
    EXPECT_EQ(hd_texture_hash_clut(v.words.data(), v.words.size(), 1000, 7, 1),
              hd_texture_crc32_words_le(pal.data(), 256));
    // Row 519 wraps to row 7. Mode 0 hashes only the first 16 entries, where mode 1 above hashes
    // 256.
    EXPECT_EQ(hd_texture_hash_clut(v.words.data(), v.words.size(), 1000, 7 + 512, 0),
              hd_texture_crc32_words_le(pal.data(), 16));
    // Mode 2 has no palette, so its hash is 0.
    EXPECT_EQ(hd_texture_hash_clut(v.words.data(), v.words.size(), 0, 7, 2), 0u);
    // 0x7FFFF words is one short of the full 1024 x 512, and a buffer of the wrong size is refused
    // with 0 even though this palette would lie inside it.
    EXPECT_EQ(hd_texture_hash_clut(v.words.data(), 0x7FFFF, 0, 7, 0), 0u);

    // The rectangle passes both edges: 100 columns from x 1000 split into 24 + 76, and 20 rows
    // from y 500 into 12 + 8. The four parts come left before right and top before bottom, each
    // with the offset at which it starts in the source.
    const std::vector<Fragment> f = hd_pack::physical_fragments(1000, 500, 100, 20);
    const Fragment want[] = {{1000, 500, 24, 12, 0, 0}, {0, 500, 76, 12, 24, 0}, {1000, 0, 24, 8, 0, 12},
                             {0, 0, 76, 8, 24, 12}};
    ASSERT_EQ(f.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same(f[i], want[i])) << i;
    // The position is reduced modulo the VRAM size first: 2053 becomes 5, and the rectangle stays
    // in one piece.
    const std::vector<Fragment> g = hd_pack::physical_fragments(2048 + 5, 0, 10, 10);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].x, 5u);
    // A size of zero, or one larger than VRAM (1024 wide, 512 high), gives no fragments. It is not
    // clipped.
    EXPECT_TRUE(hd_pack::physical_fragments(0, 0, 1025, 1).empty());
    EXPECT_TRUE(hd_pack::physical_fragments(0, 0, 0, 1).empty());
    EXPECT_TRUE(hd_pack::physical_fragments(0, 0, 1, 513).empty());
}

TEST(HashesPackIndex, CellsAndCollect) {
    TempFolder t("hdix");
    png(t.path() / "1-2.png");
    PackPtr pk;
    ASSERT_EQ(open_pack(t.path(), pk), "");
    std::vector<uint16_t> words(64 * 64, 1);
    // Exactly fills one cell of the index: with cells of 32 x 32 words, 992 / 32 is 31 and 480 /
    // 32 is 15, the last cell in both directions.
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 992, 480, 32, 32, words.data(), words.size(), nullptr));
    // A reference into the uploads vector. It is used up before the next upload is tracked, as
    // growing the vector could leave it dangling.
    const hd_pack::Upload& u = pk.p->uploads.back();
    ASSERT_EQ(u.cells.size(), 1u);
    EXPECT_EQ(u.cells[0], hd_pack::upload_index_cell(31, 15));
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 0, 0, 64, 64, words.data(), words.size(), nullptr));
    // The first two rectangles both reach the 64 x 64 upload, through several cells, and the third
    // reaches the one in the corner. Each upload is still returned once, in ascending order, so
    // callers need not sort or remove duplicates.
    const auto got = hd_pack::upload_index_collect(*pk.p, {{0, 0, 40, 40}, {10, 10, 40, 40}, {1000, 500, 5, 5}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got[0], got[1]);
}

TEST(HashesPackTracking, CutsWrapsAndSerials) {
    TempFolder t("hdtr");
    png(t.path() / "1-2.png");
    PackPtr pk;
    ASSERT_EQ(open_pack(t.path(), pk), "");
    HdTexturePack* p = pk.p;
    std::vector<uint16_t> words(1024, 7);
    uint32_t hash = 1;
    // 16 x 16 needs 256 words and 255 are offered. The refusal also resets the hash output, which
    // was set to 1 beforehand to show it.
    EXPECT_FALSE(hd_texture_pack_track_upload(p, 0, 0, 16, 16, words.data(), 255, &hash));
    EXPECT_EQ(hash, 0u);
    EXPECT_FALSE(hd_texture_pack_track_upload(p, 0, 0, 1025, 1, words.data(), words.size(), nullptr));
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 0, 0, 16, 16, words.data(), words.size(), &hash));
    // Only the 256 words of the rectangle are hashed; the rest of the longer buffer is ignored.
    EXPECT_EQ(hash, hd_texture_crc32_words_le(words.data(), 256));
    // Lands on the top left quarter of the first upload. What is left of that one is the
    // full-width strip below and the block to the right, in that order, with source offsets still
    // counted from its original corner.
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 0, 0, 8, 8, words.data(), words.size(), nullptr));
    ASSERT_EQ(p->uploads.size(), 2u);
    const auto& first = p->uploads[0].fragments;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(same(first[0], {0, 8, 16, 8, 0, 8}));
    EXPECT_TRUE(same(first[1], {8, 0, 8, 8, 8, 0}));
    EXPECT_EQ(p->uploads[1].fragments.size(), 1u);

    // The debug listing: the newer upload first.
    char buf[512];
    // (8, 7) lies in the remaining right-hand block of the first upload, while (4, 4) below
    // belongs to the second upload alone.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(p, 8, 7, buf, sizeof buf), 1u);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(p, 4, 4, buf, sizeof buf), 1u);
    EXPECT_NE(std::string(buf).find("\"serial\":2,"), std::string::npos) << buf;
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 4, 4, 8, 8, words.data(), words.size(), nullptr));
    // Tracking keeps uploads apart; a loaded state need not.
    p->uploads[0].fragments.push_back({4, 4, 8, 8, 4, 4});
    // Both the third upload and the fragment added by hand cover (10, 10), so two records are
    // listed, with serial 3 ahead of serial 1.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(p, 10, 10, buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf).rfind("{\"serial\":3,\"hash\":\"", 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find(",{\"serial\":1,"), std::string::npos) << buf;
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(p, 10, 10, buf, 40), 0u);  // nothing whole fits

    // The same rectangle twice: only the newer stays.
    hd_texture_pack_reset_tracking(p);
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 100, 100, 8, 8, words.data(), words.size(), nullptr));
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 100, 100, 8, 8, words.data(), words.size(), nullptr));
    ASSERT_EQ(p->uploads.size(), 1u);
    // Serials 1 to 3 were used before the reset, so these two uploads take 4 and 5. The first is
    // covered completely and is dropped.
    EXPECT_EQ(p->uploads[0].serial, 5u);  // serials never reused after a reset

    // A wrapping upload; invalidating (0, 0, 1, 1) cuts only the second part.
    hd_texture_pack_reset_tracking(p);
    // Columns 0 to 3 of the upload go to x 1020 to 1023 and columns 4 to 7 to x 0 to 3, so the
    // second fragment has source x 4.
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 1020, 0, 8, 4, words.data(), words.size(), nullptr));
    ASSERT_EQ(p->uploads[0].fragments.size(), 2u);
    EXPECT_TRUE(same(p->uploads[0].fragments[0], {1020, 0, 4, 4, 0, 0}));
    EXPECT_TRUE(same(p->uploads[0].fragments[1], {0, 0, 4, 4, 4, 0}));
    hd_texture_pack_invalidate(p, 0, 0, 1, 1);
    const auto& w = p->uploads[0].fragments;
    ASSERT_EQ(w.size(), 3u);
    // The part at the right edge is untouched. The other loses one word and becomes the three rows
    // below it and the three words beside it, whose source x is 4 + 1 = 5.
    EXPECT_TRUE(same(w[0], {1020, 0, 4, 4, 0, 0}));
    EXPECT_TRUE(same(w[1], {0, 1, 4, 3, 4, 1}));
    EXPECT_TRUE(same(w[2], {1, 0, 3, 1, 5, 0}));

    // 2 x 2 at (1023, 511) reaches the four corners.
    hd_texture_pack_reset_tracking(p);
    for (auto [x, y] : {std::pair{0u, 0u}, {1023u, 0u}, {0u, 511u}, {1023u, 511u}})
        ASSERT_TRUE(hd_texture_pack_track_upload(p, x, y, 1, 1, words.data(), words.size(), nullptr));
    // A control away from the corners: it must be the only upload left, which shows that the
    // wrapped invalidation clears no more than it should.
    ASSERT_TRUE(hd_texture_pack_track_upload(p, 500, 200, 1, 1, words.data(), words.size(), nullptr));
    hd_texture_pack_invalidate(p, 1023, 511, 2, 2);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(p), 1u);
    EXPECT_EQ(p->uploads[0].bounds.x, 500u);
}

// A tracked pack of two uploads, the first cut in two.
std::vector<uint8_t> saved_state(HdTexturePack* p) {
    uint8_t* blob = nullptr;
    size_t size = 0;
    // A function that returns a value cannot use ASSERT, so this is an EXPECT. If the save fails
    // and leaves the null pointer and zero size, the vector simply comes out empty. A saved blob
    // belongs to the caller and is released with std::free.
    EXPECT_TRUE(hd_texture_pack_tracking_state_save(p, &blob, &size));
    std::vector<uint8_t> out(blob, blob + size);
    std::free(blob);
    return out;
}

// Overwrites eight bytes in place, least significant first as in the saved format. The vector must
// already reach at + 8.
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(HashesPackState, RoundTripAndMalformedBlobs) {
    TempFolder t("hdst");
    png(t.path() / "1-2.png");
    PackPtr a, b;
    ASSERT_EQ(open_pack(t.path(), a), "");
    ASSERT_EQ(open_pack(t.path(), b), "");
    const std::vector<uint8_t> empty = saved_state(a.p);
    // The header alone: magic at 0, version at 4, a reserved field at 6, the next serial at 8, the
    // upload count at 16 and a second reserved field at 20. The next serial of an unused pack is
    // 1.
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(std::memcmp(empty.data(), "HDT1\x01\x00\x00\x00\x01", 9), 0);
    uint8_t* blob = nullptr;
    size_t size = 0;
    // A null pack can be saved too and gives the same bytes as a pack with no uploads.
    ASSERT_TRUE(hd_texture_pack_tracking_state_save(nullptr, &blob, &size));
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), empty);
    std::free(blob);
    EXPECT_FALSE(hd_texture_pack_tracking_state_save(a.p, nullptr, &size));

    std::vector<uint16_t> words(1024, 3);
    ASSERT_TRUE(hd_texture_pack_track_upload(a.p, 0, 0, 16, 16, words.data(), words.size(), nullptr));
    ASSERT_TRUE(hd_texture_pack_track_upload(a.p, 0, 0, 8, 8, words.data(), words.size(), nullptr));
    ASSERT_TRUE(hd_texture_pack_track_upload(a.p, 1020, 500, 8, 20, words.data(), words.size(), nullptr));
    const std::vector<uint8_t> s = saved_state(a.p);
    // Each upload takes 20 bytes and each fragment 12, so this is 24 + 60 + 84 = 168. The first
    // upload is in two parts. The third wraps on both axes into four, and its wrapped corner cuts
    // the second down to one part, x 4 to 7.
    EXPECT_EQ(s.size(), 24u + 20 * 3 + 12 * (2 + 1 + 4));
    ASSERT_TRUE(hd_texture_pack_tracking_state_check(s.data(), s.size()));
    ASSERT_TRUE(hd_texture_pack_tracking_state_load(b.p, s.data(), s.size()));
    EXPECT_EQ(saved_state(b.p), s);
    // The counter is part of the state, so uploads tracked after a load do not reuse the serial of
    // a loaded one.
    EXPECT_EQ(b.p->next_serial, a.p->next_serial);
    EXPECT_EQ(b.p->tracked.w, a.p->tracked.w);
    char x[256], y[256];
    hd_texture_pack_debug_uploads_at(a.p, 3, 12, x, sizeof x);
    hd_texture_pack_debug_uploads_at(b.p, 3, 12, y, sizeof y);
    EXPECT_STREQ(x, y);

    struct Bad {
        const char* what;
        std::vector<uint8_t> blob;
    };
    // Each entry starts again from the valid state and breaks one thing, so a refusal can be
    // traced to the rule named in its text.
    std::vector<Bad> bad;
    bad.push_back({"one byte short", std::vector<uint8_t>(s.begin(), s.end() - 1)});
    std::vector<uint8_t> longer = s;
    longer.push_back(0);
    bad.push_back({"one byte long", longer});
    std::vector<uint8_t> v = s;
    v[4] = 2;
    bad.push_back({"version", v});
    v = s;
    v[6] = 1;
    bad.push_back({"reserved", v});
    v = s;
    v[0] = 'X';
    bad.push_back({"magic", v});
    v = s;
    put64(v, 8, 3);  // the last serial equals the next serial
    bad.push_back({"serial not below next", v});
    v = s;
    put64(v, 8, 0);
    bad.push_back({"next serial 0", v});
    v = s;
    // The second upload starts after the header (24), the first record (20) and its two fragments
    // (24), at byte 68, with its serial in front.
    put64(v, 24 + 20 + 24, 1);  // the second upload takes the first one's serial
    bad.push_back({"repeated serial", v});
    v = s;
    // In an upload record the serial takes bytes 0 to 7 and the hash 8 to 11, so the width is at
    // 12 and 13.
    v[24 + 12] = 0, v[24 + 13] = 0;  // width 0
    bad.push_back({"width 0", v});
    v = s;
    // Byte 21 is the high half of the fragment's x, so 0x04 turns x 0 into 1024, one past the last
    // column.
    v[24 + 21] = 0x04;  // the first fragment's x at 1024
    bad.push_back({"fragment outside", v});
    v = s;
    v[20] = 1;
    bad.push_back({"second reserved", v});
    bad.push_back({"too short for a header", std::vector<uint8_t>(s.begin(), s.begin() + 23)});
    // Check and load must agree on each blob. The loads go to b, which already holds good state,
    // so the comparison after the loop proves that a refused load changes nothing.
    for (const Bad& c : bad) {
        EXPECT_FALSE(hd_texture_pack_tracking_state_check(c.blob.data(), c.blob.size())) << c.what;
        EXPECT_FALSE(hd_texture_pack_tracking_state_load(b.p, c.blob.data(), c.blob.size())) << c.what;
    }
    EXPECT_EQ(saved_state(b.p), s);  // nothing changed

    // Two fragments that touch but do not overlap are fine; overlapping not.
    std::vector<uint8_t> hand = empty;
    // A state built by hand: next serial 2 leaves room for serial 1, and byte 16 sets the upload
    // count to 1.
    put64(hand, 8, 2);
    hand[16] = 1;
    const auto add16 = [&](uint16_t value) {
        hand.push_back(uint8_t(value));
        hand.push_back(uint8_t(value >> 8));
    };
    for (uint16_t w16 : {1, 0, 0, 0, 0, 0, 8, 8, 2, 0}) add16(w16);  // serial 1, hash 0, 8 x 8, 2 fragments
    // Six values per fragment: x, y, width, height, source x, source y. The first covers columns 0
    // to 3 and the second 4 to 7 of the 8 x 8 upload.
    for (uint16_t w16 : {0, 0, 4, 8, 0, 0, 4, 0, 4, 8, 4, 0}) add16(w16);
    EXPECT_TRUE(hd_texture_pack_tracking_state_check(hand.data(), hand.size()));
    hand[hand.size() - 12] = 3;  // the second starts at x 3: overlaps the first
    // The source x moves along with x, so the fragment still fits its upload and column 3, shared
    // by both, is the reason for the refusal.
    hand[hand.size() - 4] = 3;
    EXPECT_FALSE(hd_texture_pack_tracking_state_check(hand.data(), hand.size()));

    // Loading the empty state clears a pack's uploads.
    ASSERT_TRUE(hd_texture_pack_tracking_state_load(b.p, empty.data(), empty.size()));
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(b.p), 0u);
}

// A pack with entries for texture 0x12 (palette 0x34 via a real palette,
// and index), plus what each test adds.
class HashesMatch : public ::testing::Test {
protected:
    // Declared before pk, so the pack is destroyed first and the folder it was opened from is
    // removed afterwards.
    TempFolder t{"hdmt"};
    PackPtr pk;
    Vram v;
    std::vector<uint16_t> tex = std::vector<uint16_t>(64 * 64, 0x1234);
    uint32_t tex_hash = 0;

    // The file names contain hashes, so a test works those out first. The files must exist before
    // the pack opens, since that is when the folder is listed.
    void open(const std::vector<std::string>& names) {
        for (const std::string& n : names) png(t.path() / n);
        ASSERT_EQ(open_pack(t.path(), pk), "");
    }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }
    int32_t match(uint16_t texpage, uint16_t cx, uint16_t cy, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                  HdTextureMatch* m) {
        // The palette is read from the VRAM passed with each call, so a test can change the
        // palette between draws without tracking a new upload.
        return hd_texture_pack_match_draw(pk.p, texpage, cx, cy, u0, u1, v0, v1, v.words.data(), v.words.size(), m);
    }
};

TEST_F(HashesMatch, PaletteIndexAndDirectColour) {
    // 16 x 64 words, the same 1024 that the upload below tracks. The two hashes must agree or the
    // file names would not fit the upload.
    tex_hash = hd_texture_crc32_words_le(tex.data(), 16 * 64);
    for (uint32_t i = 0; i < 16; ++i) v.at(i, 480) = uint16_t(i + 1);
    const uint32_t pal = hd_texture_hash_clut(v.words.data(), v.words.size(), 0, 480, 0);
    open({hex(tex_hash) + "-" + hex(pal) + ".png", hex(tex_hash) + "-index.png"});
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 640, 0, 16, 64, tex.data(), tex.size(), nullptr));
    HdTextureMatch m{};
    // A 4-bit draw of u 0..63 at page x 640 samples words 640..655.
    EXPECT_EQ(match(10, 0, 480, 0, 63, 0, 63, &m), 1);
    EXPECT_EQ(m.palette_hash, pal);
    EXPECT_EQ(m.width, 16);
    // The palette at x 16 hashes to a value with no file of its own, so the match falls back to
    // the index entry. An exact palette is preferred, as the draw above shows with both files
    // present.
    EXPECT_EQ(match(10, 16, 480, 0, 63, 0, 63, &m), 1);  // another palette: the index entry
    EXPECT_EQ(m.palette_hash, 0xFFFFFFFFu);
    // u 64 is the first texel of word 656, while the upload ends at word 655. A draw must lie
    // wholly inside an upload to match.
    EXPECT_EQ(match(10, 0, 480, 0, 64, 0, 63, &m), 0);  // one word beyond the upload
    // Bits 7 and 8 of the texture page hold the colour mode; 2 is direct colour, one texel per
    // word. It looks up palette 0 and does not fall back to the index entry, so nothing is found
    // here. Mode 3 below is an invalid query, -1 rather than 0.
    EXPECT_EQ(match(10 | (2 << 7), 0, 480, 0, 15, 0, 63, &m), 0);  // direct colour: palette 0 only
    EXPECT_EQ(match(10 | (3 << 7), 0, 480, 0, 15, 0, 63, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(pk.p, nullptr, &m), -1);
    HdTextureDrawQuery q{};
    q.vram = v.words.data();
    // One word short of full VRAM is an invalid query, the same result as a null one.
    q.vram_words = 0x7FFFF;
    EXPECT_EQ(hd_texture_pack_match(pk.p, &q, &m), -1);
}

TEST_F(HashesMatch, WrappedRangesOverwritesAndAmbiguity) {
    // Direct colour at page x 0, the upload from x 0 spanning 256 words.
    std::vector<uint16_t> wide(256 * 4, 0x4321);
    const uint32_t wide_hash = hd_texture_crc32_words_le(wide.data(), wide.size());
    std::vector<uint16_t> other(8 * 4, 0x1111);
    const uint32_t other_hash = hd_texture_crc32_words_le(other.data(), other.size());
    // The last two names are one key in two spellings, which makes a duplicate entry for the
    // ambiguous case at the end of the test.
    open({hex(wide_hash) + "-0.png", hex(other_hash) + "-0.png", hex(other_hash) + "-00.png"});
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 0, 0, 256, 4, wide.data(), wide.size(), nullptr));
    HdTextureMatch m{};
    const uint16_t direct = 2 << 7;
    // u0 above u1 means the range passes the page edge: u 250 to 255 and then 0 to 5. The reported
    // source is where the draw starts, 250, not the smallest column.
    EXPECT_EQ(match(direct, 0, 0, 250, 5, 0, 3, &m), 1);  // wrapped u: both parts inside one upload
    EXPECT_EQ(m.source_x, 250);
    // A later upload overwrites the middle: a draw over both gives 0, the
    // intact part still matches.
    std::vector<uint16_t> mid(8 * 4, 0x2222);
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 100, 0, 8, 4, mid.data(), mid.size(), nullptr));
    // Words 100 to 107 now belong to the newer upload, so 96 to 110 is held whole by neither. The
    // draws on either side still match the old upload, with the source counted from its original
    // left edge, 120 for the second.
    EXPECT_EQ(match(direct, 0, 0, 96, 110, 0, 3, &m), 0);
    EXPECT_EQ(match(direct, 0, 0, 10, 20, 0, 3, &m), 1);
    EXPECT_EQ(match(direct, 0, 0, 120, 130, 0, 3, &m), 1);
    EXPECT_EQ(m.source_x, 120);
    // An upload whose key is a duplicate entry: 2.
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 300, 0, 8, 4, other.data(), other.size(), nullptr));
    EXPECT_EQ(match(direct | 4, 0, 0, 44, 47, 0, 3, &m), 2);  // page x 256: words 300..303
}

TEST_F(HashesMatch, TwoHoldingUploadsAndWrappedSource) {
    std::vector<uint16_t> a(8 * 4, 0x0A0A), b(8 * 4, 0x0B0B);
    const uint32_t ha = hd_texture_crc32_words_le(a.data(), a.size());
    const uint32_t hb = hd_texture_crc32_words_le(b.data(), b.size());
    open({hex(ha) + "-0.png", hex(hb) + "-0.png"});
    // An upload at (1020, 0) of width 8: the draw's first texel in its
    // wrapped part.
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 1020, 0, 8, 4, a.data(), a.size(), nullptr));
    HdTextureMatch m{};
    const uint16_t direct = 2 << 7;
    EXPECT_EQ(match(direct, 0, 0, 1, 2, 1, 2, &m), 1);  // page x 0: words 1..2, rows 1..2
    EXPECT_EQ(m.source_x, 4 + 1);
    EXPECT_EQ(m.source_y, 1);
    // Two uploads that each hold a draw wholly (the second's untouched rows
    // overlap the first only where the draw does not look): ambiguous.
    hd_texture_pack_reset_tracking(pk.p);
    // Rows 0 to 3 come from one upload and rows 4 to 7 from the other. A draw over all eight rows
    // needs both and gets 0; a match is not pieced together from two uploads.
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 0, 0, 8, 4, a.data(), a.size(), nullptr));
    ASSERT_TRUE(hd_texture_pack_track_upload(pk.p, 0, 4, 8, 4, b.data(), b.size(), nullptr));
    EXPECT_EQ(match(direct, 0, 0, 0, 7, 0, 7, &m), 0);  // over both: neither holds it
    EXPECT_EQ(match(direct, 0, 0, 0, 7, 0, 3, &m), 1);
    EXPECT_EQ(m.texture_hash, ha);
    // Direct state poke: both uploads holding the same words.
    pk.p->uploads[1].fragments = {{0, 0, 8, 4, 0, 0}};
    pk.p->uploads[1].bounds = {0, 0, 8, 4};
    // Fragments and bounds were written without going through tracking, so the cell index has to
    // be rebuilt by hand to agree with them. Both uploads then hold the draw, and the result is 2
    // instead of a choice between them.
    hd_pack::upload_index_rebuild(*pk.p);
    EXPECT_EQ(match(direct, 0, 0, 0, 7, 0, 3, &m), 2);
}

TEST(HashesPackDecode, BudgetEvictionLeasesAndPreload) {
    TempFolder t("hddc");
    png(t.path() / "1-1.png", 1024, 512);
    png(t.path() / "2-1.png", 512, 256, 0x00FF00FF);
    png(t.path() / "3-1.png", 512, 256);
    png(t.path() / "4-1.png", 512, 256);
    // The name is a valid key, so the pack lists the file when it opens; that it is no picture
    // shows only when it is decoded.
    write_text(t.path() / "5-1.png", "not a picture");
    PackPtr pk;
    ASSERT_EQ(open_pack(t.path(), pk), "");
    HdTexturePack* p = pk.p;
    // 1 MiB holds exactly two of the 512 x 256 images, which take 512 KiB each at four bytes a
    // pixel. The third one requested must therefore push one out.
    hd_texture_pack_set_decode_budget(p, 1 << 20);
    EXPECT_EQ(settle(p, 1, 1), -1);  // 2 MiB of pixels never fit 1 MiB
    EXPECT_EQ(settle(p, 5, 1), -1);
    // No such key in the pack, so the answer is immediate and no polling is needed.
    EXPECT_EQ(hd_texture_pack_request_decode(p, 9, 9), -1);
    EXPECT_EQ(settle(p, 2, 1), 1);
    HdTexturePixels lease{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(p, 2, 1, &lease), 1);
    EXPECT_EQ(lease.width, 512u);
    EXPECT_EQ(lease.stride, 2048u);
    EXPECT_EQ(settle(p, 3, 1), 1);
    EXPECT_EQ(settle(p, 4, 1), 1);  // evicts 2-1, the oldest use
    HdTexturePixels none{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(p, 2, 1, &none), 0);
    // The second byte is green, 0xFF in 2-1 but 0 in the images that replaced it, so this shows
    // the lease still has its own picture.
    EXPECT_EQ(lease.pixels[1], 0xFF);  // the lease outlives the eviction
    hd_texture_pixels_release(&lease);
    EXPECT_EQ(lease.pixels, nullptr);
    hd_texture_pixels_release(nullptr);

    // Preload: an allowance of one image pins one; a budget of 0 leaves
    // only pinned images.
    PackPtr q;
    ASSERT_EQ(open_pack(t.path(), q), "");
    TexturePreloadStats st{};
    ::testing::internal::CaptureStderr();
    // The allowance is the size of one 512 x 256 image. The result 0 says that the preload ran but
    // did not take in everything.
    EXPECT_EQ(hd_texture_pack_preload(q.p, 512 * 256 * 4, 1, &st), 0);
    const std::string named = ::testing::internal::GetCapturedStderr();
    // The broken image is named with its reason, not only counted.
    EXPECT_NE(named.find("fennrel: HD texture " + (t.path() / "5-1.png").string() + " cannot be used: "),
              std::string::npos)
        << named;
    EXPECT_EQ(st.total, 5u);
    EXPECT_EQ(st.preloaded, 1u);
    EXPECT_EQ(st.bytes, 512u * 256 * 4);
    // The large image, the broken one and two of the three small ones. The sum is checked, not how
    // the four are divided between the two counters.
    EXPECT_EQ(st.over_cap + st.failed, 4u);
    EXPECT_EQ(hd_texture_pack_preload(q.p, 100, 1, &st), -1);  // below what is pinned
    hd_texture_pack_set_decode_budget(q.p, 0);
    int pinned = 0;
    for (uint32_t k = 1; k <= 4; ++k) {
        // Asked once without waiting: a pinned image answers 1 and one that cannot fit a budget of
        // 0 answers -1, so a pending 0 would be a failure.
        const int32_t r = hd_texture_pack_request_decode(q.p, k, 1);
        EXPECT_TRUE(r == 1 || r == -1) << k;
        pinned += r == 1;
    }
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(hd_texture_pack_preload(nullptr, 1, 1, &st), -1);
}

TEST(HashesPackDecode, PreloadCompletesOnce) {
    TempFolder t("hdpl");
    png(t.path() / "1-1.png", 8, 8);
    png(t.path() / "2-1.png", 8, 8);
    PackPtr pk;
    ASSERT_EQ(open_pack(t.path(), pk), "");
    TexturePreloadStats st{};
    EXPECT_EQ(hd_texture_pack_preload(pk.p, 1 << 20, 4, &st), 1);
    EXPECT_EQ(st.preloaded, 2u);
    // A repeat over images already pinned reports success again, and the bytes still count each
    // image once: 2 x 256 = 512.
    EXPECT_EQ(hd_texture_pack_preload(pk.p, 1 << 20, 4, &st), 1);
    EXPECT_EQ(st.bytes, 2u * 8 * 8 * 4);
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pk.p, 1, 1, &px), 1);
    hd_texture_pixels_release(&px);
}

}  // namespace

namespace {

// The session with a Hashes.ini-layout pack: uploads tracked through the
// front end, a draw lent its replacement, and the residency record that
// save states keep.
class HashesSession : public ::testing::Test {
protected:
    // The session is global and keeps a pointer to this fixture's VRAM. It is shut down and
    // unbound here, before the member v is destroyed.
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
    }
    TempFolder t{"hdss"};
    Vram v;
    std::string last;
    // The message is kept in last so that a failed assertion in a test can print why the pack was
    // refused.
    bool configure(const fs::path& root) {
        char msg[512] = "";
        const bool ok = gpu_hd_textures_configure(root.c_str(), 1, 0, msg, sizeof msg);
        last = msg;
        return ok;
    }
    // Writes a 4-bit 8 x 32 texture at (x, y) into VRAM and reports it.
    uint32_t upload(uint32_t x, uint32_t y, uint16_t seed) {
        // VRAM is filled before the upload is reported, because no words are handed over with the
        // report. The returned hash is computed from the same words read back row by row, ready to
        // compare with the key in the file name.
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t c = 0; c < 8; ++c) v.at((x + c) & 1023, (y + r) & 511) = uint16_t(seed + r * 8 + c);
        gpu_hd_textures_begin_upload(int32_t(x), int32_t(y), 8, 32);
        gpu_hd_textures_track_upload(int32_t(x), int32_t(y), 8, 32, nullptr);
        std::vector<uint16_t> words;
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t c = 0; c < 8; ++c) words.push_back(v.at((x + c) & 1023, (y + r) & 511));
        return hd_texture_crc32_words_le(words.data(), words.size());
    }
    int32_t acquire(GpuHdTextureImage* img, int32_t u0 = 0, int32_t v0 = 0, int32_t u1 = 31, int32_t v1 = 31) {
        const int32_t uv[4] = {u0, v0, u1, v1};
        // Polls until the image is lent. A draw without a match also gives 0 and would use up the
        // full 60 seconds, so an expected miss calls the session directly instead.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int32_t r = 0;
        while ((r = gpu_hd_textures_acquire_draw(10, 0, 480, uv, 0, 0, img)) == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return r;
    }
    std::vector<uint8_t> residency() {
        uint8_t* rec = nullptr;
        size_t n = 0;
        EXPECT_TRUE(gpu_hd_textures_residency_save(&rec, &n));
        std::vector<uint8_t> out(rec, rec + n);
        std::free(rec);
        return out;
    }
};

TEST_F(HashesSession, DrawLentAndResidencyKept) {
    for (uint32_t i = 0; i < 16; ++i) v.at(i, 480) = uint16_t(0x100 + i);
    gpu_hd_textures_bind_vram(v.words.data());
    // Work out the texture's hash first, then make the pack for it.
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 8; ++c) v.at(640 + c, r) = uint16_t(7 + r * 8 + c);
    std::vector<uint16_t> words;
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 8; ++c) words.push_back(v.at(640 + c, r));
    const uint32_t th = hd_texture_crc32_words_le(words.data(), words.size());
    char name[64];
    // The pack has to be made after the hash is known, since the hash is the file name. Only an
    // index entry is provided, so the palette on row 480 does not select the image.
    std::snprintf(name, sizeof name, "%08x-index.png", th);
    const fs::path pack = t.path() / "game";
    write_text(pack / "Hashes.ini", "");
    png(pack / "game-texture-replacements" / name, 64, 64, 0x03000080);
    png(t.path() / "other" / "1-2.png");
    ASSERT_TRUE(configure(pack)) << last;
    GpuHdTexturesDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);

    // Seed 7 writes the same words that were hashed above, so the upload must give the hash in the
    // file name.
    EXPECT_EQ(upload(640, 0, 7), th);
    GpuHdTextureImage img{};
    // The draw starts at (4, 2), yet the image describes the whole upload: x and y are 0 and the
    // size is 32 x 32. The replacement's own width is 64, twice that of the texture.
    ASSERT_EQ(acquire(&img, 4, 2, 31, 31), 1);
    EXPECT_EQ(img.kind, 5);  // an index image
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.w, 32);  // 8 words of four texels
    EXPECT_EQ(img.h, 32);
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.key, uint64_t(th) << 32 | 0xFFFFFFFFu);
    EXPECT_EQ(img.pixels[0], 3);
    gpu_hd_textures_release_image(&img);
    char buf[256];
    gpu_hd_textures_debug_uploads_at(641, 3, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"in_pack\":1"), std::string::npos) << buf;

    // The residency record: "PHDR", version 2, VRAM CRC, identity, HDT1.
    const std::vector<uint8_t> rec = residency();
    // 16 bytes in front (tag, version, VRAM CRC and pack identity, four each), followed by a
    // tracking state of at least its 24-byte header.
    ASSERT_GE(rec.size(), 16u + 24);
    EXPECT_EQ(std::memcmp(rec.data(), "PHDR\x02\x00\x00\x00", 8), 0);
    EXPECT_EQ(std::memcmp(rec.data() + 16, "HDT1", 4), 0);
    gpu_hd_textures_reset_tracking();
    GpuHdTextureImage none{};
    const int32_t uv[4] = {0, 0, 31, 31};
    EXPECT_EQ(gpu_hd_textures_acquire_draw(10, 0, 480, uv, 0, 0, &none), 0);
    // Loading puts back what the reset dropped without a new upload; the same draw is lent its
    // image again.
    EXPECT_TRUE(gpu_hd_textures_residency_load(rec.data(), rec.size()));
    ASSERT_EQ(acquire(&img), 1);
    gpu_hd_textures_release_image(&img);

    // Refused: a short record, another version, VRAM that changed, and
    // another pack's record.
    EXPECT_FALSE(gpu_hd_textures_residency_load(rec.data(), 15));
    std::vector<uint8_t> bad = rec;
    bad[4] = 1;
    EXPECT_FALSE(gpu_hd_textures_residency_load(bad.data(), bad.size()));
    bad = rec;
    // The front part is intact and only the tracking state inside is a byte short, so its own
    // check has to refuse the record.
    bad.pop_back();
    EXPECT_FALSE(gpu_hd_textures_residency_load(bad.data(), bad.size()));
    // One bit far from the texture is enough, as the CRC covers the VRAM contents and not just
    // tracked areas. The bit is flipped back afterwards so that the next refusal depends on the
    // pack alone.
    v.at(5, 5) ^= 1;
    EXPECT_FALSE(gpu_hd_textures_residency_load(rec.data(), rec.size()));
    v.at(5, 5) ^= 1;
    // VRAM is as it was when the record was saved, but this pack has other keys and therefore
    // another identity.
    ASSERT_TRUE(configure(t.path() / "other")) << last;
    EXPECT_FALSE(gpu_hd_textures_residency_load(rec.data(), rec.size()));

    // Restaging after a load re-registers the replaceable upload.
    ASSERT_TRUE(configure(pack)) << last;
    EXPECT_EQ(upload(640, 0, 7), th);
    // Tracking is emptied while the texture stays in VRAM, so the restage has to find the upload
    // again without a new report.
    gpu_hd_textures_reset_tracking();
    gpu_hd_textures_restage();
    ASSERT_EQ(acquire(&img), 1);
    gpu_hd_textures_release_image(&img);
    // A reload of the same folder keeps the tracking.
    char msg[256];
    ASSERT_TRUE(gpu_hd_textures_reload(msg, sizeof msg)) << msg;
    ASSERT_EQ(acquire(&img), 1);
    gpu_hd_textures_release_image(&img);
}

}  // namespace
