// The bounded snapshot cursors: sizing and storing agree, nothing is written
// or counted past the end, and readers refuse what is not there.
#include <gtest/gtest.h>

#include <cstring>

#include "core/pst_io.h"

namespace {

// A small emitter of every width, as a device's snapshot routine is.
bool emit_all(PstWriter* w) {
    return pst_w_u8(w, 0xA1) && pst_w_i16(w, -2) && pst_w_i32(w, 0x12345678) &&
           pst_w_u64(w, 0x1122334455667788ull) && pst_w_bytes(w, "xyz", 3);
}

TEST(PstIo, SizingPassCountsExactlyWhatTheStoringPassWrites) {
    PstWriter sizing{nullptr, nullptr, 0};
    ASSERT_TRUE(emit_all(&sizing));
    EXPECT_EQ(sizing.count, 18u);
    uint8_t buf[18];
    PstWriter w{buf, buf + sizeof buf, 0};
    ASSERT_TRUE(emit_all(&w));
    EXPECT_EQ(w.count, sizing.count);
    EXPECT_EQ(w.cur, buf + sizeof buf);
    const uint8_t want[18] = {0xA1, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x88, 0x77,
                              0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 'x',  'y',  'z'};
    EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
}

TEST(PstIo, OneByteShortFailsOnTheLastValueWithoutCountingIt) {
    uint8_t buf[17];
    std::memset(buf, 0xEE, sizeof buf);
    PstWriter w{buf, buf + sizeof buf, 0};
    EXPECT_FALSE(emit_all(&w));
    EXPECT_EQ(w.cur, buf + 15);  // just before the 3-byte run
    EXPECT_EQ(w.count, 15u);
    EXPECT_EQ(buf[15], 0xEE);
    EXPECT_EQ(buf[16], 0xEE);
    PstWriter no_end{buf, nullptr, 0};
    EXPECT_FALSE(pst_w_u8(&no_end, 1));
    EXPECT_FALSE(pst_w_u8(nullptr, 1));
}

TEST(PstIo, NullSourceSkipsItsBytesUntouched) {
    uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    PstWriter w{buf, buf + sizeof buf, 0};
    ASSERT_TRUE(pst_w_u8(&w, 9));
    ASSERT_TRUE(pst_w_bytes(&w, nullptr, 4));
    EXPECT_EQ(w.cur, buf + 5);
    EXPECT_EQ(w.count, 5u);
    const uint8_t want[6] = {9, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(buf, want, 6), 0);
    EXPECT_FALSE(pst_w_bytes(&w, nullptr, 2));  // still bounded
}

TEST(PstIo, ReadersMirrorTheWritersAndRefuseAtTheEnd) {
    uint8_t buf[18];
    PstWriter w{buf, buf + sizeof buf, 0};
    ASSERT_TRUE(emit_all(&w));
    PstReader r{buf, buf + sizeof buf};
    uint8_t a = 0;
    int16_t b = 0;
    int32_t c = 0;
    uint64_t d = 0;
    char e[3];
    ASSERT_TRUE(pst_r_u8(&r, &a) && pst_r_i16(&r, &b) && pst_r_i32(&r, &c) && pst_r_u64(&r, &d) &&
                pst_r_bytes(&r, e, 3));
    EXPECT_EQ(a, 0xA1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 0x12345678);
    EXPECT_EQ(d, 0x1122334455667788ull);
    EXPECT_EQ(std::memcmp(e, "xyz", 3), 0);
    // At the end every read fails, also one that discards its value.
    EXPECT_FALSE(pst_r_u8(&r, nullptr));
    EXPECT_FALSE(pst_r_bytes(&r, nullptr, 1));
    // A wide value that does not fit leaves the cursor where it was.
    PstReader short_r{buf, buf + 3};
    EXPECT_FALSE(pst_r_i32(&short_r, &c));
    EXPECT_EQ(short_r.cur, buf);
    EXPECT_FALSE(pst_r_u8(nullptr, &a));
}

}  // namespace
