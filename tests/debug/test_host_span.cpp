// Host profiler spans: slow spans are kept in the ring, quick ones dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/host_span.h"
#include "core/diag/present_rings.h"
#include "debug_dispatch.h"

// Records spans from one thread and from four, reads them back by sequence number, and checks the
// JSON built from the span, frame stamp and latency rings. The span ring and its counter are
// shared by the whole process and are not reset here, so the tests build their expected positions
// from a count read at run time. The server-running flag is global too, and the test that changes
// it puts the old value back.
TEST(HostSpan, KeepsOnlySpansOfFiftyMicrosecondsOrMore) {
    const uint64_t before = host_span_count();
    const uint64_t now = host_span_begin();
    // Unsigned end minus start would wrap to a huge duration here and look like a slow span, so
    // the limit of 50 alone would not drop it.
    host_span_end(16, now + 1000000, 7);  // ends before it began: dropped
    EXPECT_EQ(host_span_count(), before);

    // Has to come before the span is recorded, since the record is expected to carry frame_thread
    // 1.
    host_span_set_frame_thread();
    const uint64_t start = host_span_begin();
    // A sleep lasts at least the time asked but may run longer, so the duration below has only a
    // lower bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_span_end(16, start, 1234);
    ASSERT_EQ(host_span_count(), before + 1);
    HostSpanRecord rec{};
    // Sequence numbers start at 0, so the count taken beforehand is the number of the next span
    // kept.
    ASSERT_EQ(host_span_get(before, &rec), 1);
    EXPECT_EQ(rec.kind, 16u);
    EXPECT_EQ(rec.detail, 1234u);
    EXPECT_GE(rec.duration_us, 2000u);
    EXPECT_EQ(rec.frame_thread, 1u);
    EXPECT_EQ(host_span_get(before + 1, &rec), 0);  // not written yet
    EXPECT_EQ(host_span_get(before, nullptr), 0);
}

// Four writers at once: each span of 49 microseconds is dropped before it
// touches the ring (the counter stays), each of 50 is kept whole.
TEST(HostSpan, FourWritersKeepFiftyAndSkipFortyNine) {
    constexpr int kWriters = 4, kEach = 500;
    const uint64_t before = host_span_total();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < kEach; ++i) {
                host_span_record(HOST_SPAN_DISC_READ, 1000, 49, uint32_t(w));
                // The detail is unique over all writers: writer 2 at i = 7 stores 2 * 500 + 7 =
                // 1007.
                host_span_record(HOST_SPAN_DISC_READ, 2000 + uint64_t(i), 50, uint32_t(w * kEach + i));
            }
        });
    for (std::thread& t : writers) t.join();
    ASSERT_EQ(host_span_total(), before + uint64_t(kWriters * kEach));
    std::vector<int> seen(size_t(kWriters * kEach), 0);
    for (uint64_t s = before; s < before + uint64_t(kWriters * kEach); ++s) {
        HostSpanRecord r{};
        ASSERT_EQ(host_span_get(s, &r), 1) << s;  // no writer holds a slot now
        EXPECT_EQ(r.duration_us, 50u);
        EXPECT_EQ(r.kind, uint16_t(HOST_SPAN_DISC_READ));
        // Must stop the test on failure, because the detail indexes the vector on the next line.
        ASSERT_LT(r.detail, seen.size());
        ++seen[r.detail];
    }
    // One lost and one doubled record would leave the total right, but would show here as 0 and 2.
    for (int n : seen) EXPECT_EQ(n, 1);
    EXPECT_STREQ(host_span_kind_name(HOST_SPAN_DISC_READ), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
}

TEST(HostSpan, RingCommandsFrameTheirRecords) {
    // 70 microseconds is over the limit, so total - 1 names a real record even when this test runs
    // alone.
    host_span_record(HOST_SPAN_FRAME_PRESENT, 5, 70, 9);
    const uint64_t total = host_span_total();
    std::string r = fennrel_test::dispatch("{\"cmd\":\"host_span_ring\",\"id\":1,\"from\":" + std::to_string(total + 5) + "}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",", 0), 0u) << r;
    EXPECT_NE(r.find("\"events\":[]}\n"), std::string::npos) << r;
    r = fennrel_test::dispatch("{\"cmd\":\"host_span_ring\",\"id\":2,\"n\":0,\"from\":" + std::to_string(total - 1) + "}");
    EXPECT_NE(r.find("\"events\":[[" + std::to_string(total - 1) + ",\"frame_present\",5,70,"), std::string::npos) << r;
    // Three stamps make n = 2 a real limit: two stamps of six numbers give 12 values, where all
    // three would give 18.
    for (int f = 0; f < 3; ++f) host_frame_stamp(100 + f, f, 0);
    r = fennrel_test::dispatch("{\"cmd\":\"frame_wall_ring\",\"id\":3,\"n\":2}");
    EXPECT_NE(r.find("\"stride\":6,\"f\":["), std::string::npos) << r;
    const size_t open = r.find("\"f\":[") + 5, close = r.find("]}", open);
    const std::string values = r.substr(open, close - open);
    EXPECT_EQ(std::count(values.begin(), values.end(), ',') + 1, 12) << values;
}

// The page faults so far (the fifth of a stamp's six numbers) are taken only
// while a debug server runs, whose client is the only reader; without it the
// stamp makes no system call and leaves them 0.
TEST(HostSpan, FrameStampsCountFaultsOnlyWhileAServerRuns) {
    const int was = psx_diag_server_running();
    auto faults_of_last = [] {
        const std::string r = fennrel_test::dispatch("{\"cmd\":\"frame_wall_ring\",\"id\":4,\"n\":1,\"from\":" +
                                                     std::to_string(host_frame_stamp_total() - 1) + "}");
        const size_t open = r.find("\"f\":[") + 5, close = r.find("]}", open);
        std::vector<long long> v;
        for (size_t at = open; at < close;) {
            v.push_back(std::stoll(r.substr(at)));
            const size_t comma = r.find(',', at);
            at = comma == std::string::npos || comma > close ? close : comma + 1;
        }
        // A reply without exactly six numbers gives -1, which fails both the "above 0" and the
        // "equal to 0" expectation.
        return v.size() == 6 ? v[4] : -1;
    };
    // The second 0 shows that the count goes away again once the server stops.
    for (const int on : {0, 1, 0}) {
        psx_diag_set_server_running(on);
        host_frame_stamp(200, 0, 0);
        if (on)
            EXPECT_GT(faults_of_last(), 0);  // a process has faulted in its pages by now
        else
            EXPECT_EQ(faults_of_last(), 0);
    }
    psx_diag_set_server_running(was);
}

TEST(HostSpan, LatencyRecordsWithoutASwapReadMinusOne) {
    latency_ring_frame_begin();
    latency_ring_mark(LATENCY_PACED);
    char list[4096];
    latency_ring_dump_json(list, sizeof list, 1);
    EXPECT_NE(std::string(list).find("\"input\":0.0,"), std::string::npos) << list;
    EXPECT_NE(std::string(list).find("\"swap_begin\":-1.0,\"swap_end\":-1.0}]"), std::string::npos) << list;
    char summary[2048];
    // A missing swap must count as no sample: averaging the -1.0 marks would give negative times
    // instead of n 0.
    latency_ring_summary_json(summary, sizeof summary, 1);
    EXPECT_NE(std::string(summary).find("\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                                        "\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << summary;
    EXPECT_NE(std::string(summary).find("\"input_to_paced\":{"), std::string::npos);
}
