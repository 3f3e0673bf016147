// The VSync-query fast path answering our own guest program's query loop
// (guest/programs/vsynctest.c): the routine's entry and variables come from
// the program's symbols, as a game's description would give them. The host
// answers the polls; the guest sees what it sees when its routine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/dispatch/vsync_query.h"
#include "core/elf_symbols.h"
#include "guest_run.h"

namespace {

std::map<std::string, uint32_t> g_sym;

void configure() {
    psx_vsync_query_hle_configure(g_sym["vsync_query"], g_sym["vblank_fields"], g_sym["vsync_gpustat_ptr"],
                                  g_sym["vsync_timer1_ptr"], g_sym["vsync_previous"]);
}

guest_run::Result run(bool fast_path) {
    const std::string rom = guest_run::rom_path("vsynctest");
    g_sym = fennrel_test::elf_symbols((std::filesystem::path(FENNREL_GUEST_DIR) / "vsynctest.elf").string());
    psx_vsync_query_hle_reset();
    const guest_run::Result r = guest_run::boot_and_run(rom, fast_path ? configure : nullptr);
    return r;
}

class VsyncQueryGuest : public ::testing::Test {
protected:
    void TearDown() override { psx_vsync_query_hle_reset(); }
};

TEST_F(VsyncQueryGuest, TheHostAnswersTheQueryLoop) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("vsynctest"));
    const guest_run::Result r = run(true);
    EXPECT_NE(r.tty.find("vsync frames 5 polled 1\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    PsxVsyncQueryStats s{};
    psx_vsync_query_hle_stats(&s);
    EXPECT_GT(s.handled, 100u);  // tens of thousands of polls per field
    EXPECT_EQ(s.handled, s.calls);
    EXPECT_EQ(s.fallback_layout, 0u);
}

// The same program with its routine interpreted: the same output.
TEST_F(VsyncQueryGuest, TheInterpretedRoutineAgrees) {
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path("vsynctest"));
    const guest_run::Result r = run(false);
    EXPECT_NE(r.tty.find("vsync frames 5 polled 1\n"), std::string::npos) << r.tty;
    PsxVsyncQueryStats s{};
    psx_vsync_query_hle_stats(&s);
    EXPECT_EQ(s.calls, 0u);
}

}  // namespace
