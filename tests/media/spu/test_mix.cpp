// Mixing: the CD input, capture buffers, noise, reverb and the disabled SPU.
#include <cstring>

#include "spu_fixture.h"

using namespace spu_test;

TEST_F(SpuTest, CdFrameThroughTheMix) {
    w(kSpucnt, 0x8001);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    const int16_t frame[2] = {1000, -1000};
    spu_cd_audio_push(frame, 1);
    render(2);
    const std::vector<int16_t> out = drain();
    // CD volume: (999, -1000); main volume 0x7FFE: (998, -1000).
    EXPECT_EQ(out, (std::vector<int16_t>{998, -1000, 0, 0}));
    EXPECT_EQ(ram16(0x000), 1000u);
    EXPECT_EQ(ram16(0x400), uint16_t(-1000));
    SpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_underflow_frames, 1u);
    EXPECT_EQ(d.nonzero_frames, 1u);
    EXPECT_EQ(d.last_block_peak, 1000);
    // The matrix swap of the CD side is the controller's; here CD off still
    // consumes the ring.
    w(kSpucnt, 0x8000);
    spu_cd_audio_push(frame, 1);
    render(1);
    EXPECT_EQ(drain(), (std::vector<int16_t>{0, 0}));
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 0u);
}

TEST_F(SpuTest, DisabledSpuKeepsCdQueuedAndStillCaptures) {
    const int16_t frame[2] = {123, 456};
    spu_cd_audio_push(frame, 1);
    w(kSpucnt, 0x0001);
    render(3);
    SpuDebugInfo d{};
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frames_queued, 1u);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 6u);
    EXPECT_EQ(drain(), std::vector<int16_t>(6, 0));
}

// Switched off, each frame clears the next halfword of all four capture
// buffers and nothing else, around the buffers' end as well.
TEST_F(SpuTest, DisabledSpuClearsTheCaptureBuffersFrameByFrame) {
    uint8_t* ram = spu_get_ram();
    std::memset(ram, 0xA5, 0x1002);
    auto written = [&](uint32_t from, uint32_t to) {  // halfword positions [from, to) of every buffer, others kept
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t pos = 0; pos < 0x400u; pos += 2) {
                const bool cleared = pos / 2 >= from && pos / 2 < to;
                ASSERT_EQ(ram16(b * 0x400u + pos), cleared ? 0u : 0xA5A5u) << "buffer " << b << " byte " << pos;
            }
        EXPECT_EQ(ram16(0x1000u), 0xA5A5u);
    };
    render(100);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 200u);
    written(0, 100);
    std::memset(ram, 0xA5, 0x1002);
    render(430);  // past the buffers' end: positions 100..511, then 0..17
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 36u);
    for (uint32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(ram16(b * 0x400u + 34), 0u);
        EXPECT_EQ(ram16(b * 0x400u + 36), 0xA5A5u);
        EXPECT_EQ(ram16(b * 0x400u + 198), 0xA5A5u);
        EXPECT_EQ(ram16(b * 0x400u + 200), 0u);
        EXPECT_EQ(ram16(b * 0x400u + 0x3FE), 0u);
    }
    EXPECT_EQ(drain(), std::vector<int16_t>(2 * 530, 0));
}

TEST_F(SpuTest, CaptureWriteRaisesTheInterrupt) {
    w(kIrqAddr, 0x0080);  // byte 0x400: CD right at capture position 0
    w(kSpucnt, 0xC040);
    i_stat = 0;
    render(1);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_SPU);
    SpuEvent ev{};
    ASSERT_EQ(spu_event_get(&ev, 1), 1u);
    EXPECT_EQ(ev.address, 0x400u);
}

TEST_F(SpuTest, NoiseStepsAtItsPeriod) {
    w(kSpucnt, 0xC300);  // step 3 + 4 = 7, shift 0: period 0x20000
    render(1);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, 1u);
    render(18723);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, 1u);
    render(1);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, 3u) << "changes 18,724 frames after the first";
}

TEST_F(SpuTest, NoiseVoiceSoundsTheNoiseLevel) {
    w(kSpucnt, 0xC000 | (0xF << 10));  // shift 15: period 4, the level moves every frame
    w(kNon, 1);
    w(kVoice(0, VOL_L), 0x3FFF);
    w(kVoice(0, ADSR_LO), 0x00FF);
    w(kVoice(0, ADSR_HI), 0x1FC0);
    w(kMainVolL, 0x3FFF);
    w(kKonLo, 1);
    render(400);
    const std::vector<int16_t> out = drain();
    int changes = 0;
    for (size_t i = 2; i < out.size(); i += 2) changes += out[i] != out[i - 2];
    EXPECT_GT(changes, 300);
    for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], 0) << "right volume is 0";
}

TEST_F(SpuTest, ReverbOfAnImpulse) {
    // One path only: input -> same-side reflection -> comb 1 four reverb
    // steps (eight frames) later -> output. Every address register points
    // somewhere of its own.
    w(kReverbBase, 0x4000);  // work area 0x20000..0x7FFFF
    for (int k = 10; k < 30; ++k) w(kReverbReg + 2 * k, 0x200 + 0x40 * k);
    w(kReverbReg + 2 * 12, 0x200 + 0x40 * 10 - 1);  // comb 1 left one unit behind same-side left
    w(kReverbReg + 2 * 2, 0x7FFF);                  // reflection volume 1
    w(kReverbReg + 2 * 3, 0x7FFF);                  // comb 1 volume
    w(kReverbReg + 2 * 30, 0x7FFF);                 // input volume left
    w(0x1F801D84u, 0x7FFF);                         // reverb output volume left
    w(kCdVolL, 0x7FFF);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    w(kSpucnt, 0x8085);  // enable, reverb writes, CD into reverb, CD on
    std::vector<int16_t> impulse(2 * 16, 0);
    impulse[0] = 10000;
    spu_cd_audio_push(impulse.data(), 16);
    render(13);
    const std::vector<int16_t> out = drain();
    std::vector<int16_t> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    // Frame 0: the dry impulse (9999 x 0x7FFE). The reverb sees (9999 + 0) / 2
    // at frame 1; comb 1 reads it back at frame 9 (4996 -> output 4995),
    // which the half-rate output averages with its neighbours.
    EXPECT_EQ(left, (std::vector<int16_t>{9998, 0, 0, 0, 0, 0, 0, 0, 0, 2496, 4994, 2496, 0}));
    // Six reverb steps walked the current address by 2 bytes each.
    SpuGlobalState g{};
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_mbase, 0x20000u);
    EXPECT_EQ(g.reverb_current, 0x20000u + 2 * 6);
}

TEST_F(SpuTest, ReverbAddressesWrapTheWorkAreaEitherWay) {
    // The left all-pass step reads [APF 1 L - APF offset 1] and writes
    // -(that x 0x7FFF >> 15) at [APF 1 L]: a marker in sound RAM shows where
    // the read and the write landed, wherever the offsets take them round
    // the ring from the work-area start to the end of sound RAM.
    struct Case {
        uint16_t base;  // work-area start register (8-byte units)
        uint16_t apf1;  // APF 1 L address register
        uint16_t d1;    // APF offset 1
        uint32_t read_at, write_at;
        const char* what;
    };
    const Case cases[] = {
        {0x8000, 0x0100, 0x0010, 0x40780, 0x40800, "inside the ring"},
        {0xF000, 0x0003, 0x0004, 0x7FFF8, 0x78018, "the read one turn below the start"},
        {0xF000, 0x1003, 0x0001, 0x78010, 0x78018, "both one turn above"},
        {0xFFF0, 0x1003, 0x0001, 0x7FF90, 0x7FF98, "a 128-byte ring, both many turns above"},
        {0xFFF0, 0x0003, 0x1001, 0x7FF90, 0x7FF98, "a 128-byte ring, the read many turns below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spu_init();
        uint8_t* ram = spu_get_ram();
        std::memset(ram, 0, SPU_RAM_BYTES);
        ram[c.read_at] = 0x00;
        ram[c.read_at + 1] = 0x40;  // 0x4000
        w(kReverbBase, c.base);
        w(kReverbReg + 2 * 0, c.d1);    // APF offset 1
        w(kReverbReg + 2 * 8, 0x7FFF);  // APF volume 1
        w(kReverbReg + 2 * 26, c.apf1);
        w(kSpucnt, 0x8080);  // enable, reverb writes
        render(2);           // the second frame runs the reverb step
        EXPECT_EQ(ram16(c.read_at), 0x4000u) << "the marker was overwritten";
        EXPECT_EQ(ram16(c.write_at), 0xC001u) << std::hex << "at 0x" << c.write_at;
    }
}
