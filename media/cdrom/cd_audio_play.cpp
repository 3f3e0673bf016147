// The controller's side of disc sound: which XA sectors of a read stream
// play, CD audio playback with its reports and end of track, and the data
// end interrupt. The sound itself goes through the audio hand-off.
#include <algorithm>
#include <cstring>

#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

namespace {

constexpr int32_t kCddaPeriod = int32_t(kSingleSpeedPeriod);
// Sectors the position moves in each sector period of Forward or Backward
// (one of them sounds), whatever the drive's speed.
constexpr int32_t kScanStride = 8;

void hand_over(uint32_t kind, int32_t lba, const uint8_t* data, uint8_t coding, bool muted) {
    CdromAudioSector s{};
    s.kind = kind;
    s.lba = lba;
    s.data = data;
    s.coding = coding;
    s.muted = muted ? 1 : 0;
    std::memcpy(s.volume, g.cd_volume_applied, 4);
    s.xa_history = g.xa_hist;
    cdrom_audio_sector(&s);
}

void report(const uint8_t* frames) {
    const int32_t abs_frame = (g.cdda_lba + 150) % 75;
    if (!(g.mode & 0x04) || abs_frame % 10 != 0 || g.irq_flag != 0) return;
    const int32_t start = int32_t(iso_cdda_track_start_lba(g.disc, uint32_t(g.cdda_track)));
    respond_reset();
    respond(g.stat);
    respond(to_bcd(g.cdda_track));
    respond(g.cdda_lba >= start ? 1 : 0);
    if ((abs_frame / 10) & 1) {
        const int32_t rel = std::abs(g.cdda_lba - start);
        respond(to_bcd(rel / 4500));
        respond(uint8_t(to_bcd((rel / 75) % 60) | 0x80));
        respond(to_bcd(rel % 75));
    } else {
        const int32_t a = g.cdda_lba + 150;
        respond(to_bcd(a / 4500));
        respond(to_bcd((a / 75) % 60));
        respond(to_bcd(a % 75));
    }
    int32_t peak = 0;
    for (int i = 0; i < 588; ++i) {
        const int16_t l = int16_t(frames[4 * i] | frames[4 * i + 1] << 8);
        peak = std::max(peak, std::abs(int32_t(l)));
    }
    peak = std::min(peak, 0x7FFF);
    respond(uint8_t(peak));
    respond(uint8_t(peak >> 8));
    set_irq_at(1, now());
}

}  // namespace

bool xa_consumes(int32_t lba, const uint8_t* raw, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding) {
    const bool realtime_audio = (submode & 0x44) == 0x44;
    if (!realtime_audio) return false;
    const bool filter = (g.mode & 0x08) != 0;
    const bool matches = !filter || (file == g.filter_file && channel == g.filter_channel);
    if (!(g.mode & 0x40) || !matches) {
        if (filter && !matches) trace('a', uint32_t(lba), uint32_t(file) << 8 | channel);
        return filter;
    }
    if ((coding & 0x20) != 0 || ((coding >> 2) & 3) > 1) {  // reserved sample sizes and rates
        trace('X', uint32_t(lba), coding);
        // Not played: like any other unplayed audio sector it is taken
        // only under the filter and otherwise reaches the guest as data.
        return filter;
    }
    if (!g.xa_active || file != g.xa_file || channel != g.xa_channel || coding != g.xa_coding) {
        std::memset(g.xa_hist, 0, sizeof g.xa_hist);
        g.xa_file = file;
        g.xa_channel = channel;
        g.xa_coding = coding;
        g.xa_active = 1;
    }
    // Mute (0Bh) and the ADPCM mute bit only silence the sound: the sector
    // still goes to the decoder, not to the guest.
    hand_over(CDROM_AUDIO_XA, lba, raw, coding, g.muted != 0 || g.adpcm_muted != 0);
    trace('A', uint32_t(lba), coding);
    return true;
}

bool start_cdda_playback(int32_t track) {
    if (!has_disc()) return false;
    const int32_t tracks = int32_t(iso_cdda_track_count(g.disc));
    if (tracks < 1) return false;
    int32_t start;
    if (track <= 0) {
        // Without a track the drive starts at a SetLoc position no seek,
        // read or play has used yet; otherwise it plays on from where the
        // head is (where a seek, a read or a paused play left it).
        start = std::max(g.setloc_pending ? g.setloc_lba : read_lba(), 0);
        g.setloc_pending = 0;
        set_read_lba(start);
        if (start < int32_t(iso_cdda_track_pregap_lba(g.disc, 1))) return false;
        track = 1;
        for (int32_t t = 1; t <= tracks; ++t)
            if (int32_t(iso_cdda_track_pregap_lba(g.disc, uint32_t(t))) <= start) track = t;
    } else {
        if (track > tracks) return false;
        start = int32_t(iso_cdda_track_start_lba(g.disc, uint32_t(track)));
    }
    if (!iso_cdda_track_is_audio(g.disc, uint32_t(track))) return false;
    g.setloc_pending = 0;
    stop_read_stream();
    cdrom_audio_reset();
    g.cdda_ended = 0;
    g.cdda_scan = 0;
    g.cdda_playing = 1;
    g.cdda_sector_countdown = kCddaPeriod;
    g.cdda_track = track;
    g.cdda_lba = start;
    g.stat = uint8_t((g.stat & 0x1F) | 0x82);
    return true;
}

void stop_cdda_playback() {
    if (model_on(kModelCdda))
        source_cdda_end_play();
    else if (g.cdda_playing)
        set_read_lba(g.cdda_lba);  // the head rests where the sound had got to
    g.cdda_playing = 0;
    g.cdda_sector_countdown = 0;
    g.cdda_track = 0;
    g.cdda_ended = 0;
    g.cdda_scan = 0;
    g.stat &= 0x7F;
}

void cdda_step(uint32_t elapsed) {
    if (!g.cdda_playing) return;
    g.cdda_sector_countdown -= int32_t(std::min<uint32_t>(elapsed, uint32_t(kMaxDelay)));
    const int32_t tracks = int32_t(iso_cdda_track_count(g.disc));
    for (int n = 0; n < 16 && g.cdda_playing && g.cdda_sector_countdown < 1; ++n) {
        uint8_t frames[kRawBytes];
        if (!g.disc || !iso_read_cdda_sector(g.disc, uint32_t(std::max(g.cdda_lba, 0)), frames, sizeof frames))
            std::memset(frames, 0, sizeof frames);
        report(frames);
        hand_over(CDROM_AUDIO_CDDA, g.cdda_lba, frames, 0, g.muted != 0);
        ++g.cdda_sectors_played;
        trace('d', uint32_t(g.cdda_lba), uint32_t(g.cdda_track));
        g.cdda_sector_countdown += kCddaPeriod;
        if (g.cdda_scan < 0) {
            // Backward runs into the track before while that one is audio,
            // else stops at the track's pregap and plays on from there.
            g.cdda_lba -= kScanStride;
            const int32_t floor = int32_t(iso_cdda_track_pregap_lba(g.disc, uint32_t(g.cdda_track)));
            if (g.cdda_lba >= floor) continue;
            if (g.cdda_track > 1 && iso_cdda_track_is_audio(g.disc, uint32_t(g.cdda_track - 1))) {
                --g.cdda_track;
            } else {
                g.cdda_lba = floor;
                g.cdda_scan = 0;
            }
            continue;
        }
        g.cdda_lba += g.cdda_scan > 0 ? kScanStride : 1;
        const int32_t boundary = g.cdda_track < tracks
                                     ? int32_t(iso_cdda_track_pregap_lba(g.disc, uint32_t(g.cdda_track + 1)))
                                     : int32_t(iso_cdda_sector_count(g.disc));
        if (boundary == 0 || g.cdda_lba < boundary) continue;
        if ((g.mode & 0x02) || g.cdda_track >= tracks ||
            !iso_cdda_track_is_audio(g.disc, uint32_t(g.cdda_track + 1))) {
            stop_cdda_playback();
            g.cdda_ended = 1;
            deliver_cdda_data_end();
        } else {
            ++g.cdda_track;
        }
    }
    if (g.cdda_playing && g.cdda_sector_countdown < 1) g.cdda_sector_countdown = kCddaPeriod;
}

void deliver_cdda_data_end() {
    if (!g.cdda_ended || g.irq_flag != 0) return;
    g.cdda_ended = 0;
    respond_reset();
    respond(g.stat);
    set_irq(4);
}

}  // namespace fennrel_cdrom
