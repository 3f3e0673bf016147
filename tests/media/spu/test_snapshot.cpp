// The SPU and CD-audio snapshot sections.
#include "media/spu/spu_core.h"
#include "spu_fixture.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"

using namespace spu_test;

namespace {
// A busy SPU: looping voices with reverb and noise, CD frames waiting.
void make_busy(bool with_private) {
    // Enable, unmute, reverb writes, interrupt enable, CD into reverb and CD on, so that each of
    // these paths has live state to store.
    spu_write(kSpucnt, 0xC0C5);
    spu_write(kMainVolL, 0x3FFF);
    spu_write(kMainVolR, 0xC010);  // sweep
    spu_write(kReverbBase, 0x7000);
    // A different value in each reverb register, from 0x1000 to 0x310F, so that two swapped on the
    // way through a section would show.
    for (int k = 0; k < 32; ++k) spu_write(kReverbReg + 2 * k, 0x1000 + 0x111 * k);
    const std::vector<uint8_t> b = flat_block(5, 2, 0x07);
    spu_write(kTransferAddr, 0x2000 / 8);
    // The FIFO takes halfwords, so the bytes go in pairs, low byte first.
    for (size_t i = 0; i < b.size(); i += 2) spu_write(kFifo, b[i] | b[i + 1] << 8);
    spu_write(kEon, 0x0F);
    // All voice registers are set before the key on below starts voices 0 to 5. The pitches run
    // from 0x0800 to 0x1700, so the voices drift apart, and bit 15 in the right volume makes it a
    // sweep with its own counter.
    for (int v = 0; v < 6; ++v) {
        spu_write(kVoice(v, START), 0x2000 / 8);
        spu_write(kVoice(v, PITCH), 0x0800 + 0x300 * v);
        spu_write(kVoice(v, VOL_L), 0x2000);
        spu_write(kVoice(v, VOL_R), 0x9000 | v);
        spu_write(kVoice(v, ADSR_LO), 0x20F5);
        spu_write(kVoice(v, ADSR_HI), 0x5FC8);
    }
    spu_write(kKonLo, 0x3F);
    if (with_private) {
        spu_register_sample_bank(1, b.data(), 16);
        SpuPrivateVoiceParams p{};
        p.volume_left = 0x1000;
        p.volume_right = int16_t(0x8005);
        p.pitch = 0x1234;
        p.adsr_low = 0x00FF;
        spu_private_voice_play(4, 1, &p, 3);
    }
    std::vector<int16_t> cd(2 * 700);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t(i * 37);
    spu_cd_audio_push(cd.data(), 700);
    // At 768 cycles a frame this is 300 frames plus 123 cycles. 400 of the 700 CD frames stay
    // queued, and the 123 is the clock distance the sections must carry.
    psx_cycle_count += 300 * 768 + 123;
}

// The buffer is sized from the current state, because private voices make the section longer.
// EXPECT is used since ASSERT cannot return from a function with a result.
std::vector<uint8_t> write_section() {
    std::vector<uint8_t> s(spu_snapshot_bytes());
    EXPECT_EQ(spu_snapshot_write(s.data()), 1);
    return s;
}
}  // namespace

TEST_F(SpuTest, SectionRoundTripIsByteIdentical) {
    for (bool with_private : {false, true}) {
        // Also drops the first round's 123-cycle remainder; carried over, it would make the second
        // round's distance 246.
        spu_init();
        make_busy(with_private);
        const std::vector<uint8_t> first = write_section();
        EXPECT_EQ(first.size(), with_private ? 6476u : 3332u);
        EXPECT_EQ(psx_le::get32(first.data() + first.size() - 4), 123u) << "clock distance";
        std::vector<uint8_t> cd(spu_cd_snapshot_bytes());
        ASSERT_EQ(spu_cd_snapshot_write(cd.data()), 1);
        // The section does not hold sound RAM, and capture and reverb write to it while frames
        // render, so the test keeps its own copy.
        const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        // Render on, then go back to the stored state.
        psx_cycle_count += 5000 * 768;
        spu_catch_up();
        // Shows that the 5,000 frames moved the state, so the equality after the load is not
        // trivially true.
        ASSERT_NE(write_section(), first);
        psx_cycle_count -= 5000 * 768;
        std::copy(ram.begin(), ram.end(), spu_get_ram_ptr());
        ASSERT_EQ(spu_snapshot_read(first.data(), uint32_t(first.size())), 1);
        ASSERT_EQ(spu_cd_snapshot_read(cd.data(), uint32_t(cd.size())), 1);
        // The load leaves the clock 123 cycles behind the current count. That is less than a
        // frame, so nothing is rendered between loading and writing back.
        EXPECT_EQ(write_section(), first) << (with_private ? "with private voices" : "guest voices only");
        std::vector<uint8_t> cd2(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(cd2.data());
        EXPECT_EQ(cd2, cd);
    }
}

TEST_F(SpuTest, SectionValidation) {
    make_busy(true);
    const std::vector<uint8_t> with = write_section();
    struct Case {
        const char* name;
        uint32_t offset;  // byte to change (~0: none)
        uint8_t value;
        uint32_t size;
        int want;
    };
    const uint32_t carry = 6476 - 12, distance = 6476 - 4;
    // Offsets follow the packed layout: 512 leading bytes, 24 guest voices of 114 bytes up to
    // 3248, 64 global bytes up to 3312, then 24 private voices of 131 bytes (17 of their own, then
    // the same 114-byte voice layout) and a 20-byte tail: 3312 + 3144 + 20 = 6476.
    const Case cases[] = {
        {"as written", ~0u, 0, 6476, 1},
        {"bank 32 in a guest voice", 512 + 114 * 3 + 12, 32, 6476, 0},
        {"next bank 32", 512 + 16, 32, 6476, 0},
        {"sample index 32", 512 + 114 * 2 + 82, 32, 6476, 0},
        {"negative sample index", 512 + 114 * 4 + 85, 0x80, 6476, 0},
        {"pitch fraction of a whole sample", 512 + 114 * 5 + 87, 0x10, 6476, 0},
        {"private flag byte 4", 3312 + 131 * 5 + 16, 4, 6476, 0},
        {"private bank 32", 3312 + 131 * 2 + 17 + 12, 32, 6476, 0},
        {"carry 768", carry, 0, 6476, 0},
        {"distance 768", distance, 0, 6476, 0},
        {"source-mode length", ~0u, 0, 5433, 0},
        {"source-mode length with private voices", ~0u, 0, 8577, 0},
        {"odd length", ~0u, 0, 3331, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = with;
        // The buffer must cover the length passed to validation: 8577 is more than was written.
        // For shorter lengths it stays whole and only the length argument shrinks.
        s.resize(std::max<size_t>(s.size(), c.size));
        // 768 does not fit in one byte, so these two rows ignore their value column and store
        // 0x0300 low byte first. A whole frame is already too much: both fields stop at 767.
        if (c.offset == carry || c.offset == distance) {
            s[c.offset] = 0x00;
            s[c.offset + 1] = 0x03;  // 768
        } else if (c.offset != ~0u) {
            s[c.offset] = c.value;
        }
        EXPECT_EQ(spu_snapshot_validate(s.data(), c.size), c.want) << c.name;
    }
    EXPECT_EQ(spu_snapshot_validate(nullptr, 3332), 0);
    EXPECT_EQ(spu_snapshot_len_ok(3332), 1);
    EXPECT_EQ(spu_snapshot_len_ok(6476), 1);
    EXPECT_EQ(spu_snapshot_len_ok(5433), 0);
    // A failed load changes nothing.
    std::vector<uint8_t> bad = with;
    // The bank of guest voice 0. No cycles pass between the two writes below, so a difference
    // could only come from the refused load.
    bad[512 + 12] = 40;
    const std::vector<uint8_t> before = write_section();
    EXPECT_EQ(spu_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
    EXPECT_EQ(write_section(), before);
}

// Every counter and address a section restores is refused out of the range
// a running SPU keeps it in, by name: these crashed (the capture position
// and transfer address index sound RAM) or overflowed (sweep counters, the
// noise timer, the stored reverb sums) in the first frames after a load.
TEST_F(SpuTest, RestoredCountersAndAddressesOutOfRangeAreRefusedByName) {
    make_busy(true);
    const std::vector<uint8_t> with = write_section();
    constexpr uint32_t kGlobal = 3248, kVoice3 = 512 + 114 * 3, kPrivate2 = 3312 + 131 * 2 + 17;
    struct Case {
        uint32_t offset;
        uint32_t value;  // stored as a 32-bit word (or 16 / 8 bits, below)
        int width;
        const char* field;
    };
    // Most rows hold the first value past the top of a range, such as 0x400 for the capture
    // position or 0x80000 for a sound RAM address; others would be negative if read as signed.
    // Fields are packed without padding, hence the odd offsets.
    const Case cases[] = {
        {kGlobal + 48, 0x400, 4, "capture_position"},
        {kGlobal + 48, 0xFFFFFFF0u, 4, "capture_position"},
        {kGlobal + 0, 0xFFFFFFFFu, 4, "transfer_address"},
        {kGlobal + 0, 0x80000, 4, "transfer_address"},
        {kGlobal + 27, 0x80000, 4, "reverb_current"},
        {kGlobal + 23, 0x80000000u, 4, "noise_timer"},
        {kGlobal + 23, 0x20000, 4, "noise_timer"},
        {kGlobal + 32, 0x7FFFFFFFu, 4, "reverb_send"},
        {kGlobal + 44, 0x80000000u, 4, "reverb_out"},
        {kGlobal + 54, 0x7FFFFFFFu, 4, "main_sweep_left_counter"},
        {kGlobal + 60, 0x8000, 4, "main_sweep_right_counter"},
        {kGlobal + 8, 0x1000000, 4, "endx"},
        {kGlobal + 20, 2, 1, "irq_latch"},
        {kGlobal + 31, 2, 1, "reverb_toggle"},
        {kVoice3 + 0, 2, 4, "voice 3 active"},
        {kVoice3 + 4, 0x80000, 4, "voice 3 current_address"},
        {kVoice3 + 8, 0xFFFFFFFFu, 4, "voice 3 repeat_address"},
        {kVoice3 + 95, 0x8000, 2, "voice 3 env_level"},
        {kVoice3 + 97, 0xFFFFFFFFu, 4, "voice 3 env_counter"},
        {kVoice3 + 101, 4, 1, "voice 3 env_phase"},
        {kVoice3 + 104, 0x7FFFFFFFu, 4, "voice 3 sweep_left_counter"},
        {kVoice3 + 110, 0x8000, 4, "voice 3 sweep_right_counter"},
        {kPrivate2 + 97, 0x8000, 4, "private voice 2 env_counter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<uint8_t> s = with;
        // Narrow fields get only their own bytes. A 32-bit store at global offset 20 would run
        // into the noise timer at 23, and the refusal could then name another field.
        if (c.width == 4)
            psx_le::put32(&s[c.offset], c.value);
        else
            for (int k = 0; k < c.width; ++k) s[c.offset + k] = uint8_t(c.value >> (8 * k));
        // Cleared for each case, so a name left by the previous one cannot pass the check.
        psx_snapshot_refusal_clear();
        EXPECT_EQ(spu_snapshot_validate(s.data(), uint32_t(s.size())), 0);
        EXPECT_STREQ(psx_snapshot_refused_field(), c.field);
        EXPECT_EQ(spu_snapshot_read(s.data(), uint32_t(s.size())), 0);
    }
    // The top of each range still loads.
    std::vector<uint8_t> top = with;
    psx_le::put32(&top[kGlobal + 48], 0x3FF);
    psx_le::put32(&top[kGlobal + 0], 0x7FFFE);
    psx_le::put32(&top[kVoice3 + 104], 0x7FFF);
    ASSERT_EQ(spu_snapshot_read(top.data(), uint32_t(top.size())), 1);
    // Running 64 frames uses the restored values: the capture position has to wrap in the first of
    // them.
    psx_cycle_count += 64 * 768;
    spu_catch_up();
    spu_write(kFifo, 0x1234);  // the last halfword of sound RAM
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0x34);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFF], 0x12);
}

TEST_F(SpuTest, SectionLengthDecidesThePrivateVoices) {
    make_busy(true);
    const std::vector<uint8_t> with = write_section();
    spu_init();
    ASSERT_EQ(spu_snapshot_read(with.data(), 6476), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 6476u);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);
    // The first 3,312 bytes and the clock tail make a section without them.
    std::vector<uint8_t> without(with.begin(), with.begin() + 3312);
    // Leaves out the 3,144 bytes of private voices and keeps the 20-byte tail: 3312 + 20 = 3332.
    without.insert(without.end(), with.end() - 20, with.end());
    ASSERT_EQ(spu_snapshot_read(without.data(), 3332), 1);
    EXPECT_EQ(spu_snapshot_bytes(), 3332u);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    // The stored parameters are cleared too, not just the active bit; the pitch was 0x1234.
    EXPECT_EQ(spu::state().private_params[4].pitch, 0u);
}

TEST_F(SpuTest, LoadReanchorsTheClock) {
    std::vector<uint8_t> s = write_section();
    s[3332 - 4] = 700 & 0xFF;
    s[3332 - 3] = 700 >> 8;
    // The stored distance of 700 is more than the cycles run so far, so 500 - 700 would fall below
    // zero. The clock starts at the load instead, and the first frame is due at 1,268. A clock
    // held at 0 would already have produced one at 1,267.
    psx_cycle_count = 500;
    ASSERT_EQ(spu_snapshot_read(s.data(), 3332), 1);
    render(0);
    psx_cycle_count = 500 + 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u) << "the clock is at 500, not below 0";
    psx_cycle_count = 500 + 768;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
    // 300 cycles stored at cycle 10,000: the next frame is due 468 later.
    s[3332 - 4] = 300 & 0xFF;
    s[3332 - 3] = 300 >> 8;
    psx_cycle_count = 10000;
    ASSERT_EQ(spu_snapshot_read(s.data(), 3332), 1);
    EXPECT_EQ(spu_output_available(), 0u) << "the output ring is flushed";
    // The clock stands at 10,000 - 300 = 9,700, so the frame is due at 10,468 and this is one
    // cycle short.
    psx_cycle_count = 10467;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count = 10468;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST_F(SpuTest, CdSection) {
    std::vector<uint8_t> empty(spu_cd_snapshot_bytes());
    ASSERT_EQ(spu_cd_snapshot_write(empty.data()), 1);
    EXPECT_EQ(empty, (std::vector<uint8_t>{0, 0, 0, 0}));
    // The count alone promises over a megabyte of frames, so it must be refused without reading
    // past these four bytes.
    const uint8_t too_many[4] = {0x21, 0x62, 0x05, 0x00};  // 352,801
    EXPECT_EQ(spu_cd_snapshot_validate(too_many, 4), 0);
    // A section is a 32-bit frame count and four bytes per frame. Two frames need 12 bytes and
    // only 8 are here; 3 bytes cannot even hold the count.
    const uint8_t short_data[8] = {2, 0, 0, 0, 1, 0, 2, 0};
    EXPECT_EQ(spu_cd_snapshot_validate(short_data, 8), 0);
    EXPECT_EQ(spu_cd_snapshot_validate(short_data, 3), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
    const uint8_t two[12] = {2, 0, 0, 0, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    g_spu_cd_restored = 0;
    ASSERT_EQ(spu_cd_snapshot_read(two, 12), 1);
    EXPECT_EQ(g_spu_cd_restored, 1);
    // The SPU must be on, since a disabled one leaves the CD queue alone. Capture takes the CD
    // samples before the CD volume, so no volume is set.
    w(kSpucnt, 0x8001);
    render(1);
    EXPECT_EQ(ram16(0), 0x1111u) << "the oldest stored frame comes first";
    EXPECT_EQ(ram16(0x400), 0x2222u);
}

TEST_F(SpuTest, PartDigestsFollowTheParts) {
    SpuPartDigests a{}, b{};
    ASSERT_EQ(spu_snapshot_part_digests(&a), 1);
    // A pitch write reaches the register only; no frame runs, so the voice's own state and its
    // digest stay put.
    w(kVoice(3, PITCH), 0x1234);
    ASSERT_EQ(spu_snapshot_part_digests(&b), 1);
    EXPECT_NE(a.registers, b.registers);
    EXPECT_EQ(a.voices, b.voices);
    EXPECT_EQ(a.rest, b.rest);
    EXPECT_EQ(spu_snapshot_part_digests(nullptr), 0);
}
