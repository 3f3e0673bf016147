// XA-ADPCM and CD audio sectors through the controller's audio hand-off into
// the SPU's CD audio input.
#include <gtest/gtest.h>

#include <vector>

#include "core/clock/clock.h"
#include "media/cdrom/cd_audio.h"
#include "media/cdrom/xa_adpcm.h"
#include "media/spu/spu.h"

namespace {

// A raw Form 2 sector whose first sound group has unit 0 (range 8, filter
// 1) playing 1, 2, -1 and unit 1 (range 12, filter 0) playing 7, -8; every
// other unit is silent at range 12.
std::vector<uint8_t> hand_built_sector() {
    std::vector<uint8_t> s(2352, 0);
    for (int g = 0; g < CDROM_XA_GROUPS; ++g)
        for (int u = 0; u < 8; ++u) s[24 + g * 128 + 4 + u] = 12;
    uint8_t* group = &s[24];
    group[4] = 0x18;  // unit 0: filter 1, range 8
    group[16 + 0] = 0x71;  // j0: unit 0 = 1, unit 1 = 7
    group[16 + 4] = 0x82;  // j1: unit 0 = 2, unit 1 = -8
    group[16 + 8] = 0x0F;  // j2: unit 0 = -1
    return s;
}

// Everything waiting in the SPU's CD audio input, oldest first.
std::vector<int16_t> cd_input() {
    std::vector<uint8_t> raw(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(raw.data());
    std::vector<int16_t> frames((raw.size() - 4) / 2);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(uint16_t(raw[4 + 2 * i] | raw[5 + 2 * i] << 8));
    return frames;
}

CdromAudioSector xa(const std::vector<uint8_t>& data, uint8_t coding, int32_t* history) {
    CdromAudioSector s{};
    s.kind = CDROM_AUDIO_XA;
    s.lba = 1000;
    s.data = data.data();
    s.coding = coding;
    s.volume[0] = s.volume[3] = 0x80;
    s.xa_history = history;
    return s;
}

class XaTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        spu_init();
    }
};

}  // namespace

TEST_F(XaTest, StereoSectorDecodesToHandComputedFrames) {
    const std::vector<uint8_t> sector = hand_built_sector();
    int32_t history[4] = {};
    const CdromAudioSector s = xa(sector, 0x01, history);  // stereo, 37,800 Hz
    cdrom_audio_sector(&s);
    const std::vector<int16_t> got = cd_input();
    ASSERT_EQ(got.size(), 2u * 2352);
    // Source frames (16, 7), (47, -8), (28, 0), (26, 0); resampled by 6/7.
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 6), (std::vector<int16_t>{16, 7, 42, -5, 34, -3}));

    int16_t src[2 * CDROM_XA_MAX_SOURCE_FRAMES];
    int32_t h[4] = {};
    ASSERT_EQ(cdrom_xa_decode_groups(sector.data() + 24, 1, 0, h, src), 2016);
    EXPECT_EQ(std::vector<int16_t>(src, src + 8), (std::vector<int16_t>{16, 7, 47, -8, 28, 0, 26, 0}));
}

TEST_F(XaTest, MonoSectorAndTheHistoryCarriesOver) {
    const std::vector<uint8_t> sector = hand_built_sector();
    int32_t history[4] = {};
    const CdromAudioSector s = xa(sector, 0x04, history);  // mono, 18,900 Hz
    cdrom_audio_sector(&s);
    std::vector<int16_t> got = cd_input();
    ASSERT_EQ(got.size(), 2u * 9408);
    // Unit 0 on both sides; 16 + 31 x 18,900 / 44,100 = 29.
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 4), (std::vector<int16_t>{16, 16, 29, 29}));
    EXPECT_EQ(history[2], history[0]) << "mono leaves the right history equal to the left";
    EXPECT_EQ(history[3], history[1]);
    // The same sector again starts from the carried history.
    int32_t carried[4] = {500, 400, 0, 0};
    int16_t src[2 * CDROM_XA_MAX_SOURCE_FRAMES];
    cdrom_xa_decode_groups(sector.data() + 24, 0, 0, carried, src);
    // 16 + (60 x 500 + 32) >> 6 = 16 + 469.
    EXPECT_EQ(src[0], 485);
}

// 8-bit samples: four units a group, a byte of each in every data word,
// shifted right by 8 - range. Unit 0 (filter 1, range 4) plays 1, 2, -1,
// unit 1 (filter 1, range 0) 7, -128; units 2 and 3 are silent at range 8.
TEST_F(XaTest, EightBitSectorsDecodeFourUnitsAGroup) {
    std::vector<uint8_t> sector(2352, 0);
    for (int g = 0; g < CDROM_XA_GROUPS; ++g)
        for (int u = 0; u < 4; ++u)
            for (int copy = 0; copy < 4; ++copy) sector[24 + g * 128 + 4 * copy + u] = 8;
    uint8_t* group = &sector[24];
    for (int copy = 0; copy < 4; ++copy) {
        group[4 * copy] = 0x14;
        group[4 * copy + 1] = 0x10;
    }
    group[16 + 0] = 1;
    group[16 + 1] = 7;
    group[16 + 4] = 2;
    group[16 + 5] = 0x80;
    group[16 + 8] = 0xFF;

    struct Case {
        const char* name;
        int stereo;
        int frames;
        std::vector<int16_t> first;  // the first source frames, left and right
    };
    const Case cases[] = {
        // (16, 1792), (32 + 60 x 16 / 64 = 47, -32768 + 60 x 1792 / 64),
        // (-16 + 44, ...), (26, ...).
        {"stereo", 1, 1008, {16, 1792, 47, -31088, 28, -29145, 26, -27323}},
        // Unit 0's 28 samples, then unit 1's on from its own first sample:
        // one history across the units.
        {"mono", 0, 2016, {16, 16, 47, 47, 28, 28, 26, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t src[2 * CDROM_XA_MAX_SOURCE_FRAMES];
        int32_t h[4] = {};
        ASSERT_EQ(cdrom_xa_decode_groups(sector.data() + 24, c.stereo, 1, h, src), c.frames);
        EXPECT_EQ(std::vector<int16_t>(src, src + 8), c.first);
        if (!c.stereo) {
            EXPECT_EQ(src[2 * 28], int16_t(7 * 256 + ((60 * src[2 * 27] + 32) >> 6)));
        }
    }

    // Through the hand-off: 1,008 stereo frames at 37,800 Hz are 1,176 at
    // 44,100 Hz; the second is 16 + 31 x 6/7 and 1792 - 32880 x 6/7.
    int32_t history[4] = {};
    const CdromAudioSector s = xa(sector, 0x11, history);
    cdrom_audio_sector(&s);
    const std::vector<int16_t> got = cd_input();
    ASSERT_EQ(got.size(), 2u * 1176);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 4), (std::vector<int16_t>{16, 1792, 42, -26390}));
}

TEST_F(XaTest, UnsupportedCodingsAreDropped) {
    const std::vector<uint8_t> sector = hand_built_sector();
    int32_t history[4] = {};
    for (uint8_t coding : {0x30, 0x21, 0x08, 0x0C}) {  // reserved sample sizes, rates 2 and 3
        const CdromAudioSector s = xa(sector, coding, history);
        cdrom_audio_sector(&s);
    }
    CdromAudioSector none = xa(sector, 0x01, nullptr);
    cdrom_audio_sector(&none);
    cdrom_audio_sector(nullptr);
    EXPECT_TRUE(cd_input().empty());
}

TEST_F(XaTest, VolumeMatrix) {
    struct Case {
        const char* name;
        uint8_t volume[4];
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        {"unity", {0x80, 0, 0, 0x80}, {1000, -2000, 32767, -32768}},
        {"swap", {0, 0x80, 0x80, 0}, {-2000, 1000, -32768, 32767}},
        {"half left", {0x40, 0, 0, 0x80}, {500, -2000, 16383, -32768}},
        {"both into left", {0x80, 0, 0x80, 0}, {-1000, 0, -1, 0}},
        {"loud clamps", {0xFF, 0, 0, 0xFF}, {1992, -3985, 32767, -32768}},
        {"loud mix", {0xFF, 0xFF, 0xFF, 0xFF}, {-1993, -1993, -2, -2}},
    };
    for (const Case& c : cases) {
        int16_t frames[4] = {1000, -2000, 32767, -32768};
        cdrom_audio_apply_volume(frames, 2, c.volume);
        EXPECT_EQ(std::vector<int16_t>(frames, frames + 4), c.want) << c.name;
    }
}

TEST_F(XaTest, CdAudioSectorsAndMute) {
    std::vector<uint8_t> sector(2352);
    for (int i = 0; i < 588; ++i) {
        const int16_t l = int16_t(i * 10), r = int16_t(-i);
        sector[4 * i] = uint8_t(l), sector[4 * i + 1] = uint8_t(uint16_t(l) >> 8);
        sector[4 * i + 2] = uint8_t(r), sector[4 * i + 3] = uint8_t(uint16_t(r) >> 8);
    }
    CdromAudioSector s{};
    s.kind = CDROM_AUDIO_CDDA;
    s.data = sector.data();
    s.volume[1] = s.volume[2] = 0x80;  // swapped
    cdrom_audio_sector(&s);
    std::vector<int16_t> got = cd_input();
    ASSERT_EQ(got.size(), 2u * 588);
    EXPECT_EQ(got[2 * 5], -5);
    EXPECT_EQ(got[2 * 5 + 1], 50);
    s.muted = 1;
    cdrom_audio_sector(&s);
    got = cd_input();
    ASSERT_EQ(got.size(), 4u * 588);
    for (size_t i = 2 * 588; i < got.size(); ++i) ASSERT_EQ(got[i], 0);
    cdrom_audio_reset();
    EXPECT_TRUE(cd_input().empty());
}

TEST_F(XaTest, SilentRunsGoToTheAudioTrace) {
    std::vector<uint8_t> sector = hand_built_sector();
    std::fill(sector.begin() + 24, sector.end(), 0);  // every unit silent
    int32_t history[4] = {};
    const uint64_t before = audio_trace_events_total();
    const CdromAudioSector s = xa(sector, 0x01, history);
    cdrom_audio_sector(&s);
    // One silent run over the whole sector, then the CD push.
    ASSERT_EQ(audio_trace_events_total(), before + 2);
    AudioTraceEvent e{};
    ASSERT_EQ(audio_trace_get(before, &e), 1);
    EXPECT_EQ(e.kind, 9u);
    EXPECT_EQ(e.a, 1000u);                 // the LBA
    EXPECT_EQ(e.b, (0u << 14) | 2352u);  // run start and length
    ASSERT_EQ(audio_trace_get(before + 1, &e), 1);
    EXPECT_EQ(e.kind, 7u);
    EXPECT_EQ(e.b, 2352u);  // frames now waiting
}
