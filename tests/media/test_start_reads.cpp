// The start-up window: inside it a cue sheet and a disc identity asked for
// again are served from the first read while the files keep their stamps; a
// changed file is read afresh, special files are never kept, the window ends
// with the start and belongs to one thread.
#include <gtest/gtest.h>

#include <thread>

#include "hostile_files.h"
#include "media/cue_sheet.h"
#include "media/disc_fixture.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"
#include "media/start_reader.h"
#include "media/start_reads.h"

using namespace FennrelV4;
using disc_fixture::TempDir;
using disc_fixture::write_text;
namespace fs = std::filesystem;

namespace {

// Opens the window for a test and closes it whatever the test does.
struct Window {
    Window() { start_reads_begin(); }
    ~Window() { close(); }
    void close() {
        if (open) start_reads_end();
        open = false;
    }
    bool open = true;
};

// A player's file is replaced whole: written beside and renamed over.
void replace_text(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".new";
    write_text(tmp, text);
    fs::rename(tmp, path);
}

std::string sheet_text(const CueSheet& s) {
    std::string out = std::string(s.ok ? "ok" : "refused:" + s.why) + "\n";
    for (const CueFileRef& f : s.files)
        out += "file " + f.name + " " + f.path + " b=" + std::to_string(f.binary) + " p=" + std::to_string(f.present) +
               " " + f.problem + "\n";
    for (const CueTrackRef& t : s.tracks)
        out += "track " + std::to_string(t.number) + " a=" + std::to_string(t.audio) + " f=" +
               std::to_string(t.file_index) + " i1=" + std::to_string(t.index01) + " i0=" + std::to_string(t.index00) +
               " pg=" + std::to_string(t.pregap) + " sb=" + std::to_string(t.sector_bytes) + "\n";
    return out;
}

std::string identity_text(const DiscIdentity& id) {
    return id.boot_serial + "|" + id.region + "|" + id.volume_id + "|" + std::to_string(id.track_count) + "|" +
           std::to_string(id.leadout_lba) + "|" + id.toc_fingerprint + "|" + std::to_string(id.toc_opened) +
           std::to_string(id.image_opened) + std::to_string(id.has_iso_header) + std::to_string(id.mounts_cue) +
           std::to_string(id.serial_matches) + "|" + id.message;
}

}  // namespace

TEST(StartReads, ASheetAndAnIdentityAreReadOncePerStart) {
    TempDir dir("start_reads");
    const fs::path cue = disc_fixture::make_one_file_cue(dir.path());
    const std::string sheet_outside = sheet_text(parse_cue_sheet(cue));
    const DiscPathResolution r_outside = resolve_disc_path(cue);
    const std::string id_outside = identity_text(identify_disc(cue.string(), "", 0, false, false, nullptr));
    const std::string id_expected = identity_text(identify_disc(cue.string(), "SLUS-000.01", 0, false, false, nullptr));
    EXPECT_FALSE(start_reads_open());
    {
        Window w;
        EXPECT_TRUE(start_reads_open());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(sheet_text(parse_cue_sheet(cue)), sheet_outside);
        EXPECT_EQ(resolve_disc_path(cue).payload_path, r_outside.payload_path);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(identity_text(identify_disc(cue.string(), "", 0, false, false, nullptr)), id_outside);
        // Another question about the same disc is answered for itself.
        EXPECT_EQ(identity_text(identify_disc(cue.string(), "SLUS-000.01", 0, false, false, nullptr)), id_expected);
        // One reader of the image for the start's probes, the identity's too.
        PS1::ISOReader* reader = start_reads_reader(resolve_disc_path(cue).mount_path);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(start_reads_reader(resolve_disc_path(cue).mount_path), reader);
        EXPECT_EQ(reader->GetVolumeID(), "MYDISC");  // as the reader names the volume
        const StartReadsCounts c = start_reads_counts();
        EXPECT_EQ(c.reader_opened, 1u);
        EXPECT_EQ(c.cue_parsed, 1u);
        EXPECT_GE(c.cue_served, 5u);  // the two resolutions and the reader's opens ask too
        EXPECT_EQ(c.identity_made, 2u);
        EXPECT_EQ(c.identity_served, 1u);
    }
    EXPECT_FALSE(start_reads_open());
    // Outside the window nothing is kept: each ask reads the file.
    EXPECT_EQ(start_reads_reader(cue.string()), nullptr);
    const StartReadsCounts before = start_reads_counts();
    parse_cue_sheet(cue);
    identify_disc(cue.string(), "", 0, false, false, nullptr);
    EXPECT_EQ(start_reads_counts().cue_served, before.cue_served);
    EXPECT_EQ(start_reads_counts().identity_served, before.identity_served);
}

TEST(StartReads, ChangedFilesAreReadAfresh) {
    TempDir dir("start_reads_changed");
    const fs::path cue = disc_fixture::make_one_file_cue(dir.path());
    const std::string good = sheet_text(parse_cue_sheet(cue));
    {
        // Replaced inside the window: the new sheet is the one read.
        Window w;
        EXPECT_EQ(sheet_text(parse_cue_sheet(cue)), good);
        const DiscIdentity id = identify_disc(cue.string(), "", 0, false, false, nullptr);
        EXPECT_TRUE(id.toc_opened);
        replace_text(cue, "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        const CueSheet changed = parse_cue_sheet(cue);
        ASSERT_EQ(changed.files.size(), 1u);
        EXPECT_EQ(changed.files[0].name, "gone.bin");
        EXPECT_FALSE(changed.files[0].present);
        // The image of the sheet's name is played instead, as at any start.
        EXPECT_EQ(resolve_disc_path(cue).message,
                  "The cue sheet \"game.cue\" references files that are not next to it: \"gone.bin\"; playing "
                  "\"game.bin\" instead. CD audio tracks described by the cue will not be available.");
        const DiscIdentity again = identify_disc(cue.string(), "", 0, false, false, nullptr);
        EXPECT_TRUE(again.payload_fallback);
        EXPECT_FALSE(again.mounts_cue);
        EXPECT_EQ(start_reads_counts().identity_served, 0u);
        EXPECT_EQ(start_reads_counts().cue_parsed, 2u);
    }
    // Between two starts: the sheet put back, then its track renamed away.
    disc_fixture::make_one_file_cue(dir.path());
    {
        Window w;
        EXPECT_TRUE(parse_cue_sheet(cue).usable());
        EXPECT_TRUE(identify_disc(cue.string(), "", 0, false, false, nullptr).toc_opened);
        // The track replaced under the open window: a reader of the new file.
        PS1::ISOReader* first = start_reads_reader(cue.string());
        ASSERT_NE(first, nullptr);
        const fs::path bin = dir.path() / "game.bin";
        fs::copy_file(bin, dir.path() / "copy.bin");
        fs::rename(dir.path() / "copy.bin", bin);
        ASSERT_NE(start_reads_reader(cue.string()), nullptr);
        EXPECT_EQ(start_reads_counts().reader_opened, 2u);
    }
    fs::rename(dir / "game.bin", dir / "renamed.bin");
    {
        Window w;
        const CueSheet s = parse_cue_sheet(cue);
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_FALSE(s.files[0].present);
        const DiscPathResolution r = resolve_disc_path(cue);
        EXPECT_FALSE(r.mounts_cue);
        EXPECT_EQ(r.message, "The cue sheet \"game.cue\" references files that are not next to it: \"game.bin\".");
        const DiscIdentity id = identify_disc(cue.string(), "", 0, false, false, nullptr);
        EXPECT_FALSE(id.toc_opened);
        EXPECT_EQ(id.message.rfind("The disc image cannot be opened: ", 0), 0u) << id.message;
    }
}

TEST(StartReads, SpecialFilesAreNeverKeptAndOtherThreadsReadForThemselves) {
    TempDir dir("start_reads_special");
    Window w;
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const fs::path sheet = dir / (std::string(c.name) + ".cue");
        ASSERT_TRUE(fennrel_test::make_hostile(sheet, c.kind));
        for (int i = 0; i < 2; ++i) {
            const CueSheet parsed = parse_cue_sheet(sheet);  // a FIFO does not block, inside the window or out
            EXPECT_FALSE(parsed.ok);
            EXPECT_EQ(parsed.why.rfind(c.reason, 0), 0u) << parsed.why;
        }
        EXPECT_TRUE(fennrel_test::hostile_unchanged(sheet, c.kind));
    }
    EXPECT_EQ(start_reads_counts().cue_parsed, 0u);
    EXPECT_EQ(start_reads_counts().cue_served, 0u);

    const fs::path cue = disc_fixture::make_one_file_cue(dir.path());
    parse_cue_sheet(cue);
    StartReadsCounts other;
    bool other_open = true;
    std::thread t([&] {
        other_open = start_reads_open();
        parse_cue_sheet(cue);
        parse_cue_sheet(cue);
        other = start_reads_counts();
    });
    t.join();
    EXPECT_FALSE(other_open);
    EXPECT_EQ(other.cue_served, 0u);
    EXPECT_EQ(start_reads_counts().cue_parsed, 1u);
    // Closing more often than opening leaves the window shut.
    w.close();
    start_reads_end();
    EXPECT_FALSE(start_reads_open());
}
