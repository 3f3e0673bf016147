// Clearing and resetting large buffers without touching the pages that
// already hold what they should.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "core/fresh_zero.h"

namespace {

constexpr size_t kPage = kPsxFreshPage;

// Four pages of their own, readable and writable.
struct Pages {
    unsigned char* p = nullptr;
    size_t bytes = 4 * kPage;
    Pages() {
        void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        p = m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
    }
    ~Pages() {
        if (p) ::munmap(p, bytes);
    }
};

TEST(FreshZero, ClearZeroesTheRangeAndKeepsItsNeighbours) {
    Pages m;
    ASSERT_NE(m.p, nullptr);
    struct Case {
        size_t begin, end;
    };
    // Whole pages, a range with partial pages at both ends, one inside a page.
    for (const Case c : {Case{kPage, 3 * kPage}, Case{kPage / 2, 3 * kPage + 100}, Case{kPage + 10, kPage + 300}}) {
        std::memset(m.p, 0xA5, m.bytes);
        psx_clear_fresh(m.p + c.begin, c.end - c.begin);
        for (size_t i = 0; i < m.bytes; ++i) {
            const unsigned char want = i >= c.begin && i < c.end ? 0 : 0xA5;
            ASSERT_EQ(m.p[i], want) << "byte " << i << " of the case " << c.begin << ".." << c.end;
        }
    }
}

TEST(FreshZero, CopyChangedMatchesTheSourceAndLeavesEqualPagesUnwritten) {
    Pages dst, src;
    ASSERT_NE(dst.p, nullptr);
    ASSERT_NE(src.p, nullptr);
    for (size_t i = 0; i < src.bytes; ++i) src.p[i] = uint8_t(i * 7 + 3);
    std::memcpy(dst.p, src.p, dst.bytes);
    dst.p[10] ^= 1;                 // first page differs
    dst.p[3 * kPage + 4000] ^= 1;   // and the last
    // The two middle pages already match: a write to them would fault.
    ASSERT_EQ(::mprotect(dst.p + kPage, 2 * kPage, PROT_READ), 0);
    psx_copy_changed(dst.p, src.p, dst.bytes);
    ASSERT_EQ(::mprotect(dst.p + kPage, 2 * kPage, PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(std::memcmp(dst.p, src.p, dst.bytes), 0);

    // A copy that starts and ends inside pages touches nothing outside it.
    std::memset(dst.p, 0xEE, dst.bytes);
    psx_copy_changed(dst.p + 100, src.p + 100, 2 * kPage);
    EXPECT_EQ(dst.p[99], 0xEE);
    EXPECT_EQ(std::memcmp(dst.p + 100, src.p + 100, 2 * kPage), 0);
    EXPECT_EQ(dst.p[100 + 2 * kPage], 0xEE);
}

}  // namespace
