/*
 * Checks how host paths are resolved, how a missing BIOS image is looked up, and what the netplay
 * calls answer when no match runs. The lookup test builds its own scratch folder with decoys
 * beside the real candidates, and adds files step by step, so the order of its checks matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "host/host_services.h"

namespace fs = std::filesystem;

namespace {
// The process id keeps test programs running side by side apart, and leftovers under the same name
// are removed first.
fs::path make_temp_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() / (std::string("fennrel_hs_") + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}
// The temporary stream closes at the end of the statement, so the file is complete on return. Its
// folder must already exist.
void touch(const fs::path& p, const std::string& body = "x") {
    std::ofstream(p, std::ios::binary) << body;
}
}  // namespace

TEST(HostServices, HostResolve) {
    EXPECT_EQ(FennrelV4::host_resolve("/base", "/abs/file"), fs::path("/abs/file"));
    EXPECT_EQ(FennrelV4::host_resolve("/base", "rel/file"), fs::path("/base/rel/file"));
    const fs::path r = FennrelV4::host_resolve("relbase", "f");
    EXPECT_TRUE(r.has_root_directory());
    EXPECT_EQ(r, fs::absolute(fs::path("relbase") / "f"));
}

TEST(HostServices, ResolveBiosRomByModelToken) {
    const fs::path d = make_temp_dir("bios");
    fs::create_directories(d / "bios");
    touch(d / "bios" / "console-scph1001.BIN");
    touch(d / "other-SCPH7502.txt");  // wrong extension
    fs::create_directories(d / "dir-SCPH5501.bin");  // a folder is not a file

    EXPECT_EQ(FennrelV4::resolve_bios_rom(""), fs::path());
    // An existing file comes back unchanged.
    touch(d / "exact.rom");
    EXPECT_EQ(FennrelV4::resolve_bios_rom(d / "exact.rom"), d / "exact.rom");
    // Missing: found by model token in the "bios" sub-folder, case-insensitively.
    EXPECT_EQ(FennrelV4::resolve_bios_rom(d / "profile-SCPH1001.bin"), d / "bios" / "console-scph1001.BIN");
    // Nothing matches: unchanged.
    EXPECT_EQ(FennrelV4::resolve_bios_rom(d / "x-SCPH7502"), d / "x-SCPH7502");
    // The token matches a folder's name, which does not count, so the request comes back as given.
    EXPECT_EQ(FennrelV4::resolve_bios_rom(d / "x-SCPH5501"), d / "x-SCPH5501");
    // The parent folder wins over "bios".
    touch(d / "mine-SCPH1001.rom");
    EXPECT_EQ(FennrelV4::resolve_bios_rom(d / "p-scph1001"), d / "mine-SCPH1001.rom");
    fs::remove_all(d);
}

TEST(HostServices, NetplayIsAbsent) {
    CPUState cpu{};
    uint32_t pc = 0x1234;
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
    // A result of 0 goes with an untouched pc.
    EXPECT_EQ(pc, 0x1234u);
}
