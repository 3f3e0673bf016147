// The controller's diagnostic rings. Rings are allocated at their first
// record, so a run that never touches the drive pays nothing for them.
#include "media/cdrom/cdrom_diag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/irq/irq.h"
#include "core/hooks.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/source_models.h"

namespace fennrel_cdrom {

namespace {

// Keeps recent drive activity in fixed-size rings and hands it to debug readers through C
// functions. A record's sequence number is the ring's total at the time it was written; its slot
// is that number modulo N, so it stays readable until N newer records have come. Trace, command
// and sector records are filled in one call, largely from the shared state g. Timing records are
// begun first and then marked by sequence number as the sector's interrupt makes its way, so the
// marking calls must follow timing_begin.
template <typename T, uint32_t N>
struct Ring {
    T* slots = nullptr;
    // Records written since the last clear, not the number held; it is also the sequence number
    // the next record gets.
    uint64_t total = 0;

    // If the allocation fails, total does not move, so no number is used up and the next record
    // tries again.
    T* next() {
        if (!slots) {
            slots = static_cast<T*>(std::calloc(N, sizeof(T)));
            if (!slots) return nullptr;
        }
        // The slot may hold a record from an earlier lap. Resetting it first means the fields a
        // writer skips read as defaults, not as leftovers.
        T* r = &slots[total % N];
        *r = T{};
        r->seq = total++;
        return r;
    }
    int get(uint64_t seq, T* out) const {
        // With N = 4 and total = 10, numbers 6 to 9 are held: 10 - 6 = 4 passes, while 10 - 5 = 5
        // is already overwritten. The test seq >= total comes first so that the unsigned
        // subtraction cannot wrap.
        if (!slots || seq >= total || total - seq > N) return 0;
        // A null out is allowed and makes the call a test of whether the record is still held.
        if (out) *out = slots[seq % N];
        return 1;
    }
    // Keeps the memory for reuse but restarts numbering at 0, so sequence numbers taken before a
    // clear must not be used after it.
    void clear() {
        if (slots) std::memset(static_cast<void*>(slots), 0, sizeof(T) * N);
        total = 0;
    }
};

Ring<CdromTraceRecord, CDROM_TRACE_SIZE> s_trace;
Ring<CdromCommandRecord, CDROM_COMMAND_HISTORY_SIZE> s_commands;
Ring<CdromSectorRecord, CDROM_SECTOR_HISTORY_SIZE> s_sectors;
Ring<CdromTimingRecord, CDROM_TIMING_RING_SIZE> s_timing;
uint64_t s_irq_timing_seq = ~0ull;  // record announced by the current data-ready interrupt

// Read-stream starts, those that found no new timing record since the start before, the current
// run of such starts and the longest run.
uint32_t s_stream_starts = 0, s_silent = 0, s_silent_run = 0, s_silent_longest = 0;
// The timing total seen at the previous stream start; all ones means there was none.
uint64_t s_timing_at_last_start = ~0ull;

// Gives a writable record, or null once it is overwritten or when seq is the all-ones "none"
// value, which is never below total. The marking functions rely on this to do nothing for a stale
// number.
CdromTimingRecord* timing_slot(uint64_t seq) {
    if (!s_timing.slots || seq >= s_timing.total || s_timing.total - seq > CDROM_TIMING_RING_SIZE) return nullptr;
    CdromTimingRecord* r = &s_timing.slots[seq % CDROM_TIMING_RING_SIZE];
    return r->seq == seq ? r : nullptr;
}

}  // namespace

const CdromTimingRecord* timing_at(uint64_t seq) { return timing_slot(seq); }

void diag_reset() {
    s_trace.clear();
    s_commands.clear();
    s_sectors.clear();
    s_timing.clear();
    // The timing ring counts from 0 again, so a kept number could otherwise match an unrelated new
    // record.
    s_irq_timing_seq = ~0ull;
    s_stream_starts = s_silent = s_silent_run = s_silent_longest = 0;
    // All ones cannot equal the cleared total of 0, so the first start after a reset is not
    // counted as silent.
    s_timing_at_last_start = ~0ull;
    stats_reset();
}

void diag_trace_width(char kind, uint32_t address, uint32_t value, uint8_t width) {
    CdromTraceRecord* r = s_trace.next();
    if (!r) return;
    r->cycle = psx_get_cycle_count();
    // Register 31 is the MIPS return address; it is recorded as 0 while no CPU state is attached.
    r->ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0u;
    r->address = address;
    r->value = value;
    r->func = g_debug_current_func_addr;
    r->store_pc = g_debug_last_store_pc;
    r->frame = parity_host_frame();
    r->i_stat = i_stat;
    r->kind = kind;
    r->width = width;
    r->index = g.index;
    r->stat = g.stat;
    r->irq_enable = g.irq_enable;
    r->irq_flag = g.irq_flag;
    r->request = g.request;
    r->mode = g.mode;
    r->pending_cmd = g.pending_cmd;
    r->read_cmd = g.read_cmd;
    r->reading = uint8_t(g.reading);
    r->pending_active = uint8_t(g.pending_active);
    r->param_count = uint8_t(g.param_count);
    r->response_read = uint8_t(g.response_read);
    r->response_count = uint8_t(g.response_count);
    r->data_available = g.sector_size > 0 && g.sector_read_pos < g.sector_size;
    r->fifo_read_pos = g.sector_read_pos;
    r->fifo_size = g.sector_size;
    // Measured from the cycle stored in this record, so the two agree: a deadline of 1000 at cycle
    // 400 gives 600, and one already passed gives 0.
    r->pending_cycles = cycles_left(g.pending_deadline, r->cycle);
    r->read_delay = g.read_delay;
}

void diag_trace(char kind, uint32_t address, uint32_t value) { diag_trace_width(kind, address, value, 0); }

// exec_command calls this after the command has run, so a 'C' record shows the response and state
// the command left behind. It passes its own copy of the parameters because g.param_count is
// cleared by then.
void diag_command(char kind, uint8_t cmd, const uint8_t* params, int32_t count) {
    CdromCommandRecord* r = s_commands.next();
    if (!r) return;
    r->cycle = psx_get_cycle_count();
    r->frame = parity_host_frame();
    r->func = g_debug_current_func_addr;
    r->store_pc = g_debug_last_store_pc;
    r->i_stat = i_stat;
    r->kind = kind;
    r->cmd = cmd;
    // Bounds the copy below to 16 bytes: a count of 20 becomes 16 and a negative one 0.
    r->param_count = uint8_t(std::clamp(count, 0, 16));
    if (params) std::memcpy(r->params, params, r->param_count);
    r->stat = g.stat;
    r->request = g.request;
    r->irq_enable = g.irq_enable;
    r->irq_flag = g.irq_flag;
    r->mode = g.mode;
    r->response_count = uint8_t(std::clamp(g.response_count, 0, 16));
    std::memcpy(r->response, g.response_fifo, r->response_count);
    // Plain binary values, since cmd_setloc converts from BCD before storing them.
    r->setloc_msf[0] = g.seek_minute;
    r->setloc_msf[1] = g.seek_second;
    r->setloc_msf[2] = g.seek_frame;
    r->read_msf[0] = uint8_t(g.read_minute);
    r->read_msf[1] = uint8_t(g.read_second);
    r->read_msf[2] = uint8_t(g.read_frame);
    r->read_cmd = g.read_cmd;
    r->reading = uint8_t(g.reading);
    r->pending_cmd = g.pending_cmd;
    r->pending_active = uint8_t(g.pending_active);
    r->queued_cmd = g.queued_cmd;
    r->queued_present = uint8_t(g.queued_present);
    r->source_clock = clock_on() ? 1 : 0;
    r->tape_cursor = g_tape.cursor;
    r->tape_draws = g_tape.draws;
    // Command 03h is Play; only its 'C' records under the CD audio model carry the play details,
    // and others keep the default.
    if (kind == 'C' && cmd == 0x03 && model_on(kModelCdda)) r->play = g.play_record;
}

void diag_sector(int32_t lba, int32_t size, uint8_t have_raw, uint8_t header_mode, const uint8_t* sub4, bool delivered,
                 bool consumed, const uint8_t* data) {
    CdromSectorRecord* r = s_sectors.next();
    if (!r) return;
    r->lba = lba;
    r->size = size;
    r->frame = parity_host_frame();
    r->mode = g.mode;
    r->have_raw = have_raw;
    r->header_mode = header_mode;
    // Without a subheader the four fields stay zero from the slot reset.
    if (sub4) {
        r->file = sub4[0];
        r->channel = sub4[1];
        r->submode = sub4[2];
        r->coding = sub4[3];
    }
    r->delivered = delivered;
    r->consumed = consumed;
    r->kept = 128;
    // Copies 128 bytes whatever size says, so data must point to at least that many.
    if (data) std::memcpy(r->head, data, 128);
}

void timing_begin(uint64_t due, int32_t lba) {
    CdromTimingRecord* r = s_timing.next();
    if (!r) return;
    r->due = due;
    r->buffer = psx_get_cycle_count();
    r->frame = parity_host_frame();
    r->lba = lba;
}

// With no record yet this gives all ones, which timing_slot rejects, so marking before the first
// timing_begin has no effect.
uint64_t timing_current() { return s_timing.total ? s_timing.total - 1 : ~0ull; }

void timing_mark_slot(uint64_t seq, uint8_t flags) {
    // Flags are added to those already set; a mark never removes one.
    if (CdromTimingRecord* r = timing_slot(seq)) r->flags |= flags;
}

void timing_mark(uint8_t flags) { timing_mark_slot(timing_current(), flags); }

void timing_slot_armed(uint64_t seq) {
    // Remembered so that timing_note_intc, which is given no number, finds the record this
    // interrupt belongs to even after newer ones have begun.
    s_irq_timing_seq = seq;
    if (CdromTimingRecord* r = timing_slot(seq)) {
        r->flags |= kTimingIrqArmed;
        r->irq_arm = psx_get_cycle_count();
    }
}

void timing_mark_armed() { timing_slot_armed(timing_current()); }

void timing_note_intc() {
    CdromTimingRecord* r = timing_slot(s_irq_timing_seq);
    // Only the first sighting is timed; later calls for the same record must not move the cycle
    // stored.
    if (!r || (r->flags & kTimingIntcSeen)) return;
    r->flags |= kTimingIntcSeen;
    r->intc = psx_get_cycle_count();
}

uint64_t timing_total() { return s_timing.total; }

void silent_read_note_start() {
    ++s_stream_starts;
    stats_note_stream_start();
    // An unchanged total means no sector began between two starts. Starts at totals 5, 5, 5 and 7
    // count two silent ones with a longest run of 2, and the fourth ends the run.
    if (s_timing_at_last_start == s_timing.total) {
        ++s_silent;
        ++s_silent_run;
        s_silent_longest = std::max(s_silent_longest, s_silent_run);
    } else {
        s_silent_run = 0;
    }
    s_timing_at_last_start = s_timing.total;
}

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

uint64_t cdrom_debug_trace_total(void) { return s_trace.total; }
int cdrom_debug_trace_get(uint64_t seq, CdromTraceRecord* out) { return s_trace.get(seq, out); }
void cdrom_debug_clear_trace(void) { s_trace.clear(); }
uint64_t cdrom_debug_command_total(void) { return s_commands.total; }
int cdrom_debug_command_get(uint64_t seq, CdromCommandRecord* out) { return s_commands.get(seq, out); }
void cdrom_debug_clear_command_history(void) { s_commands.clear(); }
uint64_t cdrom_debug_sector_total(void) { return s_sectors.total; }
int cdrom_debug_sector_get(uint64_t seq, CdromSectorRecord* out) { return s_sectors.get(seq, out); }
void cdrom_debug_clear_sector_history(void) { s_sectors.clear(); }

// Gives the ring's own storage, not a copy: base is null until the first record, and later records
// overwrite slots in place. Record seq is at index seq modulo the ring size.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** base) {
    if (base) *base = s_trace.slots;
    return s_trace.total;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base) {
    if (base) *base = s_commands.slots;
    return s_commands.total;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base) {
    if (base) *base = s_sectors.slots;
    return s_sectors.total;
}

CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out) {
    if (!out) return nullptr;
    *out = CdromDebugState{};
    // One time for both delays below, so they can be compared with each other.
    const uint64_t t = now();
    out->seq = s_trace.total;
    out->index = g.index;
    out->stat = g.stat;
    out->request = g.request;
    out->irq_enable = g.irq_enable;
    out->irq_flag = g.irq_flag;
    out->mode = g.mode;
    out->seek_msf[0] = g.seek_minute;
    out->seek_msf[1] = g.seek_second;
    out->seek_msf[2] = g.seek_frame;
    out->pending_cmd = g.pending_cmd;
    out->queued_cmd = g.queued_cmd;
    out->queued_present = uint8_t(g.queued_present);
    out->queued_param_count = uint8_t(g.queued_param_count);
    out->has_disc = has_disc() ? 1 : 0;
    out->param_count = g.param_count;
    out->response_read = g.response_read;
    out->response_count = g.response_count;
    out->sector_read_pos = g.sector_read_pos;
    out->sector_available = g.sector_size > 0 && g.sector_read_pos < g.sector_size ? 1 : 0;
    out->sector_size = g.sector_size;
    out->reading = g.reading;
    out->read_msf[0] = g.read_minute;
    out->read_msf[1] = g.read_second;
    out->read_msf[2] = g.read_frame;
    out->read_cmd = g.read_cmd;
    out->filter_file = g.filter_file;
    out->filter_channel = g.filter_channel;
    out->muted = g.muted;
    out->read_delay = g.read_delay;
    out->irq_delay = cycles_left(g.irq_deadline, t);
    out->pending_active = g.pending_active;
    // exec_command drops a waiting response by clearing pending_active alone, so the deadline
    // means something only while that flag is set.
    out->pending_delay = g.pending_active ? cycles_left(g.pending_deadline, t) : 0;
    out->pending_phase = g.pending_phase;
    out->speed = g.speed;
    out->i_stat = i_stat;
    out->delivered_lba = g.delivered_lba;
    out->last_sector_size = g.last_sector_size;
    out->last_sector_frame = g.last_sector_frame;
    out->last_sector_mode = g.last_sector_mode;
    out->last_sector_have_raw = g.last_sector_have_raw;
    out->int1_pended = g.int1_pended;
    out->int1_lost = g.int1_lost;
    out->ring_starved = g.ring_starved;
    out->ring_dropped = g.ring_dropped;
    out->accel_consumer_waits = g.accel_consumer_waits;
    out->accel_consumer_wait_cycles = g.accel_consumer_wait_cycles;
    out->int1_pending = g.int1_pending;
    return out;
}

int32_t cdrom_debug_copy_last_sector(int32_t offset, int32_t max_len, uint8_t* dst, CdromLastSectorInfo* info) {
    // Filled before the range checks, so a caller can pass a null dst to get the details alone.
    if (info) {
        *info = CdromLastSectorInfo{};
        info->available = g.sector_size > 0 && g.sector_read_pos < g.sector_size ? 1 : 0;
        info->read_pos = g.sector_read_pos;
        info->fifo_size = g.sector_size;
        info->lba = g.delivered_lba;
        info->size = g.last_sector_size;
        info->frame = g.last_sector_frame;
        info->mode = g.last_sector_mode;
        info->have_raw = g.last_sector_have_raw;
    }
    // A negative offset or length copies nothing rather than reading before
    // the sector.
    const int32_t size = std::min<int32_t>(g.last_sector_size, int32_t(sizeof g.last_sector));
    if (!dst || size <= 0 || offset < 0 || offset >= size || max_len <= 0) return 0;
    // With 2340 bytes held, offset 2300 and max_len 100, 40 bytes are copied. The check above
    // keeps size - offset positive.
    const int32_t n = std::min(size - offset, max_len);
    std::memcpy(dst, g.last_sector + offset, size_t(n));
    return n;
}
uint64_t cdrom_timing_total(void) { return s_timing.total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = seq == ~0ull ? nullptr : timing_slot(seq);
    // Unlike the other record getters, a null out returns 0 even when the record is held.
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

// Counts run from the last diag_reset; a null pointer skips that value.
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest) {
    if (starts) *starts = s_stream_starts;
    if (silent) *silent = s_silent;
    if (longest) *longest = s_silent_longest;
}

}  // extern "C"
