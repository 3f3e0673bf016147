// Mod sample banks and private voices.
#include "media/spu/spu_core.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {
// Plays samples from registered banks instead of sound RAM, through guest voices and through the
// 24 private voices. A bank must be registered before a voice can use it; a guest voice then takes
// it by a binding made before key-on, a private voice by the play call itself. Private voice n
// sits at index 24 + n in the sweep state and the event log. spu_init frees the banks, so each
// test registers its own. At pitch 0x1000 a voice uses one sample per frame, so a 16-byte block
// lasts 28 frames.
SpuPrivateVoiceParams params(int16_t vol, uint16_t start, uint16_t adsr_low, uint16_t adsr_high) {
    SpuPrivateVoiceParams p{};
    p.volume_left = p.volume_right = vol;
    p.pitch = 0x1000;
    p.start = start;
    p.adsr_low = adsr_low;
    p.adsr_high = adsr_high;
    return p;
}
}  // namespace

TEST_F(SpuTest, BankRegistrationRules) {
    std::vector<uint8_t> a = flat_block(3, 0, 0), b = flat_block(5, 0, 1);
    a.insert(a.end(), b.begin(), b.end());  // 32 bytes
    std::vector<uint8_t> other = a;
    // One flipped bit in the second block leaves the length equal, so only comparing the contents
    // can tell the two banks apart.
    other[20] ^= 1;
    struct Case {
        const char* name;
        int index;
        const void* data;
        uint32_t length;
        int want;
    };
    // The order matters: the first row fills bank 3 and the next three are judged against it.
    // 0x80010 is a multiple of 16, so only the size limit can refuse it, and that must happen
    // before the data is read, since only 32 bytes stand behind the pointer.
    const Case cases[] = {
        {"first registration", 3, a.data(), 32, 1},
        {"same bytes again", 3, a.data(), 32, 1},
        {"one byte different", 3, other.data(), 32, 0},
        {"shorter", 3, a.data(), 16, 0},
        {"index 0", 0, a.data(), 32, 0},
        {"index 32", 32, a.data(), 32, 0},
        {"length 24", 4, a.data(), 24, 0},
        {"length 0", 4, a.data(), 0, 0},
        {"too long", 4, a.data(), 0x80010, 0},
        {"null data", 4, nullptr, 32, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(spu_register_sample_bank(c.index, c.data, c.length), c.want) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(spu::g_banks[3].data, spu::g_banks[3].data + 32), a) << "the first data stays";
    EXPECT_EQ(spu::g_banks[4].data, nullptr);

    const uint32_t epoch = spu_sample_bank_epoch();
    EXPECT_NE(epoch, 0u);
    spu_init();
    EXPECT_EQ(spu_sample_bank_epoch(), epoch + 1);
    EXPECT_EQ(spu::g_banks[3].data, nullptr) << "spu_init frees the banks";
    // Bytes refused earlier for index 3 are accepted now, because the restart emptied the slot.
    EXPECT_EQ(spu_register_sample_bank(3, other.data(), 32), 1);
}

TEST_F(SpuTest, BoundBankServesOneKeyOn) {
    w(kSpucnt, 0xC000);
    w(kMainVolL, 0x3FFF);
    const std::vector<uint8_t> loud = flat_block(4, 0, 0x07);  // loops on itself
    ASSERT_EQ(spu_register_sample_bank(2, loud.data(), 16), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(5, 7), 0) << "bank 7 is not registered";
    EXPECT_EQ(spu_bind_next_voice_bank(24, 2), 0);
    // The binding waits for the voice's next key-on and is used up by it. The refused calls above
    // must leave nothing bound.
    EXPECT_EQ(spu_bind_next_voice_bank(5, 2), 1);
    w(kVoice(5, PITCH), 0x1000);
    w(kVoice(5, VOL_L), 0x3FFF);
    w(kVoice(5, ADSR_LO), 0x00FF);
    w(kVoice(5, ADSR_HI), 0x1FC0);
    w(kKonLo, 1u << 5);
    render(60);
    std::vector<int16_t> out = drain();
    // Frame 59 lies beyond two full blocks of 28, so sound here also shows that the one-block bank
    // loops.
    EXPECT_NE(out[2 * 59], 0) << "the first key-on plays bank 2";
    EXPECT_EQ(r(kEndxLo), 1u << 5);
    w(kKonLo, 1u << 5);
    render(60);
    out = drain();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "the second plays silent sound RAM";
}

TEST_F(SpuTest, BankReadPastTheEndPlaysTheSilentEndBlock) {
    w(kSpucnt, 0xC000);
    std::vector<uint8_t> bank = flat_block(4, 0, 0), b2 = flat_block(4, 0, 0);
    bank.insert(bank.end(), b2.begin(), b2.end());
    ASSERT_EQ(spu_register_sample_bank(1, bank.data(), 32), 1);
    ASSERT_EQ(spu_bind_next_voice_bank(0, 1), 1);
    // Start addresses count in units of 8 bytes: 4 * 8 = 32, exactly the length of the bank, so
    // the very first fetch is already outside it.
    w(kVoice(0, START), 4);  // byte 0x20: past the bank
    w(kVoice(0, PITCH), 0x1000);
    w(kVoice(0, ADSR_LO), 0x00FF);
    w(kKonLo, 1);
    // The substitute block's 28 samples are used up here, with the voice still active and the end
    // flag showing. Frame 29 needs another block, and that fetch stops it.
    render(28);
    SpuVoiceState vs{};
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.block_flags, 1u);
    render(1);
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 0u) << "stops at the next block fetch";
}

TEST_F(SpuTest, PrivateVoicesPlayReleaseAndRefuse) {
    w(kSpucnt, 0xC000);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    const std::vector<uint8_t> loud = flat_block(4, 0, 0x07);
    ASSERT_EQ(spu_register_sample_bank(1, loud.data(), 16), 1);
    const SpuPrivateVoiceParams p = params(0x3FFF, 0, 0x00FF, 0x1FCA);  // release shift 10: 2048 frames
    EXPECT_EQ(spu_private_voice_play(0, 1, &p, 4), 0) << "flags 4";
    EXPECT_EQ(spu_private_voice_play(0, 2, &p, 0), 0) << "bank 2 is not registered";
    EXPECT_EQ(spu_private_voice_play(24, 1, &p, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 1, nullptr, 0), 0);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    ASSERT_EQ(spu_private_voice_play(0, 1, &p, 0), 1);
    ASSERT_EQ(spu_private_voice_play(23, 1, &p, 2), 1);
    EXPECT_EQ(spu::state().sweeps[24][0].level, 0x7FFE) << "0x3FFF plays at 0x7FFE at once";
    render(100);
    std::vector<int16_t> out = drain();
    EXPECT_NE(out[2 * 99], 0);
    // One bit per private voice: bit 0 and bit 23 for the two started above.
    EXPECT_EQ(spu_private_voice_active(), 0x800001u);
    EXPECT_EQ(r(kEndxLo), 0u) << "private voices have no ENDX";

    // The mask names all 24 voices, but only the two that play log a key-off, as the event list
    // below shows.
    spu_private_voice_stop(0xFFFFFF);
    // The release takes 2048 frames, so the voices still count as active after 2000 and are gone
    // by 2100.
    render(2000);
    EXPECT_EQ(spu_private_voice_active(), 0x800001u) << "still releasing";
    render(100);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    std::vector<SpuEvent> ev(256);
    ev.resize(spu_event_get(ev.data(), 256));
    std::vector<std::pair<int, int>> keys;  // (kind, voice) of key events
    for (const SpuEvent& e : ev)
        if (e.kind == SPU_EVENT_KEYON || e.kind == SPU_EVENT_KEYOFF) keys.push_back({e.kind, e.voice});
    // Indices 24 and 47 are private voices 0 and 23. The refused play calls left no key events.
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{
                        {SPU_EVENT_KEYON, 24}, {SPU_EVENT_KEYON, 47}, {SPU_EVENT_KEYOFF, 24}, {SPU_EVENT_KEYOFF, 47}}));
}

TEST_F(SpuTest, PrivateVoiceSweepRampsPerFrame) {
    w(kSpucnt, 0xC000);
    const std::vector<uint8_t> loud = flat_block(4, 0, 0x07);
    ASSERT_EQ(spu_register_sample_bank(1, loud.data(), 16), 1);
    // Bit 15 turns the volume into a sweep, which starts from level 0 and climbs 7 << 11 = 14336
    // each frame, instead of a fixed level that applies at once.
    const SpuPrivateVoiceParams p = params(int16_t(0x8000 | 0x0000), 0, 0x00FF, 0x1FC0);  // linear increase, rate 0
    ASSERT_EQ(spu_private_voice_play(3, 1, &p, 0), 1);
    EXPECT_EQ(spu::state().sweeps[27][0].level, 0);
    render(1);
    EXPECT_EQ(spu::state().sweeps[27][0].level, 7 << 11);
    render(1);
    EXPECT_EQ(spu::state().sweeps[27][0].level, 14 << 11);
    // With bit 15 clear the value is a fixed volume again: it replaces the sweep at once and is
    // doubled, 0x1000 giving 0x2000.
    ASSERT_EQ(spu_private_voice_volume(3, 0x1000, 0x1000), 1);
    EXPECT_EQ(spu::state().sweeps[27][0].level, 0x2000);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
}
