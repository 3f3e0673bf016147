// Cue sheet parsing and the choice of the image to mount for a disc path.
#include <gtest/gtest.h>

#include "media/cue_sheet.h"
#include "media/disc_fixture.h"
#include "hostile_files.h"

using namespace FennrelV4;
using disc_fixture::TempDir;
using disc_fixture::write_file;
using disc_fixture::write_text;
namespace fs = std::filesystem;

namespace {

// Every call rewrites the same t.cue in `dir`, so a test can parse several sheets in turn and keep
// each returned CueSheet. FILE names are looked up beside that sheet, which is why tests put their
// track files in `dir` first.
CueSheet parse_text(const TempDir& dir, const std::string& text) {
    write_text(dir / "t.cue", text);
    return parse_cue_sheet(dir / "t.cue");
}

}  // namespace

// One FILE line per row, checked for what the parser keeps of the name, where it finds the file
// and how it classes it. LOWER.BIN is on disk only as lower.bin, so on a case-sensitive file
// system that row passes only if the folder is searched without regard to case.
TEST(CueSheetParse, FileLines) {
    TempDir dir("cue");
    fs::create_directories(dir / "tracks");
    write_file(dir / "GAME.BIN", {1});
    write_file(dir / "tracks/game.bin", {1});
    write_file(dir / "lower.bin", {1});
    struct Case {
        const char* line;
        size_t files;
        // The name exactly as the sheet spells it: backslash and letter case stay, while
        // `resolved` has the separator and case of the file on disk.
        const char* name;
        const char* resolved;  // relative to the folder
        bool binary;
        bool present;
    } cases[] = {
        {"FILE GAME.BIN BINARY", 1, "GAME.BIN", "GAME.BIN", true, true},
        {"  file \"GAME.BIN\" binary", 1, "GAME.BIN", "GAME.BIN", true, true},
        {"\xEF\xBB\xBF" "FILE GAME.BIN BINARY", 1, "GAME.BIN", "GAME.BIN", true, true},  // a byte order mark first
        {"FILE \"tracks\\game.bin\" BINARY", 1, "tracks\\game.bin", "tracks/game.bin", true, true},
        {"FILE \"LOWER.BIN\" BINARY", 1, "LOWER.BIN", "lower.bin", true, true},  // case-insensitive find
        {"FILE \"My Game (Track 1).bin\" BINARY", 1, "My Game (Track 1).bin", "My Game (Track 1).bin", true, false},
        {"FILE \"song.wav\" WAVE", 1, "song.wav", "song.wav", false, false},
        {"FILE \"unterminated.bin BINARY", 0, "", "", false, false},
        {"FILE \"\" BINARY", 0, "", "", false, false},
        {"FILE", 0, "", "", false, false},
        {"REM PROFILE 2", 0, "", "", false, false},  // FILE only as the first keyword
        {"PROFILE \"x.bin\" BINARY", 0, "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The CRLF ending puts a carriage return after the last word of every row; left in place,
        // it would turn BINARY into another word and fail the `binary` check.
        CueSheet s = parse_text(dir, std::string(c.line) + "\r\n");
        // `ok` says that the sheet could be read, not that it names anything: rows without a valid
        // FILE line expect it too. usable() is the stricter question.
        EXPECT_TRUE(s.ok);
        ASSERT_EQ(s.files.size(), c.files);
        if (!c.files) continue;
        EXPECT_EQ(s.files[0].name, c.name);
        // A file that is not on disk still gets a path, the folder plus its name, with `present`
        // false; see the "My Game" and song.wav rows.
        EXPECT_EQ(fs::path(s.files[0].path), dir / c.resolved);
        EXPECT_EQ(s.files[0].binary, c.binary);
        EXPECT_EQ(s.files[0].present, c.present);
    }
}

TEST(CueSheetParse, TrackModesAndSectorSizes) {
    TempDir dir("cue");
    struct Case {
        const char* mode;
        // 0 stands for a mode whose sector size the parser does not know, such as CDG or
        // MODE2/1234. Such a track is kept in the list, not dropped.
        uint32_t bytes;
        bool audio;
        bool mode1;
    } cases[] = {
        {"MODE2/2352", 2352, false, false}, {"MODE1/2048", 2048, false, true}, {"MODE1/2352", 2352, false, true},
        {"MODE2/2336", 2336, false, false}, {"CDG", 0, false, false},          {"AUDIO", 2352, true, false},
        {"mode2/2352", 2352, false, false}, {"MODE2/1234", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // a.bin is never created here, so reading tracks must not depend on the file being
        // present. The INDEX 01 line is needed: a track without a valid one is left out of
        // `tracks`.
        CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\nTRACK 01 ") + c.mode + "\nINDEX 01 00:00:00\n");
        ASSERT_EQ(s.tracks.size(), 1u);
        EXPECT_EQ(s.tracks[0].sector_bytes, c.bytes);
        EXPECT_EQ(s.tracks[0].audio, c.audio);
        EXPECT_EQ(s.tracks[0].mode1, c.mode1);
    }
}

// One sheet runs through the parser's state: the current file, the current track and the gaps
// collected for it. Times are minutes:seconds:frames at 75 frames a second, and the expected
// values are plain frame counts.
TEST(CueSheetParse, IndexesGapsAndTrackState) {
    TempDir dir("cue");
    CueSheet s = parse_text(dir,
                            "INDEX 01 00:00:00\n"          // before any FILE: ignored
                            "FILE \"a.bin\" BINARY\n"
                            "INDEX 01 00:00:00\n"          // before any TRACK: ignored
                            "  TRACK 01 MODE2/2352\n"
                            "    REM PROFILE 2\n"          // a comment, not a FILE line
                            "    INDEX 01 00:00:00\n"
                            "    INDEX 01 00:01:00\n"      // second INDEX 01: ignored
                            "    POSTGAP 00:00:10\n"
                            "  TRACK 02 AUDIO\n"
                            "    PREGAP 00:02:00\n"
                            "    INDEX 00 10:00:00\n"
                            "    INDEX 01 10:02:00\n"
                            "  track 3 audio\n"
                            "    index 01 +12:00:00\n"
                            "  TRACK 04 AUDIO\n"
                            "    INDEX 01 -1:00:00\n"      // negative time: malformed
                            "    INDEX 01 99999999999:99:99\n"  // beyond 32 bits: malformed
                            "FILE \"b.bin\" BINARY\n"
                            "    POSTGAP 00:00:05\n"       // after FILE: no track to attach to
                            "  TRACK 05 MODE1/2048\n"
                            "    INDEX 01 00:00:00\n");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.files.size(), 2u);
    // Five TRACK lines leave four tracks. Both INDEX 01 lines of track 04 are malformed, so it has
    // no start and is dropped, and tracks[3] is track number 5.
    ASSERT_EQ(s.tracks.size(), 4u);
    const CueTrackRef& t1 = s.tracks[0];
    EXPECT_EQ(t1.number, 1);
    // The first INDEX 01 wins; the second, 00:01:00, would have given 75.
    EXPECT_EQ(t1.index01, 0u);
    EXPECT_EQ(t1.postgap, 10u);
    EXPECT_FALSE(t1.has_index00);
    const CueTrackRef& t2 = s.tracks[1];
    EXPECT_EQ(t2.number, 2);
    EXPECT_TRUE(t2.audio);
    // PREGAP and INDEX 00 are kept apart: the first is a length, 2 * 75 = 150 frames, the second a
    // position in the file. A track may have both.
    EXPECT_EQ(t2.pregap, 150u);
    EXPECT_TRUE(t2.has_index00);
    // 10:00:00 is 10 * 60 * 75 = 45000 frames; INDEX 01, two seconds later, is 45000 + 150 =
    // 45150.
    EXPECT_EQ(t2.index00, 45000u);
    EXPECT_EQ(t2.index01, 45150u);
    EXPECT_EQ(s.tracks[2].number, 3);
    // A leading plus sign is accepted, and keywords match in lower case: 12 * 60 * 75 = 54000.
    EXPECT_EQ(s.tracks[2].index01, 54000u);
    // Gaps belong to one track: nothing of track 02's PREGAP or INDEX 00 may carry over to track
    // 03.
    EXPECT_EQ(s.tracks[2].pregap, 0u);
    EXPECT_FALSE(s.tracks[2].has_index00);
    EXPECT_EQ(s.tracks[3].number, 5);
    // An index into `files` counted from zero, so 1 is b.bin.
    EXPECT_EQ(s.tracks[3].file_index, 1u);
    EXPECT_EQ(s.tracks[3].postgap, 0u);
    EXPECT_EQ(s.data_file_index(), 0u);
}

TEST(CueSheetParse, SheetQueries) {
    TempDir dir("cue");
    write_file(dir / "a.bin", {1});
    EXPECT_FALSE(parse_cue_sheet(dir / "none.cue").ok);
    // A folder given as the sheet must come back as an unusable result too.
    EXPECT_FALSE(parse_cue_sheet(dir.path()).usable());

    CueSheet audio_first = parse_text(dir,
                                      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                      "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    // The file of the first data track, not the first file: track 01 in a.bin is audio, so the
    // answer is b.bin at index 1.
    EXPECT_EQ(audio_first.data_file_index(), 1u);
    EXPECT_FALSE(audio_first.usable());  // b.bin is missing
    EXPECT_FALSE(audio_first.has_non_binary_file());

    CueSheet wave = parse_text(dir, "FILE a.bin BINARY\nFILE s.wav WAVE\n");
    EXPECT_TRUE(wave.has_non_binary_file());
    EXPECT_FALSE(wave.usable());
    // With no TRACK line at all there is no data track to look for, and the answer falls back to
    // file 0.
    EXPECT_EQ(wave.data_file_index(), 0u);

    CueSheet ok = parse_text(dir, "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(ok.usable());
    EXPECT_FALSE(parse_text(dir, "REM nothing\n").usable());

    // An overlong line (a binary file named .cue) is skipped; the lines after it count.
    CueSheet longline = parse_text(dir, "FILE " + std::string(200000, 'x') + " BINARY\n" +
                                            "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00");
    // The overlong FILE line must add no entry, not even a shortened one, or files[0] would not be
    // a.bin.
    ASSERT_EQ(longline.files.size(), 1u);
    EXPECT_EQ(longline.files[0].name, "a.bin");
    // The unterminated last line is the track's only INDEX 01; were it lost, the track would be
    // dropped and the count would be 0.
    EXPECT_EQ(longline.tracks.size(), 1u);  // last line without a newline
}

TEST(DiscPaths, Helpers) {
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    } cases[] = {
        {"a/game.CUE", ".cue", true}, {"game.cue", ".CUE", true},  {"game.cue", ".bin", false},
        {"game", "", true},           {"game", ".cue", false},     {"game.cue.bak", ".cue", false},
        {".cue", ".cue", false},      {"a.b/game", ".b/game", false},
    };
    // Only the last suffix of the file name counts, so game.cue.bak is no .cue and a dot in a
    // folder name is ignored. A name that is just ".cue" has no extension, and an empty `ext`
    // matches a name without one.
    for (const Case& c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.match) << c.path << " " << c.ext;

    EXPECT_EQ(absolute_or_self("/x/y.cue"), fs::path("/x/y.cue"));
    EXPECT_TRUE(absolute_or_self("y.cue").is_absolute());

    TempDir dir("paths");
    write_file(dir / "a.bin", {1});
    EXPECT_TRUE(same_file_path(dir / "a.bin", dir / "." / "a.bin"));
    // Neither the folder "none" nor the file x exists, so the ".." has to be folded in the path
    // text for the two to compare equal.
    EXPECT_TRUE(same_file_path(dir / "none/../x", dir / "x"));
    EXPECT_FALSE(same_file_path(dir / "a.bin", dir / "b.bin"));
}

TEST(DiscPaths, ResolveCueAndImageChoices) {
    TempDir dir("resolve");
    const std::string three =
        "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nINDEX 01 00:00:10\nTRACK 03 AUDIO\nINDEX 01 00:00:20\n";
    // Thirty sectors, so that the tracks starting at frames 10 and 20 lie inside the file.
    write_file(dir / "game.bin", disc_fixture::Bytes(2352 * 30));
    write_text(dir / "game.cue", three);

    // A usable sheet chosen directly.
    DiscPathResolution r = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(r.mounts_cue);
    // Choosing the sheet itself replaces nothing, so both flags stay false and there is no
    // message, even with three tracks.
    EXPECT_FALSE(r.cue_substituted || r.payload_fallback);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(fs::path(r.mount_path), dir / "game.cue");
    EXPECT_EQ(fs::path(r.payload_path), dir / "game.bin");

    // The track file of a three-track sheet: the sheet is mounted instead.
    r = resolve_disc_path(dir / "game.bin");
    EXPECT_TRUE(r.mounts_cue);
    EXPECT_TRUE(r.cue_substituted);
    EXPECT_EQ(fs::path(r.mount_path), dir / "game.cue");
    // `requested` keeps the path that was asked for, while `mount_path` names the sheet that takes
    // its place.
    EXPECT_EQ(fs::path(r.requested), dir / "game.bin");
    EXPECT_EQ(r.message,
              "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are "
              "available.");

    // A sheet of another stem owns the file; one track gives no message.
    TempDir one("resolve1");
    write_file(one / "data.img", disc_fixture::Bytes(2352 * 2));
    write_text(one / "other.cue", "FILE \"DATA.IMG\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    r = resolve_disc_path(one / "data.img");
    EXPECT_TRUE(r.cue_substituted);
    EXPECT_EQ(fs::path(r.mount_path), one / "other.cue");
    EXPECT_EQ(r.message, "");

    // An image without a sheet, and a CHD that does not exist, stay as they are.
    write_file(one / "lone.iso", disc_fixture::Bytes(2048));
    // other.cue lies in the same folder but does not name lone.iso; being a neighbour is not
    // enough for a sheet to be mounted.
    r = resolve_disc_path(one / "lone.iso");
    EXPECT_FALSE(r.mounts_cue);
    EXPECT_EQ(fs::path(r.mount_path), one / "lone.iso");
    r = resolve_disc_path("nowhere/game.chd");
    EXPECT_TRUE(fs::path(r.mount_path).is_absolute());
    EXPECT_EQ(fs::path(r.mount_path).filename(), "game.chd");
    EXPECT_EQ(r.mount_path, r.payload_path);
    EXPECT_EQ(r.message, "");
}

TEST(DiscPaths, UnusableSheetsExplainThemselves) {
    TempDir dir("unusable");
    struct Case {
        const char* cue;   // file name
        const char* text;  // null: no sheet on disk
        const char* sibling;
        const char* expect_mount;  // file name; the sheet itself when no fallback
        const char* message;
    } cases[] = {
        {"lost.cue", "FILE \"lost_track.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "lost.bin",
         "lost.bin",
         "The cue sheet \"lost.cue\" references files that are not next to it: \"lost_track.bin\"; playing "
         "\"lost.bin\" instead. CD audio tracks described by the cue will not be available."},
        {"odd.cue", "FILE \"gone.bin\" BINARY\n", "odd.IMG", "odd.IMG", nullptr},  // found by scanning the folder
        {"wave.cue", "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", nullptr, "wave.cue",
         "The cue sheet \"wave.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"two.cue", "FILE \"x 1.bin\" BINARY\nFILE \"x 2.bin\" BINARY\n", nullptr, "two.cue",
         "The cue sheet \"two.cue\" references files that are not next to it: \"x 1.bin\", \"x 2.bin\"."},
        {"empty.cue", "REM nothing here\n", nullptr, "empty.cue", "The cue sheet \"empty.cue\" names no FILE."},
        {"absent.cue", nullptr, nullptr, "absent.cue", "The cue sheet \"absent.cue\" could not be read (no such file)."},
        // With an image of the sheet's name beside it, that image plays and
        // the sheet's fault is still named.
        {"bare.cue", "REM nothing here\n", "bare.bin", "bare.bin",
         "The cue sheet \"bare.cue\" names no FILE; playing \"bare.bin\" instead. CD audio tracks described by the "
         "cue will not be available."},
        {"junk.cue", "\xff\xfe\x01\x02 not a sheet\n", "junk.bin", "junk.bin",
         "The cue sheet \"junk.cue\" names no FILE; playing \"junk.bin\" instead. CD audio tracks described by the "
         "cue will not be available."},
    };
    // The rows share one folder and their files stay in it, so a new row needs a stem of its own,
    // or it could find another row's image as its fallback.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue);
        if (c.text) write_text(dir / c.cue, c.text);
        if (c.sibling) write_file(dir / c.sibling, {1});
        DiscPathResolution r = resolve_disc_path(dir / c.cue);
        // False in every row, also where mount_path still names the sheet: without a fallback the
        // path is handed back as asked, but it is not a sheet that can be mounted.
        EXPECT_FALSE(r.mounts_cue);
        EXPECT_EQ(fs::path(r.mount_path).filename(), c.expect_mount);
        EXPECT_EQ(r.payload_fallback, c.sibling != nullptr);
        if (c.message) {
            EXPECT_EQ(r.message, c.message);
        } else {
            // Only the odd.cue row has a null message, and this text is tied to it; another row
            // without a message would need its own check. The name must appear with the capitals
            // it has on disk.
            EXPECT_NE(r.message.find("playing \"odd.IMG\" instead"), std::string::npos) << r.message;
        }
    }
}

// A FIFO, a device, a folder or a 2 GiB file as the sheet, and a folder or a
// FIFO as its track: never waited on, each named with its reason.
TEST(DiscPaths, SpecialFilesAsTheSheetOrItsTrackAreNamed) {
    TempDir dir("special");
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const fs::path sheet = dir / (std::string(c.name) + ".cue");
        ASSERT_TRUE(fennrel_test::make_hostile(sheet, c.kind));
        const CueSheet parsed = parse_cue_sheet(sheet);
        EXPECT_FALSE(parsed.ok);
        // rfind from position 0 is a prefix test: `why` must begin with the reason but may go on
        // after it.
        EXPECT_EQ(parsed.why.rfind(c.reason, 0), 0u) << parsed.why;
        const DiscPathResolution r = resolve_disc_path(sheet);
        EXPECT_FALSE(r.mounts_cue);
        // The resolver must give the same reason as the parser, word for word, so a change to one
        // wording has to reach both.
        EXPECT_EQ(r.message, "The cue sheet \"" + sheet.filename().string() + "\" could not be read (" + parsed.why + ").");
        // An image of the sheet's name beside it is played, and the line
        // still says why the sheet was not read.
        const fs::path image = dir / (std::string(c.name) + ".bin");
        // Written only after the first resolve, which needs the sheet to stand alone; with the
        // image already there it would have fallen back.
        write_file(image, {1});
        const DiscPathResolution beside = resolve_disc_path(sheet);
        EXPECT_TRUE(beside.payload_fallback);
        EXPECT_EQ(fs::path(beside.mount_path).filename(), image.filename());
        EXPECT_EQ(beside.message, "The cue sheet \"" + sheet.filename().string() + "\" could not be read (" +
                                      parsed.why + "); playing \"" + image.filename().string() +
                                      "\" instead. CD audio tracks described by the cue will not be available.");
        fs::remove(image);
        // Checked last, so it covers the parse and both resolves: none of them may alter the
        // special file.
        EXPECT_TRUE(fennrel_test::hostile_unchanged(sheet, c.kind));
    }
    for (const auto kind : {fennrel_test::Hostile::folder, fennrel_test::Hostile::fifo}) {
        const bool folder = kind == fennrel_test::Hostile::folder;
        SCOPED_TRACE(folder ? "folder track" : "fifo track");
        // Both passes use the name track.bin, so the second has to put a FIFO where the folder
        // stood.
        ASSERT_TRUE(fennrel_test::make_hostile(dir / "track.bin", kind));
        write_text(dir / "track.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        const CueSheet parsed = parse_cue_sheet(dir / "track.cue");
        ASSERT_EQ(parsed.files.size(), 1u);
        // `present` asks for a file that can serve as a track, not just for an entry of that name.
        // The message tells the two apart as well: "cannot be used" with the kind, not "not next
        // to it".
        EXPECT_FALSE(parsed.files[0].present);
        EXPECT_FALSE(parsed.usable());
        const DiscPathResolution r = resolve_disc_path(dir / "track.cue");
        EXPECT_FALSE(r.payload_fallback);  // the entry of the same stem is not taken either
        EXPECT_EQ(r.message, std::string("The cue sheet \"track.cue\" references track files that cannot be used: "
                                         "\"track.bin\" (it is ") +
                                 (folder ? "a folder" : "a FIFO") + ").");
    }
}
