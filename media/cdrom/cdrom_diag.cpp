// The controller's diagnostic rings. Rings are allocated at their first
// record, so a run that never touches the drive pays nothing for them.
#include "media/cdrom/cdrom_diag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/diag_rings.h"
#include "core/irq/irq.h"
#include "debug/diagnostics.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"

namespace fennrel_cdrom {

namespace {

template <typename T, uint32_t N>
struct Ring {
    T* slots = nullptr;
    uint64_t total = 0;

    T* next() {
        if (!slots) {
            slots = static_cast<T*>(std::calloc(N, sizeof(T)));
            if (!slots) return nullptr;
        }
        T* r = &slots[total % N];
        *r = T{};
        r->seq = total++;
        return r;
    }
    int get(uint64_t seq, T* out) const {
        if (!slots || seq >= total || total - seq > N) return 0;
        if (out) *out = slots[seq % N];
        return 1;
    }
    void clear() {
        if (slots) std::memset(static_cast<void*>(slots), 0, sizeof(T) * N);
        total = 0;
    }
};

struct TimingRecord {
    uint64_t seq;
    uint64_t due, buffer, irq_arm, intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

Ring<CdromTraceRecord, CDROM_TRACE_SIZE> s_trace;
Ring<CdromCommandRecord, CDROM_COMMAND_HISTORY_SIZE> s_commands;
Ring<CdromSectorRecord, CDROM_SECTOR_HISTORY_SIZE> s_sectors;
Ring<TimingRecord, 4096> s_timing;
uint64_t s_irq_timing_seq = ~0ull;  // record announced by the current data-ready interrupt

uint32_t s_stream_starts = 0, s_silent = 0, s_silent_run = 0, s_silent_longest = 0;
uint64_t s_timing_at_last_start = ~0ull;

TimingRecord* timing_at(uint64_t seq) {
    if (!s_timing.slots || seq >= s_timing.total || s_timing.total - seq > 4096) return nullptr;
    TimingRecord* r = &s_timing.slots[seq % 4096];
    return r->seq == seq ? r : nullptr;
}

}  // namespace

void diag_reset() {
    s_trace.clear();
    s_commands.clear();
    s_sectors.clear();
    s_timing.clear();
    s_irq_timing_seq = ~0ull;
    s_stream_starts = s_silent = s_silent_run = s_silent_longest = 0;
    s_timing_at_last_start = ~0ull;
}

void diag_trace_width(char kind, uint32_t address, uint32_t value, uint8_t width) {
    CdromTraceRecord* r = s_trace.next();
    if (!r) return;
    r->cycle = psx_get_cycle_count();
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
}

void diag_trace(char kind, uint32_t address, uint32_t value) { diag_trace_width(kind, address, value, 0); }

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
    r->param_count = uint8_t(std::clamp(count, 0, 16));
    if (params) std::memcpy(r->params, params, r->param_count);
    r->stat = g.stat;
    r->request = g.request;
    r->irq_enable = g.irq_enable;
    r->irq_flag = g.irq_flag;
    r->mode = g.mode;
    r->response_count = uint8_t(std::clamp(g.response_count, 0, 16));
    std::memcpy(r->response, g.response_fifo, r->response_count);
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
    if (sub4) {
        r->file = sub4[0];
        r->channel = sub4[1];
        r->submode = sub4[2];
        r->coding = sub4[3];
    }
    r->delivered = delivered;
    r->consumed = consumed;
    r->kept = 128;
    if (data) std::memcpy(r->head, data, 128);
}

void timing_begin(uint64_t due, int32_t lba) {
    TimingRecord* r = s_timing.next();
    if (!r) return;
    r->due = due;
    r->buffer = psx_get_cycle_count();
    r->frame = parity_host_frame();
    r->lba = lba;
}

uint64_t timing_current() { return s_timing.total ? s_timing.total - 1 : ~0ull; }

void timing_mark_slot(uint64_t seq, uint8_t flags) {
    if (TimingRecord* r = timing_at(seq)) r->flags |= flags;
}

void timing_mark(uint8_t flags) { timing_mark_slot(timing_current(), flags); }

void timing_slot_armed(uint64_t seq) {
    s_irq_timing_seq = seq;
    if (TimingRecord* r = timing_at(seq)) {
        r->flags |= kTimingIrqArmed;
        r->irq_arm = psx_get_cycle_count();
    }
}

void timing_mark_armed() { timing_slot_armed(timing_current()); }

void timing_note_intc() {
    TimingRecord* r = timing_at(s_irq_timing_seq);
    if (!r || (r->flags & kTimingIntcSeen)) return;
    r->flags |= kTimingIntcSeen;
    r->intc = psx_get_cycle_count();
}

uint64_t timing_total() { return s_timing.total; }

void silent_read_note_start() {
    ++s_stream_starts;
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
uint64_t cdrom_timing_total(void) { return s_timing.total; }

void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest) {
    if (starts) *starts = s_stream_starts;
    if (silent) *silent = s_silent;
    if (longest) *longest = s_silent_longest;
}

}  // extern "C"
