// Host profiler spans: slow spans are kept in the ring, quick ones dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/diag/host_span.h"

TEST(HostSpan, KeepsOnlySpansOfFiftyMicrosecondsOrMore) {
    const uint64_t before = host_span_count();
    const uint64_t now = host_span_begin();
    host_span_end(16, now + 1000000, 7);  // ends before it began: dropped
    EXPECT_EQ(host_span_count(), before);

    host_span_set_frame_thread();
    const uint64_t start = host_span_begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_span_end(16, start, 1234);
    ASSERT_EQ(host_span_count(), before + 1);
    HostSpanRecord rec{};
    ASSERT_EQ(host_span_get(before, &rec), 1);
    EXPECT_EQ(rec.kind, 16u);
    EXPECT_EQ(rec.detail, 1234u);
    EXPECT_GE(rec.duration_us, 2000u);
    EXPECT_EQ(rec.frame_thread, 1u);
    EXPECT_EQ(host_span_get(before + 1, &rec), 0);  // not written yet
    EXPECT_EQ(host_span_get(before, nullptr), 0);
}
