// The CD-ROM snapshot section (container section 11). A stored format: the
// controller part is written in layout 8 and layouts 0 to 7 load too; the
// layout is told by the length and confirmed by the tags "CDF2".."CDF9".
// The model word records the run's behaviour-model switches. While any model
// but the explicit-seek one is on, the source-model part "SCD2" follows the
// controller part; it stores exactly the fields it lists: 59 fixed bytes,
// then 76 for the source clock, 4,748 for source CD audio, 32 for the drive
// model's head, 2 for the lid notice and 6,448 for the source DMA buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"
#include "core/pst_io.h"

namespace fennrel_cdrom {

namespace {

// The byte lengths of two layouts. They must equal what emit() produces for that layout, because
// validation uses them as offsets: the ring block starts at byte 4,935. Layout 5 is 4,935 + 20 + 8
// × 2,348 for the ring block, then 5, 5, 12 and 9 bytes for the blocks of layouts 2 to 5, which
// gives 23,770.
constexpr uint32_t kLayout0 = 4935;
constexpr uint32_t kLayout5 = 23770;
constexpr int kLayoutNewest = 8;
// Layouts 6, 7 and 8 each append a four-byte tag and then two, one and one bytes, so the newest
// controller part is 23,770 + 6 + 5 + 5 = 23,786 bytes. The source-model part starts at exactly
// this offset.
constexpr uint32_t kLayoutNewestBytes = kLayout5 + 6 + 5 + 5;
constexpr uint32_t kHeadIdleAt = kLayout5 - 1;  // head_idle, the last byte of layout 5
// One stored ring slot: the whole sector buffer, then the read position and the size as 32-bit
// words, 2,348 bytes in all.
constexpr uint32_t kSlotBytes = kSectorBytes + 8;

// Writes exactly the four characters, without a terminator; the offsets used in validation count
// on that.
void tag(PstWriter* w, const char* t) { pst_w_bytes(w, t, 4); }

// Writes the controller part field by field, with no padding. The order is the format: common_ok()
// holds fixed offsets into the first 4,935 bytes and cdrom_snapshot_read() takes the fields back
// in the same sequence, so a field moved or resized here must change in both. Each later layout
// only appends a tagged block, which makes every layout a prefix of the next; a new field belongs
// in a new block at the end.
void emit(PstWriter* w, int layout) {
    const uint64_t t = now();
    pst_w_u8(w, g.index);
    pst_w_u8(w, g.stat);
    pst_w_u8(w, g.request);
    pst_w_u8(w, g.irq_enable);
    pst_w_u8(w, g.irq_flag);
    pst_w_i32(w, g.irq_raised);
    pst_w_i32(w, g.irq_seq);
    pst_w_i32(w, g.irq_raised_seq);
    // Deadlines in this part are stored as the cycles left from now, not as absolute times, and
    // the reader adds them to its own clock. All of them are measured against the single `t` taken
    // above.
    pst_w_i32(w, cycles_left(g.irq_deadline, t));
    pst_w_bytes(w, g.param_fifo, 16);
    pst_w_i32(w, g.param_count);
    pst_w_bytes(w, g.response_fifo, 16);
    pst_w_i32(w, g.response_read);
    pst_w_i32(w, g.response_count);
    pst_w_bytes(w, g.data_fifo, kSectorBytes);
    pst_w_i32(w, g.sector_read_pos);
    // Derived from the two fields around it: 1 while unread bytes of the sector remain. The reader
    // steps over this word and works from position and size alone.
    pst_w_i32(w, g.sector_size > 0 && g.sector_read_pos < g.sector_size ? 1 : 0);
    pst_w_i32(w, g.sector_size);
    pst_w_bytes(w, g.last_sector, kSectorBytes);
    pst_w_i32(w, g.delivered_lba);
    pst_w_i32(w, g.last_sector_size);
    pst_w_bytes(w, g.last_valid_subq, 12);
    pst_w_i32(w, g.last_valid_subq_present);
    // Written as zero, yet the word has to stay: the fields behind it are found by fixed offset,
    // and the reader still loads whatever value a section holds here.
    pst_w_i32(w, 0);  // last_sector_frame
    for (uint8_t b : {g.last_sector_mode, g.last_sector_have_raw, g.last_sector_header_mode, g.last_sector_file,
                      g.last_sector_channel, g.last_sector_submode, g.last_sector_coding, g.seek_minute,
                      g.seek_second, g.seek_frame})
        pst_w_u8(w, b);
    pst_w_i32(w, g.setloc_lba);
    pst_w_i32(w, g.long_seek);
    pst_w_i32(w, g.reading);
    pst_w_i32(w, g.read_minute);
    pst_w_i32(w, g.read_second);
    pst_w_i32(w, g.read_frame);
    pst_w_u8(w, g.mode);
    pst_w_u8(w, g.read_cmd);
    pst_w_i32(w, g.read_delay);
    pst_w_u8(w, g.filter_file);
    pst_w_u8(w, g.filter_channel);
    pst_w_u8(w, g.muted);
    pst_w_i32(w, g.cdda_playing);
    pst_w_i32(w, g.cdda_track);
    pst_w_i32(w, g.cdda_lba);
    pst_w_i32(w, g.cdda_sector_countdown);
    pst_w_i32(w, g.cdda_ended);
    pst_w_i32(w, g.xa_eof_pending);
    pst_w_u64(w, g.cdda_sectors_played);
    for (int32_t h : g.xa_hist) pst_w_i32(w, h);
    pst_w_u8(w, g.xa_file);
    pst_w_u8(w, g.xa_channel);
    pst_w_u8(w, g.xa_coding);
    pst_w_i32(w, g.xa_active);
    pst_w_i32(w, g.speed);
    pst_w_i32(w, g.game_speed);
    pst_w_i32(w, g.instant_rate);
    pst_w_u8(w, g.pending_cmd);
    pst_w_i32(w, g.pending_active);
    // An inactive second response stores 0, so a stale deadline never reaches the section.
    pst_w_i32(w, g.pending_active ? cycles_left(g.pending_deadline, t) : 0);
    pst_w_i32(w, g.pending_phase);
    pst_w_u8(w, g.queued_cmd);
    pst_w_bytes(w, g.queued_params, 16);
    pst_w_i32(w, g.queued_param_count);
    pst_w_i32(w, g.queued_present);
    pst_w_u8(w, g.int1_pending);
    pst_w_u8(w, g.int1_stat);
    if (layout < 1) return;

    tag(w, "CDF2");
    pst_w_i32(w, g.ring_read_slot);
    pst_w_i32(w, g.ring_write_slot);
    pst_w_i32(w, g.int1_slot);
    uint32_t int1_delay = 0;
    // Zero is kept for "no interrupt scheduled", so a scheduled one is stored as its remaining
    // cycles plus one. A deadline 500 cycles ahead becomes 501, and one due now or overdue becomes
    // 1; the reader subtracts the one again.
    if (g.int1_deadline)
        int1_delay = g.int1_deadline <= t ? 1u : uint32_t(std::min<uint64_t>(g.int1_deadline - t, 0x7FFFFFFFu) + 1);
    pst_w_i32(w, int32_t(int1_delay));
    for (const RingSlot& s : g.ring) {
        pst_w_bytes(w, s.data, kSectorBytes);
        pst_w_i32(w, s.read_pos);
        pst_w_i32(w, s.size);
    }
    if (layout < 2) return;
    tag(w, "CDF3");
    pst_w_u8(w, uint8_t(g.setloc_pending));
    if (layout < 3) return;
    tag(w, "CDF4");
    pst_w_u8(w, g.read_delivered);
    if (layout < 4) return;
    tag(w, "CDF5");
    pst_w_bytes(w, g.cd_volume_staged, 4);
    pst_w_bytes(w, g.cd_volume_applied, 4);
    if (layout < 5) return;
    tag(w, "CDF6");
    // The switches this run uses. Validation refuses a section whose word differs from the
    // switches of the run that loads it.
    pst_w_i32(w, int32_t(g_model_flags));
    pst_w_u8(w, g.head_idle);
    if (layout < 6) return;
    tag(w, "CDF7");
    pst_w_u8(w, g.getq_adr);
    pst_w_u8(w, g.getq_point);
    if (layout < 7) return;
    tag(w, "CDF8");
    pst_w_u8(w, uint8_t(g.cdda_scan));  // 0, 1 forward, FFh backward
    if (layout < 8) return;
    tag(w, "CDF9");
    pst_w_u8(w, g.adpcm_muted);
}

// Measures a layout by running emit() on a writer with no buffer, which only counts. The length
// therefore follows emit() by itself and doesn't depend on the drive's state, since every field
// has a fixed width.
uint32_t layout_bytes(int layout) {
    PstWriter w{nullptr, nullptr, 0};
    emit(&w, layout);
    return w.count;
}

// Layout of a controller part of `size` bytes; -1 for no layout.
int layout_of(size_t size) {
    // The layouts grow strictly, so a length fits one layout at most. A length of 4,935 gives 0
    // and 23,786 gives 8, while 4,936 fits none.
    for (int l = 0; l <= kLayoutNewest; ++l)
        if (size == layout_bytes(l)) return l;
    return -1;
}

bool has_tag(const uint8_t* p, const char* t) { return std::memcmp(p, t, 4) == 0; }

// The longest wait the drive itself produces for each stored delay: a read
// that starts with the motor off and seeks across the whole disc (spin-up,
// the seek's own time and a long-seek penalty, then the first sector at single
// speed), a second response (the slowest, the 30,000,000-cycle reset, within
// one second), an interrupt's presentation delay.
constexpr int32_t kMaxReadDelay = 903168 + 33868800 + 10160640 + 450150 * 1568 / 15;
constexpr int32_t kMaxPendingDelay = 33868800;
constexpr int32_t kMaxIrqDelay = int32_t(kIrqDelay);
// Sector addresses start 150 sectors before zero, at time 00:00:00. The upper end works out as
// 445,500 + 4,425 + 74 - 150 = 449,849.
constexpr int32_t kMinLba = -150, kMaxLba = 99 * 4500 + 59 * 75 + 74 - 150;  // 00:00:00 to 99:59:74
constexpr int32_t kCddaPeriod = int32_t(kSingleSpeedPeriod);

// The fields of the common part that the reader stores as they are: each
// within what the running drive can hold, so that nothing restored can
// overflow a sum or stall the drive for longer than it ever waits. (Counts
// that index the FIFOs are brought into range by the reader instead.)
bool common_ok(const uint8_t* d) {
    // The offsets below are positions in the stream that emit() writes. For example, the five
    // leading bytes put irq_raised at 5, and the sector buffers push delivered_lba out to 4,757.
    // The caller must already have matched the length to a layout, as nothing here tests it.
    auto i32 = [d](size_t off) { return int32_t(psx_le::get32(d + off)); };
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    struct Flag {
        size_t off;
        const char* name;
    };
    static const Flag kFlags[] = {{5, "irq_raised"},     {4777, "last_valid_subq_present"},
                                  {4799, "long_seek"},   {4803, "reading"},
                                  {4828, "cdda_playing"}, {4844, "cdda_ended"},
                                  {4848, "xa_eof_pending"}, {4879, "xa_active"},
                                  {4896, "pending_active"}, {4929, "queued_present"}};
    // These flags are stored as 32-bit words and copied unchanged into the state, so anything but
    // 0 or 1 is refused.
    for (const Flag& f : kFlags)
        if (!in(i32(f.off), 0, 1)) return psx_snapshot_bad_field("%s", f.name);
    if (d[4933] > 1) return psx_snapshot_bad_field("int1_pending");
    // Only the upper end is tested: the reader turns a delay below 1 into a deadline of 0, which
    // is already due.
    if (i32(17) > kMaxIrqDelay) return psx_snapshot_bad_field("irq_delay");
    if (!in(i32(4757), kMinLba, kMaxLba)) return psx_snapshot_bad_field("delivered_lba");
    if (d[4792] > 99) return psx_snapshot_bad_field("seek_minute");
    if (d[4793] > 59) return psx_snapshot_bad_field("seek_second");
    if (d[4794] > 74) return psx_snapshot_bad_field("seek_frame");
    if (!in(i32(4795), kMinLba, kMaxLba)) return psx_snapshot_bad_field("setloc_lba");
    // The behaviour models wait longer than the drive's own timing: a
    // source read start adds its pipeline base and jitter, ReadTOC's seek
    // and CD audio's first countdown reach 2^31 - 1.
    const bool models = g_model_flags != 0;
    if (!in(i32(4821), 0, models ? kMaxDelay : kMaxReadDelay)) return psx_snapshot_bad_field("read_delay");
    if (!in(i32(4832), 0, 99)) return psx_snapshot_bad_field("cdda_track");
    // One more than the other addresses may reach, so that a play position just behind the last
    // sector still loads.
    if (!in(i32(4836), kMinLba, kMaxLba + 1)) return psx_snapshot_bad_field("cdda_lba");
    // Without the CD audio model the countdown may be one single-speed sector period at most; with
    // it, anything up to kMaxDelay passes.
    if (!in(i32(4840), 0, model_on(kModelCdda) ? kMaxDelay : kCddaPeriod))
        return psx_snapshot_bad_field("cdda_sector_countdown");
    static const char* const kHist[4] = {"xa_hist_l1", "xa_hist_l2", "xa_hist_r1", "xa_hist_r2"};
    // The four values are the decoder's history samples and must fit in 16 signed bits, although
    // each is stored as a 32-bit word.
    for (int k = 0; k < 4; ++k)
        if (!in(i32(4860 + 4 * k), -32768, 32767)) return psx_snapshot_bad_field("%s", kHist[k]);
    if (!in(i32(4883), -1, 16)) return psx_snapshot_bad_field("speed");
    if (!in(i32(4887), -1, 16)) return psx_snapshot_bad_field("game_speed");
    // Any negative delay is accepted, because the reader raises it to zero and the response is
    // then due at once.
    if (!in(i32(4900), INT32_MIN, models ? kMaxDelay : kMaxPendingDelay)) return psx_snapshot_bad_field("pending_delay");
    if (!in(i32(4904), 0, 15)) return psx_snapshot_bad_field("pending_phase");
    return true;
}

// A little-endian reader over a validated section.
struct Cursor {
    // The read position, which moves forward by the size of each value taken. There is no end
    // pointer and no bounds check, so the section's length must be verified before a Cursor is
    // used on it.
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    int32_t i32() {
        const int32_t v = int32_t(psx_le::get32(p));
        p += 4;
        return v;
    }
    uint64_t u64() {
        const uint64_t v = psx_le::get64(p);
        p += 8;
        return v;
    }
    void bytes(void* out, size_t n) {
        std::memcpy(out, p, n);
        p += n;
    }
};

// ---- The source-model part ("SCD2") ----
constexpr uint32_t kSourceFixed = 59;
constexpr uint32_t kSourceClockBytes = 76, kSourceCddaBytes = 4748, kSourceDriveBytes = 32, kSourceLidBytes = 2,
                   kSourceDmaBytes = 6448;
constexpr int32_t kSourceMaxLba = 450000;

// Size of the source-model part for the switches now on, or 0 when none of them needs it. The two
// lid-notice bytes are counted whenever the part exists, whether the tray model is on or not. With
// only the clock and drive models on the size is 59 + 2 + 76 + 32 = 169 bytes.
uint32_t source_part_bytes() {
    const uint32_t f = g_model_flags;
    if ((f & ~kModelExplicitSeek) == 0) return 0;
    uint32_t n = kSourceFixed + kSourceLidBytes;
    if (f & kModelClock) n += kSourceClockBytes;
    if (f & kModelCdda) n += kSourceCddaBytes;
    if (f & kModelDrive) n += kSourceDriveBytes;
    if (f & kModelDma) n += kSourceDmaBytes;
    return n;
}

// Writes the blocks in the order source_part() parses them: fixed fields, clock, CD audio, drive
// head, the two lid-notice bytes, then DMA. The bytes written must add up to source_part_bytes(),
// or cdrom_snapshot_write() reports failure. Unlike the controller part, this one stores deadlines
// as absolute cycle counts.
void emit_source(PstWriter* w) {
    const uint32_t f = g_model_flags;
    tag(w, "SCD2");
    pst_w_i32(w, int32_t(f));
    pst_w_u8(w, g.head_idle);
    pst_w_i32(w, g.src_read_start);
    pst_w_u64(w, g.int1_deadline);
    // The pending and next-sector deadlines mean something only while their activity runs;
    // otherwise 0 is stored in their place.
    pst_w_u64(w, g.pending_active ? g.pending_deadline : 0);
    pst_w_u64(w, g.irq_deadline);
    pst_w_u64(w, g.reading ? g.next_sector_deadline : 0);
    pst_w_u64(w, g.tray_close_deadline);
    pst_w_u8(w, g.tray_open);
    pst_w_u8(w, g.lid_change_pending);
    pst_w_i32(w, g.lid_irq_pending);
    if (f & kModelClock) {
        pst_w_u64(w, g.src_due);
        pst_w_u64(w, g.src_gate);
        pst_w_u64(w, g.src_reset_end);
        // The tape's words are not stored, only its identity, its length and how far it has been
        // consumed. The run that loads the section must already hold a matching tape.
        pst_w_bytes(w, g_tape.identity, 32);
        pst_w_i32(w, int32_t(g_tape.words.size()));
        pst_w_i32(w, int32_t(g_tape.cursor));
        pst_w_i32(w, int32_t(g_tape.draws));
        pst_w_i32(w, g.src_phase);
        pst_w_i32(w, g.src_args_left);
    }
    if (f & kModelCdda) {
        for (int32_t v : {g.sc_first_sector, g.sc_subq_valid, g.sc_wanted_track, g.sc_played, g.sc_fill,
                          g.sc_buf_index, g.sc_report_step})
            pst_w_i32(w, v);
        pst_w_bytes(w, g.sc_buf, sizeof g.sc_buf);
        pst_w_bytes(w, g.sc_report, 8);
        pst_w_i32(w, g.sc_report_code);
        pst_w_i32(w, g.sc_report_len);
    }
    if (f & kModelDrive) {
        pst_w_i32(w, g.head_tracking);
        pst_w_i32(w, g.head_lba);
        pst_w_i32(w, g.head_target);
        pst_w_u64(w, g.head_next_step);
        pst_w_i32(w, g.head_read_mode);
        pst_w_i32(w, g.head_init_phase);
        pst_w_i32(w, g.head_last_decoded);
    }
    pst_w_u8(w, g.lid_notice);
    pst_w_u8(w, g.lid_notice_stat);
    if (f & kModelDma) {
        pst_w_bytes(w, g.sd_fifo, sizeof g.sd_fifo);
        pst_w_i32(w, g.sd_pos);
        pst_w_i32(w, g.sd_size);
        pst_w_bytes(w, g.sd_stage, sizeof g.sd_stage);
        pst_w_i32(w, g.sd_stage_len);
    }
}

// Checks a source-model part of `n` bytes against this run's switches and
// tape (and the controller part's head_idle); with `apply`, stores it too.
bool source_part(const uint8_t* p, size_t n, uint8_t head_idle, bool apply) {
    const uint32_t f = g_model_flags;
    // The exact length is what makes the unchecked Cursor reads below valid. The second test
    // refuses an empty part in a run whose switches need none, where both lengths would be 0 and
    // agree.
    if (n != source_part_bytes() || n < kSourceFixed) return psx_snapshot_bad_field("SCD2 length %zu", n);
    if (!has_tag(p, "SCD2")) return psx_snapshot_bad_field("tag SCD2");
    auto in = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    Cursor c{p + 4};
    if (uint32_t(c.i32()) != f) return psx_snapshot_bad_field("SCD2 model_flags");
    const uint8_t idle = c.u8();
    // head_idle is stored in both parts, and the two copies must agree.
    if (idle > 1 || idle != head_idle) return psx_snapshot_bad_field("SCD2 head_idle");
    const int32_t read_start = c.i32();
    if (!in(read_start, -150, kSourceMaxLba)) return psx_snapshot_bad_field("source_read_start");
    const uint64_t int1_deadline = c.u64(), pending_deadline = c.u64(), irq_deadline = c.u64(),
                   next_sector_deadline = c.u64(), tray_close_deadline = c.u64();
    const uint8_t tray_open = c.u8(), lid_change = c.u8();
    const int32_t lid_irq = c.i32();
    if (tray_open > 1) return psx_snapshot_bad_field("tray_open");
    if (lid_change > 1) return psx_snapshot_bad_field("lid_change_pending");
    if (!in(lid_irq, 0, 1)) return psx_snapshot_bad_field("lid_irq_pending");
    // The start of each optional block is remembered during the checks, so that the storing pass
    // further down can read it a second time. Until that pass, values stay in locals and the drive
    // state is untouched.
    const uint8_t* clock = c.p;
    if (f & kModelClock) {
        c.p += 24;
        const uint8_t* identity = c.p;
        c.p += 32;
        const int32_t words = c.i32(), cursor = c.i32(), draws = c.i32(), phase = c.i32(), args = c.i32();
        // The stored count may be smaller than the tape now loaded but not larger. The limits then
        // nest: draws may not exceed the cursor, nor the cursor the word count. The identity check
        // comes last because it is given both counts, which by then are known to be in range.
        if (!in(words, 1, int64_t(g_tape.words.size()))) return psx_snapshot_bad_field("tape word count");
        if (!in(cursor, 0, words)) return psx_snapshot_bad_field("tape cursor");
        if (!in(draws, 0, cursor)) return psx_snapshot_bad_field("tape draw count");
        if (!in(phase, -1, 1)) return psx_snapshot_bad_field("argument phase");
        if (!in(args, 0, 16)) return psx_snapshot_bad_field("remaining arguments");
        if (!cd_tape_identity_matches(g_tape, identity, uint32_t(words), uint32_t(cursor)))
            return psx_snapshot_bad_field("tape identity");
    }
    const uint8_t* cdda = c.p;
    if (f & kModelCdda) {
        const int32_t first = c.i32(), valid = c.i32(), wanted = c.i32();
        c.i32();  // sectors played: any count
        const int32_t fill = c.i32(), index = c.i32(), step = c.i32();
        c.p += sizeof g.sc_buf + 8;
        const int32_t code = c.i32(), len = c.i32();
        if (!in(first, 0, 1) || !in(valid, 0, 1)) return psx_snapshot_bad_field("source CD audio flags");
        if (!in(wanted, -1, 255)) return psx_snapshot_bad_field("wanted track");
        if (!in(fill, 0, 2)) return psx_snapshot_bad_field("pipeline fill");
        if (!in(index, 0, 1)) return psx_snapshot_bad_field("buffer index");
        // The step is 0 to 15, or 255 as the one value allowed outside that range.
        if (step != 255 && !in(step, 0, 15)) return psx_snapshot_bad_field("last report step");
        if (!in(code, 0, 5)) return psx_snapshot_bad_field("report code");
        if (!in(len, 0, 8)) return psx_snapshot_bad_field("report length");
    }
    const uint8_t* drive = c.p;
    if (f & kModelDrive) {
        const int32_t tracking = c.i32(), lba = c.i32(), target = c.i32();
        const uint64_t next = c.u64();
        const int32_t read_mode = c.i32(), phase = c.i32(), last = c.i32();
        if (!in(tracking, 0, 1)) return psx_snapshot_bad_field("head tracking");
        if (!in(lba, -150, kSourceMaxLba)) return psx_snapshot_bad_field("head LBA");
        if (!in(target, 0, kSourceMaxLba)) return psx_snapshot_bad_field("head target");
        // A tracking head must have a time for its next step; 0 is accepted only while it isn't
        // tracking.
        if (tracking && next == 0) return psx_snapshot_bad_field("head next step");
        if (!in(read_mode, 0, 1)) return psx_snapshot_bad_field("head read mode");
        if (!in(phase, 0, 3)) return psx_snapshot_bad_field("init phase");
        if (!in(last, -150, kSourceMaxLba)) return psx_snapshot_bad_field("last decoded LBA");
    }
    const uint8_t notice = c.u8(), notice_stat = c.u8();
    // With the tray model off both notice bytes must be zero. With it on, the notice is a 0 or 1
    // flag and the status byte may hold any value.
    if (!(f & kModelTray) && (notice || notice_stat)) return psx_snapshot_bad_field("lid_notice");
    if ((f & kModelTray) && notice > 1) return psx_snapshot_bad_field("lid_notice");
    const uint8_t* dma = c.p;
    if (f & kModelDma) {
        c.p += sizeof g.sd_fifo;
        const int32_t pos = c.i32(), size = c.i32();
        c.p += sizeof g.sd_stage;
        const int32_t staged = c.i32();
        // Requires 0 <= position <= size <= buffer size, so the position can't point outside the
        // FIFO. Position equal to size, an emptied FIFO, is valid.
        if (pos < 0 || size < pos || size > int32_t(sizeof g.sd_fifo)) return psx_snapshot_bad_field("drive FIFO");
        if (!in(staged, 0, int32_t(kSectorBytes))) return psx_snapshot_bad_field("staged length");
    }
    // The parse must end exactly at the end of the part. This ties the block sizes in
    // source_part_bytes() to the reads above: a field added to only one of them is refused here.
    if (size_t(c.p - p) != n) return psx_snapshot_bad_field("SCD2 trailing bytes");
    if (!apply) return true;

    // The deadlines are absolute guest cycles (the machine's clock is
    // restored with the state). One further ahead than the drive ever waits
    // is brought to that distance rather than trusted, so that nothing
    // restored stalls the drive or overflows the controller part written
    // next.
    const uint64_t t = now();
    // Caps a future deadline and leaves past ones, including 0, as they are. With t = 1,000 and a
    // limit of 500, 1,200 stays, 9,000 becomes 1,500 and 0 stays 0. The test d > t must come
    // first, as the unsigned subtraction would wrap for a past deadline.
    auto ahead = [t](uint64_t d, uint64_t most) { return (d > t && d - t > most) ? t + most : d; };
    const uint64_t longest = uint64_t(kMaxDelay);
    g.src_read_start = read_start;
    // The caps match the validator's limits for int1_delay: stored with its extra one, a capped
    // deadline gives at most 2,001 or 501, so the next snapshot passes its own check.
    g.int1_deadline = ahead(int1_deadline, clock_on() ? 2000 : 500);
    g.pending_deadline = ahead(pending_deadline, longest);
    g.irq_deadline = ahead(irq_deadline, kIrqDelay);
    g.next_sector_deadline = ahead(next_sector_deadline, longest);
    g.tray_close_deadline = ahead(tray_close_deadline, longest);
    g.tray_open = tray_open;
    g.lid_change_pending = lid_change;
    g.lid_irq_pending = lid_irq;
    if (f & kModelClock) {
        Cursor k{clock};
        g.src_due = ahead(k.u64(), 12315 + 3000 + 8500);
        g.src_gate = ahead(k.u64(), 2000);
        g.src_reset_end = ahead(k.u64(), longest);
        // Steps over the identity and the word count, which were checked above and have no field
        // to go into.
        k.p += 32 + 4;
        g_tape.cursor = uint32_t(k.i32());
        g_tape.draws = uint32_t(k.i32());
        g.src_phase = k.i32();
        g.src_args_left = k.i32();
    }
    if (f & kModelCdda) {
        Cursor k{cdda};
        g.sc_first_sector = k.i32();
        g.sc_subq_valid = k.i32();
        g.sc_wanted_track = k.i32();
        g.sc_played = k.i32();
        g.sc_fill = k.i32();
        g.sc_buf_index = k.i32();
        g.sc_report_step = k.i32();
        k.bytes(g.sc_buf, sizeof g.sc_buf);
        k.bytes(g.sc_report, 8);
        g.sc_report_code = k.i32();
        g.sc_report_len = k.i32();
    }
    if (f & kModelDrive) {
        Cursor k{drive};
        g.head_tracking = k.i32();
        g.head_lba = k.i32();
        g.head_target = k.i32();
        // The head steps a sector at a time up to now: a step far behind
        // is taken as due now, one far ahead as two periods away.
        const uint64_t next = k.u64();
        // A stored 0 is kept as 0 instead of being treated as long overdue. The limit ahead is
        // four times kSingleSpeedPeriod.
        g.head_next_step = next == 0 ? 0 : (next + longest < t ? t : ahead(next, 4ull * kSingleSpeedPeriod));
        g.head_read_mode = k.i32();
        g.head_init_phase = k.i32();
        g.head_last_decoded = k.i32();
    }
    g.lid_notice = notice;
    g.lid_notice_stat = notice_stat;
    if (f & kModelDma) {
        Cursor k{dma};
        k.bytes(g.sd_fifo, sizeof g.sd_fifo);
        g.sd_pos = k.i32();
        g.sd_size = k.i32();
        k.bytes(g.sd_stage, sizeof g.sd_stage);
        g.sd_stage_len = k.i32();
    }
    return true;
}

}  // namespace

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

// The length depends on the model switches, so they must not change between asking for the size
// and writing into a buffer of that size. With no models on it is 23,786 bytes.
uint32_t cdrom_snapshot_bytes(void) { return layout_bytes(kLayoutNewest) + source_part_bytes(); }

// Always writes the newest layout. The buffer must hold at least cdrom_snapshot_bytes() bytes; a
// null buffer returns 0 with nothing written.
int cdrom_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    const uint32_t total = cdrom_snapshot_bytes();
    PstWriter w{buffer, buffer + total, 0};
    emit(&w, kLayoutNewest);
    if (source_part_bytes() != 0) emit_source(&w);
    // Success means the writer stopped exactly at the computed total, so a size that disagrees
    // with the fields written is reported as 0.
    return w.cur == buffer + total ? 1 : 0;
}

// Checks a whole section without changing the drive state; cdrom_snapshot_read() relies on that to
// refuse a section before it stores anything. The result depends on this run's switches and tape
// as well as on the bytes.
int cdrom_snapshot_validate(const uint8_t* data, size_t size) {
    if (!data) return 0;
    const uint32_t source = source_part_bytes();
    if (source != 0) {
        // The source part only ever follows the newest layout, so the total length is fixed
        // exactly. Once that part has passed, `size` is cut back to the controller part and the
        // remaining checks are the same with and without it.
        if (size != size_t(kLayoutNewestBytes) + source) return psx_snapshot_bad_field("length %zu", size);
        if (!source_part(data + kLayoutNewestBytes, source, data[kHeadIdleAt], false)) return 0;
        size = kLayoutNewestBytes;
    }
    // Layouts below 5 carry no model word that could be compared, so a run with any switch on
    // accepts the newest layout only. This also covers a run with just the explicit-seek model,
    // which has no source part.
    if (g_model_flags != 0 && size != kLayoutNewestBytes) return psx_snapshot_bad_field("length %zu with models on", size);
    const int layout = layout_of(size);
    if (layout < 0) return psx_snapshot_bad_field("length %zu", size);
    if (!common_ok(data)) return 0;
    if (layout == 0) return 1;
    const uint8_t* p = data + kLayout0;
    if (!has_tag(p, "CDF2")) return psx_snapshot_bad_field("tag CDF2");
    static const char* const kSlots[3] = {"ring_read_slot", "ring_write_slot", "int1_slot"};
    for (int i = 0; i < 3; ++i) {
        // The slot numbers index the ring of eight, and the reader stores them without clamping.
        const int32_t slot = int32_t(psx_le::get32(p + 4 + 4 * i));
        if (slot < 0 || slot > 7) return psx_snapshot_bad_field("%s", kSlots[i]);
    }
    const int32_t int1_delay = int32_t(psx_le::get32(p + 16));
    // The limits are one above the longest waits of 2,000 and 500 cycles, because the stored delay
    // carries an extra one.
    if (int1_delay < 0 || int1_delay > (clock_on() ? 2001 : 501)) return psx_snapshot_bad_field("int1_delay");
    p += 20;
    // Leaves `p` behind the eighth slot, at the CDF3 tag. The offsets in the checks below count
    // from there: setloc_pending at 4, CDF4 at 5, the volumes at 14, the model word at 26,
    // head_idle at 30 and adpcm_muted at 46, the last byte of layout 8.
    for (int k = 0; k < 8; ++k, p += kSlotBytes) {
        const int32_t read_pos = int32_t(psx_le::get32(p + kSectorBytes));
        const int32_t slot_size = int32_t(psx_le::get32(p + kSectorBytes + 4));
        if (slot_size < 0 || slot_size > int32_t(kSectorBytes)) return psx_snapshot_bad_field("sector_ring %d size", k);
        if (read_pos < 0 || read_pos > slot_size) return psx_snapshot_bad_field("sector_ring %d read position", k);
    }
    if (layout >= 2 && !has_tag(p, "CDF3")) return psx_snapshot_bad_field("tag CDF3");
    if (layout >= 2 && p[4] > 1) return psx_snapshot_bad_field("setloc_pending");
    if (layout >= 3 && !has_tag(p + 5, "CDF4")) return psx_snapshot_bad_field("tag CDF4");
    if (layout >= 3 && p[9] > 1) return psx_snapshot_bad_field("read_delivered");
    if (layout >= 4 && !has_tag(p + 10, "CDF5")) return psx_snapshot_bad_field("tag CDF5");
    if (layout >= 5 && !has_tag(p + 22, "CDF6")) return psx_snapshot_bad_field("tag CDF6");
    if (layout >= 5 && psx_le::get32(p + 26) != g_model_flags) return psx_snapshot_bad_field("model_flags");
    if (layout >= 5 && p[30] > 1) return psx_snapshot_bad_field("head_idle");
    if (layout >= 6 && !has_tag(p + 31, "CDF7")) return psx_snapshot_bad_field("tag CDF7");
    if (layout >= 7 && !has_tag(p + 37, "CDF8")) return psx_snapshot_bad_field("tag CDF8");
    if (layout >= 7 && p[41] != 0 && p[41] != 1 && p[41] != 0xFF) return psx_snapshot_bad_field("cdda_scan");
    if (layout >= 8 && !has_tag(p + 42, "CDF9")) return psx_snapshot_bad_field("tag CDF9");
    if (layout >= 8 && p[46] > 1) return psx_snapshot_bad_field("adpcm_muted");
    return 1;
}

// Validates first, so a refused section returns 0 with the drive as it was. It then reads the
// fields in emit() order and gives defaults to those an older layout lacks. The guest clock must
// already be restored, since every stored delay is added to now().
int cdrom_snapshot_read(const uint8_t* data, size_t size) {
    if (!cdrom_snapshot_validate(data, size)) return 0;
    const uint32_t source = source_part_bytes();
    const int layout = layout_of(size - source);
    const uint64_t t = now();
    Cursor c{data};
    // The masks here and on the interrupt bytes keep the same bits that register writes can set.
    g.index = c.u8() & 3;
    g.stat = c.u8();
    g.request = c.u8();
    g.irq_enable = c.u8() & 0x1F;
    g.irq_flag = c.u8() & 0x1F;
    g.irq_raised = c.i32();
    g.irq_seq = c.i32();
    g.irq_raised_seq = c.i32();
    const int32_t irq_delay = c.i32();
    // A deadline of 0 never holds an interrupt back, since present_irq() waits only while the
    // clock is below it. A stored delay of 300 becomes t + 300.
    g.irq_deadline = irq_delay < 1 ? 0 : t + uint64_t(irq_delay);
    // Counts index 16-byte FIFOs and 2,340-byte buffers: a stored count out
    // of range is brought into it rather than trusted.
    c.bytes(g.param_fifo, 16);
    g.param_count = std::clamp(c.i32(), 0, 16);
    c.bytes(g.response_fifo, 16);
    g.response_read = c.i32();
    g.response_count = std::clamp(c.i32(), 0, 16);
    // The read position runs on past the answer as the FIFO wraps (0-31,
    // registers.cpp).
    g.response_read = std::clamp(g.response_read, 0, 31);
    c.bytes(g.data_fifo, kSectorBytes);
    g.sector_read_pos = c.i32();
    c.i32();  // sector_available
    g.sector_size = c.i32();
    // The size is repaired before the position because the position is judged against it. A stored
    // size of 5,000 becomes 0, and a position of 100 is then past the end and becomes 0 too.
    if (g.sector_size < 0 || g.sector_size > int32_t(kSectorBytes)) g.sector_size = 0;
    if (g.sector_read_pos < 0 || g.sector_read_pos > g.sector_size) g.sector_read_pos = 0;
    c.bytes(g.last_sector, kSectorBytes);
    g.delivered_lba = c.i32();
    g.last_sector_size = std::clamp(c.i32(), 0, int32_t(kSectorBytes));
    c.bytes(g.last_valid_subq, 12);
    g.last_valid_subq_present = c.i32();
    g.last_sector_frame = uint32_t(c.i32());
    g.last_sector_mode = c.u8();
    g.last_sector_have_raw = c.u8();
    g.last_sector_header_mode = c.u8();
    g.last_sector_file = c.u8();
    g.last_sector_channel = c.u8();
    g.last_sector_submode = c.u8();
    g.last_sector_coding = c.u8();
    g.seek_minute = c.u8();
    g.seek_second = c.u8();
    g.seek_frame = c.u8();
    g.setloc_lba = c.i32();
    g.long_seek = c.i32();
    g.reading = c.i32();
    // The read position is brought onto the disc's addressing (at most 100
    // minutes) rather than trusted: far values overflowed the LBA sum.
    g.read_minute = std::clamp(c.i32(), 0, 99);
    g.read_second = std::clamp(c.i32(), 0, 59);
    g.read_frame = std::clamp(c.i32(), 0, 74);
    g.mode = c.u8();
    g.read_cmd = c.u8();
    g.read_delay = c.i32();
    g.filter_file = c.u8();
    g.filter_channel = c.u8();
    g.muted = c.u8();
    g.cdda_playing = c.i32();
    g.cdda_track = c.i32();
    g.cdda_lba = c.i32();
    g.cdda_sector_countdown = c.i32();
    g.cdda_ended = c.i32();
    g.xa_eof_pending = c.i32();
    g.cdda_sectors_played = c.u64();
    for (int32_t& h : g.xa_hist) h = c.i32();
    g.xa_file = c.u8();
    g.xa_channel = c.u8();
    g.xa_coding = c.u8();
    g.xa_active = c.i32();
    g.speed = c.i32();
    g.game_speed = c.i32();
    g.instant_rate = std::clamp(c.i32(), 1, 4096);
    g.pending_cmd = c.u8();
    g.pending_active = c.i32();
    const int32_t pending_delay = c.i32();
    g.pending_phase = c.i32();
    g.queued_cmd = c.u8();
    c.bytes(g.queued_params, 16);
    g.queued_param_count = std::clamp(c.i32(), 0, 16);
    g.queued_present = c.i32();
    g.int1_pending = c.u8();
    g.int1_stat = c.u8();
    // An overdue response, stored as a negative delay, is made due at the present cycle.
    g.pending_deadline = g.pending_active ? t + uint64_t(std::max(pending_delay, 0)) : 0;

    // The ring before its block: slot 0 holds the data buffer.
    for (RingSlot& s : g.ring) s = RingSlot{};
    std::memcpy(g.ring[0].data, g.data_fifo, kSectorBytes);
    g.ring[0].size = g.sector_size;
    g.ring[0].read_pos = g.sector_read_pos;
    // These values stand for a layout 0 section, which has no ring block: reader, writer and
    // interrupt all refer to slot 0, and no interrupt is scheduled. Later layouts overwrite them
    // below.
    g.ring_read_slot = g.ring_write_slot = g.int1_slot = 0;
    g.int1_deadline = 0;
    g.setloc_pending = 0;
    g.read_delivered = 0;
    // Sections up to layout 3 hold no volumes and get full volume from left to left and right to
    // right, with nothing crossed over.
    static const uint8_t kUnity[4] = {0x80, 0, 0, 0x80};
    if (layout <= 3) {
        std::memcpy(g.cd_volume_staged, kUnity, 4);
        std::memcpy(g.cd_volume_applied, kUnity, 4);
    }
    if (layout >= 1) {
        c.p += 4;
        g.ring_read_slot = c.i32();
        g.ring_write_slot = c.i32();
        g.int1_slot = c.i32();
        const int32_t int1_delay = c.i32();
        // Undoes the extra one: 501 becomes t + 500, 1 becomes due now and 0 stays unscheduled.
        g.int1_deadline = int1_delay >= 1 ? t + uint64_t(int1_delay - 1) : 0;
        for (RingSlot& s : g.ring) {
            c.bytes(s.data, kSectorBytes);
            s.read_pos = c.i32();
            s.size = c.i32();
        }
    }
    if (layout >= 2) {
        c.p += 4;
        g.setloc_pending = c.u8();
    }
    if (layout >= 3) {
        c.p += 4;
        g.read_delivered = c.u8();
    }
    if (layout >= 4) {
        c.p += 4;
        c.bytes(g.cd_volume_staged, 4);
        c.bytes(g.cd_volume_applied, 4);
    }
    if (layout >= 5) {
        // Skips the tag and the model word, which validation has already compared with this run's
        // switches.
        c.p += 8;
        g.head_idle = c.u8();
    } else {
        // Older layouts didn't store this flag, so it is derived: the head counts as idle when the
        // status shows the motor running and no read is in progress.
        g.head_idle = (!g.reading && (g.stat & 0x02)) ? 1 : 0;
    }
    g.getq_adr = g.getq_point = 0;
    if (layout >= 6) {
        c.p += 4;
        g.getq_adr = c.u8();
        g.getq_point = c.u8();
    }
    g.cdda_scan = 0;
    if (layout >= 7) {
        c.p += 4;
        // The byte FFh becomes -1 through the signed cast.
        g.cdda_scan = int8_t(c.u8());
    }
    g.adpcm_muted = 0;
    if (layout >= 8) {
        c.p += 4;
        g.adpcm_muted = c.u8();
    }
    g.accel_hold = 0;
    // Must come after the controller fields are in place and before the lid and source-model steps
    // below, which replace some of the values it sets.
    cdrom_resync_deadlines_after_restore();  // the next sector, and the lid closed and quiet
    g.lid_notice_stat = 0;
    if (g.disc) {
        // The call above left the lid closed, so an open lid is rebuilt from the status. With both
        // the error and shell-open bits set, the tray is opened again and closes kLidOpenCycles
        // from now; with shell-open alone, only a lid change is noted.
        if ((g.stat & 0x11) == 0x11) {
            g.tray_open = 1;
            g.lid_change_pending = 1;
            g.tray_close_deadline = t + kLidOpenCycles;
        } else if (g.stat & 0x10) {
            g.lid_change_pending = 1;
        }
    }
    // Applied last, so that its exact deadlines, tray and lid values win over those derived from
    // the controller part. The call repeats its checks before it stores anything.
    if (source != 0) return source_part(data + kLayoutNewestBytes, source, g.head_idle, true) ? 1 : 0;
    return 1;
}

}  // extern "C"
