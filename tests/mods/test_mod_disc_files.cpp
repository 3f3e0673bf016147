// Disc files as a plugin sees them with the committed plan applied: the
// ISO9660 lookup over effective sectors, whole-file reads and their progress
// calls, a file replaced by memory behind the stock image with its directory
// record patched for every user-data read, the reader's failures as text,
// and the player's image left untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/checksums.h"
#include "media/cd_ecc.h"
#include "media/disc_fixture.h"
#include "media/iso_reader.h"
#include "mod_plan_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/mod_disc_files.h"
#include "mods/runtime/runtime_mods.h"


namespace fs = std::filesystem;

namespace {

using disc_fixture::Bytes;
using FennrelV4::mod_disc_find_effective_file;
using FennrelV4::mod_disc_read_reader;
using FennrelV4::mod_disc_read_session_state;
using FennrelV4::mod_runtime_read_disc_file_sectors;
using FennrelV4::ModDiscReadSession;
using FennrelV4::ModResolution;
using FennrelV4::runtime_mods;
using FennrelV4::mod_clear_plugins_for_tests;
using FennrelV4::mod_register_activation_plugin;

// A volume with a nested movie, a 5,000,000-byte file and a 3,000-byte one,
// as raw Mode 2 sectors; `total` pads the bin (sparse) to that many sectors.
fs::path make_disc(const fs::path& dir, uint32_t total = 0) {
    disc_fixture::IsoBuilder b("FILES");
    b.add_file("SYSTEM.CNF", Bytes{'B', 'O', 'O', 'T'});
    b.add_file("BIG.BIN", disc_fixture::pattern(5000000, 7));
    b.add_file("MOVIE/OPEN.STR", disc_fixture::pattern(3000, 8));
    disc_fixture::write_file(dir / "files.bin", disc_image::to_raw(b.build(), 0));
    if (total) fs::resize_file(dir / "files.bin", uint64_t(total) * 2352);
    disc_fixture::write_text(dir / "files.cue", "FILE \"files.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "files.cue";
}

std::string file_sha256(const fs::path& p) {
    unsigned char d[32];
    EXPECT_EQ(psx_sha256_file(p.c_str(), d), 0);
    char hex[65];
    sha256_hex(d, hex);
    return hex;
}

int s_progress_calls = 0;
void count_progress() { ++s_progress_calls; }

// What the replacing plugin's activation callback asked for and was answered.
struct Replacements {
    Bytes data = disc_fixture::pattern(3000, 99);
    int first = -1, second = -1, directory = -1, missing = -1;
    uint32_t lba = 0, lba2 = 0, refused_lba = 7;
} s_replace;

void replace_movie() {
    s_replace.first = psx_mod_replace_disc_file("/MOVIE/OPEN.STR", s_replace.data.data(), 3000, &s_replace.lba);
    s_replace.directory = psx_mod_replace_disc_file("MOVIE", s_replace.data.data(), 3000, &s_replace.refused_lba);
    s_replace.missing = psx_mod_replace_disc_file("MOVIE/NONE.STR", s_replace.data.data(), 3000, &s_replace.refused_lba);
}
void replace_movie_twice() {
    replace_movie();
    s_replace.second = psx_mod_replace_disc_file("movie\\open.str", s_replace.data.data(), 100, &s_replace.lba2);
}

class ModDiscFiles : public mod_plan::Fixture {
protected:
    disc_fixture::TempDir dir{"mod_disc_files"};
    void SetUp() override {
        mod_plan::Fixture::SetUp();
        mod_clear_plugins_for_tests();
        s_progress_calls = 0;
        s_replace = Replacements{};
    }
    void TearDown() override {
        mod_runtime_set_progress_hook(nullptr);
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        mod_clear_plugins_for_tests();
        mod_plan::Fixture::TearDown();
        mod_runtime_activate_plugins();
        fennrel::mods::register_builtin_plugins();
    }
    void use_disc(const fs::path& cue) {
        runtime_mods().disc_path = cue.string();
        runtime_mods().initialized = true;
    }
    // Commits a plan whose one plugin runs `activate`, and activates it.
    void activate(void (*fn)()) {
        EXPECT_TRUE(mod_register_activation_plugin("t.files", fn));
        ModResolution plan;
        plan.plugins.push_back({"t.files", "p", "f"});
        const std::string disc = runtime_mods().disc_path;
        commit(plan);
        runtime_mods().disc_path = disc;
        mod_runtime_activate_plugins();
        ASSERT_EQ(mod_runtime_activation_error(), nullptr);
    }
};

}  // namespace

TEST_F(ModDiscFiles, PathsFindTheSameRecordAndDirectoriesAreNoFiles) {
    use_disc(make_disc(dir.path()));
    struct Case {
        const char* path;
        int found;
    } cases[] = {{"/MOVIE/OPEN.STR", 1}, {"movie\\open.str", 1}, {"//MOVIE//OPEN.STR", 1}, {"MOVIE/OPEN.STR;1", 0},
                 {"MOVIE", 0},           {"/", 0},              {"", 0},                    {"MOVIE/OPEN.STR/X", 0}};
    uint32_t want_lba = 0, want_size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("MOVIE/OPEN.STR", &want_lba, &want_size), 1);
    EXPECT_EQ(want_size, 3000u);
    for (const Case& c : cases) {
        uint32_t lba = 9, size = 9;
        EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found) << c.path;
        EXPECT_EQ(lba, c.found ? want_lba : 0u) << c.path;
        EXPECT_EQ(size, c.found ? want_size : 0u) << c.path;
        uint32_t n = 9;
        EXPECT_EQ(psx_mod_read_disc_file(c.path, nullptr, 0, &n), c.found) << c.path;
        EXPECT_EQ(n, c.found ? 3000u : 0u) << c.path;
    }
    uint32_t lba = 0;
    EXPECT_EQ(psx_mod_disc_file_extent(nullptr, &lba, &lba), 0);
    EXPECT_EQ(psx_mod_disc_file_extent("MOVIE/OPEN.STR", nullptr, &lba), 0);
}

TEST_F(ModDiscFiles, WholeFileReadsCheckTheBufferAndFeedTheProgressHook) {
    use_disc(make_disc(dir.path()));
    const Bytes movie = disc_fixture::pattern(3000, 8);
    Bytes buffer(2999, 0);
    uint32_t n = 9;
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", buffer.data(), 2999, &n), 0) << "one byte short";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 10, &n), 0) << "no buffer but a capacity";
    buffer.resize(3000);
    ASSERT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", buffer.data(), 3000, &n), 1);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(buffer, movie);

    // 5,000,000 bytes: at offsets 0, 2 MiB and 4 MiB, and once at the end.
    mod_runtime_set_progress_hook(count_progress);
    Bytes big(5000000);
    ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", big.data(), uint32_t(big.size()), &n), 1);
    EXPECT_EQ(big, disc_fixture::pattern(5000000, 7));
    EXPECT_EQ(s_progress_calls, 4);
}

// A replaced file lives behind a 200,000-sector image: the CD-ROM's cooked
// and raw reads of the directory see the new extent and size, the extent
// holds the bytes with a valid EDC, and the image file is never written.
TEST_F(ModDiscFiles, ReplacedFileIsServedFromMemoryThroughEveryUserDataRead) {
    const fs::path cue = make_disc(dir.path(), 200000);
    const std::string before = file_sha256(dir / "files.bin");
    ::chmod((dir / "files.bin").c_str(), 0444);  // opened read-only, or not at all
    use_disc(cue);
    uint32_t old_lba = 0, old_size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("MOVIE/OPEN.STR", &old_lba, &old_size), 1);
    PS1::ISOReader image;
    ASSERT_TRUE(image.Open(cue.string()));
    uint32_t l = 0, s = 0;
    bool is_dir = false;
    uint64_t record = 0;
    ASSERT_TRUE(mod_disc_find_effective_file(image, "MOVIE/OPEN.STR", l, s, is_dir, &record));

    activate(replace_movie);
    EXPECT_EQ(s_replace.first, 1);
    EXPECT_EQ(s_replace.lba, 200000u);
    EXPECT_EQ(s_replace.directory, 0) << "a directory";
    EXPECT_EQ(s_replace.missing, 0) << "no such file";
    EXPECT_EQ(s_replace.refused_lba, 0u);
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("MOVIE/OPEN.STR", &lba, &size), 1);
    EXPECT_EQ(lba, 200000u);
    EXPECT_EQ(size, 3000u);
    Bytes content(3000);
    uint32_t n = 0;
    ASSERT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", content.data(), 3000, &n), 1);
    EXPECT_EQ(content, s_replace.data);

    // What the CD-ROM controller reads.
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200002u);
    const uint32_t dir_lba = uint32_t(record / 2048), at = uint32_t(record % 2048);
    Bytes cooked(2048);
    ASSERT_TRUE(image.ReadSector(dir_lba, cooked.data()));
    mod_runtime_patch_disc_sector(dir_lba, 0, cooked.data(), cooked.size());
    Bytes raw(2352);
    ASSERT_TRUE(image.ReadRawSector(dir_lba, raw.data()));
    mod_runtime_patch_disc_sector(dir_lba, 1, raw.data(), raw.size());
    for (const uint8_t* rec : {cooked.data() + at, raw.data() + 24 + at}) {
        EXPECT_EQ(disc_image::Bytes(rec + 2, rec + 10), (Bytes{0x40, 0x0D, 0x03, 0x00, 0x00, 0x03, 0x0D, 0x40}));
        EXPECT_EQ(disc_image::Bytes(rec + 10, rec + 18), (Bytes{0xB8, 0x0B, 0, 0, 0, 0, 0x0B, 0xB8}));
    }
    Bytes sector(2352);
    ASSERT_EQ(mod_runtime_read_disc_extent(200001, 1, sector.data(), sector.size()), 1);
    EXPECT_EQ(sector[18], 0x08);
    EXPECT_TRUE(std::equal(sector.begin() + 24, sector.begin() + 24 + 952, s_replace.data.begin() + 2048));
    EXPECT_EQ(Bytes(sector.begin() + 24 + 952, sector.begin() + 24 + 2048), Bytes(1096, 0));
    const uint32_t edc = PS1::cd_edc_compute(sector.data() + 16, 2056);
    EXPECT_EQ(sector[2072] | sector[2073] << 8 | sector[2074] << 16 | uint32_t(sector[2075]) << 24, edc);

    EXPECT_EQ(file_sha256(dir / "files.bin"), before);
    ::chmod((dir / "files.bin").c_str(), 0644);
}

TEST_F(ModDiscFiles, ReplacingTwiceKeepsOnePatchAndAForeignPatchRefuses) {
    use_disc(make_disc(dir.path()));
    activate(replace_movie_twice);
    EXPECT_EQ(s_replace.second, 1);
    EXPECT_EQ(s_replace.lba2, s_replace.lba + 2);
    EXPECT_EQ(runtime_mods().disc_extents.size(), 2u) << "the first extent stays, unreferenced";
    EXPECT_EQ(runtime_mods().derived_disc_patches.size(), 1u);
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("MOVIE/OPEN.STR", &lba, &size), 1);
    EXPECT_EQ(lba, s_replace.lba2);
    EXPECT_EQ(size, 100u);

    // A derived patch over part of the record's extent and size refuses the replacement.
    mod_clear_plugins_for_tests();
    s_replace = Replacements{};
    PS1::ISOReader image;
    ASSERT_TRUE(image.Open(runtime_mods().disc_path));
    uint32_t l = 0, s = 0;
    bool is_dir = false;
    uint64_t record = 0;
    ASSERT_TRUE(mod_disc_find_effective_file(image, "MOVIE/OPEN.STR", l, s, is_dir, &record));
    static uint64_t s_record;
    s_record = record;
    activate([] {
        runtime_mods().derived_disc_patches.push_back({s_record + 4, Bytes(4, 0)});
        uint32_t out = 7;
        s_replace.first = psx_mod_replace_disc_file("MOVIE/OPEN.STR", s_replace.data.data(), 3000, &out);
        s_replace.lba = out;
    });
    EXPECT_EQ(s_replace.first, 0);
    EXPECT_EQ(s_replace.lba, 0u);
    EXPECT_TRUE(runtime_mods().disc_extents.empty());

    // Outside an activation callback nothing is replaced.
    uint32_t out = 7;
    EXPECT_EQ(psx_mod_replace_disc_file("MOVIE/OPEN.STR", s_replace.data.data(), 3000, &out), 0);
    EXPECT_EQ(out, 0u);
}

TEST_F(ModDiscFiles, SectorReaderReportsItsFailureAsText) {
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("MOVIE/OPEN.STR", 0, out, lba, size, &error));
    EXPECT_EQ(error, "MOVIE/OPEN.STR: no disc mounted");

    use_disc(make_disc(dir.path()));
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("MOVIE/OPEN.STR", 1000, out, lba, size, &error));
    EXPECT_EQ(error, "MOVIE/OPEN.STR: unsupported size 3000");
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("MOVIE", 0, out, lba, size, &error));
    EXPECT_EQ(error, "MOVIE: not found on the disc");
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("MOVIE/OPEN.STR", 0, out, lba, size, &error));
    EXPECT_EQ(size, 3000u);
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 3000, disc_fixture::pattern(3000, 8).begin()));

    // After a disc guard failure no sector is effective any more, sector 16 included.
    runtime_mods().disc_overlay_disabled = true;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("MOVIE/OPEN.STR", 0, out, lba, size, &error));
    EXPECT_EQ(error, "MOVIE/OPEN.STR: not found on the disc");
    uint32_t n = 9;
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 0);
}

// A crafted root directory that claims more than 16 MiB is refused even when
// the record sought sits in its first sector; 16 MiB itself is a directory.
TEST_F(ModDiscFiles, DirectoryAbove16MiBIsRefused) {
    disc_fixture::IsoBuilder b("BIGDIR");
    b.add_file("A.TXT", Bytes{'a'});
    Bytes user = b.build();
    struct Case {
        uint32_t length;
        bool found;
    } cases[] = {{16u << 20, true}, {(16u << 20) + 1, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        disc_image::put_733(&user[16 * 2048 + 156 + 10], c.length);
        disc_fixture::write_file(dir / "big.iso", user);
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / "big.iso").string()));
        uint32_t lba = 0, size = 0;
        bool is_dir = false;
        EXPECT_EQ(mod_disc_find_effective_file(reader, "A.TXT", lba, size, is_dir, nullptr), c.found) << c.length;
    }
}

// With the host's mounted-disc callbacks the files come from the disc the
// tray holds, and from the derived disc when the stock disc is mounted.
TEST_F(ModDiscFiles, MountedDiscCallbacksChooseTheImage) {
    const fs::path cue = make_disc(dir.path());
    disc_fixture::IsoBuilder other("OTHER");
    other.add_file("MOVIE/OPEN.STR", disc_fixture::pattern(1234, 3));
    disc_fixture::write_file(dir / "other.iso", other.build());
    use_disc(cue);
    static std::string s_path;
    s_path = (dir / "other.iso").string();
    mod_runtime_set_mounted_disc_resolver([] { return s_path.c_str(); }, [] { return 2u; });
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    uint32_t n = 0;
    ASSERT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 1);
    EXPECT_EQ(n, 1234u);
    // The answer names the committed stock disc: the derived disc is read.
    s_path = cue.string();
    runtime_mods().effective_disc_path = (dir / "other.iso").string();
    ASSERT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 1);
    EXPECT_EQ(n, 1234u);
    s_path.clear();
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 0) << "no disc mounted";
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
}

// A disc guard failure with a roster turns off the overlay of the disc in
// the tray only: the other discs' sectors stay effective. Without a roster
// it turns off every read.
TEST_F(ModDiscFiles, GuardFailureTurnsOffTheTraysDiscOnly) {
    use_disc(make_disc(dir.path()));
    static std::string s_tray_path;
    static unsigned s_tray_disc = 0;
    s_tray_path = runtime_mods().disc_path;
    mod_runtime_set_mounted_disc_resolver([] { return s_tray_path.c_str(); }, [] { return s_tray_disc; });
    uint32_t n = 0;
    s_tray_disc = 1;
    FennrelV4::mod_disc_overlay_turn_off(runtime_mods());
    EXPECT_TRUE(FennrelV4::mod_disc_overlay_off(runtime_mods()));
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 0) << "disc 1 is off";
    s_tray_disc = 2;
    EXPECT_FALSE(FennrelV4::mod_disc_overlay_off(runtime_mods()));
    EXPECT_FALSE(runtime_mods().disc_overlay_disabled);
    ASSERT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 1) << "disc 2 is still on";
    EXPECT_EQ(n, 3000u);

    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    EXPECT_FALSE(FennrelV4::mod_disc_overlay_off(runtime_mods()));
    FennrelV4::mod_disc_overlay_turn_off(runtime_mods());
    EXPECT_TRUE(runtime_mods().disc_overlay_disabled) << "no roster: every disc";
    EXPECT_EQ(psx_mod_read_disc_file("MOVIE/OPEN.STR", nullptr, 0, &n), 0);
}

// A file replaced while disc 1 of a set is in the tray is laid out on disc 1:
// past its image's end and in its directory. With disc 2 in the tray those
// sectors are disc 2's own, read as they are; back on disc 1 the layout is
// served again.
TEST_F(ModDiscFiles, ReplacedFilesBelongToTheDiscTheyWereLaidOutOn) {
    use_disc(make_disc(dir.path(), 200000));
    static std::string s_tray_path;
    static unsigned s_tray_disc = 0;
    s_tray_path = runtime_mods().disc_path;
    s_tray_disc = 1;
    mod_runtime_set_mounted_disc_resolver([] { return s_tray_path.c_str(); }, [] { return s_tray_disc; });
    PS1::ISOReader image;
    ASSERT_TRUE(image.Open(s_tray_path));
    uint32_t l = 0, s = 0;
    bool is_dir = false;
    uint64_t record = 0;
    ASSERT_TRUE(mod_disc_find_effective_file(image, "MOVIE/OPEN.STR", l, s, is_dir, &record));
    activate(replace_movie);
    ASSERT_EQ(s_replace.first, 1);
    EXPECT_EQ(runtime_mods().layout_disc, 1u);
    mod_runtime_enable_disc_patches();
    const uint32_t dir_lba = uint32_t(record / 2048), at = uint32_t(record % 2048);
    Bytes stock(2048), cooked(2048), sector(2048);
    ASSERT_TRUE(image.ReadSector(dir_lba, stock.data()));

    struct Case {
        unsigned disc;
        bool served;
    } cases[] = {{1, true}, {2, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("disc " + std::to_string(c.disc));
        s_tray_disc = c.disc;
        EXPECT_EQ(mod_runtime_disc_extent_start() != 0, c.served);
        EXPECT_EQ(mod_runtime_disc_sector_count(200000), c.served ? 200002u : 200000u);
        EXPECT_EQ(mod_runtime_read_disc_extent(200000, 0, sector.data(), sector.size()), c.served ? 1 : 0);
        cooked = stock;
        mod_runtime_patch_disc_sector(dir_lba, 0, cooked.data(), cooked.size());
        EXPECT_EQ(cooked != stock, c.served) << "the directory record at " << at;
    }
}

TEST_F(ModDiscFiles, ReadSessionKeepsOneReaderUntilTheOutermostCloses) {
    use_disc(make_disc(dir.path()));
    const std::string image = runtime_mods().disc_path;
    PS1::ISOReader fallback;
    ASSERT_EQ(mod_disc_read_reader(image, fallback), &fallback) << "no session: the caller's reader";
    {
        ModDiscReadSession outer;
        PS1::ISOReader* first = mod_disc_read_reader(image, fallback);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, &fallback);
        {
            ModDiscReadSession inner;
            EXPECT_EQ(mod_disc_read_reader(image, fallback), first);
        }
        EXPECT_EQ(mod_disc_read_session_state().path, image) << "the inner close keeps it";
        EXPECT_EQ(mod_disc_read_reader((dir / "none.iso").string(), fallback), nullptr);
        EXPECT_TRUE(mod_disc_read_session_state().path.empty());
    }
    EXPECT_EQ(mod_disc_read_session_state().depth, 0);
    EXPECT_EQ(mod_disc_read_session_state().reader, nullptr);
}
