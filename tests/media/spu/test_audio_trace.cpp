// The audio trace: tap level rules, the event ring and its counters.
#include <gtest/gtest.h>

#include <vector>

#include "media/spu/audio_trace.h"

namespace {

// Feeds the audio trace's taps and event ring by hand and checks what it counted, with no SPU
// running. Taps 0 to 3 each keep their own frame, level and rate figures, while events share one
// sequence and one ring. SetUp restarts the trace before each test, so the expected totals and
// sequence numbers count from zero. stats() takes a copy, so a copy taken earlier doesn't follow
// later events.
class AudioTraceTest : public ::testing::Test {
protected:
    void SetUp() override { audio_trace_init(); }
    static AudioTraceStats stats() {
        AudioTraceStats s{};
        audio_trace_get_stats(&s);
        return s;
    }
};

TEST_F(AudioTraceTest, TapLevelRules) {
    struct Case {
        int16_t l, r;
        // These count frames, not samples: {-300, 20} adds one to each although both sides are
        // nonzero. The peak needs 32 bits because 32768 doesn't fit in an int16_t.
        uint64_t nonzero, audible;
        int32_t peak;
    };
    const Case cases[] = {
        {-32768, 0, 1, 1, 32768},  // |-32768| is 32768
        {256, -256, 1, 0, 256},    // not above 256
        {0, 257, 1, 1, 257},
        {0, 0, 0, 0, 0},
        {-300, 20, 1, 1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        // Restarting for each case keeps the totals from adding up; without it tap 1 would hold 2
        // frames in the second case.
        audio_trace_init();
        const int16_t frame[2] = {c.l, c.r};
        audio_trace_pcm(1, frame, 1);
        const AudioTraceStats s = stats();
        EXPECT_EQ(s.frames[1], 1u);
        EXPECT_EQ(s.nonzero[1], c.nonzero);
        EXPECT_EQ(s.audible[1], c.audible);
        EXPECT_EQ(s.peak[1], c.peak);
        EXPECT_EQ(s.frames[0] + s.frames[2] + s.frames[3], 0u);
    }
    // Bad taps, null frames and empty counts are ignored.
    const int16_t frames[4] = {1000, 1000, 5, 5};
    audio_trace_pcm(4, frames, 2);
    audio_trace_pcm(-1, frames, 2);
    audio_trace_pcm(0, nullptr, 2);
    audio_trace_pcm(0, frames, 0);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
    // The same buffer now goes to a valid tap. Frames {1000, 1000} and {5, 5} are both nonzero,
    // but only the first is above 256, hence 2 nonzero, 1 audible and a peak of 1000.
    audio_trace_pcm(0, frames, 2);
    EXPECT_EQ(audio_trace_tap_total(0), 2u);
    EXPECT_EQ(audio_trace_tap_total(7), 0u);
    EXPECT_EQ(stats().nonzero[0], 2u);
    EXPECT_EQ(stats().audible[0], 1u);
    EXPECT_EQ(stats().peak[0], 1000);
}

// Silence counts as that many frames of zeros would.
TEST_F(AudioTraceTest, SilenceCountsAsZeroFrames) {
    const int16_t loud[2] = {-1000, 300};
    const std::vector<int16_t> zeros(2 * 100, 0);
    // Tap 0 gets a real buffer of zeros and tap 3 the shortcut. The same loud frame goes first on
    // both, so the comparison also shows that silence leaves an earlier peak and audible count
    // standing.
    audio_trace_pcm(0, loud, 1);
    audio_trace_pcm(0, zeros.data(), 100);
    audio_trace_pcm(3, loud, 1);
    audio_trace_silence(3, 100);
    // An empty count and taps outside 0 to 3 must add nothing, or tap 3 would not stay at 1 + 100
    // frames.
    audio_trace_silence(3, 0);
    audio_trace_silence(4, 5);
    audio_trace_silence(-1, 5);
    const AudioTraceStats s = stats();
    EXPECT_EQ(s.frames[3], 101u);
    EXPECT_EQ(s.frames[3], s.frames[0]);
    EXPECT_EQ(s.nonzero[3], s.nonzero[0]);
    EXPECT_EQ(s.audible[3], s.audible[0]);
    EXPECT_EQ(s.peak[3], s.peak[0]);
    EXPECT_EQ(s.frames[1] + s.frames[2], 0u);
}

TEST_F(AudioTraceTest, TapRates) {
    EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 is refused and tap 1 keeps its 44100. Tap 4 doesn't exist, so setting it has no
    // effect and reading it answers the default.
    audio_trace_set_tap_rate(1, 0);
    audio_trace_set_tap_rate(4, 32000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(1), 44100u);
    EXPECT_EQ(audio_trace_tap_rate(4), 44100u);
    EXPECT_STREQ(audio_trace_tap_name(0), "spu_out");
    EXPECT_STREQ(audio_trace_tap_name(2), "host");
    EXPECT_EQ(audio_trace_dump_wav(0, "/tmp/x.wav", 100), -1);
}

TEST_F(AudioTraceTest, EventsCountersAndWaterMarks) {
    // The low mark reads 0 while empty, yet must become 300 after depths 700 and 300. A plain
    // minimum starting from 0 would never leave 0.
    EXPECT_EQ(stats().queue_lowater, 0);  // none recorded yet
    const int16_t frames[6] = {1, 1, 2, 2, 3, 3};
    // These two calls set the stamps that later events carry: three frames through tap 0 give smp
    // 3, and the noted frame gives 42.
    audio_trace_pcm(0, frames, 3);
    audio_trace_note_frame(42);
    audio_trace_event(AUDIO_EV_RENDER, 1, 700);
    audio_trace_event(AUDIO_EV_RENDER, 2, 300);
    audio_trace_event(12, 5, 6);  // recorded, prints "?", counts nothing
    const AudioTraceStats s = stats();
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 700);
    EXPECT_EQ(s.queue_lowater, 300);
    EXPECT_EQ(s.events_total, 3u);
    EXPECT_EQ(s.pump_skips + s.underruns + s.mutes + s.unmutes, 0u);
    EXPECT_STREQ(audio_trace_kind_name(12), "?");
    EXPECT_STREQ(audio_trace_kind_name(0), "?");
    EXPECT_STREQ(audio_trace_kind_name(AUDIO_EV_SINK_DROP), "SINK_DROP");
    EXPECT_STREQ(audio_trace_kind_name(AUDIO_EV_RENDER), "RENDER");

    AudioTraceEvent e[10];
    ASSERT_EQ(audio_trace_events_get(e, 10), 3u);
    EXPECT_EQ(e[0].seq, 0u);  // oldest first
    EXPECT_EQ(e[0].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(e[0].smp, 3u);
    EXPECT_EQ(e[0].frame, 42u);
    EXPECT_EQ(e[2].kind, 12);
    EXPECT_EQ(e[2].a, 5u);
    EXPECT_EQ(e[2].b, 6u);
    // A short buffer drops the older events but keeps the order, so sequence numbers 1 and 2 come
    // back, with 1 first.
    ASSERT_EQ(audio_trace_events_get(e, 2), 2u);  // the two newest
    EXPECT_EQ(e[0].seq, 1u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 10), 0u);
    EXPECT_EQ(audio_trace_events_get(e, 0), 0u);

    // Kinds 3 to 6 each feed a counter of their own; sending 5 twice tells the mute counter apart
    // from its neighbours.
    for (uint32_t k : {3u, 4u, 5u, 5u, 6u}) audio_trace_event(k, 0, 0);
    const AudioTraceStats t = stats();
    EXPECT_EQ(t.pump_skips, 1u);
    EXPECT_EQ(t.underruns, 1u);
    EXPECT_EQ(t.mutes, 2u);
    EXPECT_EQ(t.unmutes, 1u);
    audio_trace_get_stats(nullptr);
}

TEST_F(AudioTraceTest, RingKeepsTheNewestEvents) {
    // Five events more than the ring holds overwrite numbers 0 to 4, so the oldest one left
    // carries a = 5.
    const uint32_t n = AUDIO_TRACE_RING_SIZE + 5;
    for (uint32_t i = 0; i < n; ++i) audio_trace_event(AUDIO_EV_REG, i, 0);
    // The buffer is larger than the ring, so the count returned is limited by the ring and not by
    // the caller.
    std::vector<AudioTraceEvent> e(AUDIO_TRACE_RING_SIZE + 10);
    ASSERT_EQ(audio_trace_events_get(e.data(), uint32_t(e.size())), uint32_t(AUDIO_TRACE_RING_SIZE));
    EXPECT_EQ(e[0].a, 5u);
    EXPECT_EQ(e[AUDIO_TRACE_RING_SIZE - 1].a, n - 1);
    // Lookup is by sequence number: 4 has been overwritten and 5 is the oldest still held. A null
    // destination just asks whether the event is there.
    EXPECT_EQ(audio_trace_get(4, nullptr), 0);
    EXPECT_EQ(audio_trace_get(5, nullptr), 1);
}

}  // namespace
