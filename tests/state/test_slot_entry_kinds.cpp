// A save asked of the running program never replaces what the player put in
// the slot file's place: the program names the entry, leaves it as it was
// and runs on to its end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "guest_run.h"
#include "slot_save_run.h"
#include "temp_folder.h"

namespace slot_entry_kinds {

namespace fs = std::filesystem;

std::string ask_save(const std::vector<std::string>& argv, const fs::path& cwd) {
    fennrel::platform::SpawnOptions options;
    options.cwd = cwd.string();
    options.max_line = size_t(1) << 24;
    bool asked = false;
    const std::string out = fennrel_test::run_saving_slot_on(argv, options, "tty: boot: disc found", &asked);
    EXPECT_TRUE(asked) << out;
    return out;
}

TEST(SlotEntryKinds, ASaveOverAFifoOrFolderNamesItAndLeavesItAsItWas) {
    const fs::path demo = fs::path(FENNREL_GUEST_DIR) / "demo.cue";
    SKIP_WITHOUT_GUEST_ROM(demo.string());
    fennrel_test::TempFolder dir("slot_entry_kinds_");
    const fs::path cards = dir.path() / "cards";
    fs::create_directories(cards);
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", cards.string(), "--disc",
                                           demo.string()};
    // A first run saves, telling where slot 1's file is.
    const std::string saved = ask_save(argv, dir.path());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(saved, m, std::regex("savestate: SAVED slot 0 \\(slot 1\\) @ pc=0x[0-9A-F]+ -> (.*)")))
        << saved;
    const fs::path slot = m[1].str();
    ASSERT_TRUE(fs::is_regular_file(slot)) << slot;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(slot);
        if (fifo) ASSERT_EQ(::mkfifo(slot.c_str(), 0600), 0);
        else ASSERT_TRUE(fs::create_directory(slot));
        const std::string out = ask_save(argv, dir.path());
        EXPECT_NE(out.find("savestate: Save failed slot 1: " + std::string(fifo ? "it is a FIFO" : "it is a folder") +
                           " (" + slot.string() + "); left as it is\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("savestate: SAVED"), std::string::npos) << out;
        EXPECT_NE(out.find("final RAM crc32"), std::string::npos) << "the run goes on to its end\n" << out;
        struct stat st {};
        ASSERT_EQ(::lstat(slot.c_str(), &st), 0);
        EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    }
}

}  // namespace slot_entry_kinds
