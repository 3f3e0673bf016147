#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "media/disc_fixture.h"

using namespace disc_fixture;

namespace {

std::string hex(const unsigned char d[32]) {
    char out[65];
    FennrelV4::sha256_hex(d, out);
    return out;
}

std::string sha(const std::string& s) {
    unsigned char d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    return hex(d);
}

}  // namespace

TEST(Checksums, Crc32MatchesZlibInAnyPieces) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
    const Bytes data = pattern(100003, 7);
    const uint32_t want = uint32_t(::crc32(0L, data.data(), uInt(data.size())));
    EXPECT_EQ(crc32_compute(data.data(), data.size()), want);
    for (size_t piece : {1u, 7u, 8u, 9u, 4099u}) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += piece)
            c = crc32_update(c, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(~c, want) << piece;
    }
    // Every length up to a few hundred bytes, at every alignment of a word
    // and from registers other than the first: the long pieces are folded by
    // carry-less multiplication where the CPU has it, the rest by the table.
    for (const uint32_t start : {0u, 0xCBF43926u, 0x80000001u}) {
        for (size_t offset = 0; offset < 8; ++offset) {
            for (size_t length = 0; length <= 300; ++length) {
                const uint32_t z = uint32_t(::crc32(start, data.data() + offset, uInt(length)));
                ASSERT_EQ(~crc32_update(~start, data.data() + offset, length), z) << start << " " << offset << " " << length;
            }
        }
    }
}

// The CRC of mostly untouched zero memory equals the plain CRC, whatever
// pages were written (or read, or written and dropped again), and wherever
// the range starts and ends; the untouched pages are left unmapped.
TEST(Checksums, Crc32OfUntouchedZeroMemory) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t size = 64 * page;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* m = static_cast<uint8_t*>(map);
    m[0] = 1;
    m[5 * page + 17] = 0x5A;
    m[40 * page - 1] = 0xA5;                     // the last byte of page 39
    volatile uint8_t read_only = m[20 * page];   // read: the shared zero page
    (void)read_only;
    m[30 * page] = 9;
    ::madvise(m + 30 * page, page, MADV_DONTNEED);  // zeros again
    const struct {
        size_t from, to;
    } ranges[] = {{0, size}, {3, size - 5}, {page, 41 * page}, {5 * page + 17, 5 * page + 18}, {7, 7}};
    // The same bytes in ordinary memory.
    std::vector<uint8_t> model(size, 0);
    model[0] = 1;
    model[5 * page + 17] = 0x5A;
    model[40 * page - 1] = 0xA5;
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.from);
        const uint32_t sparse = crc32_compute_untouched_zero(m + r.from, r.to - r.from);
        EXPECT_EQ(sparse, crc32_compute(model.data() + r.from, r.to - r.from));
        unsigned char resident[64];
        ASSERT_EQ(::mincore(map, size, resident), 0);
        EXPECT_FALSE(resident[50] & 1) << "an untouched page was read";
    }
    ::munmap(map, size);
}

TEST(Checksums, Sha256Vectors) {
    // FIPS 180-4 examples and the padding boundaries (55, 56, 63, 64, 65 bytes).
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const struct {
        size_t n;
        const char* digest;
    } kX[] = {
        {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
        {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
        {1000, "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fde7a3f44b06ef2ae7c7f"},
    };
    for (const auto& c : kX) {
        const std::string s(c.n, 'x');
        EXPECT_EQ(sha(s), c.digest) << c.n;
        // Fed one byte at a time, the digest is the same.
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        for (char ch : s) psx_sha256_update(&ctx, &ch, 1);
        unsigned char d[32];
        psx_sha256_final(&ctx, d);
        EXPECT_EQ(hex(d), c.digest) << c.n;
    }
}

TEST(Checksums, Sha256File) {
    TempDir d("sha");
    write_text(d / "abc", "abc");
    write_text(d / "empty", "");
    const Bytes big = pattern((3u << 20) + 5, 3);  // several 1 MiB blocks
    write_file(d / "big", big);
    unsigned char out[32];
    ASSERT_EQ(psx_sha256_file((d / "abc").c_str(), out), 0);
    EXPECT_EQ(hex(out), sha("abc"));
    ASSERT_EQ(psx_sha256_file((d / "empty").c_str(), out), 0);
    EXPECT_EQ(hex(out), sha(""));
    ASSERT_EQ(psx_sha256_file((d / "big").c_str(), out), 0);
    EXPECT_EQ(hex(out), sha(std::string(big.begin(), big.end())));
    // The portable rounds on their own give the same digest as the CPU's
    // SHA instructions (where this machine has them).
    unsigned char own[32];
    ASSERT_EQ(FennrelV4::sha256_file_digest((d / "big").c_str(), own, false), 0);
    EXPECT_EQ(hex(own), hex(out));

    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(psx_sha256_file((d / "missing").c_str(), out), 1);
    EXPECT_EQ(out[0], 0x5A);  // untouched
    // A folder or a FIFO is no file to hash: refused at the open, never
    // waited on.
    EXPECT_EQ(psx_sha256_file(d.path().c_str(), out), 1);
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(psx_sha256_file((d / "fifo").c_str(), out), 1);
    EXPECT_EQ(out[0], 0x5A);
}
