// SPU source mode, guest voices: the reference decoder's ring, the end and
// loop-start rules, and save states that carry the decoders.
#include <cstdlib>
#include <string>
#include <vector>

#include "guest_run.h"
#include "spu_fixture.h"
#include "spu_source_run.h"

namespace {

using namespace spu_test;

class SpuSourceVoice : public SpuTest {
protected:
    void SetUp() override {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        SpuTest::SetUp();
        ASSERT_TRUE(spu_source_mode());
        w(kSpucnt, 0xC000);  // on, voices not muted
        w(kMainVolL, 0x3FFF);
        w(kMainVolR, 0x3FFF);
    }
    void TearDown() override {
        unsetenv("PSX_GPU_DMA_MODEL");
        spu_init();
    }
    // Voice v on the block(s) at `at`: one sample a frame, the fastest attack.
    static void voice(int v, uint32_t at, uint32_t repeat) {
        set_voice(v, at, 0x1000, 0x3FFF, 0x3FFF, 0x000F, 0x0000);
        w(kVoice(v, REPEAT), repeat / 8);
    }
    static SpuVoiceState state_of(int v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        return s;
    }
    // Voice 1's output as the capture buffer at 0x800 holds it, `n` frames
    // up to the capture position.
    static std::vector<int16_t> voice1_capture(uint32_t n) {
        SpuGlobalState g{};
        spu_get_global_state(&g);
        std::vector<int16_t> out;
        for (uint32_t i = n; i > 0; --i) out.push_back(int16_t(ram16(0x800 + ((g.capture_pos - 2 * i) & 0x3FEu))));
        return out;
    }
};

// A flat block of 3s decodes to 3 << 12 at shift 0: once the envelope is up
// and the ring holds only decoded samples, voice 1's output sits near it.
TEST_F(SpuSourceVoice, RingOfDecodedSamplesFeedsTheVoice) {
    upload(0x1000, flat_block(3, 0, 0x03));  // end, repeating itself
    voice(1, 0x1000, 0x1000);
    w(kKonLo, 1u << 1);
    render(40);
    const std::vector<int16_t> out = voice1_capture(8);
    for (int16_t x : out) {
        EXPECT_GT(x, 12288 * 98 / 100);
        EXPECT_LE(x, 12288);
    }
    EXPECT_EQ(state_of(1).active, 1u);
}

// An end block without repeat stops a voice, except a noise voice, which
// sounds on; either way its ENDX bit is set.
TEST_F(SpuSourceVoice, EndWithoutRepeatStopsAllButNoiseVoices) {
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise);
        spu_init();
        w(kSpucnt, 0xC000);
        upload(0x1000, flat_block(3, 0, 0x01));  // end, no repeat
        upload(0x1010, flat_block(0, 0, 0x01));
        voice(0, 0x1000, 0x1010);
        w(kNon, noise ? 1u : 0u);
        w(kKonLo, 1);
        render(60);
        const SpuVoiceState s = state_of(0);
        EXPECT_EQ(r(kEndxLo) & 1u, 1u);
        EXPECT_EQ(s.env_phase == 3, !noise);
        EXPECT_EQ(s.env_level == 0, !noise);
    }
}

// A loop-start flag sets the repeat address, unless the guest wrote the
// register after the key on.
TEST_F(SpuSourceVoice, WrittenRepeatAddressOutlastsLoopStartFlags) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written);
        spu_init();
        w(kSpucnt, 0xC000);
        upload(0x1000, flat_block(3, 0, 0x04));  // loop start
        upload(0x1010, flat_block(3, 0, 0x03));  // end, repeat
        voice(0, 0x1000, 0x3000);
        w(kKonLo, 1);
        render(1);  // the key on lands at the end of this frame
        if (written) w(kVoice(0, REPEAT), 0x2000 / 8);
        render(1);  // the first decode reads the loop-start header
        EXPECT_EQ(state_of(0).repeat, written ? 0x2000 / 8 : 0x1000 / 8);
    }
}

// A state saved mid-note carries the decoders: the run from it sounds as
// the run after the save did.
TEST_F(SpuSourceVoice, SavedStateResumesTheDecoderRing) {
    upload(0x1000, flat_block(5, 1, 0x00));
    upload(0x1010, flat_block(-3, 2, 0x00));
    upload(0x1020, flat_block(7, 0, 0x03));
    voice(1, 0x1000, 0x1010);
    w(kVoice(1, PITCH), 0x0C37);  // a fraction that moves about the ring
    w(kKonLo, 1u << 1);
    render(13);
    std::vector<uint8_t> saved(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(saved.data()));
    render(30);
    const std::vector<int16_t> after = voice1_capture(30);
    ASSERT_TRUE(spu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())));
    render(30);
    EXPECT_EQ(voice1_capture(30), after);
    // A decode record out of range is refused.
    std::vector<uint8_t> bad = saved;
    bad[saved.size() - 20 - 2101 + 36 + 70 * 1 + 66] = 15;  // voice 1's fill level
    EXPECT_FALSE(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())));
}

// Our SPU test program under the whole reference profile: its uploads,
// end flags, interrupts, envelopes and voice 1's capture all check out
// through the reference voices.
TEST(SpuSourceProgram, SpuTestPassesUnderTheReferenceVoices) {
    const std::string rom = guest_run::rom_path("sputest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    expect_passes_under_reference_profile(rom, "tty: DONE passed=34 failed=0");
}

}  // namespace
