// CD-ROM command execution: first responses at once, second responses when
// their deadline passes and no interrupt waits for its acknowledge.
#include <algorithm>
#include <cstring>

#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"

namespace fennrel_cdrom {

namespace {

uint8_t s_params[16];
int32_t s_param_count = 0;

int32_t from_bcd(uint8_t v) { return v - (v / 16) * 6; }
bool valid_bcd(uint8_t v, uint8_t max) { return v <= max && (v & 0x0F) <= 9; }

void error(uint8_t extra_bits, int second = -1) {
    respond(uint8_t(g.stat | 1 | extra_bits));
    if (second >= 0) respond(uint8_t(second));
    set_irq(5);
}

// The drive's answer while the disc spins up after the lid closed, and to a
// command that needs the disc when there is none (the lid open or the drive
// empty): the status with its error bit, then 80h.
void not_ready() { error(0, 0x80); }

// The last letter of the licence string GetID reports. A disc image holds no
// licence area, so the letter follows the region of the boot serial in
// SYSTEM.CNF, as the launcher and the disc check name it: A (America), E
// (Europe), I (Japan). A disc whose serial names no region (our own tools'
// discs, programs booted as PSX.EXE) keeps A.
uint8_t licence_letter() {
    if (!g.disc) return 'A';
    uint8_t pvd[PS1::kUserSectorBytes];
    if (!g.disc->ReadSector(16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return 'A';
    std::string cnf(4096, '\0');
    cnf.resize(size_t(g.disc->ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size())));
    const std::string region = FennrelV4::region_from_serial(FennrelV4::scan_boot_serial(cnf));
    if (region == "PAL") return 'E';
    if (region == "NTSC-J") return 'I';
    return 'A';
}

bool disc_all_audio() {
    const uint32_t tracks = iso_track_count(g.disc);
    for (uint32_t t = 1; t <= tracks; ++t)
        if (!iso_track_is_audio(g.disc, t)) return false;
    return tracks > 0;
}

// Under the drive models that refuse them while the disc spins up, the
// commands that need the disc.
bool refused_while_spinning_up(uint8_t cmd) {
    if (!model_on(kModelDrive242 | kModelDrive27) || !lid_spinning_up()) return false;
    return (cmd >= 0x03 && cmd <= 0x09) || cmd == 0x10 || cmd == 0x11 || (cmd >= 0x13 && cmd <= 0x16) ||
           cmd == 0x1A || cmd == 0x1B;
}

// The Test subfunctions the controller has no routine for (08h-0Fh,
// 1Bh-1Fh, 26h-2Fh and 80h-FFh) are refused as a bad parameter; the motor,
// lens, servo and memory ones answer the status.
bool test_subfunction_unknown(uint8_t sub) {
    return (sub >= 0x08 && sub <= 0x0F) || (sub >= 0x1B && sub <= 0x1F) || (sub >= 0x26 && sub <= 0x2F) ||
           sub >= 0x80;
}

void ack(uint8_t byte) {
    respond(byte);
    set_irq(3);
}

void schedule(uint8_t cmd, int64_t delay) {
    g.pending_cmd = cmd;
    g.pending_active = 1;
    g.pending_phase = 1;
    g.pending_deadline = now() + uint64_t(std::max<int64_t>(delay, 0));
}

// Absolute time of an LBA as BCD minute, second and frame.
void put_abs_msf(int32_t lba, bool frame) {
    const int32_t a = std::max(lba, -150) + 150;
    respond(to_bcd(a / 4500));
    respond(to_bcd((a / 75) % 60));
    if (frame) respond(to_bcd(a % 75));
}

void cmd_getstat() {
    if (source_getstat()) return;
    // The drive model reports its motor as it is (off while a closed lid's
    // disc spins up).
    if (has_disc()) {
        if (!drive_on()) g.stat |= 0x02;
    } else {
        g.stat |= 0x10;
    }
    ack(g.stat);
    if (!g.tray_open && g.lid_change_pending) {
        g.lid_change_pending = 0;
        g.stat &= uint8_t(~0x10);
    }
}

void cmd_setloc() {
    if (s_param_count < 3) {
        ack(g.stat);
        return;
    }
    const uint8_t m = s_params[0], s = s_params[1], f = s_params[2];
    if (!valid_bcd(m, 0x99) || !valid_bcd(s, 0x59) || !valid_bcd(f, 0x74)) {
        error(0, 0x10);
        return;
    }
    const int32_t previous = g.delivered_lba >= 0 ? g.delivered_lba : g.setloc_lba;
    g.seek_minute = uint8_t(from_bcd(m));
    g.seek_second = uint8_t(from_bcd(s));
    g.seek_frame = uint8_t(from_bcd(f));
    g.setloc_lba = msf_lba(g.seek_minute, g.seek_second, g.seek_frame);
    ++g.stream_generation;
    g.setloc_pending = 1;
    g.long_seek = std::abs(int64_t(g.setloc_lba) - previous) > 16 ? 1 : 0;
    warm_on_setloc(g.setloc_lba);
    ack(g.stat);
}

void cmd_play() {
    if (model_on(kModelCdda)) {
        source_cdda_play(s_params, s_param_count);
        return;
    }
    if (g.last_sector_have_raw == 254) g.last_sector_have_raw = 255;
    if (!has_disc()) {
        not_ready();
        return;
    }
    const int32_t track = s_param_count > 0 ? from_bcd(s_params[0]) : 0;
    if (track <= 0 && g.cdda_playing && g.cdda_scan) {
        // Play without a track ends Forward or Backward: playing goes on
        // at its own pace from where the scan has come.
        g.cdda_scan = 0;
        ack(g.stat);
        return;
    }
    if (track <= 0 && g.cdda_playing && !g.setloc_pending) {
        // No track and no new SetLoc: the drive plays on.
        ack(g.stat);
        return;
    }
    if (track > 0) {
        if (!start_cdda_playback(track)) {
            error(0, 0x10);
            return;
        }
    } else if (!start_cdda_playback(0)) {
        stop_read_stream();
        g.cdda_ended = 0;
        g.stat |= 0x82;
    }
    ack(g.stat);
}

void cmd_read(uint8_t cmd) {
    if (!has_disc()) {
        not_ready();
        return;
    }
    if (disc_all_audio()) {
        error(0, 0x40);
        return;
    }
    if (g.reading && (!g.setloc_pending || g.setloc_lba == read_lba())) {
        g.setloc_pending = 0;
        ack(g.stat);
        return;
    }
    const uint8_t answer = uint8_t(g.stat | 2);
    start_read_stream(cmd);
    ack(answer);
}

void stop_drive_audio() { stop_source_drive_audio(); }

// Pause under the source clock: the source delay, the position kept, the
// answer the status before the command.
void cmd_pause_source_clock() {
    const uint8_t before = g.stat;
    const bool cdda = model_on(kModelCdda) && g.cdda_playing;
    const int64_t delay = source_pause_complete_delay_cycles();
    stop_read_stream();
    stop_cdda_playback();
    if (!cdda) {
        reset_xa();
        cdrom_audio_reset();
    }
    g.stat &= 0x1F;
    g.head_idle = 1;
    respond(before);
    set_irq_at(3, now());
    schedule(0x09, delay);
    stats_note(kStatPause, delay);
}

void cmd_pause() {
    if (clock_on()) {
        cmd_pause_source_clock();
        return;
    }
    if (source_pause_on()) {
        // The source delay, then the default stop.
        const int64_t delay = source_pause_complete_delay_cycles();
        g.head_idle = 1;
        if (g.reading && !g.cdda_playing && g.read_delivered && g.delivered_lba >= 0) set_read_lba(g.delivered_lba);
        stop_drive_audio();
        g.stat &= 0x1F;
        ack(g.stat);
        schedule(0x09, delay);
        stats_note(kStatPause, delay);
        return;
    }
    // The second response comes sooner when the drive is already paused;
    // otherwise it takes longer the further out the head is, half as long at
    // double speed. During CD audio the head is where the sound is, whatever
    // data sector was read last.
    g.head_idle = 1;
    int64_t delay = 5000;
    bool from_position = false;
    int32_t p = 0;
    if (g.reading) {
        p = read_lba();
        from_position = true;
    } else if (g.cdda_playing) {
        p = g.cdda_lba;
        from_position = true;
    } else if (g.stat & 0xA0) {
        p = g.delivered_lba;
        from_position = true;
    }
    if (from_position) {
        delay = int64_t(std::max(p, 0)) * 42596 / 4500 + 1124584;
        if (!(g.mode & 0x80)) delay *= 2;
    }
    if (g.reading && !g.cdda_playing && g.read_delivered && g.delivered_lba >= 0) set_read_lba(g.delivered_lba);
    stop_drive_audio();
    g.stat &= 0x1F;
    ack(g.stat);
    schedule(0x09, delay);
    stats_note(kStatPause, delay);
}

void cmd_getloc_l() {
    if ((g.stat & 0x40) || g.cdda_playing || g.last_sector_have_raw >= 254) {
        error(0, 0x80);
        return;
    }
    put_abs_msf(g.delivered_lba >= 0 ? g.delivered_lba : read_lba(), true);
    respond(g.last_sector_header_mode ? g.last_sector_header_mode : 2);
    respond(g.last_sector_file);
    respond(g.last_sector_channel);
    respond(g.last_sector_submode);
    respond(g.last_sector_coding);
    set_irq(3);
}

// GetlocP answers the sub-channel Q of the sector under the head: where the
// sound is while CD audio plays, else where a seek, a read, a Pause or the
// end of a play left the head (Pause during play rests it where the sound
// stopped). Track, index and the time within the track (counting down to the
// track's start in its pregap) are those of the disc's table of contents. The
// first track's pregap holds no sector of the image: there the drive answers
// index 01, 00:00:00 and the absolute time (docs/limitations.md).
void cmd_getloc_p() {
    if (source_getloc_p()) return;
    const int32_t pos = g.cdda_playing ? g.cdda_lba : read_lba();
    uint8_t q[12];
    int valid = 0;
    if (has_disc() && pos >= 0 && iso_read_cdda_subq(g.disc, uint32_t(pos), q, sizeof q, &valid) && valid &&
        (q[0] & 0x0F) == 1) {
        for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) respond(q[i]);
        set_irq(3);
        return;
    }
    respond(0x01);
    respond(0x01);
    const int32_t rel = std::max(pos, 0);
    respond(to_bcd(rel / 4500));
    respond(to_bcd((rel / 75) % 60));
    respond(to_bcd(rel % 75));
    put_abs_msf(pos, true);
    set_irq(3);
}

void cmd_seek(uint8_t cmd) {
    if (!has_disc()) {
        error(4, 0x80);  // with the seek error bit
        return;
    }
    if (source_cmd_seek(cmd)) {
        stats_note(kStatSeek, int64_t(g.pending_deadline - now()));
        return;
    }
    const int32_t delay = scaled_delay(g.long_seek ? 1806336 : 2048, true);
    ack(g.stat);
    ++g.stream_generation;
    stop_drive_audio();
    set_read_lba(msf_lba(g.seek_minute, g.seek_second, g.seek_frame));
    if (g.last_sector_have_raw == 254) g.last_sector_have_raw = 255;
    g.head_idle = 0;
    g.stat = uint8_t((g.stat & 0x1F) | 0x42);
    schedule(cmd, delay);
    stats_note(kStatSeek, delay);
}

// SetSession: the head moves to the session's start (seeking meanwhile)
// and the second response follows. Our discs have one session: session 1
// completes with INT2, a later one with INT5, the status with its seek error
// bit (06h with the motor on) and 40h; session 0 is a bad parameter at once.
// SetSession and GetQ both send the head into the lead-in: acknowledge,
// drop any stream in flight, stop the drive's audio, mark the head busy
// seeking, and answer `cmd` once the seek has had its time.
void start_lead_in_seek(uint8_t cmd) {
    ack(g.stat);
    ++g.stream_generation;
    stop_drive_audio();
    g.head_idle = 0;
    g.stat = uint8_t((g.stat & 0x1F) | 0x42);
    schedule(cmd, scaled_delay(1806336, true));
}

void cmd_set_session() {
    const uint8_t session = s_params[0];
    if (!has_disc()) {
        error(0, 0x80);
        return;
    }
    if (session == 0) {
        error(0, 0x10);
        return;
    }
    start_lead_in_seek(0x12);
    if (session > 1) g.pending_phase = 2;  // the session is not on the disc
}

// GetQ: the head goes into the lead-in and looks there for the
// sub-channel Q entry of the given adr and point; the second response gives
// that entry's first ten bytes and the peak.
void cmd_getq() {
    if (!has_disc()) {
        error(0, 0x80);
        return;
    }
    g.getq_adr = s_params[0];
    g.getq_point = s_params[1];
    start_lead_in_seek(0x1D);
}

// The lead-in's entry of a single-session disc for `adr` and `point`, as its
// sub-channel Q gives it without the CRC: control and adr, track 00, the
// point, the lead-in's running time, 00 and the point's value. The lead-in
// holds its table over and over, tracks 01 up to the last, then A0h (first
// track and disc type), A1h (last track) and A2h (lead-out), each entry in
// three frames in a row; the drive takes the first frame of the entry in the
// table's first round. Only mode-1 entries (adr 1) are there. False for an
// entry the disc has not.
bool lead_in_entry(uint8_t adr, uint8_t point, uint8_t* q) {
    const int32_t tracks = g.disc ? int32_t(iso_cdda_track_count(g.disc)) : 0;
    if (adr != 1 || tracks < 1 || tracks > 99) return false;
    int32_t slot, track;
    if (point == 0xA0 || point == 0xA1 || point == 0xA2) {
        slot = tracks + (point - 0xA0);
        track = point == 0xA0 ? 1 : tracks;
    } else {
        if (!valid_bcd(point, 0x99) || from_bcd(point) < 1 || from_bcd(point) > tracks) return false;
        track = from_bcd(point);
        slot = track - 1;
    }
    const bool data = !iso_cdda_track_is_audio(g.disc, uint32_t(track));
    const int32_t running = slot * 3;
    q[0] = uint8_t((data ? 0x40 : 0x00) | adr);
    q[1] = 0x00;
    q[2] = point;
    q[3] = to_bcd(running / 4500);
    q[4] = to_bcd((running / 75) % 60);
    q[5] = to_bcd(running % 75);
    q[6] = 0x00;
    if (point == 0xA0 || point == 0xA1) {
        q[7] = to_bcd(track);
        q[8] = point == 0xA0 && data ? 0x20 : 0x00;  // a data disc is a CD-ROM XA one, as GetID says
        q[9] = 0x00;
        return true;
    }
    const int32_t lba = point == 0xA2 ? int32_t(iso_cdda_sector_count(g.disc))
                                      : int32_t(iso_cdda_track_start_lba(g.disc, uint32_t(track)));
    const int32_t a = std::max(lba, 0) + 150;
    q[7] = to_bcd(a / 4500);
    q[8] = to_bcd((a / 75) % 60);
    q[9] = to_bcd(a % 75);
    return true;
}

// Forward and Backward: while CD audio plays, the position runs fast forward
// or back (cdda_step) until Play or Pause; the drive has nothing to scan
// otherwise and refuses them.
void cmd_scan(int32_t direction) {
    if (!has_disc() || !g.cdda_playing) {
        error(0, 0x80);
        return;
    }
    g.cdda_scan = direction;
    ack(g.stat);
}

// Reset: the controller starts over, whatever parameters came with it. It
// answers the status it had, then reading, playing and seeking stop; no
// second response follows.
void cmd_reset() {
    ack(g.stat);
    ++g.stream_generation;
    stop_drive_audio();
    g.head_idle = has_disc() ? 1 : 0;
    g.stat &= 0x1F;
}

void run(uint8_t cmd) {
    switch (cmd) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(); break;
        case 0x03: cmd_play(); break;
        case 0x06:
        case 0x1B: cmd_read(cmd); break;
        case 0x07:
            if (source_cdda_motor_on()) break;
            if (g.stat & 0x02) {
                error(0, 0x20);
                break;
            }
            ack(g.stat);
            schedule(cmd, scaled_delay(30000, false));
            stats_note(kStatMotor, int64_t(g.pending_deadline - now()));
            break;
        case 0x08:
            if (model_on(kModelDrive262) && lid_spinning_up()) {
                not_ready();
                break;
            }
            if (model_on(kModelDrive27)) head_hold();
            if (source_cdda_stop()) break;
            g.head_idle = 0;
            stop_drive_audio();
            g.stat &= 0x1F;
            ack(g.stat);
            schedule(cmd, scaled_delay(30000, false));
            stats_note(kStatStop, int64_t(g.pending_deadline - now()));
            break;
        case 0x09: cmd_pause(); break;
        case 0x0A:
            if (source_cmd_init()) break;
            g.head_idle = has_disc() ? 1 : 0;
            stop_drive_audio();
            g.stat = has_disc() ? 0x02 : 0x10;
            g.mode = 0x20;  // Init leaves the drive in its reset mode (whole 2,340-byte sectors)
            ack(g.stat);
            schedule(cmd, 131072);
            break;
        case 0x0B:
        case 0x0C:
            g.muted = cmd == 0x0B;
            ack(g.stat);
            break;
        case 0x0D:
            if (s_param_count >= 2) {
                g.filter_file = s_params[0];
                g.filter_channel = s_params[1];
                reset_xa();
            }
            ack(g.stat);
            break;
        case 0x0E:
            if (s_param_count >= 1 && source_cdda_set_mode(s_params[0])) {
                ack(g.stat);
                break;
            }
            if (s_param_count >= 1) {
                g.mode = s_params[0];
                if (!(g.mode & 0x40)) {
                    reset_xa();
                    cdrom_audio_reset();
                }
            }
            ack(g.stat);
            break;
        case 0x0F:
            respond(g.stat);
            respond(g.mode);
            respond(0x00);
            respond(g.filter_file);
            respond(g.filter_channel);
            set_irq(3);
            break;
        case 0x10: cmd_getloc_l(); break;
        case 0x11: cmd_getloc_p(); break;
        case 0x13:
            respond(g.stat);
            respond(0x01);
            respond(to_bcd(has_disc() ? int32_t(std::max<uint32_t>(iso_cdda_track_count(g.disc), 1)) : 1));
            set_irq(3);
            break;
        case 0x14: {
            if (!has_disc()) {
                error(0, 0x80);
                break;
            }
            const uint8_t p = s_param_count > 0 ? s_params[0] : 0;
            const int32_t track = from_bcd(p);
            // A track past the last is a bad parameter. The count includes
            // the data track a mod's appended extents form, so that one is
            // answered with its start.
            if (p != 0xAA && (!valid_bcd(p, 0x99) || track > int32_t(iso_cdda_track_count(g.disc)))) {
                error(0, 0x10);
                break;
            }
            const int32_t lba = (track == 0 || p == 0xAA) ? int32_t(iso_cdda_sector_count(g.disc))
                                                          : int32_t(iso_cdda_track_start_lba(g.disc, uint32_t(track)));
            respond(g.stat);
            put_abs_msf(lba, false);
            set_irq(3);
            break;
        }
        case 0x15:
        case 0x16: cmd_seek(cmd); break;
        case 0x19:
            if (s_params[0] == 0x20) {
                // Year, month, day and version of the controller's firmware
                // (BCD); the firmware model answers as the later revision.
                static const uint8_t kVersion[2][4] = {{0x94, 0x09, 0x19, 0xC0}, {0x97, 0x01, 0x10, 0xC2}};
                for (uint8_t b : kVersion[model_on(kModelFirmware) ? 1 : 0]) respond(b);
                set_irq(3);
            } else if (s_params[0] == 0x05) {
                // The SCEx counters (started by 04h): the strings seen and
                // those read correctly. An image carries no wobble, so the
                // drive never sees one and both stay 0.
                respond(0x00);
                respond(0x00);
                set_irq(3);
            } else if (test_subfunction_unknown(s_params[0])) {
                error(0, 0x10);
            } else {
                ack(g.stat);
            }
            break;
        case 0x1A:
            // With the lid open (or no disc, which the status reports so)
            // GetID is refused at once: INT5 with 11h and 80h.
            if (!has_disc()) {
                not_ready();
                break;
            }
            ack(g.stat);
            schedule(cmd, 33868);
            break;
        case 0x1E:
            if (source_cmd_readtoc()) break;
            if (g.last_sector_have_raw == 254) g.last_sector_have_raw = 255;
            ack(g.stat);
            schedule(cmd, 30000000);
            break;
        case 0x12: cmd_set_session(); break;
        case 0x1C: cmd_reset(); break;
        case 0x04: cmd_scan(1); break;
        case 0x05: cmd_scan(-1); break;
        case 0x1D: cmd_getq(); break;
        default: error(0, 0x40); break;  // Sync, the clocks and commands the controller does not know
    }
}

// Whether a command of the controller came with the parameters it takes;
// commands it does not know are refused as such, whatever they came with.
bool parameter_count_ok(uint8_t cmd, int32_t count) {
    switch (cmd) {
        case 0x02: return count == 3;                // Setloc
        case 0x03: return count <= 1;                // Play, with or without a track
        case 0x0D:                                   // Setfilter
        case 0x1D: return count == 2;                // GetQ
        case 0x0E:                                   // Setmode
        case 0x12:                                   // SetSession
        case 0x14: return count == 1;                // GetTD
        case 0x19: return count >= 1;                // Test and its subfunction
        case 0x01: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
        case 0x0C: case 0x0F: case 0x10: case 0x11: case 0x13: case 0x15: case 0x16: case 0x1A: case 0x1B:
        case 0x1E: return count == 0;
        case 0x1C: return true;                      // Reset, with any parameters
        default: return true;
    }
}

// Commands whose whole answer is the first response.
bool answers_once(uint8_t cmd) {
    switch (cmd) {
        case 0x01: case 0x02: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11:
        case 0x13: case 0x14: case 0x19: return true;
        default: return false;
    }
}

}  // namespace

void stop_source_drive_audio() {
    stop_read_stream();
    stop_cdda_playback();
    reset_xa();
    cdrom_audio_reset();
}

void reset_xa() {
    std::memset(g.xa_hist, 0, sizeof g.xa_hist);
    g.xa_file = g.xa_channel = g.xa_coding = 0xFF;
    g.xa_active = 0;
}

// The second-response delay of a base value under the speed divisor; seeks
// take an XA stream's base without the 500-cycle floor.
int32_t scaled_delay(int32_t base, bool seek) {
    if (g.xa_active) return seek ? base : std::max(base, 500);
    int64_t d;
    if (g.speed > 0)
        d = base / g.speed;
    else if (g.speed == 0)
        d = int64_t(kCyclesPerFrame) / std::max(g.instant_rate, 1);
    else
        d = 0;
    return int32_t(std::max<int64_t>(d, 500));
}

void exec_command(uint8_t cmd) {
    trace('C', 0, cmd);
    event_ring_record_aux(9, 17, cmd);
    // A command that answers only once (the status poll a loader sends while
    // a seek, a pause or an init runs, Setloc, the getters) leaves the second
    // response that is due standing: the drive finishes what it was doing and
    // answers it after. A command that moves the head or starts a stream of
    // its own replaces it.
    if (g.pending_active && !answers_once(cmd)) {
        trace('X', 0, g.pending_cmd);
        g.pending_active = 0;
    }
    s_param_count = std::clamp(g.param_count, 0, 16);
    std::memcpy(s_params, g.param_fifo, sizeof s_params);
    if (clock_on() && g.src_reset_end != 0 && cmd != 0x01 && cmd != 0x0A)
        model_fail("[CDROM] Source command during drive reset is unqualified\n");
    respond_reset();
    // A command with the wrong number of parameters is refused (error 20h)
    // before anything else; commands the drive cannot serve yet answer "not
    // ready"; Sync, the clocks and unknown ones error 40h.
    if (!parameter_count_ok(cmd, s_param_count))
        error(0, 0x20);
    else if (refused_while_spinning_up(cmd))
        not_ready();
    else
        run(cmd);
    g.param_count = 0;
    present_irq();
    diag_command('C', cmd, s_params, s_param_count);
}

void process_pending() {
    if (!g.pending_active || now() < g.pending_deadline) return;
    // SeekP's completion moves the drive model's head before any check.
    if (g.pending_cmd == 0x16 && drive_on() && model_on(kModelExplicitSeek) && !g.head_tracking)
        source_drive_complete_explicit_seek();
    if (g.pending_cmd == 0x0A && drive_on() && g.src_reset_end && now() < g.src_reset_end) {
        g.pending_deadline = std::max(g.src_reset_end, now() + 256);
        return;
    }
    if (g.irq_flag != 0 || source_gate_closed()) return;
    const uint8_t cmd = g.pending_cmd;
    const uint64_t due = g.pending_deadline;
    g.pending_active = 0;
    g.pending_deadline = 0;
    respond_reset();
    switch (cmd) {
        case 0x07: g.stat |= 0x02; break;
        case 0x08: g.stat &= 0x1D; break;
        case 0x09: g.stat &= uint8_t(~0x20); break;
        case 0x0A: g.last_sector_have_raw = 255; break;
        case 0x15:
        case 0x16:
            g.stat &= 0x1F;
            g.last_sector_have_raw = clock_on() && model_on(kModelExplicitSeek) ? 255 : 254;
            g.long_seek = 0;
            if (!(drive_on() && model_on(kModelExplicitSeek))) g.setloc_pending = 0;
            if (drive_on() && model_on(kModelExplicitSeek) && cmd == 0x15) {
                // The head reads on from six sectors before the target.
                const int32_t t = std::max(g.setloc_lba, 0);
                g.head_tracking = 1;
                g.head_read_mode = 1;
                g.head_lba = t - 6;
                g.head_target = t;
                g.head_next_step = due + uint64_t(sector_period_base());
            }
            if (cmd == 0x16 && model_on(kModelCdda)) source_cdda_seekp_subq();
            // A target at or past the lead-out: the console's drive gives up
            // the seek with INT5 and status 04h (seek error).
            if (!model_on(kModelExplicitSeek) && has_disc() && read_lba() >= 0 &&
                uint32_t(read_lba()) >= iso_cdda_sector_count(g.disc)) {
                respond(0x04);
                set_irq(5);
                return;
            }
            break;
        case 0x1A:
            if (!has_disc()) {
                respond(uint8_t(g.stat | 8));
                respond(0x80);
                set_irq(5);
                return;
            }
            // An audio CD: the ID error bit, 90h (no licence, audio), disc
            // type 00h and no string.
            if (disc_all_audio()) {
                for (uint8_t b : {uint8_t(g.stat | 8), uint8_t(0x90), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0),
                                  uint8_t(0), uint8_t(0)})
                    respond(b);
                set_irq(5);
                return;
            }
            for (uint8_t b : {g.stat, uint8_t(0x00), uint8_t(0x20), uint8_t(0x00), uint8_t('S'), uint8_t('C'),
                              uint8_t('E'), licence_letter()})
                respond(b);
            set_irq(2);
            return;
        case 0x12:
            g.stat &= 0x1F;
            if (g.pending_phase == 2) {
                respond(uint8_t(g.stat | 0x04));
                respond(0x40);
                set_irq(5);
                return;
            }
            break;
        case 0x1D: {
            // The entry's ten bytes and the peak (the lead-in holds no
            // sound); an entry the disc has not ends the search as a
            // session the disc has not does.
            g.stat &= 0x1F;
            uint8_t q[10];
            if (!has_disc() || !lead_in_entry(g.getq_adr, g.getq_point, q)) {
                respond(uint8_t(g.stat | 0x04));
                respond(0x40);
                set_irq(5);
                return;
            }
            for (uint8_t b : q) respond(b);
            respond(0x00);
            set_irq(2);
            return;
        }
        case 0x1E: break;
        case 0x06:
        case 0x1B:
            // Only a restored snapshot carries these: the sector at the read
            // position is delivered as the stream's next one.
            if (g.reading && read_next_sector()) {
                g.ring_read_slot = g.ring_write_slot;
                load_data_fifo(false);
                respond(g.stat);
                set_irq(1);
            }
            return;
        default: return;
    }
    respond(g.stat);
    set_irq(2);
}

}  // namespace fennrel_cdrom
