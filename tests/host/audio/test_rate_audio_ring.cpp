// The rate-adaptive audio ring: set-up checks, capacities, priming and the
// fade, the controller's steering and slew, underruns and overruns, a long
// run with a drifting device clock, and a producer/consumer pair on two
// threads serialised by one lock as the audio device does it.
#include "host/audio/rate_audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

RabConfig host_config(double target_ms = 180.0) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = 44100.0;
    c.target_ms = target_ms;
    return c;
}

struct Ring {
    RabBuffer rb{};
    explicit Ring(const RabConfig& c) { EXPECT_EQ(rab_init(&rb, &c), RAB_OK); }
    ~Ring() { rab_free(&rb); }
    double fill_frames() const { return static_cast<double>(rb.write_pos) - rb.read_pos; }
    void push_constant(int16_t value, int32_t frames) {
        std::vector<int16_t> buf(static_cast<size_t>(frames) * rb.cfg.channels, value);
        rab_push(&rb, buf.data(), frames);
    }
    std::vector<int16_t> pull(int32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * rb.cfg.channels, 0x5555);
        rab_pull(&rb, out.data(), frames);
        return out;
    }
    // Pushes a constant until the fill reaches `frames`.
    void top_up_to(double frames, int16_t value = 1000) {
        double need = std::ceil(frames - fill_frames());
        if (need > 0) push_constant(value, static_cast<int32_t>(need));
    }
};

TEST(RateAudioRing, DefaultsAndInitRefusals) {
    RabConfig d;
    std::memset(&d, 0xCD, sizeof d);
    rab_config_defaults(&d);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.in_rate, 48000.0);
    EXPECT_EQ(d.out_rate, 48000.0);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 512);
    EXPECT_EQ(d.target_ms, 180.0);
    EXPECT_EQ(d.max_ms, 280.0);
    EXPECT_EQ(d.kp, 0.02);
    EXPECT_EQ(d.ki, 0.0);
    EXPECT_EQ(d.max_adjust, 0.005);
    EXPECT_EQ(d.smooth_ms, 75.0);
    EXPECT_EQ(d.slew_pct, 0.75);
    EXPECT_EQ(d.deadband_ms, 1.0);
    EXPECT_EQ(d.spare_a, 12.0);
    EXPECT_EQ(d.spare_b, 235.0);

    struct Case {
        const char* what;
        void (*edit)(RabConfig&);
        int32_t status;
    } cases[] = {
        {"channels 3", [](RabConfig& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
        {"channels 0", [](RabConfig& c) { c.channels = 0; }, RAB_ERR_CHANNELS},
        {"taps 31", [](RabConfig& c) { c.taps = 31; }, RAB_ERR_TAPS},
        {"taps 2", [](RabConfig& c) { c.taps = 2; }, RAB_ERR_TAPS},
        {"phases 8", [](RabConfig& c) { c.phases = 8; }, RAB_ERR_PHASES},
        {"in_rate 0", [](RabConfig& c) { c.in_rate = 0.0; }, RAB_ERR_RATE},
        {"out_rate -1", [](RabConfig& c) { c.out_rate = -1.0; }, RAB_ERR_RATE},
        {"out_rate NaN", [](RabConfig& c) { c.out_rate = std::nan(""); }, RAB_ERR_RATE},
        {"ring too large", [](RabConfig& c) { c.max_ms = 1e300; }, RAB_ERR_RING_ALLOC},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RabConfig c = host_config();
        k.edit(c);
        RabBuffer rb;
        std::memset(&rb, 0xAB, sizeof rb);
        EXPECT_EQ(rab_init(&rb, &c), k.status);
        if (k.status <= RAB_ERR_RATE) {
            // Refused before anything was touched.
            RabBuffer untouched;
            std::memset(&untouched, 0xAB, sizeof untouched);
            EXPECT_EQ(std::memcmp(&rb, &untouched, sizeof rb), 0);
        } else {
            EXPECT_EQ(rb.kernel, nullptr);
            EXPECT_EQ(rb.ring, nullptr);
        }
    }
    RabBuffer rb{};
    EXPECT_EQ(rab_init(nullptr, &d), RAB_ERR_NULL);
    EXPECT_EQ(rab_init(&rb, nullptr), RAB_ERR_NULL);
    rab_free(nullptr);
}

TEST(RateAudioRing, CapacityAndFilterTable) {
    struct Case {
        double in_rate, target_ms, max_ms;
        int32_t taps;
        int64_t capacity;
    } cases[] = {
        {44100.0, 180.0, 280.0, 32, 12382},
        {44100.0, 500.0, 280.0, 32, 23848},  // target + 40 ms beyond max_ms
        {48000.0, 180.0, 280.0, 32, 13474},
        {44100.0, 20.0, 10.0, 4, 2652},      // 60 ms + 4 + 2
    };
    for (const Case& k : cases) {
        RabConfig c = host_config(k.target_ms);
        c.in_rate = k.in_rate;
        c.out_rate = k.in_rate;
        c.max_ms = k.max_ms;
        c.taps = k.taps;
        Ring r(c);
        EXPECT_EQ(r.rb.capacity, k.capacity) << k.in_rate << " " << k.target_ms;
        EXPECT_EQ(r.rb.half_taps, k.taps / 2);
        EXPECT_EQ(r.rb.read_pos, k.taps / 2 - 1);
        EXPECT_EQ(r.rb.write_pos, 0u);
        EXPECT_EQ(r.rb.step, 1.0);
        // Every phase passes a constant unchanged.
        for (int32_t p = 0; p < c.phases; ++p) {
            double sum = 0.0;
            for (int32_t t = 0; t < c.taps; ++t) sum += r.rb.kernel[p * c.taps + t];
            ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
    }
    // Downsampling narrows the passband: the centre tap of phase 0 shrinks.
    RabConfig up = host_config();
    RabConfig down = host_config();
    down.out_rate = 22050.0;
    Ring ru(up), rd(down);
    EXPECT_LT(rd.rb.kernel[ru.rb.half_taps - 1], ru.rb.kernel[ru.rb.half_taps - 1]);
}

TEST(RateAudioRing, FreshRingPullsSilenceWithoutMoving) {
    Ring r(host_config());
    std::vector<int16_t> out = r.pull(256);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(r.rb.read_pos, 15.0);
    EXPECT_EQ(r.rb.write_pos, 0u);
    RabStats st;
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.underrun_frames, 0u);
    EXPECT_EQ(st.pulled_frames, 256u);
    EXPECT_EQ(st.pushed_frames, 0u);
    EXPECT_EQ(r.rb.primed, 0);
}

// Priming at target + half_taps − 1 frames, the 3 ms fade-in, and a constant
// passing through unchanged at equal rates while the fill stays in the dead
// band, for both channel counts.
TEST(RateAudioRing, PrimingFadeInAndSteadyPassThrough) {
    for (int32_t channels : {2, 1}) {
        SCOPED_TRACE(channels);
        RabConfig c = host_config();
        c.channels = channels;
        Ring r(c);
        r.push_constant(1000, 7952);
        std::vector<int16_t> out = r.pull(64);
        EXPECT_EQ(r.rb.primed, 0);
        for (int16_t s : out) ASSERT_EQ(s, 0);
        EXPECT_EQ(r.rb.read_pos, 15.0);

        r.push_constant(1000, 1);
        EXPECT_DOUBLE_EQ(rab_fill_ms(&r.rb), 180.0);
        out = r.pull(133);
        EXPECT_EQ(r.rb.primed, 1);
        for (int32_t i = 0; i + 1 < 133; ++i) {
            ASSERT_LT(out[i * channels], 1000) << "frame " << i + 1;
            if (i > 0) {
                ASSERT_GE(out[i * channels], out[(i - 1) * channels]);
            }
        }
        EXPECT_EQ(out[132 * channels], 1000);
        EXPECT_EQ(r.rb.gain, 1.0);
        EXPECT_EQ(r.rb.read_pos, 15.0 + 133.0);
        r.top_up_to(7938.0);

        // Pull first, then refill: every pull finds the fill on the target.
        for (int block = 0; block < 50; ++block) {
            out = r.pull(441);
            for (int16_t s : out) ASSERT_EQ(s, 1000) << "block " << block;
            r.push_constant(1000, 441);
            ASSERT_EQ(r.rb.correction, 0.0);
            ASSERT_EQ(r.rb.read_pos, std::floor(r.rb.read_pos));
        }
        RabStats st;
        rab_get_stats(&r.rb, &st);
        EXPECT_EQ(st.underrun_frames, 0u);
        EXPECT_EQ(st.overrun_frames, 0u);
        EXPECT_DOUBLE_EQ(st.fill_ms, 180.0);
    }
}

// A fill held 30 % off the target drives the correction to the ±0.5 % limit,
// at no more than 0.75 % per second: it gets there on the 67th pull of 10 ms.
TEST(RateAudioRing, ControllerSteersWithinSlewAndLimit) {
    struct Case {
        double ratio;
        double limit;
    } cases[] = {{1.3, 0.005}, {0.7, -0.005}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ratio);
        Ring r(host_config());
        r.push_constant(1000, 7953);
        r.pull(1);  // primes on the target: no error yet
        ASSERT_EQ(r.rb.primed, 1);
        EXPECT_EQ(r.rb.correction, 0.0);
        const double held = 7938.0 * k.ratio;
        if (k.ratio < 1.0) r.pull(static_cast<int32_t>(r.fill_frames() - held));  // found in the dead band
        EXPECT_EQ(r.rb.correction, 0.0);
        double last = 0.0;
        for (int pull = 1; pull <= 80; ++pull) {
            r.top_up_to(held);
            r.pull(441);
            const double corr = r.rb.correction;
            ASSERT_LE(std::fabs(corr - last), 0.0075 * 0.010 + 1e-15) << "pull " << pull;
            ASSERT_LE(std::fabs(corr), 0.005);
            ASSERT_DOUBLE_EQ(r.rb.step, 1.0 + corr);
            if (pull == 66) {
                EXPECT_LT(std::fabs(corr), 0.005);
            }
            if (pull >= 67) {
                ASSERT_DOUBLE_EQ(corr, k.limit) << "pull " << pull;
            }
            last = corr;
        }
        RabStats st;
        rab_get_stats(&r.rb, &st);
        EXPECT_EQ(st.correction, k.limit);
        EXPECT_EQ(st.underrun_frames, 0u);
    }
}

TEST(RateAudioRing, UnderrunHoldsFadesOutAndRecovers) {
    Ring r(host_config());
    r.push_constant(1000, 7953 + 500);
    r.pull(500);  // primed, faded in, 500 frames consumed
    ASSERT_EQ(r.rb.primed, 1);
    const double data_frames = r.fill_frames() - 16.0;  // the last tap must be written
    std::vector<int16_t> out = r.pull(static_cast<int32_t>(data_frames) + 1 + 200);
    RabStats st;
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.underrun_frames, 200u);
    const size_t first_hole = static_cast<size_t>(data_frames) + 1;
    EXPECT_EQ(out[(first_hole - 1) * 2], 1000);
    EXPECT_LT(out[first_hole * 2], 1000);  // fading the held frame
    EXPECT_GT(out[first_hole * 2], 0);
    EXPECT_EQ(out.back(), 0);              // silent after 3 ms
    const double stalled = r.rb.read_pos;
    r.pull(100);
    EXPECT_EQ(r.rb.read_pos, stalled);     // nothing read while empty
    EXPECT_EQ(r.rb.primed, 1);             // an underrun does not unprime

    r.push_constant(-2000, 400);
    out = r.pull(200);
    EXPECT_EQ(r.rb.primed, 1);
    EXPECT_GT(r.rb.read_pos, stalled);
    EXPECT_EQ(out.back(), -2000);          // faded back in
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.underrun_frames, 300u);
}

TEST(RateAudioRing, OverrunDropsOldestAndKeepsFillBelowCapacity) {
    Ring r(host_config());
    const int64_t cap = r.rb.capacity;
    r.push_constant(7, static_cast<int32_t>(cap - 1));  // read_pos starts at 15
    EXPECT_EQ(r.fill_frames(), cap - 16.0);
    r.push_constant(7, 15);
    RabStats st;
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.overrun_frames, 0u);
    EXPECT_EQ(r.fill_frames(), static_cast<double>(cap - 1));
    r.push_constant(7, 1000);
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.overrun_frames, 1000u);
    EXPECT_EQ(st.pushed_frames, static_cast<uint64_t>(cap + 14 + 1000));
    EXPECT_EQ(r.fill_frames(), static_cast<double>(cap - 1));
    EXPECT_EQ(r.rb.read_pos, 15.0 + 1000.0);
    // The newest frames are the ones kept: a pull reads them at full level.
    const int16_t one[2] = {7, 7};
    rab_push(&r.rb, nullptr, 5);
    rab_push(&r.rb, one, 0);
    rab_push(&r.rb, one, -3);
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.pushed_frames, static_cast<uint64_t>(cap + 14 + 1000));
    std::vector<int16_t> out = r.pull(200);
    EXPECT_EQ(out.back(), 7);
}

TEST(RateAudioRing, ResumeAfterSinkReprimesOnlyBelowTarget) {
    for (bool below : {true, false}) {
        SCOPED_TRACE(below);
        Ring r(host_config());
        r.push_constant(1000, 7953 + 3000);
        for (int i = 0; i < 30; ++i) r.pull(64);  // fill above target: correction builds up
        ASSERT_GT(r.rb.correction, 0.0);
        if (below) r.pull(3000);
        const double gain = r.rb.gain;
        RabStats before;
        rab_get_stats(&r.rb, &before);
        rab_resume_after_sink(&r.rb);
        EXPECT_EQ(r.rb.primed, below ? 0 : 1);
        EXPECT_EQ(r.rb.correction, 0.0);
        EXPECT_EQ(r.rb.err_filtered, 0.0);
        EXPECT_EQ(r.rb.integral, 0.0);
        EXPECT_EQ(r.rb.step, 1.0);
        EXPECT_EQ(r.rb.gain, gain);
        RabStats after;
        rab_get_stats(&r.rb, &after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        if (below) {
            const double pos = r.rb.read_pos;
            r.pull(300);  // silent, not an underrun, nothing read
            EXPECT_EQ(r.rb.read_pos, pos);
            rab_get_stats(&r.rb, &after);
            EXPECT_EQ(after.underrun_frames, before.underrun_frames);
        }
    }
}

// 44.1 kHz in, a 48 kHz device whose clock runs 0.3 % fast against guest
// time: after settling the fill holds still, with no gap and no drop.
TEST(RateAudioRing, DriftingDeviceClockSettlesWithoutGapsOrDrops) {
    RabConfig c = host_config();
    c.out_rate = 48000.0;
    Ring r(c);
    std::vector<int16_t> in(441 * 2), out(482 * 2);
    for (size_t i = 0; i < 441; ++i) in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
    double owed = 0.0;
    double lo = 1e9, hi = -1e9;
    for (int tick = 0; tick < 3000; ++tick) {  // 30 s of 10 ms ticks
        rab_push(&r.rb, in.data(), 441);
        owed += 480.0 * 1.003;
        const int32_t n = static_cast<int32_t>(owed);
        owed -= n;
        rab_pull(&r.rb, out.data(), n);
        if (tick == 1000) {
            RabStats st;
            rab_get_stats(&r.rb, &st);
            EXPECT_EQ(st.underrun_frames, 0u);
        }
        if (tick >= 2000) {
            lo = std::min(lo, r.rb.stats.fill_ms);
            hi = std::max(hi, r.rb.stats.fill_ms);
        }
    }
    RabStats st;
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.underrun_frames, 0u);
    EXPECT_EQ(st.overrun_frames, 0u);
    EXPECT_LT(hi - lo, 15.0);                // steady: one tick of jitter plus a little
    EXPECT_LT(hi, 180.0);                    // running fast pulls the fill under the target
    EXPECT_GT(lo, 100.0);
    EXPECT_LT(st.correction, -0.002);        // and the ring reads slower to meet it
    EXPECT_GT(st.correction, -0.005);
}

// The audio device pulls on its own thread; the frame work pushes on the
// emulation thread; one lock serialises them. Counts must add up exactly.
TEST(RateAudioRing, TwoThreadsUnderOneLock) {
    Ring r(host_config(40.0));
    std::mutex lock;
    constexpr int kRounds = 4000;
    uint64_t pushed = 0, pulled = 0;
    std::thread producer([&] {
        std::mt19937 rng(1);
        std::vector<int16_t> buf(2048 * 2);
        for (int i = 0; i < kRounds; ++i) {
            const int32_t n = static_cast<int32_t>(rng() % 900);
            for (int32_t s = 0; s < n * 2; ++s) buf[s] = static_cast<int16_t>(rng());
            std::lock_guard<std::mutex> g(lock);
            rab_push(&r.rb, buf.data(), n);
            pushed += static_cast<uint64_t>(n);
        }
    });
    std::thread consumer([&] {
        std::mt19937 rng(2);
        std::vector<int16_t> buf(1024 * 2);
        for (int i = 0; i < kRounds; ++i) {
            const int32_t n = static_cast<int32_t>(rng() % 1024) + 1;
            std::lock_guard<std::mutex> g(lock);
            rab_pull(&r.rb, buf.data(), n);
            pulled += static_cast<uint64_t>(n);
            // With a fractional read position the fill may pass capacity − 1 by
            // less than a frame; it never reaches the capacity.
            ASSERT_LT(static_cast<double>(r.rb.write_pos) - r.rb.read_pos, static_cast<double>(r.rb.capacity));
            ASSERT_LE(std::fabs(r.rb.correction), 0.005);
        }
    });
    producer.join();
    consumer.join();
    RabStats st;
    rab_get_stats(&r.rb, &st);
    EXPECT_EQ(st.pushed_frames, pushed);
    EXPECT_EQ(st.pulled_frames, pulled);
    EXPECT_EQ(r.rb.write_pos, pushed);
    EXPECT_LT(r.fill_frames(), static_cast<double>(r.rb.capacity));
}

}  // namespace
