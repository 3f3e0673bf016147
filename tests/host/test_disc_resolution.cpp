// The run's disc choice and the launcher's disc check, and the content
// requirements' TOC fingerprint checked against a digest made outside.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "command_output.h"
#include "media/disc_requirements.h"
#include "host/disc_resolution.h"
#include "host/session_state.h"
#include "host/start_refusal.h"
#include "media/disc_fixture.h"
#include "media/iso_reader.h"

namespace fs = std::filesystem;
using namespace FennrelV4;

namespace {
// A volume whose SYSTEM.CNF names no serial.
disc_fixture::Bytes volume_without_serial() {
    disc_fixture::IsoBuilder b("NOSERIAL");
    const std::string cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
    b.add_file("SYSTEM.CNF", disc_fixture::Bytes(cnf.begin(), cnf.end()));
    b.add_file("MAIN.EXE", disc_fixture::pattern(4096, 4));
    return b.build();
}
void quiet_start() {
    host_session() = HostSessionState{};
    host_start_flags() = HostStartFlags{};
    host_start_flags().headless = true;
}
}  // namespace

TEST(DiscResolution, ValidationOfImages) {
    quiet_start();
    disc_fixture::TempDir dir("disc_valid");
    disc_fixture::write_file(dir / "noserial.iso", volume_without_serial());
    disc_fixture::write_file(dir / "game.iso", disc_fixture::standard_volume().build());
    disc_fixture::write_file(dir / "audio.bin", disc_fixture::audio_sectors(40, 1));

    DiscValidation v = validate_disc_image((dir / "noserial.iso").string(), "scus-94455");
    EXPECT_TRUE(v.opened && v.header_found && !v.serial_ok);
    EXPECT_EQ(v.message, "The disc header is readable, but it does not contain the expected game ID SCUS-94455 in the "
                         "early disc metadata.");
    EXPECT_EQ(v.wrong_disc, "No serial was found on this disc. This build needs SCUS-94455.");

    // A serial list shorter than the roster makes no judgement: a disc off the roster passes.
    host_session().roster = {"/g/Disc1.cue", "/g/Disc2.cue"};
    host_session().disc_serials = {"SLUS-99999"};
    v = validate_disc_image((dir / "game.iso").string(), "");
    EXPECT_TRUE(v.serial_ok);
    // A complete list that does not hold the disc's serial refuses it.
    host_session().disc_serials = {"SLUS-99999", "SLUS-99998"};
    v = validate_disc_image((dir / "game.iso").string(), "");
    EXPECT_FALSE(v.serial_ok);
    EXPECT_EQ(v.wrong_disc, "This disc is SLUS-00001. This build needs SLUS-99999, SLUS-99998.");
    EXPECT_FALSE(validate_disc_for_launch((dir / "game.iso").string(), ""));
    EXPECT_EQ(host_disc_warning(), v.wrong_disc);
    EXPECT_EQ(host_start_warning_title(), "Disc verification failed");
    host_session().disc_serials = {"SLUS-00001", "SLUS-99998"};
    EXPECT_TRUE(validate_disc_for_launch((dir / "game.iso").string(), ""));
    EXPECT_EQ(host_disc_warning(), "");

    // No ISO9660 header: accepted, with a warning.
    const uint32_t before = host_start_warning_count();
    EXPECT_TRUE(validate_disc_for_launch((dir / "audio.bin").string(), ""));
    EXPECT_EQ(host_start_warning_count(), before + 1);
    EXPECT_EQ(host_start_warning_title(), "Disc Image Warning");
    EXPECT_FALSE(validate_disc_for_launch((dir / "missing.cue").string(), ""));
    EXPECT_EQ(host_start_warning_title(), "Disc Image Not Found");
}

TEST(DiscResolution, RunChoice) {
    quiet_start();
    disc_fixture::TempDir dir("disc_run");
    const std::string prog = (dir / "fennrel").string();
    disc_fixture::write_file(dir / "game.iso", disc_fixture::standard_volume().build());
    disc_fixture::write_text(dir / "disc.cfg", "game.iso\n");
    // A command-line disc that fails is not replaced by disc.cfg.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", (dir / "none.iso").c_str(), "", prog), "");
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", prog), (dir / "game.iso").string());
    EXPECT_EQ(resolve_disc_for_runtime((dir / "none.iso").string(), nullptr, "", prog), (dir / "game.iso").string());
    fs::remove(dir / "disc.cfg");
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", prog), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fennrel: headless — cannot prompt for 'Select Fennrel disc image (.cue / .bin / .img / .iso / "
                       ".car / .chd)'."),
              std::string::npos)
        << err;
}

TEST(DiscResolution, LauncherDiscCheck) {
    quiet_start();
    disc_fixture::TempDir dir("disc_verify");
    disc_fixture::write_file(dir / "game.iso", disc_fixture::standard_volume().build());
    MarlLauncherCDiscVerify r;
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(zq_disc_verify("", &r), 0);
    EXPECT_EQ(r.verdict, 0x55555555);  // untouched
    EXPECT_EQ(zq_disc_verify(nullptr, &r), 0);

    host_session().build_serial = "SLUS-00001";
    ASSERT_EQ(zq_disc_verify((dir / "game.iso").c_str(), &r), 1);
    EXPECT_EQ(r.verdict, 1);
    EXPECT_EQ(r.expected_kind, 1);
    EXPECT_STREQ(r.serial, "SLUS-00001");
    EXPECT_STREQ(r.expected, "SLUS-00001");
    char json[512];
    psx_start_launcher_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("verdict=ok serial=SLUS-00001 expected=SLUS-00001 tracks=1"), std::string::npos)
        << json;

    host_session().build_serial = "SCES-00002";
    zq_disc_verify((dir / "game.iso").c_str(), &r);
    EXPECT_EQ(r.verdict, 3);
    EXPECT_EQ(r.expected_kind, 2);
    psx_start_launcher_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("verdict=refused"), std::string::npos) << json;

    // A content requirement that fails refuses the disc with its reason.
    host_session().build_serial = "SLUS-00001";
    required_disc_fps() = {std::string(64, '0')};
    zq_disc_verify((dir / "game.iso").c_str(), &r);
    EXPECT_EQ(r.verdict, 3);
    EXPECT_EQ(r.identified, 0);
    EXPECT_STREQ(r.note, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    required_disc_fps().clear();
}

// A disc whose start-up cannot find its program (a damaged or cut image):
// the launcher's check refuses it and says why, and a run started on it
// says why the console shows its own screen instead of the game.
TEST(DiscResolution, DiscsThatCannotStartAreNamed) {
    quiet_start();
    disc_fixture::TempDir dir("disc_boot");
    const struct {
        const char* name;
        const char* cnf;   // null: no SYSTEM.CNF
        const char* why;   // null: the disc starts
        bool cut = false;  // the image ends where SYSTEM.CNF's text starts
    } cases[] = {
        {"good.iso", "BOOT = cdrom:\\MAIN.EXE;1\r\n", nullptr},
        {"noboot.iso", "\x8f\x13garbled\x01\r\nTCB = 4\r\n", "SYSTEM.CNF has no BOOT line"},
        {"nocnf.iso", nullptr, "the disc has no SYSTEM.CNF"},
        {"noexe.iso", "BOOT = cdrom:\\GONE.EXE;1\r\n", "the executable SYSTEM.CNF names (GONE.EXE) is not on the disc"},
        {"cut.iso", "BOOT = cdrom:\\MAIN.EXE;1\r\n",
         "SYSTEM.CNF cannot be read whole (the image ends before it, or cannot be read there)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disc_fixture::IsoBuilder b("BOOTCHECK");
        if (c.cnf) b.add_file("SYSTEM.CNF", disc_fixture::Bytes(c.cnf, c.cnf + std::strlen(c.cnf)));
        b.add_file("MAIN.EXE", disc_fixture::pattern(4096, 4));
        disc_fixture::Bytes image = b.build();
        if (c.cut) {
            const std::string bytes(image.begin(), image.end());
            const size_t at = bytes.find(c.cnf);
            ASSERT_NE(at, std::string::npos);
            image.resize(at / 2048 * 2048);
        }
        disc_fixture::write_file(dir / c.name, image);
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(disc_boot_problem_at(path), c.why ? c.why : "");
        MarlLauncherCDiscVerify r;
        ASSERT_EQ(zq_disc_verify(path.c_str(), &r), 1);
        if (c.why) {
            EXPECT_EQ(r.verdict, 3);
            EXPECT_EQ(r.content_ok, 0);
            EXPECT_NE(std::string(r.note).find(c.why), std::string::npos) << r.note;
        } else {
            EXPECT_NE(r.verdict, 3);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(validate_disc_for_launch(path, ""));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Disc Cannot Start") != std::string::npos, c.why != nullptr) << err;
        if (c.why) {
            EXPECT_NE(err.find(std::string("cannot start: ") + c.why), std::string::npos) << err;
        }
    }
    // The volume descriptor wiped: the disc is taken with its warning, and
    // the run says that it cannot start.
    disc_fixture::IsoBuilder b("BOOTCHECK");
    const char* cnf = "BOOT = cdrom:\\MAIN.EXE;1\r\n";
    b.add_file("SYSTEM.CNF", disc_fixture::Bytes(cnf, cnf + std::strlen(cnf)));
    b.add_file("MAIN.EXE", disc_fixture::pattern(4096, 4));
    disc_fixture::Bytes image = b.build();
    std::fill(image.begin() + 16 * 2048, image.begin() + 18 * 2048, uint8_t(0));
    disc_fixture::write_file(dir / "wiped.iso", image);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch((dir / "wiped.iso").string(), ""));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Disc Image Warning"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot start: it holds no ISO9660 volume"), std::string::npos) << err;
}

// Images other tools leave behind that the check cannot read: a cue sheet
// beside a track file of another name, and an image without an ISO9660
// volume. The check refuses them with the reader's reason in the note
// (marked "..." where it is longer than the note) and no header called good.
TEST(DiscResolution, DiscsThatCannotBeReadAreNamed) {
    quiet_start();
    disc_fixture::TempDir dir("disc_unread");
    disc_fixture::write_file(dir / "Other Name (USA).bin", disc_fixture::pattern(2352 * 20, 3));
    // Its name puts the note's cut inside the "\xC3\xBC".
    const std::string sheet = "Ein sehr langer Spieltitel, der noch viel l\xC3\xA4nger ist als \xC3\xBC" "blich (Disc 1)";
    disc_fixture::write_text(dir / (sheet + ".cue"),
                             "FILE \"" + sheet + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    disc_fixture::Bytes wiped = disc_fixture::standard_volume().build();
    std::fill(wiped.begin() + 16 * 2048, wiped.begin() + 18 * 2048, uint8_t(0));
    disc_fixture::write_file(dir / "wiped.iso", wiped);
    const struct {
        std::string file;
        const char* why;
        bool cut;
    } cases[] = {
        {sheet + ".cue", "The disc image cannot be opened: a track file the cue sheet names does not exist.", true},
        {"wiped.iso", "No ISO9660 CD001 header was found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MarlLauncherCDiscVerify r;
        ASSERT_EQ(zq_disc_verify((dir / c.file).c_str(), &r), 1);
        EXPECT_EQ(r.verdict, 3);
        EXPECT_EQ(r.identified, 0);
        EXPECT_EQ(r.content_ok, 0);
        const std::string note = r.note;
        EXPECT_EQ(note.rfind(c.why, 0), 0u) << note;
        EXPECT_EQ(note.size() >= 3 && note.compare(note.size() - 3, 3, "...") == 0, c.cut) << note;
        // Whole characters only: the cut never splits one.
        for (size_t i = 0; i + 3 < note.size(); ++i) {
            if ((static_cast<unsigned char>(note[i]) & 0xE0) == 0xC0) {
                EXPECT_EQ(static_cast<unsigned char>(note[i + 1]) & 0xC0, 0x80) << note;
            }
        }
    }
}

TEST(DiscResolution, TocFingerprintMatchesAnOutsideDigestAndBothListsAreRequired) {
    disc_fixture::TempDir dir("toc_fp");
    const fs::path cue = disc_fixture::make_two_file_cue(dir.path());
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(cue.string()));
    const std::string text =
        "fennrel-toc-v1\ntracks=2\nleadout=200\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=180,pregap=30\n";
    disc_fixture::write_text(dir / "fingerprint.txt", text);
    const std::string sum = fennrel_test::program_output({"sha256sum", (dir / "fingerprint.txt").string()});
    const std::string fp = disc_toc_fingerprint(reader);
    EXPECT_EQ(fp, sum.substr(0, 64)) << sum;

    // The content digest of a cue sheet covers the sheet's text only; with
    // both lists configured, the layout must match as well.
    std::string digest;
    ASSERT_TRUE(disc_content_sha256(cue.string(), digest));
    std::string reason;
    EXPECT_TRUE(required_disc_content_matches(cue.string(), {digest}, &reason, {fp}));
    EXPECT_FALSE(required_disc_content_matches(cue.string(), {digest}, &reason, {std::string(64, 'a')}));
    EXPECT_EQ(reason, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
}
