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
