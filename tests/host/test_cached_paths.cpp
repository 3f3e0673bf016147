// The one-path files beside the executable and the upward searches.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "config/settings/atomic_file.h"
#include "config/program_paths.h"
#include "media/disc_fixture.h"

namespace fs = std::filesystem;

// Checks how one-line path files beside the program are read and written, and how paths are found
// from the program's folder. Each test builds its own temporary folder and passes a program path
// inside it, so relative entries resolve against that folder and not the working directory.
TEST(CachedPaths, ReadWriteAndAnchoring) {
    disc_fixture::TempDir dir("cached");
    const std::string prog = (dir / "fennrel").string();
    struct Case {
        const char* content;
        fs::path expected;
    };
    // Only the first line counts: its CRLF is stripped, a relative entry is joined to the
    // program's folder, an absolute one is kept, and a blank first line gives an empty path even
    // when a second line holds text.
    const Case cases[] = {
        {"bios/SCPH1001.BIN\r\n", dir / "bios/SCPH1001.BIN"},
        {"\nbios/second-line.bin\n", fs::path()},
        {"/abs/x.bin\n", "/abs/x.bin"},
        {"", fs::path()},
    };
    for (const Case& c : cases) {
        disc_fixture::write_text(dir / "bios.cfg", c.content);
        EXPECT_EQ(read_cached_path(prog.c_str(), "bios.cfg"), c.expected) << c.content;
    }
    // disc.cfg has not been written yet, so a missing file reads as an empty path.
    EXPECT_EQ(read_cached_path(prog.c_str(), "disc.cfg"), fs::path());

    // Inside the executable's folder the entry is stored relative, outside it absolute.
    write_cached_path(prog.c_str(), "disc.cfg", dir / "discs/game.cue");
    EXPECT_EQ(disc_fixture::read_file(dir / "disc.cfg"), disc_fixture::Bytes({'d', 'i', 's', 'c', 's', '/', 'g', 'a',
                                                                               'm', 'e', '.', 'c', 'u', 'e', '\n'}));
    write_cached_path(prog.c_str(), "disc.cfg", "/elsewhere/game.cue");
    const auto bytes = disc_fixture::read_file(dir / "disc.cfg");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "/elsewhere/game.cue\n");

    // A relative card path is joined and normalised; an absolute one comes back as given, its
    // dot-dot included.
    EXPECT_EQ(anchor_card_path(prog.c_str(), "cards/../cards/a.mcd"), dir / "cards/a.mcd");
    EXPECT_EQ(anchor_card_path(prog.c_str(), "/x/../y"), fs::path("/x/../y"));
    // An empty path stays empty instead of turning into the program's folder.
    EXPECT_EQ(anchor_on_exe_dir(prog.c_str(), ""), fs::path());
}

// A write that fails half-way (a full disk) keeps the remembered path whole.
TEST(CachedPaths, FailedWriteKeepsTheOldEntry) {
    disc_fixture::TempDir dir("cached_fail");
    const std::string prog = (dir / "fennrel").string();
    write_cached_path(prog.c_str(), "bios.cfg", dir / "bios/SCPH1001.BIN");
    // The hook's non-zero return is the errno the stage fails with; 0 lets the other stages run.
    FennrelV4::set_atomic_write_fault([](FennrelV4::AtomicWriteStage stage, const char*) {
        return stage == FennrelV4::kAtomicStageWrite ? ENOSPC : 0;
    });
    write_cached_path(prog.c_str(), "bios.cfg", dir / "bios/other.bin");
    FennrelV4::set_atomic_write_fault(nullptr);
    EXPECT_EQ(read_cached_path(prog.c_str(), "bios.cfg"), dir / "bios/SCPH1001.BIN");
    // The bios folder was only named, never created, so bios.cfg must be the single entry.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST(CachedPaths, UpwardSearchesAndTheExecutableFolder) {
    disc_fixture::TempDir dir("upward");
    fs::create_directories(dir / "tools");
    fs::create_directories(dir / "build/release");
    disc_fixture::write_text(dir / "tools/prepare_disc.py", "");
    disc_fixture::write_text(dir / "build/release/fennrel", "");
    // The result is the folder that holds the relative path, here two levels up, not the file
    // itself.
    EXPECT_EQ(find_upward(dir / "build/release", "tools/prepare_disc.py"), dir.path());
    EXPECT_EQ(find_upward(dir / "build/release/fennrel", "tools/prepare_disc.py"), dir.path());  // a file's folder
    EXPECT_EQ(find_upward(dir / "build", "no/such/thing"), fs::path());

    const std::string prog = (dir / "build/release/fennrel").string();
    EXPECT_EQ(resolve_existing_runtime_path("tools/prepare_disc.py", prog.c_str()), dir / "tools/prepare_disc.py");
    EXPECT_EQ(resolve_existing_runtime_path("missing.toml", prog.c_str()), fs::path());
    ::setenv("APPIMAGE", (dir / "tools/prepare_disc.py").c_str(), 1);
    // While APPIMAGE is set, its parent folder wins over the program path.
    EXPECT_EQ(exe_dir_from_argv(prog.c_str()), dir / "tools");
    ::unsetenv("APPIMAGE");
    EXPECT_EQ(exe_dir_from_argv(prog.c_str()), dir / "build/release");
    EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
}
