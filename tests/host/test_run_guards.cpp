// The program-set lock across two processes and the text image guard armed
// from a local executable and from a disc's boot line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/bus/dirty_ram.h"
#include "core/irq/vblank.h"
#include "host/frame_cadence.h"
#include "host/run_guards.h"
#include "host/run_settings.h"
#include "host/run_setup.h"
#include "host/session_state.h"
#include "render/frame_pacing.h"
#include "media/disc_fixture.h"
#include "hostile_files.h"
#include "mods/controller_policy.h"

namespace fs = std::filesystem;

TEST(RunGuards, ProgramSetLockExcludesASecondProcess) {
    disc_fixture::TempDir dir("lock");
    EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
    EXPECT_EQ(psx_program_set_lock_acquire((dir / "no/such/folder").c_str()), -1);

    // A child holds the lock; this process cannot take it (with or without
    // a trailing slash: one lock file), and can once the child has ended.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char r = char('0' + psx_program_set_lock_acquire(dir.path().c_str()));
        (void)!::write(ready[1], &r, 1);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    EXPECT_EQ(r, '1');
    EXPECT_EQ(psx_program_set_lock_acquire(dir.path().c_str()), 0);
    EXPECT_EQ(psx_program_set_lock_acquire((dir.path().string() + "/").c_str()), 0);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The file left behind does not block: only a live lock counts.
    EXPECT_TRUE(fs::exists(dir / ".program-set.lock"));
    EXPECT_EQ(psx_program_set_lock_acquire(dir.path().c_str()), 1);
    EXPECT_EQ(psx_program_set_lock_acquire(dir.path().c_str()), 1);  // already held
}

TEST(RunGuards, TextImageGuardFromALocalExecutable) {
    disc_fixture::TempDir dir("guard_exe");
    disc_fixture::write_file(dir / "exact.exe", disc_fixture::pattern(2048, 1));  // header only: nothing
    disc_fixture::write_file(dir / "game.exe", disc_fixture::pattern(2048 + 0x800, 2));
    testing::internal::CaptureStdout();
    arm_text_image_guard((dir / "game.exe").string(), 0x80010000u, "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: text image guard armed (0x80010000..0x80010800, local EXE)"), std::string::npos)
        << out;
    uint32_t lo = 0, hi = 0;
    ASSERT_TRUE(dirty_ram_text_image_range(&lo, &hi));
    EXPECT_EQ(lo, 0x00010000u);
}

// The game's executable is read as a regular file only: a FIFO, a folder, a
// link to a device or a file past a header and 8 MiB in its place is named,
// never waited on, read without end or thrown on, and the disc's boot file
// serves in its place.
TEST(RunGuards, TextImageGuardNamesAnExecutableThatIsNoFile) {
    disc_fixture::TempDir dir("guard_hostile");
    disc_fixture::IsoBuilder iso("GUARD");
    const std::string cnf = "BOOT = cdrom:\\GAME.EXE;1\r\n";
    iso.add_file("SYSTEM.CNF", disc_fixture::Bytes(cnf.begin(), cnf.end()));
    iso.add_file("GAME.EXE", disc_fixture::pattern(2048 + 0x1000, 3));
    disc_fixture::write_file(dir / "game.iso", iso.build());
    const std::string bad = (dir / "game.exe").string();
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(bad);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        arm_text_image_guard(bad, 0x80010000u, (dir / "game.iso").string());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_NE(err.find("fennrel: text image guard: the game's executable " + bad + " is not read (" + c.reason),
                  std::string::npos)
            << c.name << ": " << err;
        // The disc's file of the executable's name.
        EXPECT_NE(out.find("fennrel: text image guard armed (0x80010000..0x80011000, disc game.exe)"),
                  std::string::npos)
            << c.name << ": " << out;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
    }
}

TEST(RunGuards, TextImageGuardFromTheDiscBootLine) {
    disc_fixture::TempDir dir("guard_disc");
    disc_fixture::IsoBuilder iso("GUARD");
    const std::string cnf = "BOOT = cdrom:\\DIR\\GAME.EXE;1\r\nTCB = 4\r\n";
    iso.add_file("SYSTEM.CNF", disc_fixture::Bytes(cnf.begin(), cnf.end()));
    iso.add_file("DIR/GAME.EXE", disc_fixture::pattern(2048 + 0x1000, 3));
    disc_fixture::write_file(dir / "game.iso", iso.build());
    testing::internal::CaptureStdout();
    // The executable named by game.toml is not on the disc and not local.
    arm_text_image_guard((dir / "exact.exe").string(), 0x80010000u, (dir / "game.iso").string());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: text image guard armed (0x80010000..0x80011000, disc GAME.EXE)"), std::string::npos)
        << out;
    // The drive named with its unit number, after a UTF-8 byte order mark.
    disc_fixture::IsoBuilder unit("GUARD");
    const std::string unit_cnf = "\xEF\xBB\xBF" "BOOT = cdrom0:\\DIR\\UNIT.EXE;1\r\n";
    unit.add_file("SYSTEM.CNF", disc_fixture::Bytes(unit_cnf.begin(), unit_cnf.end()));
    unit.add_file("DIR/UNIT.EXE", disc_fixture::pattern(2048 + 0x1000, 3));
    disc_fixture::write_file(dir / "unit.iso", unit.build());
    testing::internal::CaptureStdout();
    arm_text_image_guard("", 0x80010000u, (dir / "unit.iso").string());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: text image guard armed (0x80010000..0x80011000, disc UNIT.EXE)"), std::string::npos)
        << out;
    testing::internal::CaptureStdout();
    arm_text_image_guard("", 0x80010000u, (dir / "none.iso").string());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: WARNING: text image guard NOT armed"), std::string::npos) << out;
}

TEST(RunGuards, NumericSwitch) {
    struct Case {
        const char* value;
        uint32_t expected;
    };
    const Case cases[] = {{"0x10", 16}, {"010", 8}, {"", 7}, {nullptr, 7}, {"12", 12}};
    for (const Case& c : cases) {
        c.value ? ::setenv("PSX_PARITY_TCB", c.value, 1) : ::unsetenv("PSX_PARITY_TCB");
        EXPECT_EQ(host_env_u32("PSX_PARITY_TCB", 7), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("PSX_PARITY_TCB");
}

static double s_hook_rate = 0.0;

TEST(RunGuards, CadenceFollowsTheVideoStandard) {
    host_cadence_set_change_hook([](double hz) { s_hook_rate = hz; });
    psx_video_timing_set_pal(0);
    sync_guest_cadence_reset();
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();  // NTSC already: nothing to say
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(psx_present_cadence()->guest_period_ms, 20.0);
    EXPECT_EQ(psx_present_cadence()->pacer_period_ms, 20.0);
    EXPECT_DOUBLE_EQ(s_hook_rate, 50.0);
    // The generation moves twice but the standard ends where it was.
    psx_video_timing_set_pal(0);
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: guest video standard PAL: pacing 50.00 Hz\n");

    // A mod's fixed rate holds against the standard until the next session.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(1001), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected invalid native VBlank rate 59 FPS"),
              std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    EXPECT_EQ(psx_present_cadence()->vsync_request, 0);
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    EXPECT_NEAR(psx_present_cadence()->guest_period_ms, 1000.0 / 120, 1e-12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fennrel: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n");
    psx_mod_native_vblank_rate_reset();
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(psx_present_cadence()->guest_period_ms, 20.0);
    host_cadence_set_change_hook(nullptr);
}

// A session start puts the per-session state back: a mod's fixed rate and
// forced pad mode are gone, and the video standard leads the cadence again,
// reported afresh at the next vertical blank.
TEST(RunGuards, SessionStartResetsTheSessionHooks) {
    psx_video_timing_set_pal(0);
    sync_guest_cadence_reset();
    sync_guest_cadence_to_video_standard();
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_mod_set_native_vblank_rate(240), 1);
    ASSERT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
    ASSERT_TRUE(host_vblank_rate_fixed());
    ::setenv("PSX_VSYNC", "2", 1);
    HostRunSettings s;
    const bool started = host_session_start(false, s);
    ::unsetenv("PSX_VSYNC");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    EXPECT_FALSE(host_vblank_rate_fixed());
    EXPECT_EQ(fennrel::mods::controller_mode_override(), -1);
    EXPECT_EQ(s.vsync, 2);  // the pacing switches are read again
    // The same standard as before the session is reported again.
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(psx_present_cadence()->guest_period_ms, kNtscFramePeriodMs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fennrel: guest video standard NTSC: pacing 59.94 Hz\n");
}

TEST(RunGuards, LoadRequestNote) {
    EXPECT_EQ(openxr_ready_load_request().sequence, 0u);
    const uint64_t generation = host_session_generation();
    openxr_ready_record_load_request(3, nullptr);
    openxr_ready_record_load_request(-1, "state_load_request_invalid");
    const HostLoadRequestNote note = openxr_ready_load_request();
    EXPECT_EQ(note.sequence, 2u);
    EXPECT_EQ(note.session_generation, generation);
    EXPECT_EQ(note.slot, -1);
    EXPECT_STREQ(note.reason, "state_load_request_invalid");
}
