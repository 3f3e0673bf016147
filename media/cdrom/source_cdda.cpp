// The source CD audio model: CD audio played through a two-sector pipeline
// whose track, index and report positions come from the disc's subchannel Q
// frames, 75 sectors per second of guest time at either drive speed. Any
// situation outside the recorded drive's profile ends the run (status 2).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

namespace {

// Signed, because the countdown it is added to runs below zero when a step arrives late.
constexpr int32_t kSourceCddaPeriod = int32_t(kSingleSpeedPeriod);

// Each tens digit counts 16 in the byte and should count 10, so 6 is taken off per ten: 0x25 is 37
// - 2 * 6 = 25. Digits are not checked, and the lead-out's 0xAA becomes 110.
int32_t bcd_value(uint8_t v) { return v - (v / 16) * 6; }

// The Q frame of an LBA when the disc gives a valid one with ADR 1.
bool valid_subq(int32_t lba, uint8_t q[12]) {
    if (!g.disc || lba < 0) return false;
    int valid = 0;
    if (!iso_read_cdda_subq(g.disc, uint32_t(lba), q, 12, &valid) || !valid) return false;
    return (q[0] & 0x0F) == 1;
}

// The two flags differ in lifetime: source_cdda_clear drops sc_subq_valid, which gates GetlocP,
// but leaves last_valid_subq_present, which lets sector_step go on with an older frame.
void take_subq(const uint8_t q[12]) {
    std::memcpy(g.last_valid_subq, q, 12);
    g.last_valid_subq_present = 1;
    g.sc_subq_valid = 1;
}

// Holds one report and tries to deliver it at once. If an interrupt is still pending the report
// waits for a later source_cdda_step, and a newer report overwrites it.
void offer_report(uint8_t code, const uint8_t* bytes, int32_t n) {
    g.sc_report_code = code;
    g.sc_report_len = std::clamp(n, 0, 8);
    std::memcpy(g.sc_report, bytes, size_t(g.sc_report_len));
    source_cdda_present();
}

// Sectors still in the two buffers are dropped, not played out. The status is saved first because
// the report needs bit 7 as it was before the play bit is cleared.
void end_playback(bool lead_out) {
    const uint8_t before = g.stat;
    g.cdda_playing = 0;
    g.cdda_sector_countdown = 0;
    g.head_idle = 1;
    g.sc_buf_index = 0;
    g.sc_played = 0;
    g.sc_fill = 0;
    g.stat &= 0x7F;
    // At the lead-out the byte has lost bit 7; an auto-pause keeps it.
    const uint8_t b = lead_out ? uint8_t(before & 0x7F) : before;
    offer_report(4, &b, 1);
}

// The largest absolute sample of one channel of a sector, bit 15 naming the
// right channel.
uint16_t sector_peak(const uint8_t* frames, bool right) {
    int32_t peak = 0;
    for (int i = 0; i < 588; ++i) {
        const uint8_t* f = frames + 4 * i + (right ? 2 : 0);
        peak = std::max(peak, std::abs(int32_t(int16_t(f[0] | f[1] << 8))));
    }
    // A sample of -32768 has the magnitude 32768, which would spill into the channel bit, so the
    // peak stops at 0x7FFF.
    peak = std::min(peak, 0x7FFF);
    return uint16_t(peak | (right ? 0x8000 : 0));
}

void push_sector(const uint8_t* frames) {
    CdromAudioSector s{};
    s.kind = CDROM_AUDIO_CDDA;
    s.lba = g.cdda_lba;
    s.data = frames;
    s.muted = g.muted ? 1 : 0;
    std::memcpy(s.volume, g.cd_volume_applied, 4);
    s.xa_history = g.xa_hist;
    cdrom_audio_sector(&s);
    ++g.cdda_sectors_played;
}

// One sector step of playback.
void sector_step() {
    // The first expiry of the countdown ends the seek and plays nothing. It takes the nearest
    // valid Q frame among the 16 sectors before the start, then swaps the seek bit for the play
    // bit, for example 0x42 to 0x82. The start sector itself is read one period later.
    if (g.sc_first_sector) {
        g.sc_first_sector = 0;
        uint8_t q[12];
        for (int k = 1; k <= 16; ++k)
            if (valid_subq(g.cdda_lba - k, q)) {
                take_subq(q);
                break;
            }
        g.stat = uint8_t((g.stat & 0x3F) | 0x80);
        return;
    }
    uint8_t frames[kRawBytes];
    // The lead-out holds no sector of the image: it plays as silence, so
    // that its Q frame (track AAh) can end playback rather than the read
    // failing first.
    const bool lead_out = g.disc && g.cdda_lba >= int32_t(iso_cdda_sector_count(g.disc));
    if (lead_out)
        std::memset(frames, 0, sizeof frames);
    else if (!g.disc || g.cdda_lba < 0 ||
             !iso_read_cdda_sector(g.disc, uint32_t(g.cdda_lba), frames, sizeof frames))
        model_fail("[CDROM] Source CDDA sector %d cannot be read\n", int(g.cdda_lba));
    uint8_t q[12];
    const bool fresh = valid_subq(g.cdda_lba, q);
    // A sector without a valid Q frame keeps the last one in force; the run fails only if none was
    // ever taken. A Play given no track number adopts the track of its first fresh frame here, for
    // the auto-pause test below.
    if (fresh) {
        take_subq(q);
        if (g.sc_wanted_track == -1) g.sc_wanted_track = bcd_value(q[1]);
    } else if (!g.last_valid_subq_present) {
        model_fail("[CDROM] Source CDDA found no valid subchannel Q frame\n");
    }
    const uint8_t* last = g.last_valid_subq;
    // Must come before the auto-pause test: 0xAA converts to 110, which would look like a track
    // change and end playback with the wrong status byte.
    if (last[1] == 0xAA) {
        end_playback(true);
        return;
    }
    // Auto-pause, mode bit 1. It returns before the buffers are touched, so no sector of the next
    // track enters them.
    if ((g.mode & 0x02) && g.sc_wanted_track != -1 && bcd_value(last[1]) != g.sc_wanted_track) {
        end_playback(false);
        return;
    }
    if (fresh && (g.mode & 0x04)) {
        const int32_t step = last[9] >> 4;  // tens digit of the absolute frame
        // One report goes out each time the tens digit changes, so with every frame valid they
        // come at absolute frames 00, 10 and so on to 70, eight a second. A stale Q frame never
        // triggers one.
        if (step != g.sc_report_step) {
            g.sc_report_step = step;
            uint8_t r[8];
            r[0] = g.stat;
            r[1] = last[1];
            r[2] = last[2];
            // Odd tens digits report the time within the track, marked by bit 7 of the seconds;
            // even ones report absolute time. At absolute frame 0x30 with track seconds 0x12, r[4]
            // is 0x92.
            if (step & 1) {
                r[3] = last[3];
                r[4] = uint8_t(last[4] | 0x80);
                r[5] = last[5];
            } else {
                r[3] = last[7];
                r[4] = last[8];
                r[5] = last[9];
            }
            // The channel measured alternates with the parity of the absolute second: odd seconds
            // give the right channel.
            const uint16_t peak = sector_peak(frames, (bcd_value(last[8]) & 1) != 0);
            r[6] = uint8_t(peak);
            r[7] = uint8_t(peak >> 8);
            offer_report(1, r, 8);
        }
    }
    // Output lags input by two sectors. The first two steps only fill buffers 0 and 1; the third
    // pushes buffer 0, then overwrites it with the new sector, so the push must precede the copy.
    // When the Q control field marks a data track the push is skipped, but the buffers still
    // advance.
    if (g.sc_fill < 2) {
        ++g.sc_fill;
    } else if (!(last[0] & 0x40)) {
        push_sector(g.sc_buf[g.sc_buf_index]);
    }
    std::memcpy(g.sc_buf[g.sc_buf_index], frames, kRawBytes);
    g.sc_buf_index ^= 1;
    g.cdda_track = bcd_value(last[1]);
    ++g.cdda_lba;
    ++g.sc_played;
    set_read_lba(std::max(g.cdda_lba, -150));
}

}  // namespace

// Resets the pipeline and any waiting report but keeps the Q frame, so GetlocP can still answer
// from it.
void source_cdda_end_play() {
    g.sc_first_sector = 0;
    g.sc_played = 0;
    g.sc_fill = 0;
    g.sc_buf_index = 0;
    g.sc_report_code = 0;
    g.sc_report_len = 0;
}

void source_cdda_clear() {
    source_cdda_end_play();
    g.sc_subq_valid = 0;
    g.sc_wanted_track = -1;
    // No tens digit equals 0xFF, so the first fresh Q frame in report mode always produces a
    // report.
    g.sc_report_step = 0xFF;
}

void source_cdda_present() {
    // The report stays stored while any of these conditions holds; source_cdda_step tries again on
    // each call.
    if (!model_on(kModelCdda) || g.sc_report_code == 0 || g.irq_flag != 0 || source_gate_closed()) return;
    respond_reset();
    for (int32_t i = 0; i < std::min(g.sc_report_len, 16); ++i) respond(g.sc_report[i]);
    const uint8_t code = uint8_t(g.sc_report_code);
    g.sc_report_code = 0;
    g.sc_report_len = 0;
    set_irq_at(code, (clock_on() || code == 1) ? now() : now() + kIrqDelay);
}

namespace {

// The Play record as the Play finds the drive; the seek fields follow when
// the Play starts playback.
void begin_play_record(CdromPlayRecord& rec, int32_t track) {
    // The play count is the one field that outlives the reset of the record.
    const uint32_t plays = rec.plays;
    rec = CdromPlayRecord{};
    rec.valid = 1;
    rec.plays = plays + 1;
    rec.cycle = now();
    rec.track = track;
    rec.start_lba = -1;
    // Before and after start out equal, so a Play that returns early shows no tape draws.
    rec.cursor_before = rec.cursor_after = g_tape.cursor;
    rec.draws_before = rec.draws_after = g_tape.draws;
    uint8_t f = 0;
    if (g.stat & 0x02) f |= CDROM_PLAY_MOTOR_ON;
    if (g.head_idle) f |= CDROM_PLAY_HEAD_IDLE;
    if (g.cdda_playing) f |= CDROM_PLAY_ALREADY_PLAYING;
    if (g.sc_first_sector) f |= CDROM_PLAY_FIRST_SECTOR;
    if (g.setloc_pending) f |= CDROM_PLAY_SETLOC_PENDING;
    if (g.head_tracking) f |= CDROM_PLAY_HEAD_TRACKING;
    rec.flags = f;
    rec.head_lba = g.head_lba;
    rec.head_target = g.head_target;
    rec.head_next_step = g.head_next_step;
}

}  // namespace

void source_cdda_play(const uint8_t* params, int32_t count) {
    if (!has_disc()) {
        respond(uint8_t(g.stat | 1));
        set_irq(5);
        return;
    }
    if (g.reading || (g.mode & 0x80)) model_fail("[CDROM] Source CDDA Play while reading or at double speed\n");
    // The acknowledgement carries the status from before this Play changes it.
    respond(g.stat);
    set_irq_at(3, clock_on() ? now() : now() + kIrqDelay);
    drop_waiting_int1();
    g.sc_report_code = 0;
    g.sc_report_len = 0;
    const int32_t track_param = count > 0 ? bcd_value(params[0]) : 0;
    CdromPlayRecord& rec = g.play_record;
    begin_play_record(rec, track_param);
    // A plain Play during playback is only acknowledged: no new seek and no tape draw.
    if (g.cdda_playing && track_param == 0 && !g.setloc_pending && !g.sc_first_sector) return;
    const int32_t tracks = int32_t(iso_cdda_track_count(g.disc));
    if (tracks < 1) model_fail("[CDROM] Source CDDA Play on a disc without tracks\n");
    int32_t current;
    if (g.cdda_playing)
        current = g.cdda_lba;
    else if (drive_on() && g.head_tracking)
        current = (source_drive_head_update(), g.head_lba);
    else
        current = std::max(read_lba(), 0);
    int32_t start, track, wanted;
    if (track_param > 0) {
        // A track number past the end selects the last track: 0x15 on a disc of 12 tracks plays
        // track 12. A pending Setloc is then ignored, though still cleared below.
        track = std::min(track_param, tracks);
        start = std::max(int32_t(iso_cdda_track_start_lba(g.disc, uint32_t(track))), 0);
        wanted = track;
    } else {
        start = g.setloc_pending ? std::max(g.setloc_lba, 0) : current;
        if (start < int32_t(iso_cdda_track_pregap_lba(g.disc, 1)))
            model_fail("[CDROM] Source CDDA Play before the first track\n");
        track = 1;
        // Picks the last track whose pregap begins at or before the start, so a start inside a
        // pregap belongs to the track that follows it.
        for (int32_t t = 1; t <= tracks; ++t)
            if (int32_t(iso_cdda_track_pregap_lba(g.disc, uint32_t(t))) <= start) track = t;
        wanted = -1;
    }
    const bool motor_off = !(g.stat & 0x02);
    const int64_t seek = source_seek_formula(motor_off ? 0 : current, start, false, g.head_idle != 0);
    // One draw for each Play that gets this far. The record's after values must be read later than
    // this.
    const uint32_t jitter = tape_draw(kDrawSeekMask, kDrawSeekLimit);
    const int64_t countdown = std::min<int64_t>(seek + jitter, kMaxDelay);
    rec.start_lba = start;
    rec.seek_cycles = int32_t(seek);
    rec.jitter = int32_t(jitter);
    rec.first_countdown = int32_t(countdown);
    rec.first_due = now() + uint64_t(countdown);
    rec.cursor_after = g_tape.cursor;
    rec.draws_after = g_tape.draws;
    g.head_tracking = 0;
    stop_read_stream();
    cdrom_audio_reset();
    // Must precede the assignments below, since it resets sc_first_sector and sc_wanted_track.
    source_cdda_clear();
    g.sc_first_sector = 1;
    g.sc_wanted_track = wanted;
    g.cdda_playing = 1;
    g.cdda_track = track;
    g.cdda_lba = start;
    g.cdda_ended = 0;
    g.cdda_sector_countdown = int32_t(countdown);
    uint8_t q[12];
    // Looks forward from the target so that GetlocP has a position to report during the seek. If
    // none of the 32 sectors has a valid frame, sc_subq_valid stays 0.
    for (int k = 0; k < 32; ++k)
        if (valid_subq(start + k, q)) {
            take_subq(q);
            break;
        }
    set_read_lba(std::max(start, -150));
    g.setloc_pending = 0;
    g.head_idle = 0;
    g.stat = uint8_t((g.stat & 0x1F) | 0x42);
}

void source_cdda_step(uint32_t elapsed) {
    source_cdda_present();
    if (!g.cdda_playing) return;
    g.cdda_sector_countdown -= int32_t(std::min<uint32_t>(elapsed, uint32_t(kMaxDelay)));
    int steps = 0;
    while (g.cdda_playing && g.cdda_sector_countdown < 1) {
        if (++steps > 64) model_fail("[CDROM] Source CDDA fell more than 64 sectors behind\n");
        // Adding the period, not assigning it, carries lateness over: a countdown of -150 becomes
        // the period less 150. It comes before sector_step because end_playback sets the countdown
        // to zero.
        g.cdda_sector_countdown += kSourceCddaPeriod;
        sector_step();
    }
}

bool source_cdda_getloc_p() {
    if (!model_on(kModelCdda) || !g.sc_subq_valid) return false;
    const uint8_t* q = g.last_valid_subq;
    // Sends track, index, track time and absolute time. Byte 6, the zero byte between the two
    // times, is skipped.
    for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) respond(q[i]);
    set_irq(3);
    return true;
}

// Takes the nearest valid frame behind the read position; if 16 sectors hold none, the previous
// frame stays.
void source_cdda_seekp_subq() {
    uint8_t q[12];
    for (int k = 1; k <= 16; ++k)
        if (valid_subq(read_lba() - k, q)) {
            take_subq(q);
            return;
        }
}

bool source_cdda_motor_on() {
    if (!model_on(kModelCdda)) return false;
    // With the motor already running the command is refused with an error, yet true is returned
    // because the response has been given.
    if (g.stat & 0x02) {
        respond(uint8_t(g.stat | 1));
        respond(0x20);
        set_irq(5);
        return true;
    }
    respond(g.stat);
    set_irq(3);
    g.stat |= 0x02;
    g.head_idle = 0;
    cdrom_audio_reset();
    g.sc_report_code = 0;
    g.sc_report_len = 0;
    g.pending_cmd = 0x07;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + 3386880;
    return true;
}

bool source_cdda_stop() {
    if (!model_on(kModelCdda)) return false;
    // Status and motor state are sampled before the mask clears the motor, read, seek and play
    // bits: the reply is the old status, and a running motor gives the longer deadline.
    const uint8_t before = g.stat;
    const bool motor = (g.stat & 0x02) != 0;
    g.head_idle = 0;
    stop_source_drive_audio();
    g.stat &= 0x1D;
    respond(before);
    set_irq(3);
    g.pending_cmd = 0x08;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + (motor ? 33868 : 5000);
    return true;
}

bool source_cdda_set_mode(uint8_t mode) {
    if (!model_on(kModelCdda) || !g.cdda_playing) return false;
    if (mode & 0x80) model_fail("[CDROM] Source CDDA double speed unqualified\n");
    // sector_step reads the mode afresh, so auto-pause and report changes apply from the next
    // sector.
    g.mode = mode;
    return true;
}

}  // namespace fennrel_cdrom
