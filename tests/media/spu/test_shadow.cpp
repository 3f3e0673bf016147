// The high-quality SPU mix: its verifier fed synthetic windows of 65,536
// frames, the mixer fed synthetic tap blocks, the taps the renderer records
// and the switch that wins over the player's choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/spu/spu_shadow.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {

constexpr int kWindow = 65536;

// A canonical signal whose loudness swells and fades: a 50-frame tone under
// a slow envelope, so the verifier has a shape to compare.
float hq_canon(int t) {
    const float swell = 0.3f * (1.2f + std::sin(6.2831853f * float(t) / 20000.f));
    return swell * std::sin(6.2831853f * float(t) / 50.f);
}

// Feeds one window; the shadow is the canonical signal times `scale`. The
// verdicts other than "collecting" are returned in order.
std::vector<int> hq_window(ShadowVerifier& v, float scale, float level = 1.f) {
    std::vector<int> verdicts;
    for (int t = 0; t < kWindow; ++t) {
        const float c = level * hq_canon(t);
        const int r = shadow_verifier_judge(&v, c, c, scale * c, scale * c);
        if (r) verdicts.push_back(r);
    }
    return verdicts;
}

// Keeps PSX_AUDIO_SHADOW and the player's choice as they were.
class ShadowSwitch : public SpuTest {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("PSX_AUDIO_SHADOW")) saved_ = v, had_ = true;
        ::unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(1);
        SpuTest::SetUp();
    }
    void TearDown() override {
        if (had_) ::setenv("PSX_AUDIO_SHADOW", saved_.c_str(), 1);
        else ::unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        spu_init();
    }
    // One block of `n` frames whose every frame holds two voices of sample
    // value `s` at full envelope, volumes and main volume 1.0: a shadow of
    // 2 x s / 32,768 full scale. The canonical block holds `canon`.
    static void hq_block(std::vector<int16_t>& block, int n, float s, int16_t canon) {
        SpuShadowTapFrame* f = spu_shadow_tap_buffer();
        std::memset(f, 0, sizeof *f * size_t(n));
        for (int i = 0; i < n; ++i) {
            for (int v = 0; v < 2; ++v) {
                SpuShadowVoiceTap& t = f[i].voice[v];
                t.s0 = t.s1 = t.s2 = t.s3 = int16_t(s);
                t.env = 32768;
                t.vol_l = t.vol_r = 16384;
                t.recorded = 1;
            }
            f[i].main_l = f[i].main_r = 16384;
            f[i].spu_enabled = 1;
        }
        spu_shadow_set_tap_count(n);
        block.assign(2 * size_t(n), canon);
    }
    // Blocks of 2,048 frames whose shadow equals the canonical mix, under a
    // swelling level, for one whole verifier window.
    static void hq_agreeing_window() {
        std::vector<int16_t> block;
        for (int b = 0; b < kWindow / SPU_BLOCK_FRAMES; ++b) {
            const float s = 4000.f * (1.5f + std::sin(6.2831853f * float(b) / 9.f));
            hq_block(block, SPU_BLOCK_FRAMES, s, int16_t(2 * s));
            spu_shadow_process(block.data(), SPU_BLOCK_FRAMES);
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(ShadowVerifier, SilenceIsNeverProven) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w = 0; w < 4; ++w) EXPECT_TRUE(hq_window(v, 1.f, 0.004f).empty()) << "window " << w;
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(v.good_windows, 0u);
}

TEST(ShadowVerifier, AgreeingWindowProvesAndARevertDoublesTheWindows) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(v.gain, 1.f);
    EXPECT_EQ(v.required_good, 1u);
    EXPECT_EQ(hq_window(v, 1.f), std::vector<int>{1});
    EXPECT_EQ(v.proven, 1);
    EXPECT_GT(v.last_correlation, 0.99f);
    EXPECT_NEAR(v.last_level_ratio, 1.f, 1e-3f);

    // A silent shadow: three bad windows in a row revert it.
    for (int w = 0; w < 3; ++w) EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(v.reverts, 1u);
    EXPECT_EQ(v.required_good, 2u);
    EXPECT_EQ(std::string(v.message).rfind("shadow/canon correlation 0.00, level ratio 0.00", 0), 0u) << v.message;

    // Now two good windows in a row are needed, and a bad one starts over.
    EXPECT_EQ(hq_window(v, 1.f), std::vector<int>{1});
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(hq_window(v, 1.f), std::vector<int>{1});
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(hq_window(v, 1.f), std::vector<int>{1});
    EXPECT_EQ(v.proven, 1);

    // While proven, a good window takes back one bad one.
    EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(hq_window(v, 1.f), std::vector<int>{1});
    EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(v.proven, 1);
    EXPECT_EQ(hq_window(v, 0.f), std::vector<int>{2});
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(v.required_good, 4u);
}

TEST(ShadowVerifier, SteadyLevelDifferenceCalibratesTheGain) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    // Three windows at half the level: each ends in calibration.
    for (int w = 0; w < 3; ++w) EXPECT_TRUE(hq_window(v, 0.5f).empty()) << "window " << w;
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 2.f, 1e-3f);
    EXPECT_EQ(v.proven, 0);
}

TEST_F(ShadowSwitch, ProvenShadowReplacesTheBlockAndLimitsIt) {
    w(kSpucnt, 0x8000);
    hq_agreeing_window();
    SpuShadowInfo info{};
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.proven, 1);
    EXPECT_EQ(info.gain, 1.f);

    // 1.5 full scale each way: limited to 32,767 and -32,768.
    std::vector<int16_t> block;
    hq_block(block, 4, 24576.f, 100);
    spu_shadow_process(block.data(), 4);
    EXPECT_EQ(block, std::vector<int16_t>(8, 32767));
    hq_block(block, 4, -24576.f, 100);
    spu_shadow_process(block.data(), 4);
    EXPECT_EQ(block, std::vector<int16_t>(8, -32768));
    // Within range the shadow frame is truncated toward zero; frames past the
    // tap count stay canonical.
    hq_block(block, 2, 1000.f, 7);
    for (int i = 0; i < 2; ++i)
        for (int v = 0; v < 2; ++v) spu_shadow_tap_buffer()[i].voice[v].env = 32767;  // 1,999.94
    block.resize(6, 7);
    spu_shadow_process(block.data(), 3);
    EXPECT_EQ(block, (std::vector<int16_t>{1999, 1999, 1999, 1999, 7, 7}));

    // A reset forgets the proof (the verifier starts over, so the next block
    // stays canonical), and one after another proves again as the first did.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        spu_shadow_reset();
        spu_shadow_reset();
        hq_block(block, 4, 24576.f, 100);
        spu_shadow_process(block.data(), 4);
        EXPECT_EQ(block, std::vector<int16_t>(8, 100));
        spu_shadow_get_info(&info);
        EXPECT_EQ(info.proven, 0);
        spu_shadow_reset();
        hq_agreeing_window();
        spu_shadow_get_info(&info);
        EXPECT_EQ(info.proven, 1);
        EXPECT_EQ(info.gain, 1.f);
    }
}

TEST_F(ShadowSwitch, CdInputKeepsTheCanonicalMix) {
    w(kSpucnt, 0x8000);
    hq_agreeing_window();
    w(kSpucnt, 0x8001);
    const std::vector<int16_t> cd(2 * 64, 5);
    spu_cd_audio_push(cd.data(), 64);
    std::vector<int16_t> block;
    testing::internal::CaptureStderr();
    for (int b = 0; b < 2; ++b) {
        hq_block(block, 16, 24576.f, 123);
        spu_shadow_process(block.data(), 16);
        EXPECT_EQ(block, std::vector<int16_t>(32, 123)) << "block " << b;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "[spu_shadow] CD/XA input: canonical mix immediately\n";
    EXPECT_EQ(err, line);
    SpuShadowInfo info{};
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.proven, 0);
    EXPECT_STREQ(info.message, "CD/XA input uses the complete canonical mix");
}

TEST_F(ShadowSwitch, RendererRecordsTheVoiceTaps) {
    w(kSpucnt, 0xC000);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x2000);
    upload(0x1000, flat_block(3, 0, 0x07));
    set_voice(0, 0x1000, 0x0800, 0x3FFF, 0x1000, 0x00FF, 0x1FC0);
    w(kKonLo, 1);
    render(40);
    ASSERT_EQ(spu_shadow_tap_count(), 40);
    const SpuShadowTapFrame& f = spu_shadow_tap_buffer()[39];
    EXPECT_EQ(f.spu_enabled, 1);
    EXPECT_EQ(f.main_l, 0x3FFF);
    EXPECT_EQ(f.main_r, 0x2000);
    const SpuShadowVoiceTap& t = f.voice[0];
    EXPECT_EQ(t.recorded, 1);
    EXPECT_EQ(t.s1, 3 * 4096);
    EXPECT_EQ(t.s2, 3 * 4096);
    EXPECT_EQ(t.vol_l, 0x3FFF);
    EXPECT_EQ(t.vol_r, 0x1000);
    EXPECT_EQ(t.t, 0.5f);  // half a sample per frame
    EXPECT_GT(t.env, 0);
    EXPECT_EQ(f.voice[1].recorded, 0);
    // Muted (SPUCNT bit 14 clear) the voices run on but the shadow mixes
    // them out of its frames, as the canonical mix does.
    w(kSpucnt, 0x8000);
    render(1);
    EXPECT_EQ(spu_shadow_tap_buffer()[0].spu_enabled, 0);
    EXPECT_EQ(spu_shadow_tap_buffer()[0].voice[0].recorded, 1);
}

// The SPU takes the run's resolved choice as it is given: its switch is the
// option layer's to read, so a PSX_AUDIO_SHADOW in the environment changes
// nothing here (and nothing is printed).
TEST_F(ShadowSwitch, TheSpuTakesTheRunsResolvedChoice) {
    for (const char* value : {"1", "0", "maybe"}) {
        SCOPED_TRACE(value);
        ::setenv("PSX_AUDIO_SHADOW", value, 1);
        for (int choice : {0, 1}) {
            testing::internal::CaptureStderr();
            spu_shadow_set_enabled(choice);
            EXPECT_EQ(spu_shadow_enabled(), choice);
            spu_shadow_reset();
            SpuShadowInfo info{};
            spu_shadow_get_info(&info);
            EXPECT_EQ(info.enabled, choice);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
    }
}
