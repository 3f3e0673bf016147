// The run's wiring of the mod runtime to the disc tray: with two or more
// roster discs a plugin reads the files of the disc the tray holds now, and
// its roster number, also after a swap; with one disc the committed disc
// stays; the disc session reset takes the callbacks away again.
#include <gtest/gtest.h>

#include "core/dma/dma.h"
#include "host/run_setup.h"
#include "media/cdrom/cdrom.h"
#include "media/disc_fixture.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_disc_files.h"
#include "mods/runtime/runtime_mods.h"

namespace {

using disc_fixture::Bytes;

std::string disc_with(const std::filesystem::path& dir, const std::string& name, size_t size) {
    disc_fixture::IsoBuilder b(name);
    b.add_file("DATA/FILE.BIN", disc_fixture::pattern(size, 5));
    disc_fixture::write_file(dir / (name + ".iso"), b.build());
    return (dir / (name + ".iso")).string();
}

uint32_t file_size() {
    uint32_t n = 0;
    return psx_mod_read_disc_file("DATA/FILE.BIN", nullptr, 0, &n) ? n : 0;
}

class ModDiscRoster : public ::testing::Test {
protected:
    disc_fixture::TempDir dir{"mod_disc_roster"};
    void SetUp() override {
        dma_init();
        cdrom_init(nullptr);
        FennrelV4::mod_runtime_reset_for_tests();
    }
    void TearDown() override {
        host_disc_session_reset();
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_power_off();
        FennrelV4::mod_runtime_reset_for_tests();
    }
};

}  // namespace

TEST_F(ModDiscRoster, TwoDiscRosterFollowsTheTrayAcrossASwap) {
    const std::string one = disc_with(dir.path(), "ONE", 1000), two = disc_with(dir.path(), "TWO", 2000);
    FennrelV4::runtime_mods().disc_path = one;  // the committed disc
    cdrom_init(one.c_str());
    const char* roster[] = {one.c_str(), two.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    host_mod_disc_follow_roster();
    EXPECT_EQ(psx_mod_mounted_disc(), 1);
    EXPECT_EQ(file_size(), 1000u);
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    EXPECT_EQ(file_size(), 2000u) << "the disc in the tray, not the committed one";

    // A new disc session: back to the committed disc.
    host_disc_session_reset();
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    EXPECT_EQ(file_size(), 1000u);
}

TEST_F(ModDiscRoster, OneDiscRosterKeepsTheCommittedDisc) {
    const std::string one = disc_with(dir.path(), "ONE", 1000);
    FennrelV4::runtime_mods().disc_path = one;
    const char* roster[] = {one.c_str()};
    cdrom_disc_roster_set(roster, 1, 1);
    host_mod_disc_follow_roster();
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    EXPECT_EQ(file_size(), 1000u);
}
