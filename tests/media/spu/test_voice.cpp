// The voice pipeline: ADPCM decoding, the Gaussian table, envelopes, sweeps,
// pitch modulation and block walking.
#include <cmath>

#include "adpcm_encoder.h"
#include "media/spu/spu_core.h"
#include "spu_fixture.h"

using namespace spu_test;

TEST(SpuAdpcm, HandComputedBlocks) {
    struct Case {
        const char* name;
        uint8_t header;
        std::vector<int> nibbles;
        int16_t s1, s2;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        // filter 2 (115, -52), shift 1
        {"filter 2", 0x21, {7, -8, 1, 0}, 0, 0, {14336, 9376, 7248, 5406}},
        // filter 1 (60, 0): the second sample saturates
        {"filter 1 clamps", 0x10, {7, 7, 0}, 0, 0, {28672, 32767, 30719}},
        // history from the previous block: filter 3 (98, -55), shift 12
        {"filter 3 history", 0x3C, {1, -1}, 1000, -500, {1962, 2144}},
        {"shift 13 acts as 12", 0x0D, {7, -8}, 0, 0, {7, -8}},
        {"shift 15 acts as 12", 0x0F, {-1}, 0, 0, {-1}},
        {"filter 5 acts as 0", 0x50, {3}, 9999, 9999, {12288}},
        {"filter 15 acts as 0", 0xF4, {-2}, -9999, 0, {-512}},
    };
    for (const Case& c : cases) {
        uint8_t block[16] = {c.header, 0};
        for (size_t j = 0; j < c.nibbles.size(); ++j) block[2 + j / 2] |= uint8_t((c.nibbles[j] & 0xF) << ((j & 1) * 4));
        int16_t out[28], s1 = c.s1, s2 = c.s2;
        spu::decode_block(block, out, s1, s2);
        std::vector<int16_t> got(out, out + c.want.size());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(SpuAdpcm, DecodesWhatOurEncoderBuilt) {
    // A rising chirp, a square burst and a loud saturated stretch: every
    // filter and most shifts get used.
    std::vector<int16_t> pcm(28, 0);
    for (int i = 0; i < 28 * 60; ++i) {
        double v;
        if (i < 28 * 30) v = 12000 * std::sin(0.0005 * i * i);
        else if (i < 28 * 45) v = ((i / 9) & 1) ? 9000 : -9000;
        else v = 40000 * std::sin(i * 0.05);
        pcm.push_back(int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v));
    }
    const Encoded e = adpcm_encode(pcm);
    int filters = 0;
    std::vector<int16_t> decoded;
    int16_t s1 = 0, s2 = 0;
    for (size_t b = 0; b < e.blocks.size() / 16; ++b) {
        filters |= 1 << (e.blocks[b * 16] >> 4);
        int16_t out[28];
        spu::decode_block(&e.blocks[b * 16], out, s1, s2);
        decoded.insert(decoded.end(), out, out + 28);
    }
    EXPECT_EQ(decoded, e.decoded);
    EXPECT_EQ(filters, 0x1F) << "the vectors should use all five filters";
}

TEST(SpuAdpcm, GaussianTable) {
    const int16_t* g = spu::kGauss;
    for (int i = 0; i < 256; ++i) {
        const int sum = g[i] + g[255 - i] + g[256 + i] + g[511 - i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], -1);
    for (int i = 16; i < 23; ++i) EXPECT_EQ(g[i], 0);
    const int16_t at240[] = {3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315};
    const int16_t at256[] = {4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(g[240 + k], at240[k]);
        EXPECT_EQ(g[256 + k], at256[k]);
    }
    EXPECT_EQ(g[511], 22963);
    for (int i = 1; i < 512; ++i) EXPECT_GE(g[i], g[i - 1]) << i;
}

// Envelope curves: calls of adsr_run until a condition, per register pair.
class SpuEnvelope : public SpuTest {
protected:
    spu::SpuVoice& voice(uint16_t lo, uint16_t hi) {
        w(kVoice(0, ADSR_LO), lo);
        w(kVoice(0, ADSR_HI), hi);
        spu::SpuVoice& v = spu::state().voices[0];
        v = spu::SpuVoice{};
        v.active = 1;
        return v;
    }
};

TEST_F(SpuEnvelope, Curves) {
    struct Case {
        const char* name;
        uint16_t lo, hi;
        uint8_t phase;
        uint16_t level;
        uint8_t until_phase;  // run until the phase becomes this
        int want_calls;
        uint16_t want_level;
    };
    const Case cases[] = {
        // Linear attack, shift 10: +14 every call: 2341 calls to the top.
        {"linear attack", 0x28FF, 0x1FC0, 0, 0, 1, 2342, 0x7FFF},
        // Exponential attack of shift 10: +14 per call below 0x6000, then +7
        // every other call (increment 0x4000); one more call enters decay.
        {"exponential attack", 0xA8FF, 0x1FC0, 0, 0, 1, 1756 + 2 * 1169 + 1, 0x7FFF},
        // Decay shift 0 (step -8 << 11, exponential): one call takes the top
        // below sustain level 7 (0x4000).
        {"decay to sustain", 0x0007, 0x0000, 1, 0x7FFF, 2, 1, 0x3FFF},
        // Linear release shift 10: -16 per call.
        {"linear release", 0x0000, 0x000A, 3, 0x7FFF, 99, 2048, 0},
        // Release shift 31 holds the level.
        {"release holds", 0x0000, 0x001F, 3, 0x1234, 99, 5000, 0x1234},
        // Attack rate 0x7F never moves.
        {"attack 0x7F", 0x7F00, 0x0000, 0, 0, 1, 5000, 0},
    };
    for (const Case& c : cases) {
        spu::SpuVoice& v = voice(c.lo, c.hi);
        v.env_phase = c.phase;
        v.env_level = c.level;
        int calls = 0;
        while (calls < c.want_calls && v.env_phase != c.until_phase && !(c.until_phase == 99 && v.env_level == 0)) {
            spu::adsr_run(0, v);
            ++calls;
        }
        EXPECT_EQ(calls, c.want_calls) << c.name;
        EXPECT_EQ(v.env_level, c.want_level) << c.name;
    }
}

TEST_F(SpuEnvelope, SustainIncreaseStopsAtTheTopAndDecreaseAtZero) {
    spu::SpuVoice& up = voice(0x0000, 0x0000);  // sustain rate 0, increasing: +7 << 11 per call
    up.env_phase = 2;
    up.env_level = 0x7000;
    spu::adsr_run(0, up);
    EXPECT_EQ(up.env_level, 0x7FFF);
    EXPECT_EQ(up.env_phase, 2);
    spu::SpuVoice& down = voice(0x0000, 0x4000);  // decreasing: -8 << 11
    down.env_phase = 2;
    down.env_level = 0x1000;
    spu::adsr_run(0, down);
    EXPECT_EQ(down.env_level, 0);
    EXPECT_EQ(down.env_phase, 2) << "sustain never ends by itself";
}

TEST_F(SpuTest, VolumeSweeps) {
    struct Case {
        const char* name;
        uint16_t reg;
        int16_t start;
        int calls;
        int16_t want;
    };
    const Case cases[] = {
        {"linear increase shift 0", 0x8000, 0, 2, 2 * (7 << 11)},
        {"linear increase stops at the top", 0x8000, 0x7000, 1, 0x7FFF},
        {"linear decrease", 0xA000 | (12 << 2), 0x1000, 4, 0x1000 - 2 * 8},  // shift 12: every other call
        {"negative phase increases the magnitude", 0x9000, -100, 1, -100 - (7 << 11)},
        {"exponential decrease", 0xE000 | (11 << 2), 0x4000, 1, 0x4000 - 4},
        {"fixed volume does nothing", 0x1234, 55, 3, 55},
    };
    for (const Case& c : cases) {
        spu::SpuSweep s{c.start, 0};
        for (int k = 0; k < c.calls; ++k) spu::sweep_env_step(s, c.reg);
        EXPECT_EQ(s.level, c.want) << c.name;
    }
}

TEST_F(SpuTest, PitchModulationUsesThePreviousVoice) {
    w(kSpucnt, 0xC000);
    w(0x1F801D90u, 1u << 2);  // PMON voice 2
    w(kVoice(2, PITCH), 0x3000);
    struct Case {
        int16_t previous;
        int32_t advance;  // sample index change
    };
    for (const Case& c : {Case{-32768, 0}, Case{0x7FFF, 4}, Case{0, 3}}) {
        spu::SpuVoice& v = spu::state().voices[2];
        v = spu::SpuVoice{};
        v.sample_index = 0;
        spu::voice_step(2, c.previous, false);
        // 0x3000 x (prev + 32768) >> 15: 0, 0x5FFF limited to 0x4000, 0x3000.
        EXPECT_EQ(v.sample_index, c.advance) << c.previous;
    }
    // Voice 0 ignores its PMON bit.
    w(0x1F801D90u, 1u);
    w(kVoice(0, PITCH), 0x1000);
    spu::state().voices[0].sample_index = 0;
    spu::voice_step(0, -32768, false);
    EXPECT_EQ(spu::state().voices[0].sample_index, 1);
}

TEST_F(SpuTest, InactiveVoiceWithPitchWalksSoundRam) {
    w(kIrqAddr, 0x1000 / 8);  // past the capture buffers
    w(kReverbBase, 0xFFFE);   // the reverb walks the last 16 bytes only
    w(kSpucnt, 0xC040);
    w(kVoice(7, PITCH), 0x1000);
    i_stat = 0;
    // The first block is fetched at frame 29, then one every 28 frames: the
    // block at 0x1000 (the 257th) at frame 29 + 28 x 256.
    render(28 + 28 * 256);
    SpuVoiceState vs{};
    spu_get_voice_state(7, &vs);
    EXPECT_EQ(vs.active, 0u);
    EXPECT_EQ(vs.current_address, 0x1000u);
    EXPECT_EQ(i_stat, 0u);
    render(1);  // the block at 0x1000 is fetched
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_SPU);
    const std::vector<int16_t> out = drain();
    for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(SpuTest, EndWithoutRepeatStopsTheVoice) {
    w(kSpucnt, 0xC000);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    std::vector<uint8_t> data = flat_block(4, 0, 0x00);
    const std::vector<uint8_t> end = flat_block(4, 0, 0x01);
    data.insert(data.end(), end.begin(), end.end());
    upload(0x1000, data);
    w(kVoice(0, START), 0x1000 / 8);
    w(kVoice(0, PITCH), 0x1000);
    w(kVoice(0, VOL_L), 0x3FFF);
    w(kVoice(0, VOL_R), 0x3FFF);
    w(kVoice(0, ADSR_LO), 0x00FF);  // fastest linear attack, no decay below the top
    w(kVoice(0, ADSR_HI), 0x1FC0);
    w(kKonLo, 1);
    render(28 * 2);
    EXPECT_EQ(r(kEndxLo), 1u) << "set when the end block was fetched";
    SpuVoiceState vs{};
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 1u);
    std::vector<int16_t> out = drain();
    EXPECT_NE(out.back(), 0);
    render(1);  // the next fetch ends the voice: silent in this frame
    out = drain();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 0u);
    SpuEvent ev[8];
    const uint32_t n = spu_event_get(ev, 8);
    int stops = 0;
    for (uint32_t k = 0; k < n; ++k) stops += ev[k].kind == SPU_EVENT_END_STOP;
    EXPECT_EQ(stops, 1);
    render(100);
    EXPECT_EQ(spu_event_total(), n) << "an inactive voice records no more events";
}

TEST_F(SpuTest, LoopingVoiceRecordsEndLoopAndSetsRepeat) {
    w(kSpucnt, 0xC000);
    std::vector<uint8_t> data = flat_block(1, 0, 0x00);
    const std::vector<uint8_t> loop = flat_block(2, 0, 0x04);  // loop start
    const std::vector<uint8_t> end = flat_block(3, 0, 0x03);   // end + repeat
    data.insert(data.end(), loop.begin(), loop.end());
    data.insert(data.end(), end.begin(), end.end());
    upload(0x3000, data);
    w(kVoice(4, START), 0x3000 / 8);
    w(kVoice(4, PITCH), 0x4000);
    w(kVoice(4, ADSR_LO), 0x00FF);
    w(kKonLo, 1u << 4);
    render(7 * 3 + 1);  // three blocks, then back to the loop start
    EXPECT_EQ(r(kVoice(4, REPEAT)), 0x3010u / 8);
    SpuVoiceState vs{};
    spu_get_voice_state(4, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.current_address, 0x3020u) << "the loop-start block was fetched again";
    SpuEvent ev[4];
    const uint32_t n = spu_event_get(ev, 4);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_END_LOOP);
    EXPECT_EQ(ev[1].address, 0x3010u);
}
