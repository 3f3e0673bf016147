// The DuckStation-layout pack: opening a folder, tracking uploads (wrapping
// invalidation, splits, coalescing, copies), matching draws to entries,
// decoding within a budget, and dumping drawn textures as PNG files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "hd_pack_fixture.h"

namespace {

using namespace hd_test;
using fennrel_test::TempFolder;

TEST(DuckPackOpen, FolderResolutionAndRefusals) {
    TempFolder t("duckopen");
    const fs::path pack = t.path() / "pack";
    // Mode 2 is direct colour, so the palette hash passed to upload_key is 0; a key with any other
    // value could not be formatted.
    write_png(pack / "REPLACEMENTS" / (name_of(upload_key(2, 1, 0, 16, 16, 16, 16)) + ".png"), 16, 16, 0xFF0000FF);
    struct Case {
        fs::path root;
        bool opens;
        std::string message;
        uint64_t entries;
    } cases[] = {
        {pack / "REPLACEMENTS", true, "", 1},          // the inner folder in any case opens its parent
        {t.path() / "missing", true, "", 0},          // a folder that does not exist opens empty
        {pack / "REPLACEMENTS" / "x", true, "", 0},   //  (no replacements below it)
    };
    // A root that does not exist is no error: the pack opens with no entries and an empty message,
    // unlike a root that exists but is a plain file.
    for (const Case& c : cases) {
        PackHandle p(c.root);
        ASSERT_EQ(p.pack != nullptr, c.opens) << c.root << p.message;
        EXPECT_EQ(p.info().entries, c.entries) << c.root;
        EXPECT_STREQ(p.info().message, "") << c.root;
    }
    // Opening the inner folder moves the root up to its parent, so the dumps folder lands beside
    // the replacements and not among them.
    PackHandle inner(pack / "REPLACEMENTS");
    EXPECT_EQ(std::string(inner.info().root), pack.string());
    EXPECT_EQ(inner->dumps_dir, (pack / "dumps").string());

    // Refusals leave the pack pointer null and put the reason in the handle's message.
    write_text(t.path() / "file", "x");
    PackHandle file(t.path() / "file");
    EXPECT_EQ(file.pack, nullptr);
    EXPECT_EQ(file.message, "texture pack root is not a directory");
    PackHandle unset("");
    EXPECT_EQ(unset.message, "texture pack root is unset");
}

TEST(DuckPackOpen, DuplicatesNotesAndNesting) {
    TempFolder t("duckdup");
    const fs::path r = t.path() / "replacements";
    // The canonical name has neither folder nor extension, so the .png, the .webp and the .jpg in
    // "sub" below all claim the same entry.
    const std::string n = name_of(upload_key(2, 7, 0, 16, 16, 16, 16));
    write_png(r / (n + ".png"), 16, 16, 0xFFFFFFFF);
    write_png(r / (n + ".webp"), 16, 16, 0xFFFFFFFF);  // same canonical name
    write_png(r / "sub" / (n + ".jpg"), 16, 16, 0xFFFFFFFF);
    write_text(r / (name_of(upload_key(2, 8, 0, 16, 16, 16, 16)) + ".txt"), "x");
    write_text(r / "other.png", "x");              // ignored silently
    write_text(r / "vram-write-1234.png", "x");    // collected, never a key
    // Opening a FIFO for reading can block until a writer appears, so the scan has to settle this
    // file by its type alone.
    ASSERT_EQ(::mkfifo((r / "texupload-fifo.png").c_str(), 0600), 0);  // named, never opened
    fs::path deep = r;
    // Folders d0 to d15 put the file exactly 16 levels deep, which is still read. The one in d16
    // is at level 17 and is left out with a note.
    for (int i = 0; i < 16; ++i) deep /= "d" + std::to_string(i);
    write_png(deep / (name_of(upload_key(2, 9, 0, 16, 16, 16, 16)) + ".png"), 16, 16, 0xFFFFFFFF);
    write_png(deep / "d16" / (name_of(upload_key(2, 10, 0, 16, 16, 16, 16)) + ".png"), 16, 16, 0xFFFFFFFF);

    PackHandle p(t.path());
    ASSERT_TRUE(p.pack) << p.message;
    const DuckTexturePackInfo i = p.info();
    EXPECT_EQ(i.entries, 2u);  // the first of the three copies and the file 16 folders deep
    // Two surplus files share one name, yet the count is 1: it goes up once for the ambiguous
    // name, not once per extra file.
    EXPECT_EQ(i.duplicates, 1u);
    const std::string msg = i.message;
    // Each file passed over is named by its path in the folder.
    EXPECT_NE(msg.find("unsupported replacement image format: " + name_of(upload_key(2, 8, 0, 16, 16, 16, 16)) + ".txt"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("invalid or unsupported replacement filename: vram-write-1234.png"), std::string::npos) << msg;
    EXPECT_NE(msg.find("replacement is not a regular file: texupload-fifo.png"), std::string::npos) << msg;
    EXPECT_NE(msg.find("replacement nesting exceeds 16 levels"), std::string::npos) << msg;
    // The map gives a zero-based index, while the decode call takes a number starting at 1, hence
    // index + 1 below. The copy in "sub" comes first because "sub" sorts before "texupload".
    const uint64_t index = p->entry_by_name.at(n);  // the first in sorted path order
    EXPECT_EQ(p->entries[index].path, (r / "sub" / (n + ".jpg")).string());
    EXPECT_TRUE(p->entries[index].duplicate_seen);
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, index + 1), -1);  // an ambiguous entry
}

// A link in the pack is followed only while it stays inside it: an image
// or alias target leading out is named and not read. The replacement
// folder may itself be a link to images kept elsewhere.
TEST(DuckPackOpen, LinksLeadingOutOfThePackAreNotRead) {
    // The link targets live in a second temporary folder, so they are truly outside the pack root.
    TempFolder t("ducklinks");
    TempFolder elsewhere("ducklinks_out");
    const std::string out_name = name_of(upload_key(2, 11, 0, 16, 16, 16, 16)) + ".png";
    const std::string in_name = name_of(upload_key(2, 12, 0, 16, 16, 16, 16)) + ".png";
    const std::string alias_name = name_of(upload_key(2, 13, 0, 16, 16, 16, 16));
    ASSERT_TRUE(write_png(elsewhere.path() / out_name, 16, 16, 0xFFFFFFFF));
    const fs::path a = t.path() / "a", r = a / "replacements";
    ASSERT_TRUE(write_png(a / "dumps" / "kept.png", 16, 16, 0xFFFFFFFF));
    fs::create_directories(r);
    fs::create_symlink(elsewhere.path() / out_name, r / out_name);
    // A relative link is resolved from the folder that holds it, so this one reaches
    // a/dumps/kept.png. That is outside the replacements folder but inside the pack, and the pack
    // root is the border that counts.
    fs::create_symlink("../dumps/kept.png", r / in_name);
    // The name link.png is no texture name, so this file matters only as the alias target in
    // config.yaml.
    fs::create_symlink(elsewhere.path() / out_name, r / "link.png");
    write_text(a / "config.yaml", "Aliases:\n  " + alias_name + ": link.png\n");
    PackHandle p(a);
    ASSERT_TRUE(p.pack) << p.message;
    EXPECT_EQ(p.info().entries, 1u);
    // The entry keeps the path of the link itself, not of the image it leads to.
    EXPECT_EQ(p->entries.at(0).path, (r / in_name).string());
    // Notes are joined by "; " in the order they were found: first the folder scan, then the
    // aliases.
    EXPECT_EQ(std::string(p.info().message), "replacement file links outside the pack: " + out_name +
                                                 "; alias target links outside the pack: link.png");
    // The whole replacement folder as a link: its images are the pack's.
    const fs::path b = t.path() / "b";
    fs::create_directories(b);
    // The images are plain files once the linked folder is taken as the place to look, so the file
    // refused above as a link is accepted here.
    fs::create_symlink(elsewhere.path(), b / "replacements");
    PackHandle q(b);
    ASSERT_TRUE(q.pack) << q.message;
    EXPECT_EQ(q.info().entries, 1u);
    EXPECT_STREQ(q.info().message, "");
}

TEST(DuckPackTracking, RectangleHashIsTheWordHashOfThePackedWords) {
    Vram v;
    std::vector<uint16_t> packed;
    // Writes each word into VRAM and appends the same value to the vector, row by row. The
    // rectangle hash has to visit the words in this order, without the gaps between rows.
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x) packed.push_back(v.at(1000 + x, 300 + y) = uint16_t(0xA501 * (x + 3 * y + 1)));
    EXPECT_EQ(v.hash(1000, 300, 7, 5), duck_texture_hash_words_le(packed.data(), packed.size()));
    // 1020 + 8 is 1028, past the 1024 words of a row. The hash does not wrap around; it answers 0.
    EXPECT_EQ(v.hash(1020, 0, 8, 1), 0u);  // leaves VRAM
    // The 1 x 1 rectangle would fit in 1000 words, but the call requires a buffer for the full
    // 1024 x 512 words.
    EXPECT_EQ(duck_texture_hash_rect(v.words.data(), 1000, 0, 0, 1, 1), 0u);  // not the whole VRAM
}

TEST(DuckPackTracking, InvalidationWrapsIntoFourPieces) {
    TempFolder t("ducktrack");
    PackHandle p(t.path());
    Vram v;
    // One upload sits in each corner of VRAM, 4 x 2 words each. The 8 x 4 invalidation at (1020,
    // 510) wraps on both axes: x covers 1020 to 1023 and 0 to 3, y covers 510 to 511 and 0 to 1.
    // Each of its four pieces must hit one corner.
    const uint32_t corners[4][2] = {{1020, 510}, {0, 510}, {1020, 0}, {0, 0}};
    for (auto& c : corners) ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, c[0], c[1], 4, 2, v.words.data(), v.words.size()));
    // This upload lies away from every piece and must be the only one left.
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 500, 100, 4, 4, v.words.data(), v.words.size()));
    const uint64_t rev = duck_texture_pack_revision(p.pack);
    duck_texture_pack_invalidate(p.pack, 300, 300, 8, 8);  // touches nothing
    // The revision moves only when tracked state changes, so an invalidation that hits nothing
    // leaves it alone.
    EXPECT_EQ(duck_texture_pack_revision(p.pack), rev);
    duck_texture_pack_invalidate(p.pack, 1020, 510, 8, 4);
    ASSERT_EQ(p->uploads.size(), 1u);
    EXPECT_EQ(p->uploads[0].rect.x, 500u);
    // All four pieces belong to one call, so the revision goes up by 1, not by 4.
    EXPECT_EQ(duck_texture_pack_revision(p.pack), rev + 1);
    EXPECT_EQ(p->pending_sources.size(), 1u);  // the forgotten sources retired
    // An upload that wraps is not tracked (after what it overwrote is forgotten).
    EXPECT_FALSE(duck_texture_pack_track_upload(p.pack, 1020, 0, 8, 4, v.words.data(), v.words.size()));
    duck_texture_pack_invalidate(p.pack, 0, 0, 1025, 1);  // larger than VRAM: everything
    EXPECT_TRUE(p->uploads.empty());
}

TEST(DuckPackTracking, SplitsAndCoalescing) {
    // The same hit is tried with no split allowed, where the whole upload is forgotten, and with
    // one, where its untouched parts live on.
    for (int splits : {0, 1}) {
        TempFolder t("ducksplit");
        write_text(t.path() / "config.yaml", "MaxVRAMWriteSplits: " + std::to_string(splits) + "\n");
        PackHandle p(t.path());
        Vram v;
        ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 100, 100, 16, 16, v.words.data(), v.words.size()));
        // The hole is one word at (105, 105) in an upload covering 100 to 115 on both axes. Rows
        // 100 to 104 stay above it, which is 5 rows, and the part below starts at row 106; the
        // other two pieces lie beside the hole.
        duck_texture_pack_invalidate(p.pack, 105, 105, 1, 1);
        if (splits == 0) {
            EXPECT_TRUE(p->uploads.empty());
            continue;
        }
        ASSERT_EQ(p->uploads.size(), 4u);
        // Every piece inherits the split that made it, so with a limit of 1 none of them can be
        // cut again.
        for (const auto& u : p->uploads) EXPECT_EQ(u.splits, 1u);
        EXPECT_EQ(p->uploads[0].rect.h, 5u);   // above
        EXPECT_EQ(p->uploads[1].rect.y, 106u);  // below
        duck_texture_pack_invalidate(p.pack, 100, 100, 1, 1);  // into the piece above: dropped
        EXPECT_EQ(p->uploads.size(), 3u);
    }
    TempFolder t("duckmerge");
    write_text(t.path() / "config.yaml", "MaxVRAMWriteCoalesceHeight: 16\n");
    PackHandle p(t.path());
    Vram v;
    // Three full-width uploads of one row each, at y 10, 11 and 12, touch one another and become a
    // single 1024 x 3 upload.
    for (uint32_t y = 10; y < 13; ++y)
        ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 0, y, 1024, 1, v.words.data(), v.words.size()));
    ASSERT_EQ(p->uploads.size(), 1u);
    EXPECT_EQ(p->uploads[0].rect.h, 3u);
    // The merged source must carry the hash of the whole joined rectangle, as if the three rows
    // had arrived in one upload.
    EXPECT_EQ(p->uploads[0].source->hash, v.hash(0, 10, 1024, 3));
    // The flag is set by hand in place of a real draw. Row 13 touches the merged upload and the
    // height limit of 16 is far off, so the flag alone makes it start an upload of its own.
    p->uploads[0].source->sampled = true;  // a draw over it stops the merging
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 0, 13, 1024, 1, v.words.data(), v.words.size()));
    EXPECT_EQ(p->uploads.size(), 2u);
}

TEST(DuckPackTracking, CopiesConvertedToWrites) {
    TempFolder t("duckcopy");
    write_text(t.path() / "config.yaml", "ConvertCopiesToWrites: true\n");
    PackHandle p(t.path());
    Vram v;
    v.fill(0, 0, 64, 64, 0x1234);
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 0, 0, 64, 64, v.words.data(), v.words.size()));
    const uint64_t before = p->uploads[0].source->hash;
    // A copy is told in two steps around the change of VRAM: begin before the words move, end
    // after. The end call hashes what VRAM holds by then, so calling it before the fill would give
    // the old hash.
    ASSERT_EQ(duck_texture_pack_begin_copy(p.pack, 200, 200, 20, 20, 8, 8, v.words.data(), v.words.size()), 1);
    v.fill(20, 20, 8, 8, 0x7777);  // the copy lands
    ASSERT_EQ(duck_texture_pack_end_copy(p.pack, v.words.data(), v.words.size()), 1);
    // The target, 20 to 27 on both axes, lies wholly inside the 64 x 64 upload. The upload
    // therefore keeps its full size and gets a new hash, where a plain invalidation would have cut
    // or dropped it.
    ASSERT_EQ(p->uploads.size(), 1u);
    EXPECT_EQ(p->uploads[0].rect.w, 64u);
    EXPECT_NE(p->uploads[0].source->hash, before);
    EXPECT_EQ(p->uploads[0].source->hash, v.hash(0, 0, 64, 64));
    // A copy over the upload's edge only invalidates.
    ASSERT_EQ(duck_texture_pack_begin_copy(p.pack, 200, 200, 60, 0, 8, 8, v.words.data(), v.words.size()), 1);
    EXPECT_EQ(duck_texture_pack_end_copy(p.pack, v.words.data(), v.words.size()), 1);
    EXPECT_TRUE(p->uploads.empty());
    EXPECT_EQ(duck_texture_pack_end_copy(p.pack, v.words.data(), v.words.size()), 0);  // no copy open
}

// A 4-bit 64 x 256 source (a whole page) at (640, 0) with a palette at (0, 480).
struct PageFixture {
    Vram v;
    // Taken from VRAM after both areas are filled, so a test can build the key that this page and
    // palette lead to.
    uint64_t texture_hash = 0, palette_hash = 0;
    PageFixture() {
        // The texture is 64 words wide; at four texels to a word that makes 256 texels.
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 64; ++x) v.at(640 + x, y) = uint16_t(0x1234 + x + y);
        for (uint32_t i = 0; i < 16; ++i) v.at(i, 480) = uint16_t(0x0400 + i);
        texture_hash = v.hash(640, 0, 64, 256);
        palette_hash = duck_texture_hash_words_le(&v.at(0, 480), 16);
    }
};

TEST(DuckPackMatch, HalfCoveredUploadAndSemiTransparentMark) {
    TempFolder t("duckmatch");
    PageFixture f;
    // The first size counts VRAM words (64 x 256), the region counts texels (256 x 256). At 4 bits
    // both describe the same area.
    DuckTextureKey k = upload_key(0, f.texture_hash, f.palette_hash, 64, 256, 256, 256);
    write_png(t.path() / "replacements" / (name_of(k) + ".png"), 512, 512, 0xFF0000FF);
    // The mark is part of the name, so the second image becomes an entry of its own beside the
    // unmarked one.
    k.st = 1;
    write_png(t.path() / "replacements" / (name_of(k) + ".png"), 512, 512, 0x00FF00FF);
    PackHandle p(t.path());
    ASSERT_EQ(p.info().entries, 2u);
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 640, 0, 64, 256, f.v.words.data(), f.v.words.size()));
    // The texel bounds are inclusive: 0 to 127 is 128 texels, half of the page. The match must
    // report that half as covered while still placing the image over the full 256.
    const HdTextureDrawQuery q = query(f.v, 640, 0, 0, 0, 0, 127, 255, 0, 480);
    for (int semi : {0, 1}) {
        DuckTextureMatch parts[64];
        size_t n = 0;
        ASSERT_EQ(duck_texture_pack_match_parts(p.pack, &q, semi, parts, 64, &n), 1);
        ASSERT_EQ(n, 1u);
        // With both variants present, the semi-transparency of the draw picks the entry with the
        // equal mark.
        EXPECT_EQ(parts[0].texture_key.st, semi);
        EXPECT_EQ(parts[0].cover_w, 128);
        EXPECT_EQ(parts[0].cover_h, 256);
        EXPECT_EQ(parts[0].place_w, 256);
        EXPECT_EQ(parts[0].place_x, 0);
    }
    // Another palette: no match; mode 2 at page x 960 is not a valid query.
    HdTextureDrawQuery other = q;
    // The fixture fills palette words 0 to 15 of the row only. Starting at 16 reads other words,
    // so the palette hash no longer fits the entry.
    other.clut_x = 16;
    // Starts at 9 so that the zero checked below must have been written by the call.
    size_t n = 9;
    DuckTextureMatch part[64];
    EXPECT_EQ(duck_texture_pack_match_parts(p.pack, &other, 0, part, 64, &n), 0);
    EXPECT_EQ(n, 0u);
    // A full page in mode 0 takes 64 words, and 960 + 64 is exactly 1024. In mode 2 it takes 256
    // words and would end at 1216, outside VRAM.
    const HdTextureDrawQuery edge0 = query(f.v, 960, 0, 0, 0, 0, 255, 255);
    const HdTextureDrawQuery edge2 = query(f.v, 960, 0, 2, 0, 0, 255, 255);
    uint32_t x, y, w, h;
    EXPECT_TRUE(duck_pack::query_rect(edge0, &x, &y, &w, &h));
    EXPECT_FALSE(duck_pack::query_rect(edge2, &x, &y, &w, &h));
}

TEST(DuckPackMatch, PageGroupBudgetGivesMinusOneOnceNoted) {
    TempFolder t("duckbudget");
    const fs::path r = t.path() / "replacements";
    fs::create_directories(r);
    for (int i = 0; i < 5000; ++i) {
        DuckTextureKey k{};
        k.texpage = 1, k.mode = 2, k.width = 256, k.height = 256;
        // The offsets make 5000 distinct names: x runs from 0 to 249 and y from 0 to 19. Page
        // size, mode and texture hash are the same in all of them, so they fall into one group.
        k.offset_x = uint16_t(i % 250), k.offset_y = uint16_t(i / 250), k.region_width = 1, k.region_height = 1;
        k.texture_hash = 1;
        // The content is no image. Opening the pack indexes by name and does not decode, so one
        // byte is enough to count as an entry.
        std::ofstream(r / (name_of(k) + ".png")) << "x";
    }
    PackHandle p(t.path());
    ASSERT_EQ(p.info().entries, 5000u);
    Vram v;
    const HdTextureDrawQuery q = query(v, 0, 0, 2, 0, 0, 255, 255);
    DuckTextureMatch parts[64];
    size_t n = 0;
    // The answer -1 says that the search was given up, which differs from 0 for no match. The
    // repeated query gives the same answer without adding a second warning.
    EXPECT_EQ(duck_texture_pack_match_parts(p.pack, &q, 0, parts, 64, &n), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(p.pack, &q, 0, parts, 64, &n), -1);  // from the cache
    EXPECT_EQ(p.info().warnings, 1u);
    EXPECT_STREQ(p.info().message, "page candidate geometry/hash budget exceeded");
}

TEST(DuckPackDecode, BudgetEvictionAndQueueBound) {
    TempFolder t("duckdecode");
    const fs::path r = t.path() / "replacements";
    // 40 MiB and 80 MiB of decoded pixels.
    const DuckTextureKey a = upload_key(2, 1, 0, 16, 16, 16, 16), b = upload_key(2, 2, 0, 16, 16, 16, 16),
                         big = upload_key(2, 3, 0, 16, 16, 16, 16);
    write_png(r / (name_of(a) + ".png"), 4096, 2560, 0x102030FF);
    write_png(r / (name_of(b) + ".png"), 4096, 2560, 0x405060FF);
    write_png(r / (name_of(big) + ".png"), 8192, 2560, 0x708090FF);
    PackHandle p(t.path());
    ASSERT_EQ(p.info().entries, 3u);
    ::testing::internal::CaptureStderr();
    // Decoding happens on a worker thread and a request answers 0 until the result is known, so
    // this asks again every 5 ms. After 2000 tries, about 10 seconds, it returns the 0 and the
    // expectation fails instead of hanging.
    const auto settle = [&](uint64_t entry) {
        int32_t rc = 0;
        for (int i = 0; i < 2000 && (rc = duck_texture_pack_request_decode(p.pack, entry)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rc;
    };
    EXPECT_EQ(settle(1), 1);
    EXPECT_EQ(settle(2), 1);  // evicts the first to fit 64 MiB
    EXPECT_EQ(p.info().decode_evictions, 1u);
    // This is 4096 x 2560 x 4 bytes, one image. Both would need 80 MiB, so only the second is
    // still held.
    EXPECT_EQ(p.info().decoded_bytes, 41943040u);
    EXPECT_EQ(settle(3), -1);  // 80 MiB never fits
    DuckTexturePixels px{};
    // Acquiring takes a lease on the pixels that outlives their place in the cache. It has to be
    // given back with duck_texture_pixels_release.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(p.pack, 2, &px), 1);
    EXPECT_EQ(px.width, 4096u);
    duck_texture_pack_set_decode_budget(p.pack, 0);  // evicted, but the lease keeps the pixels
    // The first byte is the 0x40 of 0x405060FF, so the pixels start with red.
    EXPECT_EQ(px.pixels[0], 0x40);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, 2), -1);  // decoding is off

    // With 32 requests queued, the 33rd is answered 0 and not remembered.
    duck_texture_pack_set_decode_budget(p.pack, 67108864);
    {
        // The worker thread shares this queue, so it is touched only under the worker's mutex. The
        // numbers 1000 to 1031 belong to no entry of this pack.
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        for (uint64_t i = 0; i < 32; ++i) p->worker.decode_queue.push_back(1000 + i);
    }
    EXPECT_EQ(duck_texture_pack_request_decode(p.pack, 1), 0);
    {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        // A request turned away by the full queue leaves no record, so a later one for the same
        // entry starts afresh. Clearing the queue makes room for the request below.
        EXPECT_EQ(p->worker.decodes.count(1), 0u);
        p->worker.decode_queue.clear();
    }

    // The images are 256 x 160 times their 16 x 16 originals: each decoded
    // one is named once, the first again after its eviction too.
    EXPECT_EQ(settle(1), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Each side divides evenly by 16, but the factors are 256 and 160. The warning is due because
    // one factor must serve both sides.
    const std::string first = "fennrel: HD texture " + (r / (name_of(a) + ".png")).string() +
                              " is 4096 x 2560, not a whole multiple of the original's 16 x 16; it is drawn "
                              "stretched over it\n";
    const size_t at = said.find(first);
    EXPECT_NE(at, std::string::npos) << said;
    // Searching again from just after the first hit proves that the second decode of this image
    // did not repeat the warning.
    EXPECT_EQ(said.find(first, at + 1), std::string::npos) << said;
    EXPECT_NE(said.find("fennrel: HD texture " + (r / (name_of(b) + ".png")).string() + " is 4096 x 2560"),
              std::string::npos)
        << said;
}

TEST(DuckPackDump, PalettesFilesAndRefusals) {
    TempFolder t("duckdump");
    Vram v;
    // A 4-bit 32 x 32 texture using palette indexes 3..5 at (640, 0).
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 8; ++x) v.at(640 + x, y) = uint16_t(0x3 | (0x4 << 4) | (0x5 << 8) | (0x4 << 12));
    // Two palettes lie side by side in row 480. The texture uses only indexes 3 to 5, so a reduced
    // range must come out as 3 to 5 and a full one as 0 to 15.
    for (uint32_t i = 0; i < 16; ++i) v.at(i, 480) = uint16_t(0x0100 + i), v.at(16 + i, 480) = uint16_t(0x0200 + i);
    for (uint32_t i = 0; i < 16; ++i) v.at(1008 + i, 481) = uint16_t(0x0300 + i);
    for (bool reduce : {true, false}) {
        const fs::path root = t.path() / (reduce ? "on" : "off");
        // The empty file leaves the setting at its default, which reduces the range; only the
        // other run turns it off.
        write_text(root / "config.yaml", reduce ? "" : "ReducePaletteRange: false\n");
        std::string existing;
        {
            PackHandle p(root);
            ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 640, 0, 8, 32, v.words.data(), v.words.size()));
            HdTextureDrawQuery q = query(v, 640, 0, 0, 0, 0, 31, 31, 0, 480);
            // The answer 1 means that the draw added something to record, 0 that this use was
            // already known or cannot be dumped.
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, nullptr, 0), 1);
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, nullptr, 0), 0);  // nothing new
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 1, nullptr, 0), 1);  // the mark is added
            // The same texture with another palette is a new use and gets a file of its own.
            q.clut_x = 16;
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, nullptr, 0), 1);
            HdTextureDrawQuery p8 = query(v, 640, 0, 1, 0, 0, 15, 31, 1016, 481);
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &p8, 0, nullptr, 0), 0);  // not a multiple of 16
            // An 8-bit palette has 256 entries, but from x 1008 only 16 words are left before the
            // end of the row at 1024. The use is still recorded, with the count cut to 16.
            p8.clut_x = 1008;  // reads only 16 words of the row
            EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &p8, 0, nullptr, 0), 1);
            EXPECT_EQ(p->uploads[0].source->palette_records.back().palette_count, 16);
            // A file of an earlier run stays as it is.
            DuckTextureKey k = upload_key(0, v.hash(640, 0, 8, 32), 0, 8, 32, 32, 32);
            if (reduce) {
                k.palette_min = 3, k.palette_max = 5;
                // The range 3 to 5 gives 5 - 3 + 1 = 3 words, and they are hashed from the start
                // of the palette at x 16, not from index 3. Dumped names depend on this.
                k.palette_hash = duck_texture_hash_words_le(&v.at(16, 480), 3);
            } else {
                k.palette_hash = duck_texture_hash_words_le(&v.at(16, 480), 16);
            }
            existing = name_of(k) + ".png";
            // It has to be there before the flush; its text shows afterwards whether the dump
            // wrote over it.
            write_text(root / "dumps" / existing, "earlier");
            char msg[256] = "";
            ASSERT_EQ(duck_texture_pack_flush_dumps(p.pack, msg, sizeof msg), 1) << msg;
        }
        const std::vector<std::string> files = files_in(root / "dumps");
        // The ST-marked use of the first palette, the second palette's file
        // (an earlier run's, left alone) and the 8-bit use.
        ASSERT_EQ(files.size(), 3u) << reduce;
        for (const std::string& f : files) EXPECT_EQ(f.find(".partial-"), std::string::npos);
        EXPECT_TRUE(std::count(files.begin(), files.end(), existing)) << existing;
        std::ifstream in(root / "dumps" / existing);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
        DuckTextureKey first{};
        ASSERT_TRUE(duck_texture_parse_name(files[0].c_str(), &first)) << files[0];
        EXPECT_EQ(first.palette_min, reduce ? 3 : 0);
        EXPECT_EQ(first.palette_max, reduce ? 5 : 15);
        // The order follows the names: "P4" and "P8" sort before "STP4", so the earlier run's file
        // is first and the marked one last.
        EXPECT_EQ(files[0], existing);
        EXPECT_EQ(files[2].rfind("texupload-STP4-", 0), 0u) << files[2];
    }
}

// A "dumps" folder that is a link would send the dumps wherever it points:
// the dump is refused with that reason and nothing lands outside the pack.
TEST(DuckPackDump, LinkedDumpFolderIsRefused) {
    TempFolder t("ducklink");
    Vram v;
    const fs::path pack = t.path() / "pack";
    fs::create_directories(pack);
    fs::create_directories(t.path() / "outside");
    // The link is in place before the pack opens, and its target exists and is a real folder, so
    // only the link itself can be the reason for the refusal.
    fs::create_directory_symlink(t.path() / "outside", pack / "dumps");
    PackHandle p(pack);
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 640, 0, 16, 16, v.words.data(), v.words.size()));
    // Mode 2 draws are direct colour, so their dumping is switched on here for the draw to be
    // recorded.
    p->config.DumpC16Textures = 1;
    const HdTextureDrawQuery q = query(v, 640, 0, 2, 0, 0, 15, 15);
    // Recording the draw succeeds; the folder problem shows only when the flush tries to write.
    EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, nullptr, 0), 1);
    char msg[256] = "";
    EXPECT_EQ(duck_texture_pack_flush_dumps(p.pack, msg, sizeof msg), -1);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the path after it open.
    EXPECT_EQ(std::string(msg).rfind("texture dump folder is a link; dumps are written only inside the pack: ", 0), 0u)
        << msg;
    EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
}

TEST(DuckPackDump, UnwritableDumpFolderFailsForGood) {
    TempFolder t("duckfail");
    Vram v;
    // A plain file with the folder's name keeps the folder from being created.
    write_text(t.path() / "dumps", "a file where the folder should be");
    PackHandle p(t.path());
    ASSERT_TRUE(duck_texture_pack_track_upload(p.pack, 640, 0, 16, 16, v.words.data(), v.words.size()));
    p->config.DumpC16Textures = 1;
    const HdTextureDrawQuery q = query(v, 640, 0, 2, 0, 0, 15, 15);
    EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, nullptr, 0), 1);
    char msg[256] = "";
    EXPECT_EQ(duck_texture_pack_flush_dumps(p.pack, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg).rfind("cannot create texture dump directory: ", 0), 0u) << msg;
    // After the failed flush the error sticks: the next draw is answered -1 at once, without
    // waiting for another flush.
    EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, msg, sizeof msg), -1);
    // Resetting the dump also takes its error out of the pack's message.
    duck_texture_pack_reset_dump(p.pack);
    EXPECT_STREQ(p.info().message, "");
}

}  // namespace
