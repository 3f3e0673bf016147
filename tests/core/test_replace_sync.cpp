// What a replaced file's durability rests on: the new bytes synced before the
// rename, and the folder that names the file synced after it. fsync(2) is
// stood in for here (this source keeps an executable of its own), noting for
// each call whether it synced a folder and what the target held at that time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_replace.h"

namespace {

struct SyncCall {
    bool folder = false;
    ino_t inode = 0;
    std::string target_then;  // the target's bytes when the call came
};

bool g_watch = false;
std::string g_target;
std::vector<SyncCall> g_calls;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int fsync(int fd) {
    if (g_watch) {
        struct stat st {};
        SyncCall c;
        if (::fstat(fd, &st) == 0) {
            c.folder = S_ISDIR(st.st_mode);
            c.inode = st.st_ino;
        }
        c.target_then = read_file(g_target);
        g_calls.push_back(c);
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

class ReplaceSync : public ::testing::Test {
protected:
    void TearDown() override {
        g_watch = false;
        g_calls.clear();
    }
    // Replaces `path` with "new" while watching fsync.
    void replace(const std::string& path) {
        g_target = path;
        g_calls.clear();
        g_watch = true;
        const int err = psx_replace_file(path.c_str(), "new", 3);
        g_watch = false;
        ASSERT_EQ(err, 0);
        EXPECT_EQ(read_file(path), "new");
    }
};

// The file is synced while the old bytes are still in place, then the folder
// once the name points at the new file, whether the path names its folder or
// is relative to the working folder (each test has a fresh one).
TEST_F(ReplaceSync, TheFolderIsSyncedAfterTheRename) {
    std::filesystem::create_directories("reports");
    struct stat here {}, sub {};
    ASSERT_EQ(::stat(".", &here), 0);
    ASSERT_EQ(::stat("reports", &sub), 0);
    const struct {
        std::string path;
        ino_t folder;
    } cases[] = {{"report.txt", here.st_ino},
                 {"reports/report.txt", sub.st_ino},
                 {(std::filesystem::current_path() / "reports" / "report.txt").string(), sub.st_ino}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            std::ofstream(c.path) << "old";
        }
        replace(c.path);
        ASSERT_EQ(g_calls.size(), 2u);
        EXPECT_FALSE(g_calls[0].folder);
        EXPECT_EQ(g_calls[0].target_then, "old");
        EXPECT_TRUE(g_calls[1].folder);
        EXPECT_EQ(g_calls[1].inode, c.folder);
        EXPECT_EQ(g_calls[1].target_then, "new");
    }
}

// A diagnostic report is replaced whole but not synced: no fsync at all, the
// new bytes in place and no temporary file left beside them.
TEST_F(ReplaceSync, AnUnsyncedReplacementSyncsNothing) {
    {
        std::ofstream("report.json") << "old";
    }
    g_target = "report.json";
    g_watch = true;
    const int err = psx_replace_file_unsynced("report.json", "new", 3);
    g_watch = false;
    ASSERT_EQ(err, 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(read_file("report.json"), "new");
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The unsynced replacement exchanges the new file with the old one and then
// removes the old one: whatever stood at the target, the outcome is that of
// a rename over it. A file is replaced (a second name of the old file keeps
// the old bytes: nothing is written through), a link is replaced itself, a
// missing target is made, and a folder in the way fails the call, left as
// it was. No temporary file is left in any case.
TEST_F(ReplaceSync, AnUnsyncedReplacementEndsAsARenameWouldWhateverStoodThere) {
    const struct {
        const char* what;
        int err;
    } cases[] = {{"file", 0}, {"link", 0}, {"missing", 0}, {"folder", EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path dir = std::filesystem::current_path() / c.what;
        std::filesystem::create_directories(dir);
        const std::string target = (dir / "report.json").string();
        const std::string other = (dir / "other.json").string();
        std::ofstream(other) << "old";
        if (std::string(c.what) == "file") {
            ASSERT_EQ(::link(other.c_str(), target.c_str()), 0);
        }
        if (std::string(c.what) == "link") std::filesystem::create_symlink(other, target);
        if (std::string(c.what) == "folder") std::filesystem::create_directories(dir / "report.json" / "inside");
        EXPECT_EQ(psx_replace_file_unsynced(target.c_str(), "new", 3), c.err);
        EXPECT_EQ(read_file(other), "old");
        if (c.err == 0) {
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_EQ(read_file(target), "new");
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(dir / "report.json" / "inside"));
        }
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
            ++entries;
        }
        EXPECT_EQ(entries, 2u);
    }
}

// A report whose bytes are already at the target is left in place (the same
// file, not a new one) when the target is a regular file of one name; a
// link, a second name of the file, other bytes of the same length, a
// shorter or longer file are replaced as before. The durable replacement
// always writes.
TEST_F(ReplaceSync, AnUnsyncedReplacementLeavesAnUnchangedReportInPlace) {
    const struct {
        const char* what;
        bool kept;
    } cases[] = {{"same", true},   {"link", false},   {"second_name", false}, {"other_bytes", false},
                 {"longer", false}, {"shorter", false}, {"empty_same", true}, {"durable", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const std::filesystem::path dir = std::filesystem::current_path() / ("unchanged_" + what);
        std::filesystem::create_directories(dir);
        const std::string target = (dir / "report.json").string();
        const std::string other = (dir / "other.json").string();
        const std::string bytes = what == "empty_same" ? "" : "{\"run\": 1}\n";
        const std::string old = what == "other_bytes" ? "{\"run\": 2}\n"
                                : what == "longer"    ? bytes + " "
                                : what == "shorter"   ? bytes.substr(0, bytes.size() - 1)
                                                      : bytes;
        std::ofstream(what == "link" ? other : target, std::ios::binary) << old;
        if (what == "link") std::filesystem::create_symlink(other, target);
        if (what == "second_name") {
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        const int err = what == "durable" ? psx_replace_file(target.c_str(), bytes.data(), bytes.size())
                                          : psx_replace_file_unsynced(target.c_str(), bytes.data(), bytes.size());
        ASSERT_EQ(err, 0);
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(read_file(target), bytes);
        if (what == "link" || what == "second_name") {
            EXPECT_EQ(read_file(other), old);
        }
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// A temporary name left by an earlier process with the same id is taken
// over: a file there is removed, a link there is removed without writing
// through it, for the synced and the unsynced replacement alike.
TEST_F(ReplaceSync, ALeftoverTemporaryOfTheSameIdIsTakenOver) {
    for (const bool synced : {true, false})
        for (const char* what : {"file", "link"}) {
            SCOPED_TRACE(std::string(what) + (synced ? " synced" : " unsynced"));
            const std::filesystem::path dir =
                std::filesystem::current_path() / (std::string(what) + (synced ? "_s" : "_u"));
            std::filesystem::create_directories(dir);
            const std::string target = (dir / "report.json").string();
            const std::string other = (dir / "other.json").string();
            const std::string leftover = target + "." + std::to_string(::getpid()) + ".tmp";
            std::ofstream(other) << "old";
            if (std::string(what) == "file") std::ofstream(leftover) << "stale";
            else std::filesystem::create_symlink(other, leftover);
            const int err = synced ? psx_replace_file(target.c_str(), "new", 3)
                                   : psx_replace_file_unsynced(target.c_str(), "new", 3);
            EXPECT_EQ(err, 0);
            EXPECT_EQ(read_file(target), "new");
            EXPECT_EQ(read_file(other), "old");
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(leftover)));
        }
}

}  // namespace

