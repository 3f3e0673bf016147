// SPU source mode, key path: key on and key off wait for the end of the
// output sample, a keyed voice holds its envelope for four frames, and the
// two key-off rules of the reference.
#include <cstdlib>
#include <vector>

#include "spu_fixture.h"

namespace {

using namespace spu_test;

struct KeyCase {
    const char* keyoff_model;  // null: unset
    bool honoured_after_one_frame;
};

class SpuSourceKeys : public SpuTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    void SetUp() override {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        if (GetParam().keyoff_model) setenv("PSX_SPU_KEYOFF_MODEL", GetParam().keyoff_model, 1);
        SpuTest::SetUp();
        ASSERT_TRUE(spu_source_mode());
        upload(0x1000, flat_block(3, 0, 0x02));  // a looping block
        w(kVoice(0, START), 0x1000 / 8);
        w(kVoice(0, REPEAT), 0x1000 / 8);
        w(kVoice(0, PITCH), 0x1000);
        w(kVoice(0, ADSR_LO), 0x00FF);  // fastest attack
        w(kVoice(0, ADSR_HI), 0x0000);
        w(kSpucnt, 0x8000);
    }
    void TearDown() override {
        unsetenv("PSX_GPU_DMA_MODEL");
        unsetenv("PSX_SPU_KEYOFF_MODEL");
        spu_init();
    }
    static SpuVoiceState voice0() {
        SpuVoiceState v{};
        spu_get_voice_state(0, &v);
        return v;
    }
};

TEST_P(SpuSourceKeys, KeyOnDelayAndKeyOffRule) {
    // Source mode starts with every guest voice in release.
    EXPECT_EQ(voice0().env_phase, 3u);
    w(kKonLo, 1);
    EXPECT_EQ(voice0().active, 0u);  // pending until the end of the next frame
    render(1);
    EXPECT_EQ(voice0().active, 1u);
    EXPECT_EQ(spu_source_kon_delay(0), 4u);
    EXPECT_EQ(voice0().env_phase, 0u);

    // A key off in the frame right after: the delay is 3 when it applies.
    w(kKoffLo, 1);
    render(1);
    EXPECT_EQ(spu_source_kon_delay(0), 3u);
    EXPECT_EQ(voice0().env_phase == 3u, GetParam().honoured_after_one_frame);
    EXPECT_EQ(voice0().env_level, 0u);  // the envelope held still

    // One frame later the older rule honours it too (delay 2).
    w(kKoffLo, 1);
    render(1);
    EXPECT_EQ(voice0().env_phase, 3u);
}

TEST_P(SpuSourceKeys, EnvelopeWaitsFourFrames) {
    w(kKonLo, 1);
    render(1);
    render(4);
    EXPECT_EQ(spu_source_kon_delay(0), 0u);
    EXPECT_EQ(voice0().env_level, 0u);  // four frames held
    render(1);
    EXPECT_GT(voice0().env_level, 0u);  // the attack starts
}

TEST_P(SpuSourceKeys, SnapshotCarriesTheKeyBlock) {
    w(kKonLo, 1);
    render(1);
    w(kKoffLo, 1);
    std::vector<uint8_t> a(spu_snapshot_bytes());
    ASSERT_EQ(a.size(), 5433u);
    ASSERT_TRUE(spu_snapshot_write(a.data()));
    std::vector<uint8_t> bad = a;
    bad[a.size() - 20 - 2101 + 12] = 5;  // a key-on delay of 5
    EXPECT_FALSE(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())));
    render(3);
    ASSERT_TRUE(spu_snapshot_read(a.data(), static_cast<uint32_t>(a.size())));
    EXPECT_EQ(spu_source_kon_delay(0), 4u);
    std::vector<uint8_t> b(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(b.data()));
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end() - 20), std::vector<uint8_t>(b.begin(), b.end() - 20));
    // A plain-mode section is refused in source mode.
    EXPECT_FALSE(spu_snapshot_len_ok(3332));
}

INSTANTIATE_TEST_SUITE_P(Rules, SpuSourceKeys,
                         ::testing::Values(KeyCase{nullptr, false}, KeyCase{"octoshock-1.11.9", true}),
                         [](const ::testing::TestParamInfo<KeyCase>& i) {
                             return std::string(i.param.keyoff_model ? "octoshock_1_11_9" : "default");
                         });

}  // namespace
