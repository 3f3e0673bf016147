// The controller's sound paths as a game drives them through the ports: XA
// sectors in a read stream under SetMode and SetFilter (played, consumed or
// delivered as data), and CD audio from Play with its position reports and
// the data end at the end of a track.
#include <algorithm>

#include "media/cd_ecc.h"
#include "media/cdrom/cdrom_fixture.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"
#include "media/spu/spu.h"

namespace cdrom_test {
namespace {

using V = std::vector<uint8_t>;

// Sector kinds of track 1 around the XA run.
constexpr uint32_t kXaFile1Ch0 = 4, kXaFile1Ch1 = 5, kXaBadCoding = 6, kDataAfter = 7;
// Track 2: INDEX 00 at 24, INDEX 01 at 26; track 3 from 50; lead-out 70.
constexpr uint32_t kTrack2Pregap = 24, kTrack2Start = 26, kTrack3Start = 50, kLeadOut = 70;

// A real-time audio sector (Form 2) of `file` and `channel` with `coding`.
Bytes xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding) {
    Bytes s = disc_fixture::to_raw(Bytes(2048, 0), lba);
    const Bytes body = disc_fixture::pattern(2324, 500 + lba);
    std::memcpy(&s[24], body.data(), body.size());
    for (int at : {16, 20}) {
        s[at] = file;
        s[at + 1] = channel;
        s[at + 2] = 0x64;  // real-time, Form 2, audio
        s[at + 3] = coding;
    }
    PS1::cd_sector_seal(s.data());
    return s;
}

class CdAudioPaths : public CdromTest {
public:
    void SetUp() override {
        CdromTest::SetUp();
        spu_init();
        disc_ = write_disc();
        cdrom_init(disc_.c_str());
    }
    void TearDown() override {
        reference_model(false);
        cdrom_init(nullptr);
        spu_init();
    }

    // The reference drive model of CD audio (PSX_CD_CDDA_MODEL) with the
    // clock it needs, its tape drawing 1,000 every time; or the default
    // drive again.
    static void reference_model(bool on) {
        namespace sm = fennrel_cdrom;
        sm::g_model_flags =
            on ? sm::kModelClock | sm::kModelTocSeek | sm::kModelExplicitSeek | sm::kModelReadStart | sm::kModelCdda
               : 0;
        sm::g_tape = sm::Tape{};
        if (on) sm::g_tape.words.assign(4096, 1000u);
        iso_set_source_clock(on ? 1 : 0);
    }

    std::string write_disc() {
        Bytes bin;
        for (uint32_t lba = 0; lba < kTrack2Pregap; ++lba) {
            Bytes s;
            if (lba == kXaFile1Ch0) s = xa_sector(lba, 1, 0, 0x01);
            else if (lba == kXaFile1Ch1) s = xa_sector(lba, 1, 1, 0x11);  // 8-bit samples: 1,176 frames
            else if (lba == kXaBadCoding) s = xa_sector(lba, 1, 0, 0x20);  // reserved sample size
            else s = disc_fixture::to_raw(user_of(lba), lba);
            bin.insert(bin.end(), s.begin(), s.end());
        }
        audio_ = disc_fixture::audio_sectors(kLeadOut - kTrack2Pregap, 9);
        bin.insert(bin.end(), audio_.begin(), audio_.end());
        disc_fixture::write_file(dir_ / "sound.bin", bin);
        raw_ = bin;
        disc_fixture::write_text(dir_ / "sound.cue",
                                 "FILE \"sound.bin\" BINARY\n"
                                 "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 00 00:00:24\n    INDEX 01 00:00:26\n"
                                 "  TRACK 03 AUDIO\n    INDEX 01 00:00:50\n");
        return (dir_ / "sound.cue").string();
    }

    // User data of a track-1 sector as delivered in 2048-byte mode.
    V delivered(uint32_t lba) const { return V(&raw_[lba * 2352 + 24], &raw_[lba * 2352 + 24 + 2048]); }

    // The largest absolute left sample of an audio sector, as the report
    // gives it.
    uint16_t peak(uint32_t lba) const {
        int32_t p = 0;
        const uint8_t* s = &raw_[size_t(lba) * 2352];
        for (int i = 0; i < 588; ++i) p = std::max(p, std::abs(int32_t(int16_t(s[4 * i] | s[4 * i + 1] << 8))));
        return uint16_t(std::min(p, 0x7FFF));
    }

    static size_t cd_frames() { return (spu_cd_snapshot_bytes() - 4) / 4; }

    static V dma_sector() {
        V out;
        while (cdrom_dma_ready()) {
            const uint32_t w = cdrom_dma_read();
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        }
        return out;
    }

    std::string disc_;
    Bytes raw_, audio_;
};

TEST_F(CdAudioPaths, XaSectorsUnderModeAndFilter) {
    struct Case {
        const char* what;
        uint8_t mode;
        int filter_channel;  // -1: no SetFilter
        uint32_t first_data;
        size_t frames;  // 44.1 kHz frames pushed before the first data sector
    };
    const Case cases[] = {
        // XA on, filter off: both channels play; the sector whose coding
        // cannot be played reaches the guest as data.
        {"mode C0h", 0xC0, -1, kXaBadCoding, 2352 + 1176},
        // Filter on: only the chosen channel plays; the other channel and
        // the unplayable coding are taken without an interrupt.
        {"mode C8h, filter 1/0", 0xC8, 0, kDataAfter, 2352},
        {"mode C8h, filter 1/1", 0xC8, 1, kDataAfter, 1176},
        {"mode C8h, filter 1/2 (no match)", 0xC8, 2, kDataAfter, 0},
        // XA off: real-time audio sectors are plain data.
        {"mode 80h", 0x80, -1, kXaFile1Ch0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(disc_.c_str());
        spu_init();
        exec(0x0E, {c.mode});
        if (c.filter_channel >= 0) {
            EXPECT_EQ(exec(0x0D, {0x01, uint8_t(c.filter_channel)}).code, 3);
        }
        exec(0x02, {0x00, 0x02, uint8_t(kXaFile1Ch0)});
        EXPECT_EQ(exec(0x1B).code, 3);
        EXPECT_EQ(next().code, 1);
        EXPECT_EQ(cdrom_get_delivered_lba(), int32_t(c.first_data));
        EXPECT_EQ(cd_frames(), c.frames);
        EXPECT_EQ(state().xa_active, c.frames ? 1 : 0);
        write(kPort3, 0, 0x80);
        EXPECT_EQ(dma_sector(), delivered(c.first_data));
        write(kPort3, 0, 0x00);
        // The stream goes on with the following sectors as data.
        EXPECT_EQ(next().code, 1);
        EXPECT_EQ(cdrom_get_delivered_lba(), int32_t(c.first_data + 1));
    }
}

// Bit 0 of 1F801803h index 3 mutes XA-ADPCM from the write that sets it to
// the next write (bit 5 of the same writes applies the volumes); CD audio
// plays on. Mute (0Bh) silences both. Muted XA sectors are still taken, not
// delivered as data, with or without the filter; the bit outlives a saved
// and loaded state.
TEST_F(CdAudioPaths, MutesSilenceXaSectorsWhichAreStillTaken) {
    struct Case {
        const char* what;
        uint8_t mode;
        bool mute;     // Mute (0Bh), then Demute (0Ch) after the check
        V writes;      // to 1F801803h index 3, after SetMode
        bool reload;   // the state saved and loaded into a fresh drive before the read
        bool play;     // Play track 2 instead of reading the XA sectors
        bool silent;
    };
    const Case cases[] = {
        {"no write", 0xC8, false, {}, false, false, false},
        {"01h", 0xC8, false, {0x01}, false, false, true},
        {"21h", 0xC8, false, {0x21}, false, false, true},
        {"01h then 20h", 0xC8, false, {0x01, 0x20}, false, false, false},
        {"01h, saved and loaded", 0xC8, false, {0x01}, true, false, true},
        {"01h, CD audio", 0xC8, false, {0x01}, false, true, false},
        {"01h, no filter", 0xC0, false, {0x01}, false, false, true},
        {"Mute", 0xC8, true, {}, false, false, true},
        {"Mute, no filter", 0xC0, true, {}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(disc_.c_str());
        spu_init();
        exec(0x0E, {c.mode});
        exec(0x0D, {0x01, 0x00});
        if (c.mute) {
            EXPECT_EQ(exec(0x0B).code, 3);
        }
        for (uint8_t v : c.writes) write(kPort3, 3, v);
        if (c.reload) {
            Bytes saved(cdrom_snapshot_bytes());
            ASSERT_EQ(cdrom_snapshot_write(saved.data()), 1);
            cdrom_init(disc_.c_str());
            ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
        }
        if (c.play) {
            ASSERT_EQ(exec(0x03, {0x02}).code, 3);
            run(4 * 451584);
        } else {
            exec(0x02, {0x00, 0x02, uint8_t(kXaFile1Ch0)});
            EXPECT_EQ(exec(0x1B).code, 3);
            EXPECT_EQ(next().code, 1);
            // Without the filter both channels are taken and the unplayable
            // coding comes as data.
            EXPECT_EQ(cdrom_get_delivered_lba(), int32_t(c.mode & 0x08 ? kDataAfter : kXaBadCoding))
                << "the XA sectors are taken";
            EXPECT_EQ(cd_frames(), c.mode & 0x08 ? 2352u : 2352u + 1176);
        }
        ASSERT_GE(cd_frames(), 588u);
        std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(snap.data());
        const bool silent = std::all_of(snap.begin() + 4, snap.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(silent, c.silent);
        if (c.mute) {
            EXPECT_EQ(exec(0x0C).code, 3);
        }
    }
}

TEST_F(CdAudioPaths, SetFilterAndSetModeWithoutXaEndTheStream) {
    exec(0x0E, {0xC8});
    exec(0x0D, {0x01, 0x00});
    exec(0x02, {0x00, 0x02, uint8_t(kXaFile1Ch0)});
    exec(0x1B);
    next();
    ASSERT_EQ(state().xa_active, 1);
    exec(0x0D, {0x01, 0x01});
    EXPECT_EQ(state().xa_active, 0) << "SetFilter resets the stream";
    cdrom_init(disc_.c_str());
    exec(0x0E, {0xC8});
    exec(0x0D, {0x01, 0x01});
    exec(0x02, {0x00, 0x02, uint8_t(kXaFile1Ch1)});
    exec(0x1B);
    next();
    ASSERT_EQ(state().xa_active, 1);
    ASSERT_GT(cd_frames(), 0u);
    exec(0x0E, {0x80});
    EXPECT_EQ(state().xa_active, 0) << "SetMode without XA resets the stream";
    EXPECT_EQ(cd_frames(), 0u) << "and clears the CD audio input";
}

TEST_F(CdAudioPaths, PlayReportsPositionsAndEndsAtTheLastTrack) {
    exec(0x0E, {0x04});  // reports on, no auto-pause
    Reply r = exec(0x03, {0x02});
    ASSERT_EQ(r.code, 3);
    EXPECT_TRUE(r.bytes[0] & 0x80) << "playing";
    EXPECT_EQ(state().cdda_playing, 1);
    std::vector<Reply> reports;
    for (;;) {
        r = next(40000000);
        if (r.code != 1) break;
        reports.push_back(r);
    }
    EXPECT_EQ(r.code, 4) << "data end after the last track";
    EXPECT_EQ(state().cdda_playing, 0);
    EXPECT_FALSE(r.bytes.empty() || (r.bytes[0] & 0x80));
    // A report at every absolute frame that is a multiple of ten: LBA 30
    // (relative), 40 (absolute), 50 (track 3, relative), 60 (absolute).
    auto report = [&](uint8_t track, uint8_t m, uint8_t s, uint8_t f, uint32_t lba) {
        const uint16_t p = peak(lba);
        return V{0x82, track, 0x01, m, s, f, uint8_t(p), uint8_t(p >> 8)};
    };
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].bytes, report(0x02, 0x00, 0x80, 0x04, 30));
    EXPECT_EQ(reports[1].bytes, report(0x02, 0x00, 0x02, 0x40, 40));
    EXPECT_EQ(reports[2].bytes, report(0x03, 0x00, 0x80, 0x00, 50));
    EXPECT_EQ(reports[3].bytes, report(0x03, 0x00, 0x02, 0x60, 60));
    CdromCounters n{};
    cdrom_get_counters(&n);
    EXPECT_EQ(n.cdda_sectors_played, uint64_t(kLeadOut - kTrack2Start));
    EXPECT_EQ(run_to_irq(5000000), ~0ull) << "the data end comes once";

    // The pushed audio is the disc's, little-endian, at unit volume.
    const size_t frames = cd_frames();
    ASSERT_GE(frames, 588u);
    std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    const size_t last = (kLeadOut - 1 - kTrack2Pregap) * 2352;
    EXPECT_TRUE(std::equal(snap.end() - 2352, snap.end(), audio_.begin() + long(last)));
}

TEST_F(CdAudioPaths, AutoPauseStopsAtTheEndOfTheTrackAndUnreportedWhileAnInterruptWaits) {
    exec(0x0E, {0x06});  // reports and auto-pause
    exec(0x03, {0x02});
    // Nobody acknowledges: the first report stays, the rest are skipped.
    run(uint64_t(kTrack3Start - kTrack2Start - 2) * 451584);
    EXPECT_EQ(flag(), 1);
    const Reply first = take();
    EXPECT_EQ(first.bytes[5], 0x04) << "the report of LBA 30";
    const Reply end = next(40000000);
    EXPECT_EQ(end.code, 4);
    EXPECT_EQ(state().cdda_playing, 0);
    CdromCounters n{};
    cdrom_get_counters(&n);
    EXPECT_EQ(n.cdda_sectors_played, uint64_t(kTrack3Start - kTrack2Start)) << "stopped at track 3's pregap";
    EXPECT_EQ(run_to_irq(5000000), ~0ull);
}

TEST_F(CdAudioPaths, PlayRefusesDataAndMissingTracksAndMuteSilences) {
    EXPECT_EQ(exec(0x03, {0x01}).code, 5) << "track 1 is data";
    EXPECT_EQ(exec(0x03, {0x04}).code, 5) << "there is no track 4";
    EXPECT_EQ(state().cdda_playing, 0);
    // Play from a SetLoc position inside track 2's pregap.
    exec(0x02, {0x00, 0x02, 0x24});
    exec(0x0B);  // Mute
    exec(0x03);
    ASSERT_EQ(state().cdda_playing, 1);
    run(10 * 451584);
    CdromCounters n{};
    cdrom_get_counters(&n);
    EXPECT_GE(n.cdda_sectors_played, 9u) << "the position moves while muted";
    std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(snap.data());
    ASSERT_GT(snap.size(), 4u);
    EXPECT_TRUE(std::all_of(snap.begin() + 4, snap.end(), [](uint8_t b) { return b == 0; }));
}

// GetlocP's track and absolute position (as an LBA).
std::pair<uint8_t, int32_t> scan_position() {
    const Reply r = CdromTest::exec(0x11);
    EXPECT_EQ(r.code, 3);
    if (r.bytes.size() != 8) return {0, -1000};
    auto bcd = [](uint8_t v) { return int32_t(v >> 4) * 10 + (v & 15); };
    return {r.bytes[0], (bcd(r.bytes[5]) * 60 + bcd(r.bytes[6])) * 75 + bcd(r.bytes[7]) - 150};
}

// Forward and Backward while CD audio plays: the position runs eight sectors
// a sector period forward or back, across tracks, until Play (which plays on
// from there at its own pace) or Pause; Backward stops at the pregap of the
// first audio track and plays on from there. A state saved during a scan
// scans on after its load. With nothing playing the drive refuses both.
TEST_F(CdAudioPaths, ForwardAndBackwardScanWhilePlayingUntilPlayOrPause) {
    constexpr uint64_t kPeriod = 451584;
    struct Leg {
        const char* what;
        uint8_t cmd;     // 0: none, the scan goes on
        uint64_t periods;
        uint8_t track;   // GetlocP's track at the end
        int32_t least, most;  // the position's move over the leg
    };
    const Leg legs[] = {
        {"Forward from track 2 runs into track 3", 0x04, 3, 0x03, 16, 32},
        {"Play plays on from there", 0x03, 3, 0x03, 2, 4},
        {"Backward runs back into track 2", 0x05, 2, 0x02, -24, -8},
        {"... and stops at its pregap, playing on", 0, 6, 0x02, -16, -6},
        {"Forward again", 0x04, 1, 0x02, 4, 16},
    };
    for (uint8_t cmd : {0x04, 0x05}) {
        const Reply r = exec(cmd);
        EXPECT_EQ(r.code, 5) << "nothing plays: " << int(cmd);
        EXPECT_EQ(r.bytes, (V{0x03, 0x80}));
    }
    ASSERT_EQ(exec(0x03, {0x02}).code, 3);
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.what);
        if (leg.cmd) {
            const Reply r = exec(leg.cmd);
            ASSERT_EQ(r.code, 3);
            EXPECT_EQ(r.bytes, V{0x82}) << "the status: playing, motor on";
        }
        const int32_t from = scan_position().second;
        run(leg.periods * kPeriod);
        const auto [track, to] = scan_position();
        EXPECT_EQ(track, leg.track);
        EXPECT_GE(to - from, leg.least) << from << " to " << to;
        EXPECT_LE(to - from, leg.most) << from << " to " << to;
    }
    const int32_t at_pregap_end = scan_position().second;
    EXPECT_GE(at_pregap_end, int32_t(kTrack2Pregap));

    // Saved during the scan, loaded into a fresh drive: it scans on.
    std::vector<uint8_t> saved(cdrom_snapshot_bytes());
    ASSERT_EQ(cdrom_snapshot_write(saved.data()), 1);
    cdrom_init(disc_.c_str());
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
    const int32_t loaded = scan_position().second;
    run(2 * kPeriod);
    EXPECT_GE(scan_position().second - loaded, 8) << "scanning after the load";

    // Pause ends it all: the drive stops playing, and Forward is refused.
    ASSERT_EQ(exec(0x09).code, 3);
    ASSERT_EQ(next().code, 2);
    EXPECT_EQ(state().cdda_playing, 0);
    EXPECT_EQ(exec(0x04).code, 5);
}

// Play without a track, as a CD player routine uses it with Pause: it starts
// at a SetLoc position only while that SetLoc is new, and otherwise plays on
// from where the sound is (or where a Pause left it).
TEST_F(CdAudioPaths, PlayWithoutATrackPlaysOnUnlessANewSetLocWaits) {
    constexpr uint64_t kPeriod = 451584;
    struct Step {
        const char* what;
        V setloc;         // sent before the command when not empty
        uint8_t cmd;
        uint64_t periods;
        uint8_t track;    // GetlocP's track after the periods (0: not asked)
        int32_t least, most;
    };
    const Step steps[] = {
        {"SetLoc at track 2 and Play", {0x00, 0x02, 0x26}, 0x03, 6, 0x02, 30, 33},
        {"Play again while playing: on, not back to the SetLoc", {}, 0x03, 0, 0x02, 30, 33},
        {"Pause", {}, 0x09, 0, 0, 0, 0},
        {"Play after the Pause: on from where it paused", {}, 0x03, 0, 0x02, 30, 33},
        {"... at its own pace", {}, 0, 4, 0x02, 34, 38},
        {"a new SetLoc at track 3, then Play: from there", {0x00, 0x02, 0x50}, 0x03, 0, 0x03, 50, 50},
        {"Pause again", {}, 0x09, 0, 0, 0, 0},
        {"... and Play: on in track 3", {}, 0x03, 2, 0x03, 51, 53},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.setloc.empty()) {
            ASSERT_EQ(exec(0x02, {s.setloc[0], s.setloc[1], s.setloc[2]}).code, 3);
        }
        if (s.cmd) {
            ASSERT_EQ(exec(s.cmd).code, 3);
        }
        if (s.cmd == 0x09) {
            ASSERT_EQ(next().code, 2) << "the Pause completes";
        }
        run(s.periods * kPeriod);
        if (!s.track) continue;
        EXPECT_EQ(state().cdda_playing, 1);
        const auto [track, at] = scan_position();
        EXPECT_EQ(track, s.track);
        EXPECT_GE(at, s.least);
        EXPECT_LE(at, s.most);
    }
}

// GetlocP answers the sub-channel Q of where the head is: track, index, the
// time within the track (counting down to the track's start in its pregap)
// and the absolute time. After a Pause during play that is where the sound
// stopped, after a seek the seek's target, after a read paused the sector
// last read. Each case starts from a freshly mounted disc. The Pause cases
// of play run under the reference drive model too: it answers the last Q
// frame it read, which its pipeline takes three sectors ahead of the sound.
TEST_F(CdAudioPaths, GetlocPAnswersTheSubChannelQWhereTheHeadIs) {
    constexpr uint64_t kPeriod = 451584;
    struct Case {
        const char* what;
        V setloc;       // sent first when not empty
        uint8_t cmd;
        V params;       // the command's parameter (Play's track), at most one
        uint64_t periods;
        bool pause;     // Pause after the periods
        V want;         // GetlocP's eight bytes
        V reference = {};  // and under the reference model (empty: not run there)
        uint64_t reference_periods = 0;  // the periods there: its seek to the track takes about six
    };
    const Case cases[] = {
        {"SeekP into track 2's pregap: index 00, counting down", {0x00, 0x02, 0x25}, 0x16, {}, 0, false,
         {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x25}},
        {"SeekP into track 3", {0x00, 0x02, 0x55}, 0x16, {}, 0, false,
         {0x03, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x55}},
        {"SeekP, then Pause: still the seek's target", {0x00, 0x02, 0x40}, 0x16, {}, 0, true,
         {0x02, 0x01, 0x00, 0x00, 0x14, 0x00, 0x02, 0x40}},
        {"Play from track 2's pregap", {0x00, 0x02, 0x24}, 0x03, {}, 0, false,
         {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x24}},
        {"Play track 2, then Pause: where the sound stopped", {}, 0x03, {0x02}, 3, true,
         {0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x29},
         {0x02, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x31}, 12},
        {"Play on into track 3, then Pause", {}, 0x03, {0x02}, 27, true,
         {0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x53},
         {0x03, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x54}, 35},
        {"SeekL on the data track", {0x00, 0x02, 0x10}, 0x15, {}, 0, false,
         {0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10}},
        {"ReadN on the data track, then Pause: the sector read", {0x00, 0x02, 0x12}, 0x06, {}, 0, true,
         {0x01, 0x01, 0x00, 0x00, 0x12, 0x00, 0x02, 0x12}},
    };
    for (const Case& c : cases) {
        for (const bool reference : {false, true}) {
            if (reference && c.reference.empty()) continue;
            SCOPED_TRACE(std::string(c.what) + (reference ? ", reference model" : ""));
            cdrom_init(disc_.c_str());
            reference_model(reference);
            if (!c.setloc.empty()) {
                ASSERT_EQ(exec(0x02, {c.setloc[0], c.setloc[1], c.setloc[2]}).code, 3);
            }
            const Reply first = c.params.empty() ? exec(c.cmd) : exec(c.cmd, {c.params[0]});
            ASSERT_EQ(first.code, 3);
            if (c.cmd == 0x15 || c.cmd == 0x16) {
                ASSERT_EQ(next().code, 2) << "the seek completes";
            }
            if (c.cmd == 0x06) {
                ASSERT_EQ(next().code, 1) << "a sector arrives";
            }
            run((reference ? c.reference_periods : c.periods) * kPeriod);
            V playing;
            if (c.cmd == 0x03) playing = exec(0x11).bytes;
            if (c.pause) {
                command(0x09, {});
                Reply r;
                for (int n = 0; n < 8 && r.code != 2; ++n) r = next();
                ASSERT_EQ(r.code, 2) << "the Pause completes";
                EXPECT_EQ(state().cdda_playing, 0);
            }
            const Reply r = exec(0x11);
            EXPECT_EQ(r.code, 3);
            EXPECT_EQ(r.bytes, reference ? c.reference : c.want);
            if (c.cmd == 0x03 && !reference) {
                EXPECT_EQ(r.bytes, playing) << "the answer while the sound played";
            }
            reference_model(false);
        }
    }
}

// Pause's second response takes longer the further out the head is, and
// about half as long at double speed. While CD audio plays the head is where
// the sound is: a Pause then takes what a Pause of a read at the same place
// and speed takes, whatever data sector was read before.
TEST_F(CdAudioPaths, PauseDuringPlayTakesTheTimeOfAReadPausedThere) {
    constexpr uint64_t kPeriod = 451584;
    // Pause's first response and the cycles from the command to its second.
    auto pause_delay = [] {
        command(0x09);
        EXPECT_EQ(next().code, 3);
        const uint64_t t = now() - 5000;  // the command was written 5,000 cycles ago
        run_to_flag();
        EXPECT_EQ(take().code, 2);
        return now() - t;
    };
    struct Case {
        const char* what;
        uint8_t mode;
        uint8_t track;     // played
        uint64_t periods;  // of play before the Pause
        V at;              // where the read is paused (SetLoc)
    };
    const Case cases[] = {
        {"track 3 at once, single speed", 0x00, 0x03, 0, {0x00, 0x02, 0x50}},
        {"ten sectors into track 2, single speed", 0x00, 0x02, 10, {0x00, 0x02, 0x36}},
        {"ten sectors into track 2, double speed", 0x80, 0x02, 10, {0x00, 0x02, 0x36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(disc_.c_str());
        ASSERT_EQ(exec(0x0E, {c.mode}).code, 3);
        ASSERT_EQ(exec(0x02, {c.at[0], c.at[1], c.at[2]}).code, 3);
        ASSERT_EQ(exec(0x06).code, 3);
        const uint64_t read = pause_delay();
        // A data sector read first, then the sound.
        cdrom_init(disc_.c_str());
        ASSERT_EQ(exec(0x0E, {c.mode}).code, 3);
        ASSERT_EQ(exec(0x02, {0x00, 0x02, 0x02}).code, 3);
        ASSERT_EQ(exec(0x06).code, 3);
        ASSERT_EQ(next().code, 1) << "a data sector arrives";
        pause_delay();
        ASSERT_EQ(exec(0x03, {c.track}).code, 3);
        run(c.periods * kPeriod);
        EXPECT_EQ(state().cdda_playing, 1);
        EXPECT_EQ(pause_delay(), read);
    }
}

}  // namespace
}  // namespace cdrom_test
