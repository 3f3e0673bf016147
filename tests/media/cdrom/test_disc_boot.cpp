// `fennrel --headless --disc IMAGE`: the open boot ROM's CD start-up reads
// SYSTEM.CNF and starts the executable its BOOT line names; without one it
// starts its own payload (the demo).
#include <sys/wait.h>

#include <string>

#include "guest_run.h"
#include "media/chd_fixture.h"
#include "media/disc_fixture.h"

namespace {

using disc_fixture::Bytes;

// A MODE2/2352 disc holding `files`, as "<name>.cue" in `dir`.
std::string write_disc(const disc_fixture::TempDir& dir, const std::string& name,
                       const std::vector<std::pair<std::string, Bytes>>& files) {
    disc_fixture::IsoBuilder iso("BOOT TEST");
    for (const auto& [path, data] : files) iso.add_file(path, data);
    disc_fixture::write_file(dir / (name + ".bin"), disc_fixture::to_raw(iso.build(), 0));
    disc_fixture::write_text(dir / (name + ".cue"),
                             "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return (dir / (name + ".cue")).string();
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The guest's TTY lines of a run's output, in order, without the host's own
// lines (start-up reports, the BIOS phase line) that may fall between them.
std::string tty_only(const std::string& out) {
    std::string tty;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at, 5, "tty: ") == 0) tty.append(out, at, end - at).push_back('\n');
        at = end + 1;
    }
    return tty;
}

TEST(DiscBoot, DemoDiscOfTheBuildBootsThroughTheRomCdPath) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    int status = 0;
    const std::string out = guest_run::fennrel_output({}, {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(tty_only(out).find("tty: boot: disc found\ntty: boot: FNRL_000.01\ntty: fennrel demo\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: demo done"), std::string::npos);
    EXPECT_NE(out.find("game entry 0x80010000 reached"), std::string::npos);
}

TEST(DiscBoot, DemoDiscAsChdBootsLikeItsCueWithEveryCodec) {
    // The demo disc's sectors carry EDC and parity, so the CD codecs leave
    // them out and the reader must rebuild them exactly.
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    const std::vector<std::string> want = guest_run::fennrel_tty_lines({"--disc", disc});
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(want.front(), "boot: disc found");
    disc_fixture::TempDir dir("discboot_chd");
    std::vector<std::string> images;
    for (const char* codec : {"none", "cdzl", "cdlz", "cdfl"}) {
        images.push_back((dir / (std::string("demo_") + codec + ".chd")).string());
        std::string log;
        ASSERT_TRUE(chd_fixture::chdman_createcd(disc, images.back(), codec, 1, &log)) << log;
    }
    PS1::ISOReader cue;
    ASSERT_TRUE(cue.Open(disc));
    images.push_back((dir / "demo_cdzs.chd").string());
    disc_fixture::write_file(images.back(), chd_fixture::write_cdzs_chd(cue, 1));
    for (const std::string& chd : images) {
        SCOPED_TRACE(chd);
        EXPECT_EQ(guest_run::fennrel_tty_lines({"--disc", chd}), want);
    }
}

TEST(DiscBoot, BootLineChoosesTheProgramOverTheRomPayload) {
    const std::string hello = std::string(FENNREL_GUEST_DIR) + "/hello.exe";
    SKIP_WITHOUT_GUEST_ROM(hello);
    disc_fixture::TempDir dir("discboot");
    const std::string disc =
        write_disc(dir, "hello",
                   {{"SYSTEM.CNF", text("BOOT=cdrom:\\BIN\\HELLO.EXE;1\r\nTCB=4\r\nSTACK=801FFF00\r\n")},
                    {"BIN/HELLO.EXE", disc_fixture::read_file(hello)},
                    {"PSX.EXE", disc_fixture::pattern(4096, 7)}});
    int status = 0;
    const std::string out = guest_run::fennrel_output({}, {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(tty_only(out).find("tty: boot: BIN\\HELLO.EXE\ntty: hello from the guest"), std::string::npos) << out;
    EXPECT_EQ(out.find("fennrel demo"), std::string::npos) << "the payload did not run";
}

// SYSTEM.CNF as disc tools write it: spaces or tabs around '=', CRLF or LF
// line ends (or none after the last line), the ";1" left out, no backslash
// after "cdrom:" or a slash instead, a folder, a name in lower case, the
// counts and the stack in hexadecimal. The boot ROM starts the executable
// each names, and the host's disc check agrees that the disc starts.
TEST(DiscBoot, SystemCnfFormsOfDiscToolsBoot) {
    const std::string hello = std::string(FENNREL_GUEST_DIR) + "/hello.exe";
    SKIP_WITHOUT_GUEST_ROM(hello);
    disc_fixture::TempDir dir("discboot_cnf");
    struct Case {
        const char* cnf;
        const char* exe;    // where the executable lies on the disc
        const char* shown;  // the path the boot ROM names
    } cases[] = {
        {"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT=cdrom:\\MAIN.EXE;1\nTCB=4\nEVENT=10\nSTACK=801FFFF0\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT\t=\tcdrom:\\MAIN.EXE;1\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:\\MAIN.EXE\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:MAIN.EXE;1\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:\\BIN\\MAIN.EXE;1\r\n", "BIN/MAIN.EXE", "BIN\\MAIN.EXE"},
        {"BOOT = cdrom:\\MAIN.EXE;1", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:\\MAIN.EXE;1 \r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 0x801FFF00\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:\\main.exe;1\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"BOOT = cdrom:/MAIN.EXE;1\r\n", "MAIN.EXE", "MAIN.EXE"},
        {"boot = cdrom:\\MAIN.EXE;1\r\nstack = 801FFF00\r\n", "MAIN.EXE", "MAIN.EXE"},  // keys in lower case
        {"Boot=cdrom:\\MAIN.EXE;1\rTCB=4\rSTACK=801FFF00\r", "MAIN.EXE", "MAIN.EXE"},  // CR line ends
        {"BOOT = cdrom0:\\MAIN.EXE;1\r\nTCB = 4\r\n", "MAIN.EXE", "MAIN.EXE"},       // the drive's unit number
        {"\xEF\xBB\xBF" "BOOT = cdrom:\\MAIN.EXE;1\r\n", "MAIN.EXE", "MAIN.EXE"},   // a UTF-8 byte order mark
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cnf);
        const std::string disc = write_disc(dir, "cnf" + std::to_string(n++),
                                            {{"SYSTEM.CNF", text(c.cnf)}, {c.exe, disc_fixture::read_file(hello)}});
        int status = 0;
        const std::string out = guest_run::fennrel_output({}, {"--disc", disc}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(tty_only(out).find(std::string("tty: boot: ") + c.shown + "\ntty: hello from the guest\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Disc Cannot Start"), std::string::npos) << out;
    }
}

TEST(DiscBoot, DiscWithoutSystemCnfFallsBackToThePayloadAndMissingImagesAreRefused) {
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/demo.rom");
    disc_fixture::TempDir dir("discboot");
    const std::string disc = write_disc(dir, "data", {{"README.TXT", text("no boot file here")}});
    int status = 0;
    std::string out = guest_run::fennrel_output({}, {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(tty_only(out).find("tty: boot: no SYSTEM.CNF on the disc\ntty: fennrel demo"), std::string::npos) << out;

    out = guest_run::fennrel_output({}, {"--disc", (dir / "absent.cue").string()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("Disc Image Not Found: "), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: start refused (no_disc)"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty:"), std::string::npos);
}

TEST(DiscBoot, RefusedImagesGiveOneReasonEach) {
    SKIP_WITHOUT_GUEST_ROM(std::string(FENNREL_GUEST_DIR) + "/demo.rom");
    disc_fixture::TempDir dir("discboot_refusals");
    std::filesystem::create_directories(dir / "folder.cue");
    disc_fixture::write_file(dir / "empty.bin", {});
    disc_fixture::write_text(dir / "garbage.cue", "this is no cue sheet\n\x01\x02\x03\n");
    disc_fixture::write_text(dir / "dangling.cue",
                             "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // A CHD cut short: its header names more than the file holds.
    const std::string good = write_disc(dir, "good", {{"SYSTEM.CNF", text("BOOT=cdrom:\\PSX.EXE;1\r\n")},
                                                      {"PSX.EXE", disc_fixture::pattern(40000, 3)}});
    std::string log;
    ASSERT_TRUE(chd_fixture::chdman_createcd(good, dir / "cut.chd", "cdzl", 1, &log)) << log;
    disc_fixture::Bytes chd = disc_fixture::read_file(dir / "cut.chd");
    chd.resize(chd.size() / 2);
    disc_fixture::write_file(dir / "cut.chd", chd);
    struct Case {
        std::string path;
        const char* title;
        const char* reason;
    } cases[] = {
        {(dir / "folder.cue").string(), "Disc Image Unreadable", "the disc image is a folder, not a file"},
        {(dir / "empty.bin").string(), "Disc Image Unreadable", "the disc image file is empty"},
        {"/dev/zero", "Disc Image Unreadable", "the disc image is not a regular file or a drive"},
        {(dir / "garbage.cue").string(), "Disc Image Unreadable", "the cue sheet names no FILE"},
        {(dir / "dangling.cue").string(), "Disc Image Unreadable", "a track file the cue sheet names does not exist"},
        {(dir / "cut.chd").string(), "Disc Image Unreadable", "truncated"},
        {(dir / "absent.cue").string(), "Disc Image Not Found", "the disc image does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int status = 0;
        const std::string out = guest_run::fennrel_output({}, {"--disc", c.path}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
        const size_t at = out.find(std::string(c.title) + ": ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(c.reason, at), std::string::npos) << out;
        EXPECT_NE(out.find("fennrel: start refused (no_disc)"), std::string::npos) << out;
        // One account of the refusal: no warning that it will be tried
        // anyway, no second title, nothing run.
        for (const char* other : {"Disc Image Warning", "will try to run it anyway", "found and verified",
                                  "Disc Could Not Be Mounted"})
            EXPECT_EQ(out.find(other), std::string::npos) << other << "\n" << out;
        EXPECT_EQ(out.find(c.title, at + 1), std::string::npos) << "said twice\n" << out;
        EXPECT_EQ(out.find("tty:"), std::string::npos) << out;
    }
}

}  // namespace
