// SPU source mode, the frame around the voices: the reference reverb (a
// 64-frame input history, the network every second frame, a 32-entry output
// history), the whole frame with the unit switched off, voices 1 and 3
// captured as they are computed, and save states that carry the histories.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest_run.h"
#include "spu_fixture.h"
#include "spu_source_run.h"

namespace {

using namespace spu_test;

constexpr uint32_t kReverbOutL = 0x1F801D84u, kReverbOutR = 0x1F801D86u;
constexpr uint32_t kArea = 0x60000;  // the work area of the tests and of spurev.c
// Reverb registers by number (from 0x1F801DC0).
enum : uint32_t { R_IIR = 2, R_COMB1 = 3, R_LSAME = 10, R_LCOMB1 = 12, R_LDIFF = 18, R_LAPF1 = 26, R_LIN = 30 };
constexpr uint32_t reverb_reg(uint32_t k) { return kReverbReg + 2 * k; }

class SpuSourceReverb : public SpuTest {
protected:
    void SetUp() override {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        SpuTest::SetUp();
        ASSERT_TRUE(spu_source_mode());
    }
    void TearDown() override {
        unsetenv("PSX_GPU_DMA_MODEL");
        spu_init();
    }
    // spurev.c's set-up: voice 1 on a flat looping block of 2 << 12, its
    // envelope held at 0x7FF7 (output 8157), sending to the reverb at
    // 0x3FFF left and 0x2000 right; the network with input volumes 0x4000,
    // reflection volume 0x7FFF, comb 1 at 0x4000 on the same-side
    // reflection, no wall and no all-pass; slices 8 KiB apart.
    static void steady_voice(uint16_t cnt) {
        upload(0x1000, flat_block(2, 0, 0x07));
        set_voice(1, 0x1000, 0x1000, 0x3FFF, 0x2000, 0x00FF, 0x1FC0);
        w(kEon, 1u << 1);
        w(kMainVolL, 0x3FFF);
        w(kMainVolR, 0x3FFF);
        w(kSpucnt, cnt);
        w(kKonLo, 1u << 1);
    }
    static void network() {
        w(reverb_reg(R_IIR), 0x7FFF);
        w(reverb_reg(R_COMB1), 0x4000);
        for (uint32_t side = 0; side < 2; ++side) {
            w(reverb_reg(R_LSAME + side), 0x400 * (side + 1));
            w(reverb_reg(R_LCOMB1 + side), 0x400 * (side + 1));
            w(reverb_reg(R_LAPF1 + side), 0xC00 + 0x400 * side);
            w(reverb_reg(R_LAPF1 + 2 + side), 0x1400 + 0x400 * side);
            w(reverb_reg(R_LDIFF + side), 0x1C00 + 0x400 * side);
            w(reverb_reg(R_LIN + side), 0x4000);
        }
        w(kReverbBase, kArea / 8);
        w(kReverbOutL, 0x7FFF);
        w(kReverbOutR, 0x7FFF);
    }
    // The next `n` output frames, interleaved.
    static std::vector<int16_t> frames(uint32_t n) {
        std::vector<int16_t> out;
        for (uint32_t done = 0; done < n;) {
            const uint32_t step = n - done < 4096 ? n - done : 4096;
            render(step);
            const std::vector<int16_t> part = drain();
            out.insert(out.end(), part.begin(), part.end());
            done += step;
        }
        return out;
    }
    static uint32_t reverb_current() {
        SpuGlobalState g{};
        spu_get_global_state(&g);
        return g.reverb_current;
    }
};

// The network's steady state, worked by hand (the derivation is in
// spurev.c): every register's last write, and the frames that mix the
// reverb in, even frames taking the newest network result and odd ones the
// half-band interpolation of the output history.
TEST_F(SpuSourceReverb, SteadyNetworkGivesTheWorkedValues) {
    steady_voice(0xC080);
    network();
    const std::vector<int16_t> out = frames(1000);
    // The last pass wrote two bytes behind the current address.
    const uint32_t last = reverb_current() - 2 - kArea;
    const struct {
        const char* what;
        uint32_t unit;
        int16_t want;
    } slices[] = {
        {"left reflection", 0x400, 4076},        {"right reflection", 0x800, 2037},
        {"left all-pass 1", 0xC00, 2038},        {"right all-pass 1", 0x1000, 1018},
        {"left all-pass 2", 0x1400, 2038},       {"right all-pass 2", 0x1800, 1018},
        {"left cross reflection", 0x1C00, 4076}, {"right cross reflection", 0x2000, 2037},
    };
    for (const auto& c : slices) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(int16_t(ram16(kArea + c.unit * 8 + last)), c.want);
    }
    // 500 passes in 1000 frames, from the work-area start.
    EXPECT_EQ(last, 2u * 499u);
    // Left: dry 8156 plus 2037 (even) or 2036 (odd), times 0x7FFE >> 15;
    // right: dry 4078 plus 1017 or 1016.
    for (uint32_t k = 900; k < 1000; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[2 * k], k % 2 ? 10191 : 10192);
        EXPECT_EQ(out[2 * k + 1], k % 2 ? 5093 : 5094);
    }
}

// Without SPUCNT bit 7 the network reads and computes but writes nothing:
// the comb reads the untouched (zero) reflection and the reverb is silent.
TEST_F(SpuSourceReverb, NetworkWritesOnlyWithTheWriteBit) {
    steady_voice(0xC000);
    network();
    const std::vector<int16_t> out = frames(1000);
    for (uint32_t a = kArea; a < kArea + 0x12000; a += 2) ASSERT_EQ(ram16(a), 0u) << a;
    EXPECT_EQ(out[2 * 999], 8155);  // (8156 x 0x7FFE) >> 15, dry only
    EXPECT_EQ(out[2 * 999 + 1], 4077);
}

// Voice 3 plays voice 1's capture buffer from the halfword voice 1 writes
// in voice 3's first frame: captured inside the voice loop, each halfword
// it reads is voice 1's output of that very frame (0x1FDD = 8157: shift 13,
// nibbles -3 -3 -1 1, so -128 -128 -128 0); captured after the loop, it
// would read the buffer's first lap (zeros) and stay silent.
TEST_F(SpuSourceReverb, VoiceThreeReadsVoiceOnesCaptureOfTheSameFrame) {
    steady_voice(0xC000);
    render(128);  // frames 0-127; voice 1 held at 8157 long before their end
    set_voice(3, 0x900, 0x1000, 0, 0, 0x00FF, 0x1FC0);  // its header: voice 1's capture of frame 128
    w(kKonLo, 1u << 3);  // lands at the end of frame 128
    render(8);           // frames 128-135
    EXPECT_EQ(ram16(0x800 + 2 * 128), 8157u);
    EXPECT_EQ(ram16(0x800 + 2 * 129), 8157u);
    // Frames 129-132 hold the envelope (key-on delay), 133 starts the
    // attack at level 0; 134: (14336 x ((-128 x 4807 - 128 x 22963 + 128)
    // >> 15)) >> 15 = (14336 x -109) >> 15; 135: (28672 x ((-128 x 4807 -
    // 128 x 4871 + 128) >> 15)) >> 15 = (28672 x -38) >> 15.
    const struct {
        uint32_t frame;
        int16_t want;
    } cases[] = {{132, 0}, {133, 0}, {134, -48}, {135, -34}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(int16_t(ram16(0xC00 + 2 * c.frame)), c.want);
    }
}

// A frame with the unit switched off, in each model: SPUCNT 0x0001 (off,
// CD audio on), CD volume 0x7FFF, main volume 0x3FFF, one CD frame (1000,
// -1000) queued, voice 1 sounding. The reference model mixes the CD
// frame ((999, -1000), then (998, -1000) after the main volume), captures
// it, and ends the voice; the default model renders silence, captures
// zeros and keeps the CD frame and the voice.
TEST_F(SpuSourceReverb, SwitchedOffFrameRunsTheWholePipelineOnlyInTheReferenceModel) {
    const struct {
        bool source;
        int16_t left, right, capture_left, capture_right;
        uint32_t cd_left;
        bool voice_ended;
    } cases[] = {
        {true, 998, -1000, 1000, -1000, 0, true},
        {false, 0, 0, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        if (!c.source) unsetenv("PSX_GPU_DMA_MODEL");
        psx_cycle_count = 0;
        spu_init();
        ASSERT_EQ(spu_source_mode() != 0, c.source);
        steady_voice(0xC000);
        render(100);
        drain();
        SpuVoiceState held{};
        spu_get_voice_state(1, &held);
        ASSERT_NE(held.env_level, 0u);
        w(kCdVolL, 0x7FFF);
        w(kCdVolR, 0x7FFF);
        w(kSpucnt, 0x0001);
        const int16_t cd[2] = {1000, -1000};
        spu_cd_audio_push(cd, 1);
        SpuGlobalState g{};
        spu_get_global_state(&g);
        const std::vector<int16_t> out = frames(1);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], c.right);
        EXPECT_EQ(int16_t(ram16(g.capture_pos)), c.capture_left);
        EXPECT_EQ(int16_t(ram16(0x400 + g.capture_pos)), c.capture_right);
        EXPECT_EQ((spu_cd_snapshot_bytes() - 4) / 4, c.cd_left);
        SpuVoiceState v{};
        spu_get_voice_state(1, &v);
        EXPECT_EQ(v.env_level, c.voice_ended ? 0u : held.env_level);
        EXPECT_EQ(v.env_phase, c.voice_ended ? 3u : held.env_phase);
    }
}

// A state saved mid-run, with the network due in the next frame, carries
// both histories and the phase: the run from it sounds as the run after the
// save did; the same state with its histories emptied (as older builds
// stored them) loads and starts the reverb from silence; a phase of 64 is
// refused with nothing changed.
TEST_F(SpuSourceReverb, SavedStateCarriesTheHistories) {
    // A changing input: flat 5 at shift 1, then -3 at shift 2, looping.
    upload(0x2000, flat_block(5, 1, 0x04));
    upload(0x2010, flat_block(-3, 2, 0x03));
    steady_voice(0xC080);
    w(kVoice(1, START), 0x2000 / 8);
    w(kVoice(1, PITCH), 0x0C37);
    network();
    render(1001);  // the next frame has phase 41: odd, the network runs
    std::vector<uint8_t> saved(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(saved.data()));
    const uint8_t* ram = spu_get_ram_ptr();
    const std::vector<uint8_t> saved_ram(ram, ram + spu_get_ram_bytes());
    drain();
    const std::vector<int16_t> after = frames(300);

    auto load = [&](const std::vector<uint8_t>& section) {
        std::memcpy(spu_get_ram_ptr(), saved_ram.data(), saved_ram.size());
        return spu_snapshot_read(section.data(), uint32_t(section.size())) != 0;
    };
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(frames(300), after);

    const size_t block = saved.size() - 20 - 2101;
    EXPECT_EQ(saved[block + 2100], 1001 % 64);
    std::vector<uint8_t> emptied = saved;
    std::memset(&emptied[block + 1716], 0, 2101 - 1716);
    ASSERT_TRUE(load(emptied));
    const std::vector<int16_t> from_silence = frames(300);
    EXPECT_NE(from_silence, after);

    std::vector<uint8_t> before(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(before.data()));
    std::vector<uint8_t> bad = saved;
    bad[block + 2100] = 64;
    EXPECT_FALSE(spu_snapshot_read(bad.data(), uint32_t(bad.size())));
    std::vector<uint8_t> now(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(now.data()));
    EXPECT_EQ(now, before);
}

// spurev.c under the whole reference profile; the same program on a plain
// run, where the default model's half-rate reverb and silent switched-off
// frames fail exactly the checks that depend on them.
TEST(SpuSourceProgram, ReverbTestPassesUnderTheReferenceModel) {
    const std::string rom = guest_run::rom_path("spurev");
    SKIP_WITHOUT_GUEST_ROM(rom);
    expect_passes_under_reference_profile(rom, "tty: DONE passed=17 failed=0");

    int status = 0;
    const std::string plain = guest_run::fennrel_output({}, {"--bios", rom}, &status);
    for (const char* line : {"FAIL left reflection", "FAIL right all-pass 2", "FAIL reverb runs switched off",
                             "FAIL voice 1 ended switched off", "FAIL voice 3 keyed switched off stays silent"})
        EXPECT_NE(plain.find(line), std::string::npos) << line << "\n" << plain;
}

}  // namespace
