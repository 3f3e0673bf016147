// PS-X EXE parsing, validation, the guard block and the analysis bound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "config/ps1_exe.h"
#include "exe_writer.h"
#include "temp_tree.h"

using namespace Fennrel;
using fennrel_test::ExeLayout;
using fennrel_test::make_exe;
using fennrel_test::TempTree;

namespace {

// Success and message are kept side by side because they are not opposites: an entry point outside
// the program gives ok with a warning in error.
struct ExeOutcome {
    bool ok;
    std::string error;
};

// Takes the in-memory route, so no case here touches the disc. The error string starts empty, so
// an empty result with ok set means the parser had nothing to say.
ExeOutcome parse(const ExeLayout& s) {
    std::string error;
    const auto exe = PS1ExeParser::parse_buffer(make_exe(s), error);
    return {exe.has_value(), error};
}

// Sets just the address, the size and the entry point; every other field keeps the ExeLayout
// default until a test changes it.
ExeLayout exe_layout(uint32_t t_addr, uint32_t t_size, uint32_t pc0) {
    ExeLayout s;
    s.t_addr = t_addr;
    s.t_size = t_size;
    s.pc0 = pc0;
    return s;
}

}  // namespace

TEST(Ps1Exe, HeaderAndLayoutRules) {
    ExeLayout bad_magic;
    bad_magic.magic = "PS-Y";
    // The program covers [0x80010000, 0x80010100), and BSS from 0x800100F0 for 0x40 bytes ends at
    // 0x80010130, so the two share 16 bytes. A zero fill makes that overlap acceptable. The copy
    // below differs only in its fill byte and must be refused.
    ExeLayout bss_inside = exe_layout(0x80010000, 0x100, 0x80010000);
    bss_inside.b_addr = 0x800100F0;  // last 16 bytes of the program
    bss_inside.b_size = 0x40;
    bss_inside.fill = 0;
    ExeLayout bss_dirty = bss_inside;
    bss_dirty.fill = 0x01;
    // This BSS ends at 0x80000100, far below the code, and touches none of it. It is refused all
    // the same, because the rule concerns where BSS begins and not only what it overlaps.
    ExeLayout bss_before = exe_layout(0x80010000, 0x100, 0x80010000);
    bss_before.b_addr = 0x80000000;
    bss_before.b_size = 0x100;
    // Compared as raw numbers, 0x00010100 is below 0x80010000 and would look like BSS before the
    // code. With the segment bits removed it equals the program's end, 0x10100, so it must pass.
    ExeLayout bss_after = exe_layout(0x80010000, 0x100, 0x80010000);
    bss_after.b_addr = 0x00010100;  // KUSEG alias of the end: still after
    bss_after.b_size = 0x1000;
    // Keeps the address that gets bss_before refused. Only the zero size makes the difference, so
    // the address must not be judged when there is no BSS.
    ExeLayout bss_zero_size = bss_before;
    bss_zero_size.b_size = 0;
    // Four extra bytes after the 2048-byte header bring the buffer to the 2052-byte minimum.
    // Without them the "too small" refusal would come first and the header's zero size would never
    // be reached.
    ExeLayout zero_size = exe_layout(0x80010000, 0, 0x80010000);
    zero_size.extra_bytes = 4;
    ExeLayout short_file = exe_layout(0x80010000, 0x100, 0x80010000);
    short_file.extra_bytes = -4;

    struct Case {
        const char* name;
        ExeLayout s;
        // With ok false, an empty error means that some message is required but its wording is not
        // fixed. With ok true, the text must match exactly, so an empty one forbids warnings.
        bool ok;
        std::string error;
    };
    // Ends are exclusive: 0x80010000 + 0x7F0000 is 0x80800000, the first address past RAM, and is
    // accepted. The "over 8 MiB" row also runs past RAM, yet expects the size message, which fixes
    // the order of those two checks. The row with the entry in another segment uses the same
    // physical address, 0x10000, as the load address, so only the segment differs.
    const Case cases[] = {
        {"plain", exe_layout(0x80010000, 0x800, 0x80010000), true, ""},
        {"bad magic", bad_magic, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y'"},
        {"load ends at the top of RAM", exe_layout(0x80010000, 0x7F0000, 0x80010000), true, ""},
        {"load four bytes past RAM", exe_layout(0x80010000, 0x7F0004, 0x80010000), false,
         "Load region overflows RAM: 0x80010000-0x80800004 (beyond 0x80800000)"},
        {"KUSEG load", exe_layout(0x00010000, 0x100, 0x00010000), true, ""},
        {"KSEG1 load", exe_layout(0xA0010000, 0x100, 0xA0010000), true, ""},
        {"segment 001", exe_layout(0x20010000, 0x100, 0x20010000), false,
         "Invalid load address 0x20010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
         "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"segment 010", exe_layout(0x40010000, 0x100, 0x40010000), false, ""},
        {"segment 011", exe_layout(0x60010000, 0x100, 0x60010000), false, ""},
        {"segment 110", exe_layout(0xC0010000, 0x100, 0xC0010000), false, ""},
        {"segment 111", exe_layout(0xE0010000, 0x100, 0xE0010000), false, ""},
        {"beyond 8 MiB", exe_layout(0x80800000, 0x100, 0x80800000), false, ""},
        {"zero size", zero_size, false, "Invalid file size: 0 bytes"},
        {"over 8 MiB", exe_layout(0x80000000, 0x800004, 0x80000000), false,
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"entry outside RAM", exe_layout(0x80010000, 0x100, 0xBFC00000), false,
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in another segment", exe_layout(0x80010000, 0x100, 0xA0010000), false,
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different "
         "segments; an image has one link segment"},
        {"entry outside the loaded range", exe_layout(0x80010000, 0x100, 0x80020000), true,
         "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010100). This "
         "may indicate overlay-based loading."},
        {"entry at the end is outside", exe_layout(0x80010000, 0x100, 0x80010100), true,
         "Warning: Entry point 0x80010100 is outside loaded range [0x80010000, 0x80010100). This "
         "may indicate overlay-based loading."},
        {"BSS over zero tail", bss_inside, true, ""},
        {"BSS over non-zero tail", bss_dirty, false,
         "BSS section [0x800100F0, 0x80010130) overlaps non-zero code/data [0x80010000, "
         "0x80010100)"},
        {"BSS before code", bss_before, false,
         "BSS section [0x80000000, 0x80000100) begins before code [0x80010000, 0x80010100)"},
        {"BSS after code through an alias", bss_after, true, ""},
        {"empty BSS is ignored", bss_zero_size, true, ""},
        {"short buffer", short_file, false,
         "File size mismatch: header specifies 2304 bytes total (2048 + 256), got 2300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExeOutcome o = parse(c.s);
        EXPECT_EQ(o.ok, c.ok) << o.error;
        // Splits the table's two meanings of an empty error: exact comparison for given texts and
        // all successes, and merely "not empty" for a refusal without a text.
        if (!c.error.empty() || c.ok) EXPECT_EQ(o.error, c.error);
        else EXPECT_FALSE(o.error.empty());
    }
}

TEST(Ps1Exe, SmallestFilesAndTrailingBytes) {
    TempTree t;
    // One instruction word after the 2048-byte header is the smallest program accepted, hence 2052
    // bytes.
    ExeLayout four = exe_layout(0x80010000, 4, 0x80010000);
    std::vector<uint8_t> bytes = make_exe(four);
    ASSERT_EQ(bytes.size(), 2052u);
    // The tree writes text, so the bytes are copied into a string by range. That keeps zero bytes,
    // which a C string would end at.
    auto write = [&](const char* name, const std::vector<uint8_t>& b) {
        return t.write(name, std::string(b.begin(), b.end()));
    };

    std::string error;
    auto exe = PS1ExeParser::parse_file(write("ok.exe", bytes), error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->data.size(), 4u);
    EXPECT_EQ(exe->header.pc0, 0x80010000u);

    // One byte less is enough for refusal. The two entry points differ here only in the first
    // word, "File" or "Buffer". The same error string is reused throughout, so each failure must
    // replace the old text and not add to it.
    std::vector<uint8_t> small(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(PS1ExeParser::parse_file(write("small.exe", small), error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_FALSE(PS1ExeParser::parse_buffer(small, error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    EXPECT_FALSE(PS1ExeParser::parse_file(t.root() / "missing.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (t.root() / "missing.exe").string());

    // A folder, a FIFO or a device is not a program: named, never waited on.
    t.mkdir("dir.exe");
    // Nothing ever opens the other end of this FIFO, so an ordinary blocking open for reading
    // would hang the test. The type has to be found out before any such open.
    ASSERT_EQ(::mkfifo((t.root() / "fifo.exe").c_str(), 0600), 0);
    // The device never reaches an end of file, so reading it whole would not finish. It is reached
    // through a link, and the expected reason names the target's type, not the link.
    std::filesystem::create_symlink("/dev/zero", t.root() / "zero.exe");
    const struct {
        const char* name;
        const char* why;
    } specials[] = {{"dir.exe", "it is a folder"}, {"fifo.exe", "it is a FIFO"}, {"zero.exe", "it is a character device"}};
    for (const auto& c : specials) {
        EXPECT_FALSE(PS1ExeParser::parse_file(t.root() / c.name, error)) << c.name;
        EXPECT_EQ(error, "Failed to open file: " + (t.root() / c.name).string() + ": " + c.why);
    }

    ExeLayout longer = exe_layout(0x80010000, 0x100, 0x80010000);
    longer.extra_bytes = 100;
    // The notice goes to stderr and not into error. The capture is ended before the ASSERT below,
    // since a failed ASSERT returns at once and would leave stderr redirected for later tests.
    testing::internal::CaptureStderr();
    exe = PS1ExeParser::parse_file(write("long.exe", make_exe(longer)), error);
    const std::string notice = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << error;
    // The file holds 2404 bytes, 2048 + 256 + 100, but only the 256 that the header declares may
    // reach data.
    EXPECT_EQ(exe->data.size(), 0x100u);
    EXPECT_EQ(notice,
              "fennrel: PS-X EXE is 2404 bytes on disc; header declares 2304 (2048 + 256). Using "
              "the header-declared program length and ignoring 100 trailing bytes.\n");
}

// A file and a buffer of the same bytes get the same answer, message and
// notice, however far the file runs past its program (beyond 8 MiB too: only
// the header and the most main RAM can hold are read from a file).
TEST(Ps1Exe, FileAndBufferFollowOneRule) {
    TempTree t;
    constexpr int64_t kMiB = 1 << 20;
    ExeLayout few = exe_layout(0x80010000, 0x100, 0x80010000);
    // This program fills the whole 8 MiB window from its first byte, so it is the largest one that
    // can be accepted.
    ExeLayout whole = exe_layout(0x80000000, 0x800000, 0x80000000);
    ExeLayout outside = exe_layout(0x80010000, 0x100, 0x80020000);
    ExeLayout bad_magic = few;
    bad_magic.magic = "PS-X EXF";
    ExeLayout bss = few;
    bss.b_addr = 0x80010080;  // inside the program, over non-zero bytes
    bss.b_size = 0x100;
    struct Case {
        const char* name;
        ExeLayout layout;
        int64_t extra;
        bool ok;
        // Independent of ok: a parse can print the notice and still fail, as the BSS row shows.
        bool notice;  // the trailing-bytes notice
    };
    // For the "read limit" row, the 0x100 program bytes plus 8 MiB - 0x100 + 1 extra ones make 8
    // MiB + 1 after the header, one more than main RAM can hold. It is the first length at which a
    // file reader that stops at the limit could report a different count from the buffer.
    const Case cases[] = {
        {"a few bytes, 9 MiB after them", few, 9 * kMiB, true, true},
        {"a few bytes, just past the read limit", few, 8 * kMiB - 0x100 + 1, true, true},
        {"a few bytes, 100 after them", few, 100, true, true},
        {"8 MiB program, 1 MiB after it", whole, kMiB, true, true},
        {"8 MiB program, exact", whole, 0, true, false},
        {"entry outside the program, 9 MiB after it", outside, 9 * kMiB, true, true},
        {"short of the declared program", few, -4, false, false},
        {"bad magic, 9 MiB after the program", bad_magic, 9 * kMiB, false, false},
        // The notice comes before the BSS check, from both.
        {"BSS over the program, 9 MiB after it", bss, 9 * kMiB, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExeLayout l = c.layout;
        l.extra_bytes = c.extra;
        const std::vector<uint8_t> bytes = make_exe(l);
        const std::filesystem::path file = t.write("big.exe", std::string(bytes.begin(), bytes.end()));
        // Both strings start with the same text, so a parser that clears or sets the error on one
        // route but leaves it alone on the other fails the comparison below.
        std::string file_error = "before", buffer_error = "before";
        testing::internal::CaptureStderr();
        const auto from_file = PS1ExeParser::parse_file(file, file_error);
        const std::string file_notice = testing::internal::GetCapturedStderr();
        // Each route gets its own capture. With a shared one, a notice printed twice by one route
        // could not be told from one printed by each.
        testing::internal::CaptureStderr();
        const auto from_buffer = PS1ExeParser::parse_buffer(bytes, buffer_error);
        const std::string buffer_notice = testing::internal::GetCapturedStderr();
        EXPECT_EQ(from_file.has_value(), c.ok) << file_error;
        EXPECT_EQ(from_buffer.has_value(), c.ok) << buffer_error;
        EXPECT_EQ(file_error, buffer_error);
        EXPECT_EQ(file_notice, buffer_notice);
        EXPECT_EQ(file_notice.empty(), !c.notice);
        if (from_file && from_buffer) {
            EXPECT_EQ(from_file->data, from_buffer->data);
            EXPECT_EQ(from_file->data.size(), l.t_size);
            EXPECT_EQ(from_file->header.t_size, l.t_size);
        }
    }
}

// Parsing has already checked the size, so the payload is shrunk afterwards, from 256 to 0xFC =
// 252 bytes, to reach the check in validate.
TEST(Ps1Exe, ValidateChecksDataAgainstHeader) {
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(exe_layout(0x80010000, 0x100, 0x80010000)), error);
    ASSERT_TRUE(exe);
    exe->data.resize(0xFC);
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 256 bytes, got 252");
}

// A usable count is a nonzero multiple of 4, at most 0x1000, and leaves at least 4 bytes of
// program: 4 in 8 is kept, 4 in 7 is not. For 0xFFFFFFFC, count + 4 wraps to 0 in 32 bits, so a
// plain sum would seem to fit.
TEST(Ps1Exe, GuardBlock) {
    struct Case {
        uint32_t count;
        uint32_t t_size;
        uint32_t expect;
    };
    const Case cases[] = {
        {0x1000, 0x1004, 0x1000}, {6, 0x1004, 0}, {0, 0x1004, 0},   {0x1004, 0x2000, 0},
        {0x1000, 0x1003, 0},      {4, 8, 4},      {4, 7, 0},        {0xFFFFFFFC, 0x1000, 0},
    };
    for (const Case& c : cases) {
        ExeLayout s = exe_layout(0x80010000, c.t_size, 0x80010000);
        s.guard = true;
        s.guard_bytes = c.count;
        std::string error;
        const auto exe = PS1ExeParser::parse_buffer(make_exe(s), error);
        // A bad count does not make the file invalid. Parsing succeeds and the guard is reported
        // as 0.
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->analysis_guard_bytes, c.expect) << c.count << " in " << c.t_size;
        EXPECT_EQ(decode_analysis_guard_bytes(exe->header, c.t_size), c.expect);
    }
    // Without the magic the count means nothing.
    ExeLayout s = exe_layout(0x80010000, 0x1004, 0x80010000);
    std::vector<uint8_t> b = make_exe(s);
    // Offset 0x7E8 lies within the 2048-byte header. The same count and program size give 0x1000
    // in the first row above, so the absent magic alone explains the 0 here.
    fennrel_test::put32(b, 0x7E8, 0x1000);
    std::string error;
    EXPECT_EQ(PS1ExeParser::parse_buffer(b, error)->analysis_guard_bytes, 0u);
}

TEST(Ps1Exe, StaticAnalysisBound) {
    struct Case {
        uint32_t t_addr, t_size, pc0, s;
        bool ok;
        uint32_t new_size;
        std::string error;
    };
    // 0x1A2C rounded up to a 4 KiB page is 0x2000, so that larger request is accepted and changes
    // nothing, while 0x3000 is refused. A real cut must fall on a page: 0x1000 passes, 0x1800 does
    // not. Adding 0xFFFFFFFC to 0x80010000 wraps to 0x8000FFFC, which would seem to lie inside
    // RAM. Entry 0x80011A2C is below the rounded end but not inside the program, so it is refused.
    const Case cases[] = {
        {0x80010000, 0x1A2C, 0x80010000, 0x2000, true, 0x1A2C, ""},
        {0x80010000, 0x1A2C, 0x80010000, 0x1000, true, 0x1000, ""},
        {0x80010000, 0x1A2C, 0x80010000, 0x1A2C, true, 0x1A2C, ""},
        {0x80010000, 0x1A2C, 0x80010000, 0x1800, false, 0x1A2C,
         "truncated game.text_size 0x1800 must be 4 KiB page-aligned"},
        {0x80010000, 0x1A2C, 0x80010000, 0, false, 0x1A2C, "game.text_size must be nonzero"},
        {0x80010000, 0x1A2C, 0x80010000, 0x1002, false, 0x1A2C,
         "game.text_size 0x1002 is not instruction-aligned"},
        {0x80010000, 0x1A2C, 0x80010000, 0x7F0004, false, 0x1A2C,
         "game.text_size 0x7F0004 extends past PS1 RAM"},
        {0x80010000, 0x1A2C, 0x80010000, 0xFFFFFFFC, false, 0x1A2C,
         "game.text_size 0xFFFFFFFC extends past PS1 RAM"},
        {0x80010000, 0x1A2C, 0x80011800, 0x1000, false, 0x1A2C,
         "game.text_size 0x1000 excludes entry_pc 0x80011800"},
        {0x80010000, 0x1A2C, 0x80011A2C, 0x2000, false, 0x1A2C,
         "game.text_size 0x2000 excludes entry_pc 0x80011A2C"},
        {0x80010000, 0x1A2C, 0x80010000, 0x3000, false, 0x1A2C,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1A2C and is not its canonical "
         "page-rounded reservation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ExeLayout s = exe_layout(c.t_addr, c.t_size, c.pc0);
        s.guard = true;
        s.guard_bytes = 0x100;
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(make_exe(s), error);
        ASSERT_TRUE(exe) << error;
        ASSERT_EQ(exe->analysis_guard_bytes, 0x100u);
        // The row with entry 0x80011A2C parses with the outside-range warning in error. Clearing
        // it makes the text checked below come from the bound alone.
        error.clear();
        EXPECT_EQ(apply_static_analysis_bound(*exe, c.s, error), c.ok);
        EXPECT_EQ(error, c.error);
        // Header and payload must change together on a cut and both stay as they were on a
        // refusal, or validate would then report a mismatch.
        EXPECT_EQ(exe->header.t_size, c.new_size);
        EXPECT_EQ(exe->data.size(), c.new_size);
        // The guard count belongs to the uncut program, so a cut resets it to 0. A request that
        // leaves the size alone keeps it.
        EXPECT_EQ(exe->analysis_guard_bytes, c.new_size != c.t_size ? 0u : 0x100u);
    }

    // A payload that no longer matches its header is not cut.
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(exe_layout(0x80010000, 0x1A2C, 0x80010000)), error);
    ASSERT_TRUE(exe);
    // 0x1A00 is 6656 and 0x1A2C is 6700. The bound 0x1000 is one that the table accepts, so only
    // the mismatch can cause the refusal.
    exe->data.resize(0x1A00);
    EXPECT_FALSE(apply_static_analysis_bound(*exe, 0x1000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 6656 bytes, header is 6700");
}

#ifdef FENNREL_GUEST_PROGRAMS_BUILT
TEST(Ps1Exe, PackedGuestProgramParses) {
    std::string error;
    const auto exe = PS1ExeParser::parse_file(std::string(FENNREL_GUEST_DIR) + "/demo.exe", error);
    ASSERT_TRUE(exe) << error;
    // Packed programs are padded to whole 2048-byte sectors, and the declared size has to include
    // that padding.
    EXPECT_EQ(exe->header.t_size % 2048, 0u);
    EXPECT_EQ(exe->data.size(), exe->header.t_size);
    EXPECT_TRUE(psx_exe_is_main_ram(exe->header.pc0));
}
#endif
