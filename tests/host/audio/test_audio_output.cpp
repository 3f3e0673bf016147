// The frame audio pump between the SPU's output ring and the device: what it
// drops, delivers and flushes, the sample steps, and the device layer on
// SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/audio/audio_output.h"
#include "render/frame_pacing.h"
#include "media/spu/audio_trace.h"
#include "media/spu/spu_fixture.h"
#include "platform/sdl/sdl_audio.h"

namespace {

// Fixture for the pump tests. SpuTest supplies the SPU and its render helper, and rendered frames
// wait in the SPU's output ring until a pump takes them. The output state behind psx_audio_out()
// is shared by the whole process, so SetUp replaces it before a test reads counters such as
// pushed_frames as absolute values.
class AudioPump : public spu_test::SpuTest {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        audio_trace_init();
        *psx_audio_out() = PsxAudioOutState{};
        // Set by hand because the reset above clears it and a test may pump without opening a
        // device.
        psx_audio_out()->host_rate = 44100;
    }
    // Also runs after tests that opened no device. The device layer holds one stream at a time, so
    // a stream left open would make the next test's open fail.
    void TearDown() override { host_audio_close(); }
    // Opens the dummy device (bridge-pull unless `legacy`).
    static void open_dummy(bool legacy) {
        // Both variables must be in place before host_audio_open: the driver choice and the legacy
        // switch take effect there.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (legacy) setenv("FENNREL_AUDIO_LEGACY", "1", 1);
        else unsetenv("FENNREL_AUDIO_LEGACY");
        // The switch is cached after its first read, so without this the mode of an earlier test
        // would stay in force.
        audio_legacy_mode_reset();
        ASSERT_NE(host_audio_open(180.0), 0u) << psx_sdl_audio_error();
        spu_output_flush();  // the open's own pump found nothing worth keeping
    }
    // Newest traced event of `kind`, found by walking the copied events backwards. With no match
    // it returns a zeroed event, so a caller can test for absence by comparing its kind with 0.
    static AudioTraceEvent last_event(uint32_t kind) {
        std::vector<AudioTraceEvent> ev(64);
        ev.resize(audio_trace_events_get(ev.data(), 64));
        for (auto it = ev.rbegin(); it != ev.rend(); ++it)
            if (it->kind == kind) return *it;
        return AudioTraceEvent{};
    }
};

// Unset, empty and values starting with '0' leave legacy mode off, so "0yes" is off while "yes" is
// on. The reset inside the loop makes each case read its own value and not the cached one.
TEST(AudioLegacySwitch, ReadsTheEnvironmentOnce) {
    struct Case {
        const char* value;  // nullptr: unset
        bool legacy;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("FENNREL_AUDIO_LEGACY", c.value, 1);
        else unsetenv("FENNREL_AUDIO_LEGACY");
        audio_legacy_mode_reset();
        EXPECT_EQ(audio_legacy_mode(), c.legacy);
    }
    setenv("FENNREL_AUDIO_LEGACY", "1", 1);
    audio_legacy_mode_reset();
    ASSERT_TRUE(audio_legacy_mode());
    unsetenv("FENNREL_AUDIO_LEGACY");
    EXPECT_TRUE(audio_legacy_mode()) << "cached after the first read";
    // Drops the cached "on" so that later tests see the variable as unset.
    audio_legacy_mode_reset();
}

// Half of 1001 is 500.5 and becomes 500; half of -1001 becomes -500, where rounding down would
// give -501. Both channels of the stereo frame must get the same result.
TEST(AudioSampleSteps, VolumeTruncatesTowardZero) {
    struct Case {
        int volume;
        int16_t in, out;
    } cases[] = {{100, 1001, 1001}, {50, 1001, 500},      {50, -1001, -500}, {50, 32767, 16383},
                 {0, 1234, 0},      {25, -32768, -8192}, {99, 100, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        int16_t frame[2] = {c.in, c.in};
        audio_apply_volume(frame, 1, c.volume);
        EXPECT_EQ(frame[0], c.out);
        EXPECT_EQ(frame[1], c.out);
    }
}

// The ramp is 1764 frames long and the samples are scaled in place. The return value is the number
// of ramp frames left, 764 after the first 1000, and feeds the next call. Frame 763 of the second
// block is therefore the ramp's last.
TEST(AudioSampleSteps, FadeInRunsLinearlyAcrossPumps) {
    std::vector<int16_t> a(2 * 1000, 10000), b(2 * 1000, 10000);
    int32_t left = audio_apply_fade_in(a.data(), 1000, PSX_AUDIO_FADE_IN_FRAMES);
    EXPECT_EQ(left, PSX_AUDIO_FADE_IN_FRAMES - 1000);
    EXPECT_EQ(a[0], 0);
    EXPECT_LT(a[2 * 999], 10000 * 1000 / 1764 + 2);
    left = audio_apply_fade_in(b.data(), 1000, left);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(b[0], a[2 * 999]) << "the second pump continues the ramp where the first ended";
    EXPECT_GT(b[2 * 100], b[0]);
    EXPECT_EQ(b[2 * 763], 10000) << "the ramp ends at full gain";
    EXPECT_EQ(b[2 * 999], 10000) << "frames past the ramp pass unchanged";
}

// A pump with no device must still drain the ring, or stale sound would pile up. Of 3000 frames
// the trace reports 2048, the cap for one pump; the other 952 are dropped as excess.
TEST_F(AudioPump, WithoutADeviceEveryPumpDiscardsTheOutput) {
    host_audio_open_none();
    render(3000);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(last_event(AUDIO_EV_RENDER).a, 2048u);
}

TEST_F(AudioPump, DropsTheOldestExcessAndDeliversTwoBlocksWorth) {
    open_dummy(false);
    // 5000 frames against the 2048-frame cap: 2952 are dropped and the ring still ends empty.
    render(5000);
    ASSERT_EQ(spu_output_available(), 5000u);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, 2048u);
    EXPECT_EQ(last_event(AUDIO_EV_RENDER).a, 2048u);
    // Starting values that differ from the expected ones, so a call that wrote nothing would fail
    // the checks below.
    int32_t legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
}

// The request is consumed by the pump that serves it: the 700 waiting frames vanish, and the next
// pump delivers its 100 frames normally.
TEST_F(AudioPump, AFlushRequestEmptiesTheSpuRingAndDeliversNothing) {
    open_dummy(false);
    render(700);
    psx_audio_request_flush();
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, 0u);
    EXPECT_EQ(psx_audio_out()->flush_request, 0);
    EXPECT_EQ(psx_audio_out()->unmute_resync, 1) << "underruns during the gap are not reported";
    render(100);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, 100u);
}

TEST_F(AudioPump, LegacyPushQueuesAndSkipsAboveTwoHundredMilliseconds) {
    open_dummy(true);
    psx_sdl_audio_set_paused(psx_audio_out()->device, 1);  // nothing drains the queue
    for (int i = 0; i < 5; ++i) {
        render(2048);
        sdl_audio_pump(false);
    }
    // After four blocks 32,768 bytes wait, under the 35,281-byte limit, so the
    // fifth goes in too; the sixth finds 40,960 bytes and is skipped.
    EXPECT_EQ(psx_sdl_audio_queued_size(), 5u * 2048u * 4u);
    render(2048);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 5u * 2048u * 4u);
    // The skip event carries the bytes found in the queue, 40,960, not the size of the skipped
    // block.
    EXPECT_EQ(last_event(AUDIO_EV_SKIP).a, 5u * 2048u * 4u);
    psx_audio_request_flush();
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u) << "a flush discards the device's queue";
    // Environment and cached mode outlive the test, so both are put back.
    unsetenv("FENNREL_AUDIO_LEGACY");
    audio_legacy_mode_reset();
}

TEST_F(AudioPump, TurboSinkCountsWhatItThrowsAway) {
    open_dummy(false);
    render(3000);
    psx_audio_out()->mode = AUDIO_OUT_TURBO_SINK;
    // The sink takes the full 3000 frames, without the 2048-frame cap of a normal pump.
    sdl_audio_pump_midframe();
    EXPECT_EQ(psx_audio_out()->turbo_sink_frames, 3000u);
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, 0u);
    psx_audio_out()->mode = AUDIO_OUT_HELD;
    EXPECT_EQ(spu_output_suppressed(0), 1);
    render(10);
    EXPECT_EQ(spu_output_available(), 0u) << "held: the SPU's output gate is closed";
    psx_audio_out()->mode = AUDIO_OUT_NORMAL;
    // Exactly 10 frames: those rendered while held were discarded, not saved up for the reopening.
    render(10);
    EXPECT_EQ(spu_output_available(), 10u);
}

// A second of frames at the guest's pace (the wall-clock pacer, one field's
// worth of SPU output per frame) keeps the device fed: no underrun.
TEST_F(AudioPump, ASecondAtTheGuestPaceHasNoUnderrun) {
    open_dummy(false);
    FramePacer pacer = 0;
    const double period = 16.683350016683352;
    // Fraction of a frame carried over. A period is worth about 735.74 frames, so the first pass
    // renders 735 and the second 736. Over 60 passes this gives 44,144 frames; cutting the
    // fraction each time would give 44,100 and slowly starve the device.
    double owed = 0;
    for (int frame = 0; frame < 60; ++frame) {
        frame_pacer_wait(&pacer, period);
        owed += 44100.0 * period / 1000.0;
        render(uint64_t(owed));
        owed -= double(uint64_t(owed));
        sdl_audio_pump(false);
    }
    const RabStats& st = psx_audio_out()->ring.stats;
    EXPECT_GE(st.pushed_frames, 44000u);
    EXPECT_GT(st.pulled_frames, 20000u) << "the device pulled";
    EXPECT_EQ(st.underrun_frames, 0u);
    EXPECT_EQ(last_event(AUDIO_EV_UNDERRUN).kind, 0u) << "no underrun reported";
}

// A skipped movie fades the sound out in one block, holds it for 8 frames
// after the skip ends, then fades back in.
TEST_F(AudioPump, SkippedMovieMutesThenFadesBackIn) {
    open_dummy(false);
    PsxFrameAudioInput in{};
    in.pacer_independent = true;
    in.movie_skip_active = true;
    // Exactly one fade's length, so the fade-out has a full block to work on.
    render(PSX_AUDIO_FADE_IN_FRAMES);
    frame_audio_step(&in);
    EXPECT_EQ(psx_audio_out()->mode, AUDIO_OUT_HELD);
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, uint64_t(PSX_AUDIO_FADE_IN_FRAMES)) << "the fade-out block";
    EXPECT_EQ(last_event(AUDIO_EV_MUTE).a, uint32_t(PSX_AUDIO_FADE_IN_FRAMES));
    frame_audio_step(&in);  // still skipping: nothing more is pushed
    EXPECT_EQ(psx_audio_out()->ring.stats.pushed_frames, uint64_t(PSX_AUDIO_FADE_IN_FRAMES));
    in.movie_skip_active = false;
    // The mode is still HELD after the eighth step, although the hold count has then reached 0.
    // The ninth step is the one that unmutes.
    for (int i = 0; i < 8; ++i) {
        frame_audio_step(&in);
        EXPECT_EQ(psx_audio_out()->mode, AUDIO_OUT_HELD) << "hold frame " << i;
    }
    EXPECT_EQ(frame_audio_hold_frames(), 0);
    // The gate was closed during the hold, so this step finds no frames. The fade advances by
    // frames delivered, not by steps, and stays at its full length.
    frame_audio_step(&in);
    EXPECT_EQ(psx_audio_out()->mode, AUDIO_OUT_NORMAL);
    EXPECT_EQ(psx_audio_out()->fade_in_frames, PSX_AUDIO_FADE_IN_FRAMES) << "nothing pending to fade yet";
    EXPECT_EQ(last_event(AUDIO_EV_UNMUTE).a, uint32_t(PSX_AUDIO_FADE_IN_FRAMES));
    // The first sound after the unmute uses up 1000 of the 1764 fade frames and leaves 764 for
    // later pumps.
    render(1000);
    frame_audio_step(&in);
    EXPECT_EQ(psx_audio_out()->fade_in_frames, PSX_AUDIO_FADE_IN_FRAMES - 1000) << "the fade spans pumps";
}

TEST(AudioDevice, OneStreamAtATime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(psx_sdl_audio_init(), 0) << psx_sdl_audio_error();
    PsxSdlAudioSpec want{};
    want.freq = 44100;
    want.format = PSX_SDL_AUDIO_S16LE;
    want.channels = 2;
    want.samples = 1024;
    PsxSdlAudioSpec have{};
    const uint32_t id = psx_sdl_audio_open(&want, &have);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(have.freq, 44100);
    EXPECT_EQ(have.channels, 2);
    EXPECT_EQ(have.samples, 1024);
    // Refused while the first stream is open, and a null spec is refused too. The first stream
    // must survive both attempts, which the queueing below shows.
    EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u);
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    const int16_t frames[8] = {};
    EXPECT_EQ(psx_sdl_audio_queue(id, frames, sizeof frames), 0);
    EXPECT_EQ(psx_sdl_audio_queued_size(), sizeof frames);
    psx_sdl_audio_close();
    // After the close the old id is refused with -1, while the queue size reads as 0 and not as an
    // error.
    EXPECT_EQ(psx_sdl_audio_queue(id, frames, sizeof frames), -1);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
}

}  // namespace
