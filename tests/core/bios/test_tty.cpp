/*
 * Feeds characters to the guest's TTY and checks its two outputs: finished lines on stderr behind
 * "tty: ", and a ring of raw bytes read through a snapshot. Both are global state, so each test
 * resets them before its first character.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/bios/tty.h"

namespace {
// The capture spans one call, so it returns only lines finished by this string; an unfinished tail
// waits for the next call.
std::string put_all(const std::string& s) {
    testing::internal::CaptureStderr();
    for (unsigned char c : s) psx_guest_tty_putchar(c);
    return testing::internal::GetCapturedStderr();
}
}  // namespace

TEST(GuestTty, CarriageReturnStaysInRingButNotInLine) {
    psx_guest_tty_reset();
    EXPECT_EQ(put_all("AB\r\n"), "tty: AB\n");
    char buf[16];
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 4u);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(std::string(buf, 4), "AB\r\n");
}

TEST(GuestTty, LongLineBreaksAt256AndKeepsTheRest) {
    psx_guest_tty_reset();
    std::string text(300, 'x');
    text[256] = 'y';  // the 257th character starts the next line
    const std::string out = put_all(text);
    EXPECT_EQ(out, "tty: " + std::string(256, 'x') + "\n");
    EXPECT_EQ(put_all("\n"), "tty: y" + std::string(43, 'x') + "\n");
}

TEST(GuestTty, SnapshotKeepsTheLast64KiB) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('a' + (i % 26));
    testing::internal::GetCapturedStderr();
    std::string buf(100000, '\0');
    uint64_t total = 0;
    const size_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), &total);
    EXPECT_EQ(total, 70000u);
    ASSERT_EQ(n, 65536u);
    // The oldest 70000 - 65536 = 4464 characters are gone, so buf[0] holds number 4464, and 4464 %
    // 26 = 18 makes it 's'.
    for (size_t i = 0; i < n; i += 997) {
        EXPECT_EQ(buf[i], static_cast<char>('a' + ((70000 - 65536 + i) % 26))) << i;
    }
    EXPECT_EQ(buf[n - 1], static_cast<char>('a' + (69999 % 26)));
    // A null buffer copies nothing but still answers the count.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 10u);
    EXPECT_EQ(psx_guest_tty_snapshot(buf.data(), 0, nullptr), 0u);
}

TEST(GuestTty, ResetEmptiesRingAndLine) {
    psx_guest_tty_reset();
    put_all("partial");
    psx_guest_tty_reset();
    // Starts non-zero so that the zero below must come from the call.
    uint64_t total = 99;
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100, &total), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(put_all("ok\n"), "tty: ok\n");
}
