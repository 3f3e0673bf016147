// The instruction histogram: its switches, one table set per frame of the
// range written at the next frame's edge, the fetch cap, selected sites,
// the partial tables of an exit, and files that never go through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/temp_tree.h"
#include "core/cpu/icache.h"
#include "state/instruction_histogram.h"

namespace {

namespace fs = std::filesystem;

// Reads the file in binary, so the tabs and line ends the tests search for arrive unchanged. A
// file that can't be opened gives an empty string, so a missing table shows up as a failed search
// in the caller.
std::string hist_slurp(const fs::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Global because the failure callback is a lambda without captures and so can't reach the fixture.
// SetUp empties it, which keeps one test's messages out of the next.
std::vector<std::string> g_hist_failures;

class InstructionHistogram : public ::testing::Test {
protected:
    void SetUp() override {
        // Environment variables belong to the whole process, so a value from the shell or an
        // earlier test would otherwise become part of this test's configuration.
        unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
        unsetenv("PSX_INPUT_HISTOGRAM_SITES");
        input_instruction_histogram_reset();
        g_hist_failures.clear();
        input_instruction_histogram_set_fail([](const char* m) { g_hist_failures.push_back(m); });
    }
    void TearDown() override {
        input_instruction_histogram_reset();
        // Reset does not remove the callback: the last test still collects a message after a
        // reset. It therefore has to be taken off separately here.
        input_instruction_histogram_set_fail(nullptr);
        unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
        unsetenv("PSX_INPUT_HISTOGRAM_SITES");
    }
    // A null argument unsets its variable instead of leaving it alone, so cases run in a row can't
    // inherit each other's switches. Returns 1 when the switches are accepted, which includes
    // having none set, and 0 when they are refused.
    int configure(const char* range, const char* sites = nullptr) {
        if (range) setenv("PSX_INPUT_HISTOGRAM_RANGE", range, 1);
        else unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
        if (sites) setenv("PSX_INPUT_HISTOGRAM_SITES", sites, 1);
        else unsetenv("PSX_INPUT_HISTOGRAM_SITES");
        return input_instruction_histogram_configure(tree_.root().c_str());
    }
    // gtest builds a new fixture for each test, so the folder starts empty. The file count in the
    // frame test relies on that.
    fennrel_test::TempTree tree_;
};

// The rows sit on both sides of each limit: 10,17 is 17 - 10 + 1 = 8 frames and passes, while
// 10,18 is 9 and is refused. Frame 60000 passes and 60001 does not, and the last row lists 17
// sites against a limit of 16.
TEST_F(InstructionHistogram, SwitchesAreCheckedAndRefusedInOneLine) {
    struct Case {
        const char* range;
        const char* sites;
        int ok;
        // A fragment the refusal must contain. The empty string is found in any text, so for
        // accepted rows this check passes whatever the refusal says.
        const char* reason;
    } cases[] = {
        {nullptr, nullptr, 1, ""},
        {"10,17", nullptr, 1, ""},
        {"0,0", nullptr, 1, ""},
        {"60000,60000", "80010000,8001fffc", 1, ""},
        {"10,18", nullptr, 0, "at most 8 frames"},
        {"17,10", nullptr, 0, "first <= last"},
        {"10,60001", nullptr, 0, "60000"},
        {"10", nullptr, 0, "first,last"},
        {"10,17,", nullptr, 0, "first,last"},
        {"-1,3", nullptr, 0, "first,last"},
        {nullptr, "80010000", 0, "needs PSX_INPUT_HISTOGRAM_RANGE"},
        {"10,17", "8001000A", 0, "word-aligned"},
        {"10,17", "8001000", 0, "8 hexadecimal digits"},
        {"10,17", "80010000,", 0, "8 hexadecimal digits"},
        {"10,17", "80010000,80010000", 0, "twice"},
        {"10,17", "80010000,80010004,80010008,8001000C,80010010,80010014,80010018,8001001C,80010020,80010024,"
                  "80010028,8001002C,80010030,80010034,80010038,8001003C,80010040",
         0, "more than 16"},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, hence the dash for an unset
        // switch.
        SCOPED_TRACE(std::string(c.range ? c.range : "-") + " / " + (c.sites ? c.sites : "-"));
        input_instruction_histogram_reset();
        EXPECT_EQ(configure(c.range, c.sites), c.ok);
        const std::string why = input_instruction_histogram_refusal();
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
    input_instruction_histogram_reset();
    setenv("PSX_INPUT_HISTOGRAM_RANGE", "1,2", 1);
    unsetenv("PSX_INPUT_HISTOGRAM_SITES");
    // Called directly because configure() passes the temporary folder. The range is valid here, so
    // the refusal comes from the empty folder name and must name the variable that supplies it.
    EXPECT_EQ(input_instruction_histogram_configure(""), 0);
    EXPECT_NE(std::string(input_instruction_histogram_refusal()).find("PSX_INPUT_ROUTE_CAPTURE_DIR"),
              std::string::npos);
}

TEST_F(InstructionHistogram, FramesTenToSeventeenEachLeaveTheirTablesAtTheNextEdge) {
    ASSERT_EQ(configure("10,17"), 1);
    for (uint32_t f = 0; f <= 20; ++f) {
        SCOPED_TRACE(f);
        // One call does two jobs: it closes frame f - 1, writing its tables, and opens frame f if
        // that lies in the range.
        input_instruction_histogram_boundary(f);
        const bool recording = f >= 10 && f <= 17;
        EXPECT_EQ(input_instruction_histogram_active(), recording ? 1 : 0);
        // The fetch hook is in place only while a frame records.
        EXPECT_EQ(psx_interp_boundary_hooks_enabled(), recording ? 1 : 0);
        // Runs one past the range because frame 17 is written at edge 18. At f = 10 there is no
        // earlier recorded frame to look for.
        if (f >= 10 && f <= 18) {
            char name[64];
            std::snprintf(name, sizeof name, "instructions-%06u.tsv", f);
            EXPECT_FALSE(fs::exists(tree_.root() / name)) << "frame " << f << " is written at the next edge";
            if (f > 10) {
                std::snprintf(name, sizeof name, "instructions-%06u.tsv", f - 1);
                EXPECT_TRUE(fs::exists(tree_.root() / name));
            }
        }
        // Frame f fetches f + 1 instructions: one PC f times, another once.
        for (uint32_t k = 0; k < f; ++k) input_instruction_histogram_sample(0x80010000u);
        // Each frame gets its own address here. For frame 12 it is 0x80020000 + 48 = 0x80020030,
        // fetched after the 12 repeats numbered 0 to 11, so its first sequence is 12 and the frame
        // retains 13.
        input_instruction_histogram_sample(0x80020000u + 4 * f);
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(tree_.root())) {
        (void)e;
        ++files;
    }
    // Also shows that frames outside the range leave nothing behind, and that no site tables
    // appear when no sites are selected.
    EXPECT_EQ(files, 8u * 4u) << "instructions, first, dma-at and sio-at for frames 10..17";
    const std::string t = hist_slurp(tree_.root() / "instructions-000012.tsv");
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(t.rfind("# retained=13 dropped=0 start_cycle=", 0), 0u) << t;
    EXPECT_NE(t.find("\npc\tcount\n"), std::string::npos);
    EXPECT_NE(t.find("80010000\t12\n"), std::string::npos) << t;
    EXPECT_NE(t.find("80020030\t1\n"), std::string::npos) << t;
    const std::string first = hist_slurp(tree_.root() / "instruction-first-000012.tsv");
    EXPECT_NE(first.find("pc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\tcache_active\n"),
              std::string::npos);
    EXPECT_NE(first.find("80020030\t12\t"), std::string::npos) << first;
    EXPECT_EQ(hist_slurp(tree_.root() / "sio-at-000012.json"), "[]");
    EXPECT_EQ(hist_slurp(tree_.root() / "dma-at-000012.json").front(), '[');
    struct stat st{};
    ASSERT_EQ(::stat((tree_.root() / "instructions-000010.tsv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(g_hist_failures.empty());
}

TEST_F(InstructionHistogram, AMillionFetchesThenOnlyTheDroppedCount) {
    ASSERT_EQ(configure("0,0"), 1);
    EXPECT_EQ(input_instruction_histogram_active(), 1) << "frame 0 opens at once";
    // The mask cycles through 16384 word addresses, 0x80010000 to 0x8001FFFC. The cap therefore
    // counts fetches, not distinct PCs: 1000100 fetches leave 1000000 retained and 100 dropped.
    for (uint32_t i = 0; i < 1000100; ++i) input_instruction_histogram_record(0x80010000u + 4 * (i & 0x3FFF));
    input_instruction_histogram_boundary(1);
    const std::string t = hist_slurp(tree_.root() / "instructions-000000.tsv");
    EXPECT_EQ(t.rfind("# retained=1000000 dropped=100 ", 0), 0u) << t.substr(0, 80);
}

// Sequence numbers count every fetch, selected or not. The six fetches alternate between two
// addresses, so 80010004 gets sequences 1, 3 and 5. The other selected site, 80010008, is never
// fetched and adds no row, which leaves 3 retained.
TEST_F(InstructionHistogram, SitesKeepRowsWithTheirContext) {
    ASSERT_EQ(configure("3,3", "80010004,80010008"), 1);
    input_instruction_histogram_boundary(3);
    for (int k = 0; k < 3; ++k) {
        input_instruction_histogram_record(0x80010000u);
        input_instruction_histogram_record(0x80010004u);
    }
    input_instruction_histogram_boundary(4);
    const std::string sites = hist_slurp(tree_.root() / "instruction-sites-000003.tsv");
    EXPECT_EQ(sites.rfind("# selected cache-fetch sites; retained=3 dropped=0;", 0), 0u) << sites;
    EXPECT_NE(sites.find("\n80010004\t1\t"), std::string::npos) << sites;
    EXPECT_NE(sites.find("\n80010004\t5\t"), std::string::npos) << sites;
    const std::string context = hist_slurp(tree_.root() / "instruction-context-000003.tsv");
    // The header runs straight into the first row, so a context row for the unselected fetch at
    // sequence 0 would break the match.
    EXPECT_NE(context.find("pc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\t"
                           "slices\ttakes\n80010004\t1\t"),
              std::string::npos)
        << context;
}

TEST_F(InstructionHistogram, ExitWritesThePartialFrameAndNeverFollowsALink) {
    ASSERT_EQ(configure("5,6"), 1);
    // A link where the frame's table goes: it is replaced, its target kept.
    const fs::path target = tree_.root() / "elsewhere.txt";
    tree_.write("elsewhere.txt", "keep");
    fs::create_symlink(target, tree_.root() / "partial-instructions-000005.tsv");
    input_instruction_histogram_boundary(5);
    input_instruction_histogram_record(0x80010000u);
    // Frame 5 is still open, with no next edge to close it. Exit writes what it has under the
    // partial- prefix, and the plain name must stay absent.
    input_instruction_histogram_exit();
    EXPECT_EQ(input_instruction_histogram_active(), 0);
    EXPECT_FALSE(fs::is_symlink(tree_.root() / "partial-instructions-000005.tsv"));
    EXPECT_NE(hist_slurp(tree_.root() / "partial-instructions-000005.tsv").find("80010000\t1\n"), std::string::npos);
    // Had the table been written through the link, this text would have been overwritten.
    EXPECT_EQ(hist_slurp(target), "keep");
    EXPECT_TRUE(fs::exists(tree_.root() / "partial-sio-at-000005.json"));
    EXPECT_FALSE(fs::exists(tree_.root() / "instructions-000005.tsv"));
    // A folder that cannot take the files: the fixed message.
    input_instruction_histogram_reset();
    setenv("PSX_INPUT_HISTOGRAM_RANGE", "1,1", 1);
    // A missing folder is still accepted at this point. The failure surfaces at boundary(2), when
    // frame 1's tables have to be written.
    ASSERT_EQ(input_instruction_histogram_configure((tree_.root() / "missing").c_str()), 1);
    input_instruction_histogram_boundary(1);
    input_instruction_histogram_boundary(2);
    // ASSERT stops the test here, since indexing an empty vector on the next line would be
    // undefined.
    ASSERT_FALSE(g_hist_failures.empty());
    EXPECT_EQ(g_hist_failures[0], "instruction histogram close failed");
}

}  // namespace
