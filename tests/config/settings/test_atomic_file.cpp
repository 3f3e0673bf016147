#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/settings/atomic_file.h"
#include "config/temp_tree.h"
#include "settings_fixture.h"

using namespace FennrelV4;
using namespace fennrel_test;

TEST(AtomicFile, ReplacesWholeAndKeepsPermissionsAndLinks) {
    TempTree t;
    const auto p = t.write("a/file.txt", "old");
    ::chmod(p.c_str(), 0640);
    std::string err;
    ASSERT_TRUE(replace_file_atomically(p, "new contents", &err)) << err;
    EXPECT_EQ(slurp(p), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(stray_files(p.parent_path(), {"file.txt"}), 0);

    // Through a link the real file is replaced and the link stays a link.
    const auto link = t.root() / "link.txt";
    std::filesystem::create_symlink(p, link);
    ASSERT_TRUE(replace_file_atomically(link, "via link", &err)) << err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(slurp(p), "via link");

    // A new file is created; a folder in the way is refused.
    ASSERT_TRUE(replace_file_atomically(t.root() / "a/new.txt", "x", &err));
    EXPECT_EQ(slurp(t.root() / "a/new.txt"), "x");
    EXPECT_FALSE(replace_file_atomically(t.mkdir("dir"), "x", &err));
    EXPECT_FALSE(replace_file_atomically(t.root() / "no/such/folder/f", "x", &err));
    EXPECT_FALSE(err.empty());
}

// A FIFO in the file's place, or at the end of a link in its place, is named
// and left as it is, whether links are followed or not.
TEST(AtomicFile, SpecialFilesAreNeverReplaced) {
    TempTree t;
    const auto fifo = t.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto link = t.root() / "link.state";
    std::filesystem::create_symlink(fifo, link);
    for (const auto& at : {fifo, link}) {
        std::string err;
        EXPECT_FALSE(replace_file_atomically(at, "x", &err)) << at;
        EXPECT_EQ(err, "cannot replace " + at.string() + ": it is not a regular file");
        AtomicWriteFailure failure;
        EXPECT_FALSE(replace_file_atomically(fifo, "x", &failure, false));
        EXPECT_EQ(failure.step, kAtomicFailNotRegular);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(stray_files(t.root(), {"fifo", "link.state"}), 0);
}

TEST(AtomicFile, FullDiskAndKillLeaveTheOldFile) {
    TempTree t;
    const auto p = t.write("keep.txt", "the player's file");
    {
        AtomicFault fault(kAtomicStageWrite);
        std::string err;
        EXPECT_FALSE(replace_file_atomically(p, "half", &err));
        EXPECT_NE(err.find("No space"), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(p), "the player's file");
    EXPECT_EQ(stray_files(t.root(), {"keep.txt"}), 0);
    {
        AtomicFault fault(kAtomicStageRename);
        EXPECT_FALSE(replace_file_atomically(p, "never renamed"));
    }
    EXPECT_EQ(slurp(p), "the player's file");
}
