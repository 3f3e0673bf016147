// CD-ROM read streams, sector timing and the data path: the eight-slot
// sector ring, the data FIFO the data port and DMA channel 3 read, the speed
// divisor and the getters that tell whether the game is loading.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "media/cdrom/cd_audio.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_diag.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "media/disc_access.h"

namespace fennrel_cdrom {

namespace {

uint32_t s_burst_last_frame = 0;  // frame of the newest data sector
// Tells a run without any data sector yet from one whose newest sector fell in frame 0; without it
// cdrom_load_in_progress would report a load during the first 30 frames.
bool s_burst_any = false;

// A size of 0 means nothing was loaded, and a position equal to the size means the last sector was
// read to its end; both count as empty, so load_data_fifo may refill.
bool fifo_empty() { return g.sector_size <= 0 || g.sector_read_pos >= g.sector_size; }

// The position is kept in plain binary, not BCD, with 75 frames to a second and 60 seconds to a
// minute: 0:01:74 becomes 0:02:00. Minutes just count up.
void advance_msf() {
    if (++g.read_frame >= 75) {
        g.read_frame = 0;
        if (++g.read_second >= 60) {
            g.read_second = 0;
            ++g.read_minute;
        }
    }
}

// A sector the image cannot give is delivered as zeros, as the drive keeps
// streaming; it is counted, and the first one is reported.
void note_unreadable(int32_t lba) {
    // The post-increment makes the message appear for the first failure only, while the counter
    // goes on rising for later ones.
    if (g.unreadable_sectors++ == 0) {
        const uint32_t count = iso_sector_count(g.disc);
        std::fprintf(stderr, "cdrom: sector %d cannot be read (%s); delivered as zeros\n", int(lba),
                     lba < 0 || uint32_t(lba) >= count ? "beyond the end of the disc" : "read error in the image");
    }
}

// Reads the sector at an LBA into the ring (as data) or hands it to the XA
// decoder. Returns whether it was delivered as data.
bool read_sector_at(int32_t lba, const uint8_t* supplied_raw) {
    uint8_t raw[kRawBytes];
    uint8_t user_buf[kUserBytes];
    const uint8_t* user = user_buf;
    bool have_raw = false;
    if (supplied_raw) {
        std::memcpy(raw, supplied_raw, kRawBytes);
        have_raw = true;
    } else if (g.disc && lba >= 0) {
        // The raw form is tried first because only it carries the header and subheader that the XA
        // and end-of-file checks need. With the fallback of user data alone, header_mode and sub
        // stay zero, so such a sector always counts as data.
        if (iso_read_raw_sector(g.disc, uint32_t(lba), raw, sizeof raw)) {
            have_raw = true;
        } else if (!iso_read_sector(g.disc, uint32_t(lba), user_buf, sizeof user_buf)) {
            std::memset(user_buf, 0, sizeof user_buf);
            note_unreadable(lba);
        }
    } else {
        // Without a disc, or in the lead-in before LBA 0: silence.
        std::memset(user_buf, 0, sizeof user_buf);
    }
    uint8_t header_mode = 0;
    uint8_t sub[4] = {0, 0, 0, 0};
    if (have_raw) {
        // Byte 15 follows 12 sync bytes and 3 address bytes. In mode 2 the subheader (file,
        // channel, submode, coding) starts at 16, is repeated at 20, and the user data follows at
        // 24.
        header_mode = raw[15];
        if (header_mode == 2) std::memcpy(sub, raw + 16, 4);
        // Mode 1 sectors carry their user data right after the header.
        user = raw + (header_mode == 1 ? 16 : 24);
    }

    // xa_consumes is asked only about raw mode 2 sectors. A sector it takes stays out of the ring
    // and raises no data interrupt.
    const bool consumed = have_raw && header_mode == 2 && xa_consumes(lba, raw, sub[0], sub[1], sub[2], sub[3]);

    // The XA end-of-file and drive models ignore the end-of-file bit.
    if (!model_on(kModelXaEof | kModelDrive) && (sub[2] & 0x84) == 0x84 && (!(g.mode & 0x08) || (sub[0] == g.filter_file && sub[1] == g.filter_channel))) {
        // The mask 0x84 needs both the end-of-file and the audio bit, so a submode of 0x80 alone
        // does not get here. With the filter on (mode bit 0x08), file and channel must match too.
        // deliver_read_sector turns this flag into code 4.
        g.xa_eof_pending = 1;
        // With auto-pause set the stream ends here, yet the rest of the function still runs: the
        // sector is stored or recorded, but g.reading is now 0, so read_delivered is not set
        // again.
        if (g.mode & 0x02) stop_read_stream();
    }

    int32_t size = kUserBytes;
    if (consumed) {
        std::memcpy(g.last_sector, user, kUserBytes);
    } else {
        // The slot index moves before the write, so ring_write_slot always names the newest
        // sector. After slot 7 comes slot 0, and after a reset the first sector lands in slot 1.
        const int32_t k = (g.ring_write_slot + 1) & 7;
        RingSlot& slot = g.ring[k];
        // Overwriting a slot that load_data_fifo has not taken loses its data; it is counted, not
        // prevented.
        if (slot.size > 0 && slot.read_pos < slot.size) ++g.ring_dropped;
        if (g.mode & 0x20) {
            if (have_raw) {
                // Whole-sector mode leaves out the 12 sync bytes and starts at the header.
                std::memcpy(slot.data, raw + 12, kSectorBytes);
                slot.size = kSectorBytes;
            } else {
                // Without raw bytes the header is rebuilt from the address. LBA 16 gives 166,
                // hence 0 minutes, 2 seconds, 16 frames, stored as BCD 00 02 16, then mode 2 and
                // an empty 8-byte subheader before the user data.
                const int32_t a = lba + 150;
                slot.data[0] = to_bcd(a / 4500);
                slot.data[1] = to_bcd((a / 75) % 60);
                slot.data[2] = to_bcd(a % 75);
                slot.data[3] = 2;
                std::memset(slot.data + 4, 0, 8);
                std::memcpy(slot.data + 12, user, kUserBytes);
                slot.size = 12 + kUserBytes;
            }
        } else {
            std::memcpy(slot.data, user, kUserBytes);
            slot.size = kUserBytes;
        }
        slot.read_pos = 0;
        g.ring_write_slot = k;
        source_dma_stage(slot.data, slot.size);
        std::memcpy(g.last_sector, slot.data, size_t(slot.size));
        size = slot.size;
        s_burst_any = true;
        s_burst_last_frame = parity_host_frame();
        // While warm_active() holds, the speed is passed as 0, the same value that elsewhere
        // selects a pace in sectors per frame rather than a divisor.
        burst_note_sector(warm_active() ? warm_rate() : g.instant_rate, warm_active() ? 0 : g.speed);
        if (warm_active()) warm_note_sector();
    }
    g.delivered_lba = lba;
    if (g.reading) g.read_delivered = 1;
    g.last_sector_size = size;
    g.last_sector_frame = parity_host_frame();
    g.last_sector_mode = g.mode;
    g.last_sector_have_raw = have_raw ? 1 : 0;
    g.last_sector_header_mode = header_mode;
    g.last_sector_file = sub[0];
    g.last_sector_channel = sub[1];
    g.last_sector_submode = sub[2];
    g.last_sector_coding = sub[3];
    diag_sector(lba, size, have_raw ? 1 : 0, header_mode, sub, !consumed, consumed, g.last_sector);
    trace(consumed ? 's' : 'S', uint32_t(lba), uint32_t(size));
    return !consumed;
}

// Reads the sector at the read position, advances the position and announces
// it: code 4 when a data end is due, else code 1 for a data sector.
bool deliver_read_sector(const uint8_t* supplied_raw) {
    // The read must come before advance_msf: afterwards read_lba() already names the next sector.
    const bool data = read_sector_at(read_lba(), supplied_raw);
    advance_msf();
    if (g.xa_eof_pending) {
        // The end of data wins over a data sector: only code 4 is announced, and this holds even
        // if the XA decoder took the sector.
        g.xa_eof_pending = 0;
        respond_reset();
        respond(g.stat);
        set_irq(4);
        return true;
    }
    if (!data) return false;
    respond_reset();
    respond(g.stat);
    // The read slot jumps straight to the newest sector, so older ones not yet taken are passed
    // over. It has to be set before load_data_fifo, which copies from it.
    g.ring_read_slot = g.ring_write_slot;
    load_data_fifo(false);
    // A sector handed over by a resident pack may come at the very moment the
    // program acknowledges the previous interrupt; its line rises after the
    // controller's usual delay so the program's clearing of I_STAT that
    // follows the acknowledgement cannot swallow it.
    set_irq_at(1, supplied_raw ? now() + kIrqDelay : now());
    timing_mark_armed();
    ++g.dataready_fires;
    return true;
}

// Start-up and seek time of a stream whose SetLoc target is pending.
int32_t implicit_seek_cycles() {
    // Without a pending target the stream goes on from the present read position and costs no seek
    // time.
    if (!g.setloc_pending) return 0;
    const bool motor_off = !(g.stat & 0x02);
    int32_t current = read_lba();
    if (motor_off || current < 0) current = 0;
    // A stopped motor or a position before LBA 0 is measured from sector 0. The subtraction is
    // done in 64 bits so that it cannot overflow.
    const int64_t d = std::abs(int64_t(g.setloc_lba) - current);
    // The floor covers short hops: 191 sectors give 19965 and are raised to 20000, while 1000
    // sectors give 104533.
    int64_t t = std::max<int64_t>(d * 1568 / 15, 20000);
    if (motor_off) t += 33868800;
    if (d >= 2250)
        t += 10160640;
    else if (g.head_idle)
        t += (g.mode & 0x80) ? 1237952 : 2475904;
    // The cap comes before the speed division, so a faster setting shortens even a capped seek.
    // While XA plays, the time is left undivided. Otherwise a positive speed divides, 0 takes one
    // sector's share of a frame, and a negative speed gives the minimum of 500.
    t = std::min<int64_t>(t, kMaxDelay);
    if (!g.xa_active) {
        if (g.speed > 0)
            t /= g.speed;
        else if (g.speed == 0)
            t = int64_t(kCyclesPerFrame) / std::max(g.instant_rate, 1);
        else
            t = 500;
        t = std::max<int64_t>(t, 500);
    }
    return int32_t(t);
}

}  // namespace

// LBA 0 lies at 0:02:00, hence the 150 taken off; 0:00:00 gives -150.
int32_t msf_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }

int32_t read_lba() { return msf_lba(g.read_minute, g.read_second, g.read_frame); }

// The inverse of msf_lba: LBA 4350 gives 4500, so 1:00:00. Anything below -150 is held at 0:00:00,
// which keeps the three fields from going negative.
void set_read_lba(int32_t lba) {
    const int32_t a = std::max(lba + 150, 0);
    g.read_minute = a / 4500;
    g.read_second = (a / 75) % 60;
    g.read_frame = a % 75;
}

int32_t sector_period_base() {
    return int32_t((g.mode & 0x80) ? kDoubleSpeedPeriod : kSingleSpeedPeriod);
}

// The order of the cases matters: XA playback, or mode bits 0x40 or 0x08, keeps the drive's own
// pace whatever speed is chosen, because the audio depends on it. Next comes the warm rate, then
// the speed setting. The floor of 500 keeps a large divisor from giving a period of zero.
int32_t scaled_period(int32_t base) {
    int64_t p;
    if (g.xa_active || (g.mode & 0x48))
        p = base;
    else if (warm_active())
        p = int64_t(kCyclesPerFrame) / std::max(warm_rate(), 1);
    else if (g.speed > 0)
        p = base / g.speed;
    else if (g.speed == 0)
        p = int64_t(kCyclesPerFrame) / std::max(g.instant_rate, 1);
    else
        p = 500;
    return int32_t(std::max<int64_t>(p, 500));
}

// An interrupt not yet acknowledged does not count as lagging while a CD-ROM DMA transfer runs,
// since the data is then being taken.
bool consumer_behind() { return g.int1_pending || (g.irq_flag != 0 && !dma_cdrom_transfer_active()); }

void drop_waiting_int1() {
    g.int1_pending = 0;
    g.int1_stat = 0;
    g.int1_deadline = 0;
}

// Only sizes and positions are cleared; the old bytes stay but cannot be reached with a size of 0.
void empty_fifo_and_ring() {
    g.sector_size = 0;
    g.sector_read_pos = 0;
    for (RingSlot& s : g.ring) {
        s.size = 0;
        s.read_pos = 0;
    }
    g.ring_read_slot = g.ring_write_slot = 0;
}

// Does nothing until the program has set request bit 0x80 and the FIFO is drained, so a partly
// read sector is never replaced. With forced set, a slot that was already taken can be loaded
// again.
void load_data_fifo(bool forced) {
    if (!(g.request & 0x80) || !fifo_empty()) return;
    RingSlot& slot = g.ring[g.ring_read_slot & 7];
    if (slot.size <= 0 || (!forced && slot.read_pos >= slot.size)) return;
    // The copy has a fixed length, whatever the slot holds; sector_size is what limits the reader.
    std::memcpy(g.data_fifo, slot.data, kSectorBytes);
    g.sector_size = slot.size;
    g.sector_read_pos = 0;
    // Marks the slot as taken, so an unforced call does not deliver it twice and its later reuse
    // is not counted as a drop.
    slot.read_pos = slot.size;
}

void start_read_stream(uint8_t cmd) {
    if (source_start_on()) {
        source_start_read_stream(cmd);
        return;
    }
    // The -1 asks start_read_stream_with to work out the seek time itself.
    start_read_stream_with(cmd, -1, (g.mode & 0x80) ? 451584 : 903168);
}

void start_read_stream_with(uint8_t cmd, int32_t source_seek, int32_t first_base) {
    // Must be worked out first: it depends on the old read position, setloc_pending and head_idle,
    // all of which are changed below.
    const int32_t seek = source_seek >= 0 ? source_seek : implicit_seek_cycles();
    // 255 marks that no sector has been read since this start; read_sector_at replaces it with 0
    // or 1.
    g.last_sector_have_raw = 255;
    silent_read_note_start();
    g.read_delivered = 0;
    stop_cdda_playback();
    empty_fifo_and_ring();
    // The program has to set the request bit again before a sector of the new stream can enter the
    // FIFO.
    g.request &= 0x7F;
    g.sd_stage_len = 0;
    drop_waiting_int1();
    if (g.mode & 0x40) {
        reset_xa();
        cdrom_audio_reset();
    }
    if (g.setloc_pending) {
        set_read_lba(g.setloc_lba);
        g.setloc_pending = 0;
    }
    g.read_cmd = cmd;
    // Only the first-sector time is scaled here, as an implicit seek is already scaled. At speed 2
    // with the double-speed bit, and neither XA nor warm pacing, 451584 becomes 225792, to which
    // the seek is added.
    const int32_t delay =
        int32_t(std::min<int64_t>(int64_t(scaled_period(first_base)) + seek, kMaxDelay));
    g.next_sector_deadline = now() + uint64_t(delay);
    g.reading = 1;
    g.read_delay = delay;
    stats_note(kStatReadStart, delay);
    g.accel_hold = 0;
    g.head_idle = 0;
    // Keeps the low five status bits and sets the motor bit with either seeking (0x42) or reading
    // (0x22). read_step changes seeking to reading when the first sector falls due.
    g.stat = uint8_t((g.stat & 0x1F) | (seek ? 0x42 : 0x22));
    event_ring_record_aux(9, 18, uint32_t(delay));
    static const bool bisect = psx_env_on("PSX_RB_CD_BISECT");
    if (bisect)
        std::fprintf(stderr,
                     "fennrel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     static_cast<unsigned long long>(now()), 0u, g.read_delay, g.mode, g.speed, cmd, read_lba(),
                     g.read_minute, g.read_second, g.read_frame, g.irq_flag,
                     int(g.irq_deadline > now() ? std::min<uint64_t>(g.irq_deadline - now(), kMaxDelay) : 0));
}

// Leaves the ring and the FIFO alone, so sectors already loaded can still be read, but a data
// interrupt that was waiting is dropped.
void stop_read_stream() {
    g.reading = 0;
    g.read_delay = 0;
    g.read_delivered = 0;
    g.read_cmd = 0;
    g.next_sector_deadline = 0;
    g.accel_hold = 0;
    drop_waiting_int1();
}

// Stores the sector without a response or an interrupt, for use while an earlier interrupt is
// still up or the source gate is closed.
bool read_next_sector() {
    const bool data = read_sector_at(read_lba(), nullptr);
    advance_msf();
    return data;
}

void deliver_int1_if_due() {
    if (!g.int1_deadline || now() < g.int1_deadline || source_gate_closed()) return;
    g.int1_deadline = 0;
    // If another interrupt is still up, the waiting one stays pending but has lost its deadline
    // and needs a new one before it can be delivered here.
    if (!g.int1_pending || g.irq_flag != 0) return;
    g.int1_pending = 0;
    respond_reset();
    // Status and slot are those recorded when the sector was read, not the present ones, so the
    // response matches the data it announces.
    respond(g.int1_stat);
    g.ring_read_slot = g.int1_slot & 7;
    load_data_fifo(false);
    set_irq_at(1, now());
    timing_slot_armed(g.int1_timing_seq);
    ++g.dataready_fires;
}

void read_step(uint32_t elapsed) {
    if (!g.reading) return;
    // A resident pack holding the sector the stream waits for hands it over
    // now rather than at the drive's pace.
    if (g.read_delay > 0 && g_psx_core_hooks.mod_resident_sector(read_lba())) return;
    // read_delay is not counted down here, so the stream stands still until the program catches
    // up.
    if (warm_active() && consumer_behind()) {
        warm_count_wait(elapsed);
        return;
    }
    const int32_t base = sector_period_base();
    // At an accelerated pace a slow program gets extra time, but no more than about one normal
    // sector period. After that the stream moves on. Speed 1, XA and modes with any of bits 0x68
    // get no such hold.
    if (!g.xa_active && (g.mode & 0x68) == 0 && g.speed != 1 && consumer_behind() && g.accel_hold < base) {
        g.accel_hold += int32_t(std::min<uint32_t>(elapsed, uint32_t(kMaxDelay - g.accel_hold)));
        ++g.accel_consumer_waits;
        g.accel_consumer_wait_cycles += elapsed;
        return;
    }
    // The delay may go below zero; the excess is kept for the next period. Only one sector is read
    // per call, however large elapsed is.
    g.read_delay -= int32_t(std::min<uint32_t>(elapsed, uint32_t(kMaxDelay)));
    if (g.read_delay > 0) return;

    g.stat = uint8_t((g.stat & 0x9F) | 0x20);
    g.head_idle = 0;
    timing_begin(g.next_sector_deadline ? g.next_sector_deadline : now(), read_lba());
    if (g.irq_flag != 0 || source_gate_closed()) {
        // Sampled before the read. With a transfer running, the new sector can feed it directly,
        // without an interrupt of its own.
        const bool dma = dma_cdrom_transfer_active() != 0 && !clock_on();
        const bool data = read_next_sector();
        if (data && dma) {
            g.ring_read_slot = g.ring_write_slot;
            load_data_fifo(false);
            timing_mark(kTimingData | kTimingDma);
        } else if (data) {
            timing_mark(kTimingData | kTimingPended);
            // Only one data interrupt can wait. A newer sector takes its place, and the older
            // announcement is counted as lost, though its bytes remain in the ring for now.
            if (g.int1_pending) {
                ++g.int1_lost;
                trace('P', uint32_t(g.int1_slot), g.int1_stat);
                timing_mark_slot(g.int1_timing_seq, kTimingLost);
            }
            g.int1_pending = 1;
            g.int1_stat = g.stat;
            g.int1_slot = g.ring_write_slot;
            g.int1_timing_seq = timing_current();
            ++g.int1_pended;
            // Held only by the source gate: delivered once it opens.
            if (g.irq_flag == 0) g.int1_deadline = g.src_gate;
        }
    } else {
        // An unfinished FIFO is only traced: load_data_fifo will leave it in place, and the new
        // sector waits in its ring slot.
        if (!fifo_empty()) trace('O', uint32_t(g.sector_read_pos), 0);
        if (deliver_read_sector(nullptr)) timing_mark(kTimingData);
    }
    // An end-of-file sector may have stopped the stream during the read; going on would set a
    // deadline for a stream that no longer runs.
    if (!g.reading) return;
    g.accel_hold = 0;
    const int32_t period = scaled_period(base);
    // Adding instead of assigning carries the overshoot: a delay of -200 and a period of 1000 give
    // 800, so the average pace holds. If the overshoot swallows a whole period, the count starts
    // afresh.
    g.read_delay += period;
    if (g.read_delay < 1) g.read_delay = period;
    g.next_sector_deadline = now() + uint64_t(g.read_delay);
}

// Delivers the sector a resident pack holds at once, as the stream's next one.
bool deliver_supplied_sector(const uint8_t* raw) { return deliver_read_sector(raw); }

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

uint32_t cdrom_dma_read(void) {
    if (model_on(kModelDma)) return source_dma_word();
    // With fewer than four bytes left it returns 0 and does not advance; cdrom_dma_read_padded
    // handles such a tail.
    if (!(g.request & 0x80) || g.sector_size - g.sector_read_pos < 4) return 0;
    const uint8_t* p = g.data_fifo + g.sector_read_pos;
    g.sector_read_pos += 4;
    static const bool traced = psx_env_on("PSX_CD_DMA_TRACE");
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (traced) trace('D', uint32_t(g.sector_read_pos - 4), w);
    return w;
}

// Takes what is left, lowest byte first, and fills up with zeros: remaining bytes AA BB give
// 0x0000BBAA.
uint32_t cdrom_dma_read_padded(void) {
    if (model_on(kModelDma)) return source_dma_word();
    if (!(g.request & 0x80) || fifo_empty()) return 0;
    uint32_t w = 0;
    for (int i = 0; i < 4 && g.sector_read_pos < g.sector_size; ++i)
        w |= uint32_t(g.data_fifo[g.sector_read_pos++]) << (8 * i);
    return w;
}

int cdrom_dma_ready(void) {
    if (model_on(kModelDma)) return source_dma_ready() ? 1 : 0;
    if (!(g.request & 0x80)) return 0;
    // Refills in the middle of a transfer, so that one may run on into another sector, provided
    // the read slot holds one not yet taken.
    if (dma_cdrom_transfer_active() && fifo_empty()) load_data_fifo(false);
    if (g.sector_size - g.sector_read_pos >= 4) return 1;
    // Counts the polls that find the FIFO empty although a newer sector than the current read slot
    // is in the ring.
    if (fifo_empty() && g.ring_read_slot != g.ring_write_slot) ++g.ring_starved;
    return 0;
}

uint32_t cdrom_dma_sector_word_count(void) {
    // The drive buffer of the source DMA model holds what a transfer takes.
    if (model_on(kModelDma) && source_dma_ready()) return uint32_t(g.sd_size - g.sd_pos + 3) / 4;
    // Uses the size of the whole loaded sector, not the bytes left; with an empty FIFO the mode
    // decides. Rounding up gives a partial word its own count, so 10 bytes make 3 words.
    const int32_t size = !fifo_empty() ? g.sector_size : ((g.mode & 0x20) ? int32_t(kSectorBytes) : int32_t(kUserBytes));
    return uint32_t(size + 3) / 4;
}

void cdrom_set_speed(int32_t speed) { g.speed = speed; }
int32_t cdrom_get_speed(void) { return g.speed; }
// Only stored here; it takes effect when cdrom_notify_game_started copies it to the active speed.
void cdrom_set_game_speed(int32_t speed) { g.game_speed = speed; }
int32_t cdrom_get_game_speed(void) { return g.game_speed; }
// The lower bound matters because a frame's cycles are divided by this rate.
void cdrom_set_instant_rate(int32_t rate) { g.instant_rate = std::clamp(rate, 1, 4096); }
int32_t cdrom_get_instant_rate(void) { return g.instant_rate; }
void cdrom_notify_game_started(void) { g.speed = g.game_speed; }

int cdrom_load_in_progress(void) {
    if (g.xa_active) return 0;
    if (g.reading) return 1;
    // Bridges short gaps between reads: with the newest sector in frame 100 it reports a load up
    // to frame 130 and none from 131. The unsigned difference also survives a wrap of the frame
    // counter.
    return s_burst_any && parity_host_frame() - s_burst_last_frame <= 30 ? 1 : 0;
}
// Stricter than cdrom_data_read_active: it also rules out XA mode before any XA sector has played,
// and CD audio playback.
int cdrom_data_load_read_now(void) { return g.reading && !g.xa_active && !(g.mode & 0x40) && !g.cdda_playing; }
int cdrom_xa_mode_enabled(void) { return (g.mode & 0x40) ? 1 : 0; }
int cdrom_data_read_active(void) { return g.reading && !g.xa_active; }

int32_t cdrom_get_setloc_lba(void) { return g.setloc_lba; }
int32_t cdrom_get_stream_start_lba(void) { return g.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return g.delivered_lba; }
uint64_t cdrom_get_stream_generation(void) { return g.stream_generation; }
int cdrom_xa_stream_active(void) { return g.xa_active; }
// The conditional applies to the whole expression: active XA, or a running read with any of mode
// bits 0x40, 0x20 or 0x08.
int cdrom_fmv_stream_pending(void) { return g.xa_active || (g.reading && (g.mode & 0x68)) ? 1 : 0; }
uint64_t cdrom_get_dataready_fires(void) { return g.dataready_fires; }
uint64_t cdrom_get_unreadable_sectors(void) { return g.unreadable_sectors; }

void cdrom_get_counters(CdromCounters* out) {
    if (!out) return;
    out->int1_pended = g.int1_pended;
    out->int1_lost = g.int1_lost;
    out->ring_starved = g.ring_starved;
    out->ring_dropped = g.ring_dropped;
    out->accel_consumer_waits = g.accel_consumer_waits;
    out->accel_consumer_wait_cycles = g.accel_consumer_wait_cycles;
    out->dataready_fires = g.dataready_fires;
    out->unreadable_sectors = g.unreadable_sectors;
    out->cdda_sectors_played = g.cdda_sectors_played;
}

void cdrom_resync_deadlines_after_restore(void) {
    // Deadlines are absolute times, so after a restore this one is rebuilt from the remaining
    // delay, which is relative.
    if (g.reading && g.read_delay > 0)
        g.next_sector_deadline = now() + uint64_t(g.read_delay);
    else if (!g.reading)
        g.next_sector_deadline = 0;
    // Tray and lid events are cancelled rather than moved to the new time, so a lid change under
    // way when the state was saved does not continue.
    g.tray_close_deadline = 0;
    g.tray_open = 0;
    g.lid_change_pending = 0;
    g.lid_irq_pending = 0;
    g.lid_notice = 0;
}

void cdrom_state_view(CdromStateView* out) {
    if (!out) return;
    *out = CdromStateView{};
    out->index = g.index;
    out->stat = g.stat;
    out->mode = g.mode;
    out->request = g.request;
    out->irq_enable = g.irq_enable;
    out->irq_flag = g.irq_flag;
    out->pending_cmd = g.pending_cmd;
    out->queued_cmd = g.queued_cmd;
    out->read_cmd = g.read_cmd;
    out->int1_pending = g.int1_pending;
    out->tray_open = g.tray_open;
    out->lid_change_pending = g.lid_change_pending;
    out->pending_active = g.pending_active;
    out->queued_present = g.queued_present;
    out->reading = g.reading;
    out->read_delay = g.read_delay;
    out->param_count = g.param_count;
    out->response_count = g.response_count;
    out->response_read = g.response_read;
    out->setloc_lba = g.setloc_lba;
    out->setloc_pending = g.setloc_pending;
    out->delivered_lba = g.delivered_lba;
    // Computed from the minute, second and frame fields, so it names the next sector to read,
    // whereas delivered_lba names the last one handled.
    out->read_lba = read_lba();
    out->sector_size = g.sector_size;
    out->sector_read_pos = g.sector_read_pos;
    out->head_idle = g.head_idle;
    out->cdda_playing = g.cdda_playing;
    out->xa_active = g.xa_active;
    out->lid_irq_pending = g.lid_irq_pending;
    out->irq_deadline = g.irq_deadline;
    out->pending_deadline = g.pending_deadline;
    out->int1_deadline = g.int1_deadline;
    out->next_sector_deadline = g.next_sector_deadline;
    out->tray_close_deadline = g.tray_close_deadline;
}

}  // extern "C"
