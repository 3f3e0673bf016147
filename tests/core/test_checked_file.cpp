// The checked reader every handed file goes through: it never waits on a
// FIFO, takes regular files only, holds to the format's cap and says why it
// refused; and the wrap-free address + size check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/checked_file.h"
#include "core/checked_range.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace {

// GoogleTest builds a new fixture object for each test, so every test works in its own TempFolder
// and file names need to be unique only within one test.
class CheckedFile : public ::testing::Test {
protected:
    std::filesystem::path at(const char* name) const { return dir_.path() / name; }
    fennrel_test::TempFolder dir_{"fennrel_checked_file_"};
};

TEST_F(CheckedFile, HostileEntriesAreRefusedWithTheirReasonAndLeftAsTheyWere) {
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const auto p = at(c.name);
        ASSERT_TRUE(fennrel_test::make_hostile(p, c.kind));
        // Starts non-empty so that the check below proves a refusal clears the caller's buffer
        // instead of leaving old content in it.
        std::string text = "stale";
        const psx_file::Outcome got = psx_file::read_capped(p.string(), psx_file::kIniCap, text);
        EXPECT_FALSE(got.ok());
        EXPECT_NE(got.reason().find(c.reason), std::string::npos) << got.reason();
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(fennrel_test::hostile_unchanged(p, c.kind));
        // Classifying without opening gives the same answer (a link to a
        // device is followed).
        EXPECT_EQ(psx_file::classify(p.string()).refusal, c.kind == fennrel_test::Hostile::sparse_2g
                                                               ? psx_file::Refusal::none
                                                               : got.refusal);
    }
    // Reuses the sparse_2g entry that the loop above created, so this check must come after it.
    std::string scratch;
    EXPECT_EQ(psx_file::read_capped(at("sparse_2g").string(), psx_file::kIniCap, scratch).reason(),
              "it is larger than 1 MiB");
}

TEST_F(CheckedFile, MissingEmptyAndCappedFiles) {
    std::string text;
    psx_file::Outcome got = psx_file::read_capped(at("none").string(), 0, text);
    EXPECT_EQ(got.refusal, psx_file::Refusal::missing);
    EXPECT_EQ(got.reason(), "no such file");
    // A path through a file is missing too, not a failure of another kind.
    std::ofstream(at("plain")) << "abc";
    // The system reports ENOTDIR here instead of ENOENT, and both have to end up as missing.
    EXPECT_EQ(psx_file::read_capped((at("plain") / "x").string(), 0, text).refusal, psx_file::Refusal::missing);

    ASSERT_TRUE(fennrel_test::make_hostile(at("empty"), fennrel_test::Hostile::empty));
    got = psx_file::read_capped(at("empty").string(), 16, text);
    EXPECT_TRUE(got.ok());
    EXPECT_TRUE(text.empty());

    std::ofstream(at("sixteen"), std::ios::binary) << std::string(16, 'x');
    // The cap is inclusive: 16 bytes pass a cap of 16 and are refused at 15. The refusal must also
    // empty text, which still holds the 16 characters of the successful read.
    EXPECT_TRUE(psx_file::read_capped(at("sixteen").string(), 16, text).ok());
    EXPECT_EQ(text, std::string(16, 'x'));
    got = psx_file::read_capped(at("sixteen").string(), 15, text);
    EXPECT_EQ(got.refusal, psx_file::Refusal::too_large);
    EXPECT_EQ(got.reason(), "it is larger than 15 bytes");
    EXPECT_TRUE(text.empty());

    std::ofstream(at("locked")) << "secret";
    ::chmod(at("locked").c_str(), 0);
    // Root bypasses permission bits and could read the file despite mode 0, so the refusal can be
    // expected only for other users.
    if (::geteuid() != 0) {
        got = psx_file::read_capped(at("locked").string(), 0, text);
        EXPECT_EQ(got.refusal, psx_file::Refusal::unreadable);
        EXPECT_NE(got.reason().find("denied"), std::string::npos) << got.reason();
    }
}

TEST_F(CheckedFile, OpenRegularGivesABlockingDescriptor) {
    std::ofstream(at("f")) << "hello";
    psx_file::Outcome out;
    // A cap of 0 means no limit: the five-byte file opens and its size is still reported.
    const int fd = psx_file::open_regular(at("f").c_str(), 0, out);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(out.size, 5u);
    // The caller must get a descriptor without O_NONBLOCK, whatever flags the open itself needed
    // to avoid waiting.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    // A null path is refused like a missing file. The same out is passed again, so the earlier
    // success has to be overwritten.
    EXPECT_LT(psx_file::open_regular(nullptr, 0, out), 0);
    EXPECT_EQ(out.refusal, psx_file::Refusal::missing);
}

// limit is a length counted from base, not an end address: with base 0x80000000 and limit 0x200000
// the range ends at 0x80200000. One byte at 0x801FFFFF reaches exactly that end and fits, while
// two bytes pass it. In the UINT64_MAX rows that fail, start + size itself overflows 64 bits, so
// it must be refused before any comparison with the end.
TEST(CheckedRange, SizesAreAddedWithoutWrapping) {
    struct Case {
        uint64_t start, size, base, limit;
        bool fits;
    } const cases[] = {
        {0x80010000u, 0x80000000u, 0x80000000u, 0x200000u, false},  // a 32-bit sum would wrap to 0x00010000
        {0x80010000u, 0x100u, 0x80000000u, 0x200000u, true},
        {0x801FFFFFu, 1, 0x80000000u, 0x200000u, true},
        {0x801FFFFFu, 2, 0x80000000u, 0x200000u, false},
        {0x80200000u, 0, 0x80000000u, 0x200000u, true},  // empty, at the end
        {0x7FFFFFFFu, 1, 0x80000000u, 0x200000u, false},
        {UINT64_MAX, 1, 0, UINT64_MAX, false},
        {1, UINT64_MAX, 0, UINT64_MAX, false},
        {0, UINT64_MAX, 0, UINT64_MAX, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_range::fits(c.start, c.size, c.base, c.limit), c.fits) << std::hex << c.start << "+" << c.size;
    }
    uint64_t end = 0;
    // UINT64_MAX - 1 + 2 is 2^64, one more than the type can hold, so end_of reports failure. The
    // next sum needs 33 bits and must come back whole, not cut to 0x7FFFFFFF.
    EXPECT_FALSE(psx_range::end_of(UINT64_MAX - 1, 2, end));
    EXPECT_TRUE(psx_range::end_of(0xFFFFFFFFu, 0x80000000u, end));
    EXPECT_EQ(end, 0x17FFFFFFFull);
}

}  // namespace
