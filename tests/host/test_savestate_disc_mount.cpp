// Mounting the disc a save state names: refusals with their reasons, a
// mount and its outcome.
#include <gtest/gtest.h>

#include <string>

#include "host/savestate_disc_mount.h"
#include "host/session_state.h"
#include "media/cdrom/cdrom.h"
#include "media/disc_fixture.h"
#include "state/replay_identity.h"

namespace {
// Turns the call into one comparable string. The buffer starts as "x", so a refusal that writes no
// reason shows up as "x" and matches no expected text.
std::string request(int n) {
    char reason[160] = "x";
    const int ok = psx_frontend_savestate_mount_disc(n, reason, sizeof reason);
    return ok ? "ok" : reason;
}
}  // namespace

TEST(SavestateDiscMount, RequestsAndOutcome) {
    disc_fixture::TempDir dir("ss_mount");
    // SYSTEM.CNF boots SLUS_000.01: the disc's serial is SLUS-00001.
    disc_fixture::write_file(dir / "Disc1.iso", disc_fixture::standard_volume().build());
    // Both images come from the same volume and so carry the same serial, SLUS-00001. Disc3.iso is
    // listed in the roster below but never written, which gives the case of an image not found.
    disc_fixture::write_file(dir / "Disc2.iso", disc_fixture::standard_volume().build());
    cdrom_init(nullptr);
    HostSessionState& s = host_session();
    s.roster = {(dir / "Disc1.iso").string(), (dir / "Disc2.iso").string(), (dir / "Disc3.iso").string()};
    s.disc_serials = {"SLUS-00001", "SLUS-99999", "SLUS-00003"};
    s.program_discs = {1, 2};

    // Disc numbers count from 1. Disc 3 is in the roster but outside program_discs, and 4 is past
    // the roster's end; both get the same refusal as 0 and -1.
    for (int n : {0, -1, 3, 4}) EXPECT_EQ(request(n), "it is not a disc of this game") << n;
    s.program_discs.clear();
    // With program_discs empty the set no longer restricts the number, so the request gets as far
    // as the image: its serial SLUS-00001 differs from the listed SLUS-99999.
    EXPECT_EQ(request(2), "the image at its path is not that disc (SLUS-99999)");
    EXPECT_EQ(request(3), "its image (SLUS-00003) was not found");
    // Without a listed serial the reason leaves out the parenthesis.
    s.disc_serials.clear();
    EXPECT_EQ(request(3), "its image was not found");
    s.disc_serials = {"SLUS-00001", "SLUS-99999", "SLUS-00003"};

    EXPECT_EQ(request(1), "ok");
    testing::internal::CaptureStdout();
    // The outcome is reported separately from the request; after a success the mounted path,
    // current serial, replay identity and input route must all name disc 1.
    psx_frontend_savestate_mount_result(1, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fennrel: disc 1 mounted for a save state (" + (dir / "Disc1.iso").string() + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(host_mounted_disc_path(1), (dir / "Disc1.iso").string());
    EXPECT_EQ(host_current_disc_serial(), "SLUS-00001");
    EXPECT_EQ(replay_identity_disc_path(), (dir / "Disc1.iso").string());
    EXPECT_EQ(input_route_session_disc_path(), (dir / "Disc1.iso").string());

    // A failed load leaves the map as it was.
    s.disc_serials = {"SLUS-00001", "SLUS-00001", "SLUS-00003"};
    // Disc 2's listed serial now matches its image, so the request passes and only the reported
    // failure keeps it out of the map.
    EXPECT_EQ(request(2), "ok");
    psx_frontend_savestate_mount_result(2, 0);
    EXPECT_EQ(host_mounted_disc_path(2), "");
    // The session state is shared by reference across the process, so it is reset for later tests.
    s = HostSessionState{};
}
