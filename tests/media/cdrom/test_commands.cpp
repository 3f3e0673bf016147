// Command execution: first and second responses, their codes, bytes and
// delays, on a disc of two data sectors and on an empty drive.
#include "core/hooks.h"
#include "media/cdrom/cdrom_fixture.h"

namespace cdrom_test {
namespace {

using V = std::vector<uint8_t>;

// Sends single commands to the drive controller and checks what comes back: the interrupt code,
// the response bytes and, for commands that answer twice, how long the second answer takes. exec()
// writes a command and takes its first response, while command() leaves that response to be
// collected with next(), so a test can look at the pending state in between. Within a test the
// commands share one controller, so motor state, SetLoc target and speed carry over and the order
// of table rows can matter. The codes met here are 1 for a sector, 2 for completion, 3 for
// acceptance and 5 for an error.
TEST_F(CdromTest, FirstResponsesOfTheCommandTable) {
    cdrom_init(disc_fixture::make_one_file_cue(dir_.path()).string().c_str());
    struct Case {
        const char* what;
        uint8_t cmd;
        std::initializer_list<uint8_t> params;
        uint8_t code;
        V bytes;
    };
    // The rows run in order on one controller. The valid SetLoc precedes the rejected ones so that
    // the check after the loop can show whether they moved the target, and no row starts a read,
    // which GetlocL's 0x80 error depends on. An error's first byte is the status with bit 0 added,
    // so 0x02 with the motor on becomes 0x03.
    const Case cases[] = {
        {"Getstat with a disc", 0x01, {}, 3, {0x02}},
        {"SetLoc 00:02:00", 0x02, {0x00, 0x02, 0x00}, 3, {0x02}},
        {"SetLoc with a second of 60", 0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}},
        {"SetLoc with a frame nibble above 9", 0x02, {0x00, 0x02, 0x0A}, 5, {0x03, 0x10}},
        {"SetLoc with two parameters", 0x02, {0x00, 0x05}, 5, {0x03, 0x20}},
        {"Getstat with a parameter", 0x01, {0x00}, 5, {0x03, 0x20}},
        {"GetTD without its track", 0x14, {}, 5, {0x03, 0x20}},
        {"Test without its subfunction", 0x19, {}, 5, {0x03, 0x20}},
        {"GetTN on three tracks", 0x13, {}, 3, {0x02, 0x01, 0x03}},
        {"GetTD lead-out (0xAA)", 0x14, {0xAA}, 3, {0x02, 0x00, 0x05}},
        {"GetTD track 2", 0x14, {0x02}, 3, {0x02, 0x00, 0x04}},
        {"GetParam", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"Test 0x20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"GetlocL before any sector", 0x10, {}, 5, {0x03, 0x80}},
        {"Sync", 0x00, {}, 5, {0x03, 0x40}},
        {"Test 0x1F, no such subfunction", 0x19, {0x1F}, 5, {0x03, 0x10}},
        {"Test 0x04, the SCEx counter reset", 0x19, {0x04}, 3, {0x02}},
        {"Test 0x05, the SCEx counts: none seen", 0x19, {0x05}, 3, {0x00, 0x00}},
        {"SetSession 0", 0x12, {0x00}, 5, {0x03, 0x10}},
        {"Reset", 0x1C, {}, 3, {0x02}},
        {"Reset with parameters", 0x1C, {0x01, 0x02, 0x03}, 3, {0x02}},
        {"unknown 0x40", 0x40, {}, 5, {0x03, 0x40}},
        {"unknown 0x1F with a parameter", 0x1F, {0x01}, 5, {0x03, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = exec(c.cmd, c.params);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    // 00:02:00 is 2 * 75 - 150 = LBA 0. Had the frame byte 0x0A been accepted as 10, the target
    // would now be LBA 10.
    EXPECT_EQ(cdrom_get_setloc_lba(), 0) << "the rejected SetLoc kept 00:02:00";
}

// No image is mounted in this test, so it relies on the fixture starting with an empty drive.
TEST_F(CdromTest, EmptyDriveRefusesDiscCommands) {
    struct Case {
        uint8_t cmd;
        std::initializer_list<uint8_t> params;
        V bytes;
    };
    // Without a disc the status is 0x10, which the error bit turns into 0x11. The two seeks, 0x15
    // and 0x16, also set 0x04 and so give 0x15. GetTN (0x13) still succeeds, with 1 as both first
    // and last track.
    for (const Case& c : {Case{0x06, {}, {0x11, 0x80}}, Case{0x1B, {}, {0x11, 0x80}}, Case{0x15, {}, {0x15, 0x80}},
                          Case{0x16, {}, {0x15, 0x80}}, Case{0x03, {}, {0x11, 0x80}}, Case{0x14, {0x01}, {0x11, 0x80}},
                          Case{0x13, {}, {0x10, 0x01, 0x01}}, Case{0x1D, {0x01, 0x01}, {0x11, 0x80}},
                          Case{0x1A, {}, {0x11, 0x80}}}) {
        SCOPED_TRACE(int(c.cmd));
        const Reply r = exec(c.cmd, c.params);
        // The expected code is derived from the length: GetTN's three bytes mean success (3), the
        // two-byte answers are errors (5). A new row with another successful length would need its
        // own code column.
        EXPECT_EQ(r.code, c.bytes.size() == 3 ? 3 : 5);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    // ~0 stands for no interrupt within the limit. 40,000,000 cycles are about 1.2 s at the
    // console's 33.8688 MHz, far beyond the 33,868 cycles in which GetID, the loop's last command,
    // completes when a disc is present.
    EXPECT_EQ(run_to_irq(40000000), ~0ull) << "no second response follows a refusal";
}

// GetTD of a track past the last is a bad parameter; a mod's appended
// extents count as one more data track, which GetTD answers with its start.
TEST_F(CdromTest, GetTdPastTheLastTrackAndAModsAppendedTrack) {
    // The hooks are process-wide, so the guard saves both on construction and its destructor puts
    // them back however the test ends. Left in place, they would add a track to the discs of later
    // tests.
    struct HookGuard {
        uint32_t (*start)(void) = g_psx_core_hooks.mod_disc_extent_start;
        uint32_t (*count)(uint32_t) = g_psx_core_hooks.mod_disc_sector_count;
        ~HookGuard() {
            g_psx_core_hooks.mod_disc_extent_start = start;
            g_psx_core_hooks.mod_disc_sector_count = count;
        }
    } guard;
    cdrom_init(disc_fixture::make_one_file_cue(dir_.path()).string().c_str());
    struct Case {
        const char* what;
        bool extent;  // 100 sectors appended at the image's end (LBA 255)
        uint8_t track;
        uint8_t code;
        V bytes;
    };
    // Track 4 is asked for in both states: refused while the disc has three tracks, answered once
    // the extent is appended. Track 0x00 asks for the lead-out.
    const Case cases[] = {
        {"the last track", false, 0x03, 3, {0x02, 0x00, 0x05}},
        {"track 4, past the last", false, 0x04, 5, {0x03, 0x10}},
        {"track 0A, no BCD number", false, 0x0A, 5, {0x03, 0x10}},
        {"track 99", false, 0x99, 5, {0x03, 0x10}},
        {"the appended track 4: its start", true, 0x04, 3, {0x02, 0x00, 0x05}},
        {"the lead-out after it", true, 0x00, 3, {0x02, 0x00, 0x06}},
        {"track 5, past the appended one", true, 0x05, 5, {0x03, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both hooks are set anew each round, after the single cdrom_init, so the track table has
        // to follow them at command time. GetTD drops the frames: the start at LBA 255 is 255 +
        // 150 = 405 frames, or 5 s and 30 frames, giving 00:05; the end at 355 is 505 frames, or 6
        // s and 55 frames, giving 00:06.
        g_psx_core_hooks.mod_disc_extent_start = c.extent ? +[] { return 255u; } : guard.start;
        g_psx_core_hooks.mod_disc_sector_count = c.extent ? +[](uint32_t) { return 355u; } : guard.count;
        EXPECT_EQ(exec(0x13).bytes, (V{0x02, 0x01, uint8_t(c.extent ? 0x04 : 0x03)})) << "GetTN";
        const Reply r = exec(0x14, {c.track});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

TEST_F(CdromTest, SecondResponseDelays) {
    cdrom_init(raw_disc(2).c_str());
    struct Case {
        const char* what;
        int32_t speed;
        uint8_t mode;
        uint8_t cmd;
        uint64_t delay;
        V second;
    };
    // Stop must come directly before its MotorOn, because MotorOn is refused while the motor runs.
    // Speed divides the motor delay, 30000 / 4 = 7500, and the fastest setting uses 500.
    const Case cases[] = {
        {"Stop", 1, 0x00, 0x08, 30000, {0x00}},
        {"MotorOn", 1, 0x00, 0x07, 30000, {0x02}},
        {"Stop at speed 4", 4, 0x00, 0x08, 7500, {0x00}},
        {"MotorOn at speed 4", 4, 0x00, 0x07, 7500, {0x02}},
        {"Stop at the fastest speed", -1, 0x00, 0x08, 500, {0x00}},
        {"MotorOn at the fastest speed", -1, 0x00, 0x07, 500, {0x02}},
        {"Init", 1, 0x00, 0x0A, 131072, {0x02}},
        {"GetID", 1, 0x00, 0x1A, 33868, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"Pause idle", 1, 0x00, 0x09, 5000, {0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_set_speed(c.speed);
        exec(0x0E, {c.mode});
        // Taken after SetMode has been answered, so its cycles do not count towards the delay.
        const uint64_t t0 = now();
        command(c.cmd);
        // The second response is scheduled as soon as the command is written, before its first
        // response has been collected.
        EXPECT_EQ(state().pending_deadline - t0, c.delay);
        EXPECT_EQ(next().code, 3);
        run_to_flag();
        // At 500 cycles the second response is due before the first is taken at 5,000, so its flag
        // waits until 5,000; at 7,500 it is set on time.
        EXPECT_EQ(now() - t0, std::max<uint64_t>(c.delay, 5000)) << "set when due, but not before the first is taken";
        EXPECT_EQ(run_to_irq(), 5000u) << "and presented 5,000 cycles later";
        const Reply r = take();
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.bytes, c.second);
    }
    cdrom_set_speed(1);
    EXPECT_EQ(exec(0x07).bytes, (V{0x03, 0x20})) << "MotorOn with the motor running";
}

// GetID's licence string follows the region of the disc's boot serial, as
// the launcher names it; a serial of no region keeps SCEA; an audio CD is
// refused with the ID error bit and 90h.
TEST_F(CdromTest, GetIdNamesTheRegionOfTheBootSerialAndRefusesAnAudioDisc) {
    struct Case {
        const char* serial;  // nullptr: an audio CD
        uint8_t code;
        V second;
    };
    // The first three rows cover one serial prefix per region. FNRL and the empty serial, which
    // boots PSX.EXE, name no region and get the default.
    const Case cases[] = {
        {"SLUS_012.34", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"SCES_012.34", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}},
        {"SLPS_012.34", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'I'}},
        {"FNRL_000.01", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {nullptr, 5, {0x0A, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial ? c.serial : "audio CD");
        std::string path;
        if (!c.serial) {
            disc_fixture::write_file(dir_ / "music.bin", disc_fixture::audio_sectors(300, 9));
            disc_fixture::write_text(dir_ / "music.cue",
                                     "FILE \"music.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
            path = (dir_ / "music.cue").string();
        } else {
            disc_image::IsoBuilder b("REGION");
            // The null serial was handled by the other branch, so reading the first character is
            // valid here.
            const std::string exe = *c.serial ? c.serial : "PSX.EXE";
            const std::string cnf = "BOOT = cdrom:\\" + exe + ";1\r\nTCB = 4\r\n";
            b.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
            b.add_file(exe, disc_fixture::pattern(4096, 7));
            // Numbered names keep a new image from overwriting the one still mounted from the
            // round before.
            path = (dir_ / ("region" + std::to_string(n++) + ".iso")).string();
            disc_fixture::write_file(path, b.build());
        }
        cdrom_init(path.c_str());
        // Even the audio disc gets an accepting first response; its refusal arrives as the second
        // one, with code 5 in place of 2.
        EXPECT_EQ(exec(0x1A).code, 3);
        const Reply r = next();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.bytes, c.second);
    }
}

TEST_F(CdromTest, PauseWhileReadingWaitsByPositionAndSpeed) {
    cdrom_init(raw_disc(8).c_str());
    // Mode 0x80 selects double speed, which halves the wait: 2249168 / 2 = 1124584. Both rounds
    // start at 00:02:00, so position does not affect the comparison.
    for (const auto& [mode, delay] : {std::pair<uint8_t, uint64_t>{0x00, 2249168}, {0x80, 1124584}}) {
        SCOPED_TRACE(int(mode));
        exec(0x0E, {mode});
        exec(0x02, {0x00, 0x02, 0x00});
        exec(0x06);
        command(0x09);
        const Reply first = next();
        EXPECT_EQ(first.code, 3);
        EXPECT_EQ(first.bytes[0] & 0xE0, 0) << "reading, seeking and playing cleared at once";
        const uint64_t t = now() - 5000;  // the command was written 5,000 cycles ago
        // Stops when the response's flag is set, before the further 5,000 cycles until it is
        // presented, so the measured time is the delay alone.
        run_to_flag();
        EXPECT_EQ(now() - t, delay);
        EXPECT_EQ(take().code, 2);
    }
}

// A status poll or a getter while a second response is due leaves it due (a
// loader polls the status until its seek ends); a command that starts work of
// its own replaces it.
TEST_F(CdromTest, AStatusPollLeavesTheSecondResponseDueACommandOfItsOwnReplacesIt) {
    cdrom_init(raw_disc(40).c_str());
    command(0x1A);
    EXPECT_EQ(next().code, 3);
    EXPECT_EQ(exec(0x01).code, 3);
    EXPECT_EQ(exec(0x0F).code, 3);
    // At 5,000 cycles per first response, the three commands use about 15,000 of GetID's 33,868,
    // so its answer must still be pending.
    EXPECT_TRUE(state().pending_active);
    Reply id = next();
    EXPECT_EQ(id.code, 2) << "GetID's second response after the polls";
    EXPECT_EQ(id.bytes.size(), 8u);

    // The target, LBA 30, is set before GetID so that SeekL is the sole command between GetID and
    // the response examined below.
    exec(0x02, {0x00, 0x02, 0x30});
    command(0x1A);
    EXPECT_EQ(next().code, 3);
    EXPECT_EQ(exec(0x15).code, 3);
    const Reply seek = next();
    EXPECT_EQ(seek.code, 2);
    EXPECT_EQ(seek.bytes.size(), 1u) << "the seek's completion, not GetID's";
    EXPECT_EQ(run_to_irq(40000000), ~0ull) << "GetID's second response was replaced";
}

TEST_F(CdromTest, GetlocLAfterSeekWaitsForASector) {
    cdrom_init(raw_disc(40).c_str());
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, 0x20});
    command(0x15);
    EXPECT_EQ(next().code, 3);
    // The seek's completion has to be taken first, so that the error below comes from the lack of
    // a sector and not from a seek still under way.
    EXPECT_EQ(next().code, 2);
    EXPECT_EQ(exec(0x10).bytes, (V{0x03, 0x80})) << "no sector read since the seek";
    exec(0x06);
    EXPECT_EQ(next().code, 1);
    const Reply loc = exec(0x10);
    // Stops the test on a shorter reply, which the indexing below would read past.
    ASSERT_EQ(loc.bytes.size(), 8u);
    EXPECT_EQ(V(loc.bytes.begin(), loc.bytes.begin() + 4), (V{0x00, 0x02, 0x20, 0x02})) << "the sector read, mode 2";
    EXPECT_EQ(loc.bytes[6], 0x08) << "its submode";
}

}  // namespace
}  // namespace cdrom_test
