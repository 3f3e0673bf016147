// The drive's behaviour models: the PSX_CD_ switches and their start-up
// refusals (one child process per case, as the switches are read when the
// drive starts), the source clock's tape and draws, command pacing, the
// drive model's head, the firmware answer, source CD audio and the source
// DMA buffer, and the "SCD2" part of the snapshot section.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "media/cdrom/cdrom_fixture.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"
#include "core/snapshot_refusal.h"

namespace cdrom_test {
namespace {

using fennrel_cdrom::g;
using fennrel_cdrom::g_model_flags;
using fennrel_cdrom::g_tape;
using V = std::vector<uint8_t>;
namespace sm = fennrel_cdrom;

// The controller part of the snapshot section, which the source part follows.
constexpr uint32_t kControllerPart = 23786;
constexpr uint32_t kClockSet = sm::kModelClock | sm::kModelTocSeek | sm::kModelExplicitSeek | sm::kModelReadStart;

const char* const kAllSwitches[] = {
    "PSX_CD_FIRMWARE_MODEL", "PSX_CD_XA_EOF_MODEL",      "PSX_CD_COLD_STATUS_MODEL",
    "PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL",
    "PSX_CD_SOURCE_CLOCK_TAPE", "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_CD_DRIVE_MODEL",
    "PSX_CD_INIT_DRAW_ORDER", "PSX_CD_CDDA_MODEL",        "PSX_CD_DMA_MODEL",
    "PSX_CD_TRAY_MODEL"};

// The bytes of a tape file holding `words` (count field `count`, or the
// number of words).
V tape_bytes(const std::vector<uint32_t>& words, int64_t count = -1) {
    V b = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
    const uint32_t n = count < 0 ? uint32_t(words.size()) : uint32_t(count);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

// A tape of `n` words that every draw accepts at once (value 1000).
std::vector<uint32_t> easy_words(uint32_t n) { return std::vector<uint32_t>(n, 1000u); }

class SourceModels : public CdromTest {
public:
    void TearDown() override {
        g_model_flags = 0;
        g_tape = sm::Tape{};
        iso_set_source_clock(0);
        CdromTest::TearDown();
    }
    std::string tape_file(const std::string& name, const V& bytes) {
        disc_fixture::write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    // Models switched on directly (the switches themselves are read by
    // cdrom_init; the children below test those).
    static void models(uint32_t flags, std::vector<uint32_t> words = easy_words(4096)) {
        g_model_flags = flags;
        g_tape = sm::Tape{};
        const V bytes = tape_bytes(words);
        ASSERT_TRUE(sm::cd_tape_parse(bytes.data(), bytes.size(), &g_tape));
        iso_set_source_clock((flags & sm::kModelClock) ? 1 : 0);
    }
    // A command and its first answer, taken when its code is set (masked
    // or not).
    static Reply paced(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        command(cmd, params);
        EXPECT_NE(run_to_flag(), ~0ull) << "no answer came";
        return take();
    }
    // Runs `env` then cdrom_init in this (child) process.
    static void start_with(const std::vector<std::pair<const char*, std::string>>& env, const std::string& disc) {
        for (const char* n : kAllSwitches) unsetenv(n);
        for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
        cdrom_init(disc.empty() ? nullptr : disc.c_str());
    }
};

// The lid under the drive models.
class SourceModelsLid : public SourceModels {
public:
    using SourceModels::models;
};

TEST_F(SourceModels, PlainSwitchesTakeDefaultAndRefuseOthers) {
    const char* const names[] = {"PSX_CD_FIRMWARE_MODEL", "PSX_CD_XA_EOF_MODEL", "PSX_CD_COLD_STATUS_MODEL",
                                 "PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL"};
    const uint32_t bits[] = {sm::kModelFirmware, sm::kModelXaEof, sm::kModelColdStatus, sm::kModelTocSeek,
                             sm::kModelExplicitSeek};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        const char* name = names[i];
        const uint32_t bit = bits[i];
        for (const char* off : {"", "default"})
            EXPECT_EXIT(
                {
                    start_with({{name, off}}, "");
                    std::exit(g_model_flags == 0 ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                start_with({{name, "octoshock-2.2.2"}}, "");
                std::exit(g_model_flags == bit ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(start_with({{name, "octoshock-2.3"}}, ""), ::testing::ExitedWithCode(2),
                    std::string("\\[CDROM\\] Unsupported ") + name + "=octoshock-2\\.3");
    }
}

TEST_F(SourceModels, StartUpChecksRefuseInconsistentSwitches) {
    const std::string tape = tape_file("t.tape", tape_bytes(easy_words(64)));
    const std::string empty = tape_file("empty.tape", tape_bytes({}));
    std::vector<uint32_t> changed = easy_words(80);
    changed[63] = 999;
    const std::string other = tape_file("other.tape", tape_bytes(changed));
    const std::string longer = tape_file("longer.tape", tape_bytes(easy_words(80)));
    using Env = std::vector<std::pair<const char*, std::string>>;
    const Env clock = {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
                       {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
                       {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
                       {"PSX_CD_SOURCE_CLOCK_TAPE", tape}};
    auto with = [&](Env base, Env more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        const char* what;
        Env env;
        const char* message;
    };
    const Case cases[] = {
        {"tape without the seek models", {{"PSX_CD_SOURCE_CLOCK_TAPE", tape}},
         "Source clock needs a valid tape, source seek models and source pipeline"},
        {"tape of no words", with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE", empty}}),
         "Source clock needs a valid tape, source seek models and source pipeline"},
        {"extension without the clock", {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", longer}},
         "Source clock extension must preserve the entire original tape prefix"},
        {"extension differing in one word", with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", other}}),
         "Source clock extension must preserve the entire original tape prefix"},
        {"extension no longer than the tape", with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", tape}}),
         "Source clock extension must preserve the entire original tape prefix"},
        {"unknown drive model", with(clock, {{"PSX_CD_DRIVE_MODEL", "octoshock-9"}}),
         "Unsupported PSX_CD_DRIVE_MODEL=octoshock-9"},
        {"drive model without the clock", {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}},
         "PSX_CD_DRIVE_MODEL needs the source clock tape"},
        {"draw order without a drive model", with(clock, {{"PSX_CD_INIT_DRAW_ORDER", "floor-first"}}),
         "PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL"},
        {"unknown draw order",
         with(clock, {{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}, {"PSX_CD_INIT_DRAW_ORDER", "sideways"}}),
         "Unsupported PSX_CD_INIT_DRAW_ORDER=sideways"},
        {"CD audio model without the clock", {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}},
         "Invalid source CDDA model or missing clock"},
        {"unknown CD audio model", with(clock, {{"PSX_CD_CDDA_MODEL", "octoshock-2.2"}}),
         "Invalid source CDDA model or missing clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(start_with(c.env, ""), ::testing::ExitedWithCode(2),
                    std::string("\\[CDROM\\] ") + c.message);
    }
    // All of them together, the extension in place of the tape.
    EXPECT_EXIT(
        {
            start_with(with(clock, {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", longer},
                                    {"PSX_CD_DRIVE_MODEL", "octoshock-2.7"},
                                    {"PSX_CD_CDDA_MODEL", "octoshock-2.3"},
                                    {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"},
                                    {"PSX_CD_TRAY_MODEL", "octoshock-2.10"}}),
                       "");
            const uint32_t want = kClockSet | sm::kModelDrive | sm::kModelDrive27 | sm::kModelJitterFirst |
                                  sm::kModelCdda | sm::kModelDma | sm::kModelTray;
            std::exit(g_model_flags == want && g_tape.words.size() == 80 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // The tray model counts only with drive model octoshock-2.7; floor-first
    // overrides the octoshock order.
    EXPECT_EXIT(
        {
            start_with(with(clock, {{"PSX_CD_DRIVE_MODEL", "octoshock-2.4.2"},
                                    {"PSX_CD_INIT_DRAW_ORDER", "floor-first"},
                                    {"PSX_CD_TRAY_MODEL", "octoshock-2.10"}}),
                       "");
            std::exit(g_model_flags == (kClockSet | sm::kModelDrive | sm::kModelDrive242) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SourceModels, TapeFilesLoadOnlyWhole) {
    struct Case {
        const char* what;
        V bytes;
        bool loads;
    };
    V bad_magic = tape_bytes(easy_words(2));
    bad_magic[3] = 'x';
    V nonzero_pad = tape_bytes(easy_words(2));
    nonzero_pad[13] = 1;
    V trailing = tape_bytes(easy_words(2));
    trailing.push_back(0);
    const V empty_tape = tape_bytes({});
    const Case cases[] = {
        {"two words", tape_bytes(easy_words(2)), true},
        {"count 0", tape_bytes({}), false},
        {"count 1,048,577", tape_bytes(easy_words(3), 1048577), false},
        {"count beyond the words", tape_bytes(easy_words(3), 4), false},
        {"wrong magic", bad_magic, false},
        {"non-zero padding", nonzero_pad, false},
        {"a trailing byte", trailing, false},
        {"header only", V(empty_tape.begin(), empty_tape.begin() + 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sm::Tape t;
        EXPECT_EQ(sm::cd_tape_parse(c.bytes.data(), c.bytes.size(), &t), c.loads);
        EXPECT_EQ(sm::cd_tape_load(tape_file("case.tape", c.bytes).c_str(), &t), c.loads ? 1 : 0);
    }
    // The largest count loads.
    sm::Tape big;
    const V full = tape_bytes(easy_words(sm::kTapeMaxWords));
    EXPECT_TRUE(sm::cd_tape_parse(full.data(), full.size(), &big));
    EXPECT_EQ(big.words.size(), sm::kTapeMaxWords);
    // Special files are refused without blocking.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(sm::cd_tape_load((dir_ / "fifo").c_str(), &big), 0);
    EXPECT_EQ(sm::cd_tape_load(dir_.path().c_str(), &big), 0);
    // The identity of a prefix.
    sm::Tape a, b;
    const V two = tape_bytes({1, 2}), three = tape_bytes({1, 2, 3}), other = tape_bytes({1, 5, 3});
    ASSERT_TRUE(sm::cd_tape_parse(two.data(), two.size(), &a));
    ASSERT_TRUE(sm::cd_tape_parse(three.data(), three.size(), &b));
    EXPECT_EQ(sm::cd_tape_identity_matches(b, a.identity, 2, 1), 1);
    EXPECT_EQ(sm::cd_tape_identity_matches(b, a.identity, 2, 3), 0);
    ASSERT_TRUE(sm::cd_tape_parse(other.data(), other.size(), &b));
    EXPECT_EQ(sm::cd_tape_identity_matches(b, a.identity, 2, 0), 0);
}

TEST_F(SourceModels, DrawsSkipWordsAboveTheLimit) {
    models(kClockSet, {0x0000FFFFu, 0x00000BB8u, 0x12345000u});
    EXPECT_EQ(sm::tape_draw(sm::kDrawAcceptMask, sm::kDrawAcceptLimit), 3000u);
    EXPECT_EQ(g_tape.cursor, 2u);
    EXPECT_EQ(g_tape.draws, 1u);
    EXPECT_EQ(sm::tape_draw(sm::kDrawAcceptMask, sm::kDrawAcceptLimit), 0u);
    EXPECT_EXIT(sm::tape_draw(sm::kDrawSeekMask, sm::kDrawSeekLimit), ::testing::ExitedWithCode(2),
                "\\[CDROM\\] Source clock random tape exhausted at word 3");
}

TEST_F(SourceModels, SourceClockPacesACommandByItsArguments) {
    cdrom_init(raw_disc(8).c_str());
    models(kClockSet, {1234u, 77u, 88u});
    // SetFilter: two parameters, answered at once when it runs.
    const uint64_t written = now();
    command(0x0D, {0x01, 0x02});
    EXPECT_EQ(cdrom_read(kPort0) & 0x80, 0x80u) << "the command waits in the queue";
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(now() - written, 12315u + 1234u + 2u * 1815u + 8500u);
    EXPECT_EQ(g_tape.cursor, 1u);
    Reply r = take();
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.bytes, V{0x02});
    // After the acknowledge the gate holds the next command's answer.
    const uint64_t acked = now();
    command(0x01);
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(now() - acked, 12315u + 77u + 8500u);
    EXPECT_EQ(take().code, 3);
}

TEST_F(SourceModels, HeadStepsTowardItsTargetAndJumpsBack) {
    cdrom_init(raw_disc(8).c_str());
    models(kClockSet | sm::kModelDrive);
    g.head_tracking = 1;
    g.head_read_mode = 0;
    g.head_lba = 10;
    g.head_target = 13;
    g.head_next_step = now() + 451584;
    std::vector<int32_t> seen, decoded;
    for (int i = 0; i < 6; ++i) {
        psx_cycle_count += 451584;
        sm::source_drive_head_update();
        seen.push_back(g.head_lba);
        decoded.push_back(g.head_last_decoded);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{11, 12, 4, 5, 6, 7}));
    EXPECT_EQ(decoded, (std::vector<int32_t>{10, 11, 12, 4, 5, 6}));
    // In read mode the head passes the target by one.
    g.head_read_mode = 1;
    g.head_lba = 13;
    psx_cycle_count += 2 * 451584;
    sm::source_drive_head_update();
    EXPECT_EQ(g.head_lba, 6);
    EXPECT_EQ(sm::source_drive_last_decoded(), 14);
    // It never goes below -150.
    g.head_lba = -146;
    g.head_target = 0;
    g.head_read_mode = 0;
    g.head_next_step = now();
    g.head_target = -200;
    sm::source_drive_head_update();
    EXPECT_EQ(g.head_lba, -150);
}

// The head's next step wakes the clock while it lies ahead; once passed it
// is caught up by whoever reads the head, and asks for no walk: reported as
// due it had the devices walked at every instruction of a disc wait.
TEST_F(SourceModels, PassedHeadStepIsNoDeviceEvent) {
    cdrom_init(raw_disc(8).c_str());
    models(kClockSet | sm::kModelDrive);
    g.head_tracking = 1;
    g.head_read_mode = 0;
    g.head_lba = 10;
    g.head_target = 13;
    g.head_next_step = now() + 1000;
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 1000u);
    psx_cycle_count += 1500;
    EXPECT_GT(cdrom_cycles_to_irq(0xFFFFFFFFu), 0u) << "a passed step stays due";
    sm::source_drive_head_update();
    EXPECT_EQ(g.head_lba, 11) << "the reader catches the head up";
}

// SeekL and SeekP with the explicit seek model take the full seek time from
// the read position (idle drive: the spin-up addition); SeekL one sector
// period more, doubled with the drive model; the source clock adds a jitter
// draw.
TEST_F(SourceModels, ExplicitSeeksTakeTheFullSeekTime) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint8_t cmd;
        uint64_t delay;
    };
    // From LBA -150 (00:00:00) to LBA 1000: 1,150 sectors.
    const uint64_t base = 1150 * 1568 / 15 + 2475904;
    const Case cases[] = {
        {"SeekP", sm::kModelExplicitSeek, 0x16, base},
        {"SeekL", sm::kModelExplicitSeek, 0x15, base + 451584},
        {"SeekL, clock", kClockSet, 0x15, base + 451584 + 1000},
        {"SeekL, clock and drive", kClockSet | sm::kModelDrive, 0x15, base + 2 * 451584 + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(raw_disc(1100).c_str());
        models(c.flags);
        ASSERT_EQ(exec(0x02, {0x00, 0x15, 0x25}).code, 3);  // LBA 1000
        command(c.cmd);
        ASSERT_NE(run_to_flag(), ~0ull);
        const uint64_t answered = now();
        EXPECT_EQ(take().code, 3);
        ASSERT_NE(run_to_flag(), ~0ull);
        EXPECT_EQ(now() - answered, c.delay);
        EXPECT_EQ(take().code, 2);
    }
}

// Init under the source clock: the drive reset ends 1,136,000 cycles later;
// with the drive model the second response comes 4,100,000 cycles after the
// command, the reset (floor or seek time plus jitter) having ended before.
TEST_F(SourceModels, InitResetsTheDriveOnTheSourceClock) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint64_t second;
    };
    const Case cases[] = {
        {"clock", kClockSet, 1136000},
        {"clock and drive", kClockSet | sm::kModelDrive, 4100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(raw_disc(8).c_str());
        models(c.flags);
        exec(0x0E, {0x80});
        command(0x0A);
        ASSERT_NE(run_to_flag(), ~0ull);
        const uint64_t answered = now();
        EXPECT_EQ(take().code, 3);
        ASSERT_NE(run_to_flag(), ~0ull);
        EXPECT_EQ(now() - answered, c.second);
        const Reply done = take();
        EXPECT_EQ(done.code, 2);
        EXPECT_EQ(g.mode, 0x20);
        EXPECT_EQ(g.head_idle, 1);
        EXPECT_EQ(g.src_reset_end, 0u);
        if (c.flags & sm::kModelDrive) {
            EXPECT_EQ(g.head_tracking, 1);
            EXPECT_EQ(done.bytes[0] & 0x40, 0) << "no longer seeking";
        }
    }
    // Another command during the reset is outside the drive's profile.
    EXPECT_EXIT(
        {
            cdrom_init(raw_disc(8).c_str());
            models(kClockSet);
            command(0x0A);
            run_to_flag();
            take();
            command(0x0F);
            run(200000);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source command during drive reset is unqualified");
}

// Test 20h answers the controller firmware's date and version in BCD. The
// console's published answers (Martin Korth's psx-spx, "CDROM Test
// Commands", Test 20h) include 94h,09h,19h,C0h (PU-7 boards, 19 Sep 1994,
// version C0) and 97h,01h,10h,C2h (PU-18 boards, US/Europe, 10 Jan 1997,
// version C2): the drive answers the first, the firmware model the second.
TEST_F(SourceModels, FirmwareModelAnswersTheLaterRevision) {
    cdrom_init(raw_disc(8).c_str());
    EXPECT_EQ(exec(0x19, {0x20}).bytes, (V{0x94, 0x09, 0x19, 0xC0}));
    models(sm::kModelFirmware);
    EXPECT_EQ(exec(0x19, {0x20}).bytes, (V{0x97, 0x01, 0x10, 0xC2}));
    EXPECT_EXIT(
        {
            start_with({{"PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2"}}, raw_disc(8));
            const Reply r = exec(0x19, {0x20});
            std::exit(r.bytes == V{0x97, 0x01, 0x10, 0xC2} ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SourceModels, ColdStatusReportsTheShellOnce) {
    EXPECT_EXIT(
        {
            start_with({{"PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2"}}, raw_disc(8));
            const Reply a = exec(0x01);
            const Reply b = exec(0x01);
            std::exit(a.bytes == V{0x12} && b.bytes == V{0x02} ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SourceModels, SourceDmaBufferServesTheStagedSector) {
    cdrom_init(raw_disc(8).c_str());
    models(sm::kModelDma);
    exec(0x02, {0x00, 0x02, 0x03});
    command(0x06);
    EXPECT_EQ(next().code, 3);
    EXPECT_EQ(next().code, 1);  // sector 3 delivered and staged
    exec(0x09);
    next();
    write(kPort3, 0, 0x80);
    EXPECT_EQ(cdrom_dma_ready(), 1);
    V got;
    while (cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        for (int i = 0; i < 4; ++i) got.push_back(uint8_t(w >> (8 * i)));
    }
    EXPECT_EQ(got, user_of(3));
    EXPECT_EQ(cdrom_read(kPort0) & 0x40, 0u);
    // Read to its end with nothing staged: the whole drive buffer, the stale
    // staging bytes then 1,756 zeros.
    write(kPort3, 0, 0x80);
    got.clear();
    while (cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read_padded();
        for (int i = 0; i < 4; ++i) got.push_back(uint8_t(w >> (8 * i)));
    }
    ASSERT_EQ(got.size(), 4096u);
    EXPECT_EQ(V(got.begin(), got.begin() + 2048), user_of(3));
    EXPECT_EQ(V(got.end() - 1756, got.end()), V(1756, 0));
    EXPECT_EQ(cdrom_read(kPort2), 0u) << "read to its end";
    // A buffer with unread bytes is kept; 0x40 skips four bytes; 0x00
    // empties.
    write(kPort3, 0, 0x80);
    EXPECT_EQ(cdrom_read(kPort2), user_of(3)[0]);
    write(kPort3, 0, 0x80);
    EXPECT_EQ(cdrom_read(kPort2), user_of(3)[1]);
    write(kPort3, 0, 0x40);
    EXPECT_EQ(cdrom_read(kPort2), user_of(3)[6]);
    write(kPort3, 0, 0x00);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
}

// Track 1 data at 0..29, track 2 audio at 30..79 (its Q frames from the
// cue), then the lead-out.
class SourceCdAudio : public SourceModels {
public:
    std::string two_track_disc() {
        Bytes bin;
        for (uint32_t lba = 0; lba < 30; ++lba) {
            const Bytes s = disc_fixture::to_raw(user_of(lba), lba);
            bin.insert(bin.end(), s.begin(), s.end());
        }
        const Bytes audio = disc_fixture::audio_sectors(50, 7);
        bin.insert(bin.end(), audio.begin(), audio.end());
        disc_fixture::write_file(dir_ / "two.bin", bin);
        disc_fixture::write_text(dir_ / "two.cue", "FILE \"two.bin\" BINARY\n"
                                                   "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                   "  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n");
        return (dir_ / "two.cue").string();
    }
    // Sector steps of playback so far (the first one ends the seek).
    static int32_t steps() { return g.sc_played + (g.sc_first_sector ? 0 : 1); }
};

TEST_F(SourceCdAudio, FirstAudioLeavesAtTheFourthStep) {
    cdrom_init(two_track_disc().c_str());
    models(kClockSet | sm::kModelCdda);
    command(0x03, {0x02});
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(take().code, 3);
    EXPECT_EQ(g.cdda_lba, 30);
    const uint64_t played = g.cdda_sectors_played;
    while (g.cdda_sectors_played == played) step();
    EXPECT_EQ(steps(), 4);
    EXPECT_EQ(g.stat & 0xC0, 0x80) << "playing, no longer seeking";
    // 75 sectors per second of guest time: CD audio's published rate at
    // single speed (the Compact Disc Digital Audio standard, IEC 60908: 75
    // frames of 2,352 bytes, 44,100 stereo samples, a second).
    const int32_t lba = g.cdda_lba;
    run(33868800 / 3);
    EXPECT_EQ(g.cdda_lba - lba, 25);
}

TEST_F(SourceCdAudio, LeadOutEndsWithoutBitSevenAndReportsWaitForTheAcknowledge) {
    cdrom_init(two_track_disc().c_str());
    models(kClockSet | sm::kModelCdda);
    exec(0x0E, {0x04});  // reports on
    command(0x03, {0x02});
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(take().code, 3);
    int reports = 0;
    Reply last;
    for (;;) {
        ASSERT_NE(run_to_flag(), ~0ull);
        // Nothing else is offered while this one waits.
        run(451584 * 3);
        EXPECT_NE(flag(), 0);
        last = take();
        if (last.code != 1) break;
        ++reports;
        EXPECT_EQ(last.bytes.size(), 8u);
    }
    EXPECT_EQ(last.code, 4);
    ASSERT_EQ(last.bytes.size(), 1u);
    EXPECT_EQ(last.bytes[0] & 0x80, 0) << "the lead-out clears bit 7";
    EXPECT_GE(reports, 2);
    EXPECT_EQ(g.cdda_playing, 0);
}

TEST_F(SourceCdAudio, AutoPauseAtATrackChangeKeepsBitSeven) {
    cdrom_init(disc_fixture::make_one_file_cue(dir_.path()).string().c_str());
    models(kClockSet | sm::kModelCdda);
    exec(0x0E, {0x02});  // auto-pause
    command(0x03, {0x02});
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(take().code, 3);
    const Reply end = next();
    EXPECT_EQ(end.code, 4);
    ASSERT_EQ(end.bytes.size(), 1u);
    EXPECT_EQ(end.bytes[0] & 0x80, 0x80);
    EXPECT_EQ(g.cdda_lba, 225) << "stopped where track 3's frames begin";
}

// A section written with models on, then loaded into a drive whose state
// differs, writes back the same bytes.
TEST_F(SourceModels, SourcePartRoundTripsForEachFlagSet) {
    const std::string disc = raw_disc(8);
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t source_bytes;
    };
    const Case cases[] = {
        {"explicit seek only", sm::kModelExplicitSeek, 0},
        {"firmware", sm::kModelFirmware, 61},
        {"source clock", kClockSet, 61 + 76},
        {"clock and CD audio", kClockSet | sm::kModelCdda, 61 + 76 + 4748},
        {"clock and drive", kClockSet | sm::kModelDrive | sm::kModelDrive27, 61 + 76 + 32},
        {"DMA", sm::kModelDma, 61 + 6448},
        {"all", kClockSet | sm::kModelDrive | sm::kModelCdda | sm::kModelDma | sm::kModelTray, 61 + 76 + 4748 + 32 + 6448},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(disc.c_str());
        models(c.flags);
        ASSERT_EQ(cdrom_snapshot_bytes(), kControllerPart + c.source_bytes);
        // State of every block.
        g.src_due = now() + 100;
        g.src_gate = now() + 50;
        g_tape.cursor = 9;
        g_tape.draws = 4;
        g.src_phase = 0;
        g.src_args_left = 2;
        g.src_read_start = 24;
        g.sc_wanted_track = 2;
        g.sc_fill = 2;
        g.sc_report_step = 3;
        g.sc_buf[1][7] = 0x5A;
        g.head_tracking = 1;
        g.head_lba = 17;
        g.head_target = 20;
        g.head_next_step = now() + 999;
        g.sd_size = 4096;
        g.sd_pos = 12;
        g.sd_fifo[100] = 0xA5;
        g.sd_stage_len = 2048;
        if (c.flags & sm::kModelTray) g.lid_notice = 1;
        V a(cdrom_snapshot_bytes());
        ASSERT_EQ(cdrom_snapshot_write(a.data()), 1);
        cdrom_init(disc.c_str());
        models(c.flags);
        ASSERT_EQ(cdrom_snapshot_read(a.data(), a.size()), 1) << psx_snapshot_refused_field();
        V b(cdrom_snapshot_bytes());
        ASSERT_EQ(cdrom_snapshot_write(b.data()), 1);
        EXPECT_EQ(a, b);
        if (c.source_bytes) {
            // Trailing bytes and another run's switches are refused.
            V longer = a;
            longer.push_back(0);
            EXPECT_EQ(cdrom_snapshot_validate(longer.data(), longer.size()), 0);
            g_model_flags ^= sm::kModelXaEof;
            EXPECT_EQ(cdrom_snapshot_validate(a.data(), a.size()), 0);
            g_model_flags ^= sm::kModelXaEof;
            if (!(c.flags & sm::kModelTray)) {
                V tail = a;
                tail[kControllerPart + c.source_bytes - ((c.flags & sm::kModelDma) ? 6448 : 0) - 1] = 1;
                EXPECT_EQ(cdrom_snapshot_validate(tail.data(), tail.size()), 0) << "lid notice without the tray model";
            }
        }
        // An older layout does not load while a model is on.
        for (size_t older : {23761u, 23770u, 23776u, 23781u}) EXPECT_EQ(cdrom_snapshot_validate(a.data(), older), 0) << older;
    }
}

TEST_F(SourceModels, SourcePartChecksTheTape) {
    cdrom_init(raw_disc(8).c_str());
    models(kClockSet, easy_words(100));
    g_tape.cursor = 10;
    V a(cdrom_snapshot_bytes());
    ASSERT_EQ(cdrom_snapshot_write(a.data()), 1);
    // Another tape with the same first words but longer: accepted.
    std::vector<uint32_t> words = easy_words(150);
    models(kClockSet, words);
    EXPECT_EQ(cdrom_snapshot_validate(a.data(), a.size()), 1) << psx_snapshot_refused_field();
    // A tape differing within the stored words: refused.
    words[50] = 7;
    models(kClockSet, words);
    EXPECT_EQ(cdrom_snapshot_validate(a.data(), a.size()), 0);
    // A shorter tape: refused.
    models(kClockSet, easy_words(99));
    EXPECT_EQ(cdrom_snapshot_validate(a.data(), a.size()), 0);
}


constexpr uint32_t kLidDrive = kClockSet | sm::kModelDrive;

// A MotorOn's second response on its way.
void answer_on_its_way() {
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_cmd = 0x07;
    g.pending_deadline = psx_get_cycle_count() + 10000000;
}

// A fresh drive (the lid outlives cdrom_init) with a disc and `flags`.
void fresh_drive(const std::string& disc, uint32_t flags) {
    cdrom_power_off();
    cdrom_init(disc.c_str());
    SourceModelsLid::models(flags);
}

// A lid cycle (a disc swap) under each lid drive model: the lid-open
// interrupt reports the model's status; the lid that closes by itself two
// seconds later leaves the motor off while the disc spins up for a second,
// and meanwhile 2.4.2 and 2.7 answer "not ready" to the commands that need
// the disc, 2.6.2 only to Stop.
TEST_F(SourceModelsLid, LidDriveModelsReportTheLidTheirWay) {
    struct Case {
        const char* what;
        uint32_t flags;
        V lid_irq;         // the lid-open interrupt
        uint8_t open_stat; // after it
        bool spins_up;
        bool getloc_refused, stop_refused;
    };
    const Case cases[] = {
        {"default", 0, {0x11, 0x08}, 0x11, false, false, false},
        {"nymashock", kLidDrive, {0x11, 0x08}, 0x11, false, false, false},
        {"2.6.2", kLidDrive | sm::kModelDrive262, {0x14, 0x08}, 0x14, true, false, true},
        {"2.4.2", kLidDrive | sm::kModelDrive242, {0x14, 0x08}, 0x10, true, true, true},
        {"2.7", kLidDrive | sm::kModelDrive27, {0x10, 0x08}, 0x10, true, true, true},
    };
    const std::string disc = raw_disc(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_drive(disc, c.flags);
        debug_force_cd_reinsert();
        ASSERT_NE(run_to_flag(), ~0ull);
        const Reply lid = take();
        EXPECT_EQ(lid.code, 5);
        EXPECT_EQ(lid.bytes, c.lid_irq);
        EXPECT_EQ(g.stat, c.open_stat);
        while (g.tray_open) step();
        const uint64_t closed = now();
        if (c.spins_up) {
            EXPECT_EQ(g.stat & 0x02, 0) << "the motor is off while the disc spins up";
            EXPECT_EQ(g.tray_close_deadline, closed + 33868800u);
        } else {
            EXPECT_EQ(g.stat & 0x02, 0x02);
            EXPECT_EQ(g.tray_close_deadline, 0u);
        }
        if (c.spins_up) {
            EXPECT_EQ(paced(0x01).bytes, V{0x10}) << "Getstat reports the motor as it is: off";
            // The closed lid reported once; 2.6.2 leaves its shell latch set.
            EXPECT_EQ(paced(0x01).bytes, V{uint8_t(c.flags & sm::kModelDrive262 ? 0x10 : 0x00)});
        }
        const uint8_t waiting = g.stat;
        const V not_ready{uint8_t(waiting | 1), 0x80};
        const Reply getloc = paced(0x11);
        if (c.getloc_refused) {
            EXPECT_EQ(getloc.code, 5);
            EXPECT_EQ(getloc.bytes, not_ready);
        } else {
            EXPECT_EQ(getloc.code, 3);
            EXPECT_EQ(getloc.bytes.size(), 8u);
        }
        const Reply stop = paced(0x08);
        EXPECT_EQ(stop.code, c.stop_refused ? 5 : 3);
        if (c.stop_refused) {
            EXPECT_EQ(stop.bytes, not_ready);
        }
        if (!c.spins_up) continue;
        // Spun up: the motor runs, and the commands are served again.
        run(closed + 33868800u - now());
        step();
        EXPECT_EQ(g.tray_close_deadline, 0u);
        EXPECT_EQ(g.stat & 0x02, 0x02);
        EXPECT_EQ(g.delivered_lba, -1);
        EXPECT_EQ(paced(0x11).code, 3);
    }
}

// A lid opened by an input route under the lid drive models: 2.4.2 and 2.7
// drop a pending second response, 2.7 raises no lid-open interrupt; a route
// closing the lid starts the spin-up under all three.
TEST_F(SourceModelsLid, RouteLidEventsFollowTheDriveModel) {
    struct Case {
        const char* what;
        uint32_t flags;
        bool pending_kept;
        V lid_irq;  // empty: none
        uint8_t closed_stat;
        bool spins_up;
    };
    const Case cases[] = {
        {"default", kClockSet, true, {0x11, 0x08}, 0x12, false},
        {"2.6.2", kLidDrive | sm::kModelDrive262, true, {0x16, 0x08}, 0x10, true},
        {"2.4.2", kLidDrive | sm::kModelDrive242, false, {0x16, 0x08}, 0x10, true},
        {"2.7", kLidDrive | sm::kModelDrive27, false, {}, 0x10, true},
    };
    const std::string disc = raw_disc(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_drive(disc, c.flags);
        answer_on_its_way();
        ASSERT_EQ(cdrom_route_tray_open(), 1);
        EXPECT_EQ(g.pending_active != 0, c.pending_kept);
        if (c.lid_irq.empty()) {
            EXPECT_EQ(g.irq_flag, 0);
            EXPECT_EQ(g.lid_irq_pending, 0);
            EXPECT_EQ(g.stat, 0x10);
        } else {
            const Reply lid = take();
            EXPECT_EQ(lid.code, 5);
            EXPECT_EQ(lid.bytes, c.lid_irq);
        }
        g.pending_active = 0;
        ASSERT_EQ(cdrom_route_tray_close(), 1);
        EXPECT_EQ(g.stat, c.closed_stat);
        EXPECT_EQ(g.tray_close_deadline, c.spins_up ? now() + 33868800u : 0u);
    }
}

// The tray model: a route opening the lid is only noted; at the drive's next
// register access it stops the drive, and a busy drive (or one with a second
// response on its way) reports the opening with the notice's status. The
// interrupt waits for the acknowledge and the source gate after it.
TEST_F(SourceModelsLid, TrayModelActsOnTheLidAtTheNextAccess) {
    constexpr uint32_t kTray = kLidDrive | sm::kModelDrive27 | sm::kModelTray;
    struct Case {
        const char* what;
        std::function<void()> drive;
        V lid_irq;  // empty: none
    };
    const Case cases[] = {
        {"idle", [] {}, {}},
        {"answer pending", answer_on_its_way, {0x14, 0x08}},
        {"seeking", [] { g.stat |= 0x40; }, {0x16, 0x08}},
        {"paused", [] { g.head_idle = 1; }, {0x16, 0x08}},
    };
    const std::string disc = raw_disc(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_drive(disc, kTray);
        g.stat = 0x02;
        g.head_idle = 0;
        c.drive();
        ASSERT_EQ(cdrom_route_tray_open(), 1);
        EXPECT_EQ(g.lid_notice, 1);
        EXPECT_EQ(g.stat & 0x10, 0) << "nothing happens before the drive is accessed";
        (void)cdrom_read(kPort0);
        EXPECT_EQ(g.lid_notice, 0);
        EXPECT_EQ(g.stat, 0x10);
        EXPECT_EQ(g.pending_active, 0);
        EXPECT_EQ(g.head_idle, 0);
        if (c.lid_irq.empty()) {
            EXPECT_EQ(g.irq_flag, 0);
            continue;
        }
        const Reply lid = take();
        EXPECT_EQ(lid.code, 5);
        EXPECT_EQ(lid.bytes, c.lid_irq);
    }
    // Noticed while an answer waits for its acknowledge: the lid-open
    // interrupt comes 2,000 cycles after the acknowledge (the source gate).
    fresh_drive(disc, kTray);
    command(0x01);
    ASSERT_NE(run_to_flag(), ~0ull);
    g.head_idle = 1;
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    step();
    EXPECT_EQ(g.lid_irq_pending, 1);
    EXPECT_EQ(take().code, 3);
    const uint64_t acked = now();
    ASSERT_NE(run_to_flag(), ~0ull);
    EXPECT_EQ(now() - acked, 2000u);
    EXPECT_EQ(take().bytes, (V{0x16, 0x08}));
    // The lid stays open until a route closes it; no snapshot may carry a
    // notice without the tray model.
    EXPECT_EQ(g.tray_open, 1);
}

// Stop under 2.7 leaves the head where it is: it takes no further steps;
// under the other drive models it keeps stepping.
TEST_F(SourceModelsLid, StopHoldsTheHeadUnderTwoSeven) {
    struct Case {
        const char* what;
        uint32_t flags;
        bool holds;
    };
    const Case cases[] = {
        {"2.7", kLidDrive | sm::kModelDrive27, true},
        {"2.4.2", kLidDrive | sm::kModelDrive242, false},
        {"nymashock", kLidDrive, false},
    };
    const std::string disc = raw_disc(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_drive(disc, c.flags);
        g.head_tracking = 1;
        g.head_read_mode = 0;
        g.head_lba = 10;
        g.head_target = 400;
        g.head_next_step = now() + 451584;
        EXPECT_EQ(paced(0x08).code, 3);
        const int32_t at = g.head_lba;
        run(4 * 451584);
        sm::source_drive_head_update();
        EXPECT_EQ(g.head_tracking == 0, c.holds);
        EXPECT_EQ(g.head_lba == at, c.holds) << g.head_lba << " from " << at;
    }
}

// The Play record of the source CD-audio model: what the Play found and
// drew, copied into the command history beside the executed Play; a Play
// that starts nothing keeps the drive's flags and draws nothing more.
TEST_F(SourceCdAudio, PlayRecordTravelsWithTheCommandHistory) {
    cdrom_init(two_track_disc().c_str());
    models(kClockSet | sm::kModelCdda);
    const uint32_t cursor = g_tape.cursor;
    EXPECT_EQ(paced(0x03, {0x02}).code, 3);
    auto newest = [](char kind) {
        CdromCommandRecord r{};
        for (uint64_t s = cdrom_debug_command_total(); s-- > 0;)
            if (cdrom_debug_command_get(s, &r) && r.kind == kind && r.cmd == 0x03) return r;
        ADD_FAILURE() << "no Play of kind " << kind;
        return CdromCommandRecord{};
    };
    const CdromCommandRecord queued = newest('Q'), ran = newest('C');
    EXPECT_EQ(queued.play.valid, 0) << "a queued Play has not run";
    EXPECT_EQ(queued.source_clock, 1);
    EXPECT_EQ(queued.tape_cursor, cursor + 1u) << "the acceptance draw";
    const CdromPlayRecord& p = ran.play;
    ASSERT_EQ(p.valid, 1);
    EXPECT_EQ(p.plays, 1u);
    EXPECT_EQ(p.track, 2);
    EXPECT_EQ(p.start_lba, 30);
    EXPECT_EQ(p.cycle, ran.cycle);
    EXPECT_EQ(p.jitter, 1000);
    EXPECT_EQ(p.first_countdown, p.seek_cycles + 1000);
    EXPECT_EQ(p.first_due, p.cycle + uint64_t(p.first_countdown));
    EXPECT_EQ(p.cursor_before, cursor + 1u);
    EXPECT_EQ(p.cursor_after, cursor + 2u) << "the seek jitter";
    EXPECT_EQ(p.draws_after, p.draws_before + 1u);
    EXPECT_EQ(p.flags & (CDROM_PLAY_ALREADY_PLAYING | CDROM_PLAY_FIRST_SECTOR | CDROM_PLAY_SETLOC_PENDING), 0);
    EXPECT_EQ(ran.tape_cursor, cursor + 2u);
    // The first sector step falls due when the record says.
    while (g.sc_first_sector) step();
    EXPECT_EQ(now(), p.first_due);
    // Play again without a track while playing: nothing restarts.
    EXPECT_EQ(paced(0x03).code, 3);
    const CdromPlayRecord again = newest('C').play;
    EXPECT_EQ(again.plays, 2u);
    EXPECT_EQ(again.first_due, 0u);
    EXPECT_EQ(again.flags & CDROM_PLAY_ALREADY_PLAYING, CDROM_PLAY_ALREADY_PLAYING);
    EXPECT_EQ(again.cursor_after, again.cursor_before);
}

}  // namespace
}  // namespace cdrom_test
