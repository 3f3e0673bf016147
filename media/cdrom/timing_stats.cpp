// The controller's timing statistics: a window over the sector timing
// records with its count/cycle pairs for read starts, pauses, seeks, motor
// starts and stops, its JSON summary, and the read-burst ring.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "core/clock/clock.h"
#include "core/diag/diag_rings.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_diag.h"

namespace fennrel_cdrom {

namespace {

// CPU cycles one sector lasts at single speed, 33868800 / 75. The JSON summary counts an exposure
// delay as over only when it is longer than this, not equal to it.
constexpr uint64_t kSingleSpeedSector = 451584;
// Largest gap in host frames that still continues a burst: after a sector at frame 100, one at
// frame 130 joins it and one at 131 opens a new burst.
constexpr uint32_t kBurstGapFrames = 30;

// start_record is a sequence number in the timing ring, and the summary skips records below it.
// count and cycles run in parallel, both indexed by StatKind.
struct Window {
    uint64_t start_record = 0;
    uint64_t start_cycle = 0;
    uint64_t stream_starts = 0;
    uint64_t count[kStatKinds] = {};
    uint64_t cycles[kStatKinds] = {};
};
Window s_window;

CdromBurst s_bursts[CDROM_BURST_RING_SIZE];
// Bursts opened since the last stats_reset, not the number stored. The newest sits at (total - 1)
// % ring size, so zero must be checked before indexing.
uint32_t s_burst_total = 0;

uint64_t host_ms() {
    using namespace std::chrono;
    // The steady clock is not moved by changes to the wall clock, but its values only mean
    // something as differences.
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Appends printf output at `*pos`, keeping the buffer terminated when it is
// too small (the text is cut, as a truncated summary).
void put(char* buffer, int size, int& pos, const char* key, uint64_t value) {
    // Once pos reaches size - 1 the buffer is full, and every later pair is dropped.
    if (pos >= size - 1) return;
    // Only the pair written at position 0 goes without a leading comma. No braces are written, so
    // the text is the inside of a JSON object.
    const int n = std::snprintf(buffer + pos, size_t(size - pos), "%s\"%s\":%" PRIu64, pos ? "," : "", key, value);
    // snprintf returns the length it wanted, not what fitted. With size 16, pos 10 and n 12, pos
    // becomes 15, the index of the terminator, instead of 22.
    pos = n < 0 ? size - 1 : std::min(size - 1, pos + n);
}

}  // namespace

void stats_reset() {
    // This puts start_record back to 0, while cdrom_timing_reset moves it to the current total and
    // leaves the bursts alone.
    s_window = Window{};
    s_window.start_cycle = psx_get_cycle_count();
    std::fill(std::begin(s_bursts), std::end(s_bursts), CdromBurst{});
    s_burst_total = 0;
}

void stats_note(StatKind kind, int64_t cycles) {
    ++s_window.count[kind];
    // A negative duration still counts as an event but adds nothing; cast unclamped, it would wrap
    // to a huge unsigned value.
    s_window.cycles[kind] += uint64_t(std::max<int64_t>(cycles, 0));
}

void stats_note_stream_start() { ++s_window.stream_starts; }

void burst_note_sector(int32_t rate, int32_t divisor) {
    const uint32_t frame = parity_host_frame();
    const uint64_t ms = host_ms();
    CdromBurst* b = s_burst_total ? &s_bursts[(s_burst_total - 1) % CDROM_BURST_RING_SIZE] : nullptr;
    if (!b || frame - b->end_frame > kBurstGapFrames) {
        // Once the ring is full, this reuses the slot of the oldest burst, so the slot is cleared
        // before it is filled.
        b = &s_bursts[s_burst_total++ % CDROM_BURST_RING_SIZE];
        *b = CdromBurst{};
        b->start_frame = frame;
        b->first_ms = ms;
    }
    b->end_frame = frame;
    b->last_ms = ms;
    ++b->sectors;
    // Rate and divisor are those of the latest sector; a change within a burst overwrites the
    // earlier values.
    b->rate = uint32_t(rate);
    b->divisor = uint32_t(divisor);
}

}  // namespace fennrel_cdrom

using namespace fennrel_cdrom;

extern "C" {

void cdrom_timing_reset(void) {
    // The timing records stay in their ring; moving the start past them is what hides them from
    // the summary.
    s_window.start_record = cdrom_timing_total();
    s_window.stream_starts = 0;
    s_window.start_cycle = psx_get_cycle_count();
    std::fill(std::begin(s_window.count), std::end(s_window.count), 0);
    std::fill(std::begin(s_window.cycles), std::end(s_window.cycles), 0);
}

void cdrom_timing_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = '\0';
    const uint64_t total = cdrom_timing_total();
    // The ring keeps only the newest records. If it held 100 and 250 had been written, reading
    // could start no earlier than 150, even with start_record at 0.
    const uint64_t start = std::max(s_window.start_record,
                                    total > CDROM_TIMING_RING_SIZE ? total - CDROM_TIMING_RING_SIZE : uint64_t(0));
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[4] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, expo_sum = 0, expo_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, min_due = ~0ull, max_buffer = 0;
    for (uint64_t seq = start; seq < total; ++seq) {
        const CdromTimingRecord* r = timing_at(seq);
        if (!r || !(r->flags & CDROM_TIMING_DATA)) continue;
        ++data;
        if (r->buffer < r->due) {
            ++early;
        } else if (r->buffer == r->due) {
            ++exact;
        } else {
            const uint64_t l = r->buffer - r->due;
            ++late;
            late_sum += l;
            late_max = std::max(late_max, l);
            // Upper limits are inclusive: 64 cycles late falls in bin 0, 65 in bin 1, 5000 in bin
            // 2 and 5001 in bin 3.
            ++bins[l <= 64 ? 0 : l <= 1024 ? 1 : l <= 5000 ? 2 : 3];
        }
        if (r->flags & CDROM_TIMING_IRQ_ARMED) {
            const uint64_t d = r->irq_arm - r->buffer;
            ++armed;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & CDROM_TIMING_INTC_SEEN) {
            const uint64_t d = r->intc - r->buffer;
            ++exposed;
            expo_sum += d;
            expo_max = std::max(expo_max, d);
            if (d > kSingleSpeedSector) ++over;
        }
        if (r->flags & CDROM_TIMING_DMA) ++refills;
        if (r->flags & CDROM_TIMING_LOST) ++lost;
        if (r->flags & CDROM_TIMING_PENDED) ++pended;
        min_due = std::min(min_due, r->due);
        max_buffer = std::max(max_buffer, r->buffer);
    }
    // The min keeps the unsigned subtraction from wrapping when the total is below start_record;
    // the result is then 0.
    const uint64_t records = total - std::min(total, s_window.start_record);
    const Window& w = s_window;
    int pos = 0;
    put(buffer, size, pos, "stream_starts", w.stream_starts);
    put(buffer, size, pos, "records", records);
    put(buffer, size, pos, "dropped", records > CDROM_TIMING_RING_SIZE ? records - CDROM_TIMING_RING_SIZE : 0);
    put(buffer, size, pos, "data_sectors", data);
    put(buffer, size, pos, "schedule_exact", exact);
    put(buffer, size, pos, "schedule_early", early);
    put(buffer, size, pos, "schedule_late", late);
    put(buffer, size, pos, "late_cycles_avg", late ? late_sum / late : 0);
    put(buffer, size, pos, "late_cycles_max", late_max);
    // An array does not fit put, so its bounds check and clamp are repeated here. The list has
    // five entries: the exact count, then the four lateness bins.
    if (pos < size - 1) {
        const int n = std::snprintf(buffer + pos, size_t(size - pos),
                                    ",\"late_bins\":[%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "]",
                                    exact, bins[0], bins[1], bins[2], bins[3]);
        pos = n < 0 ? size - 1 : std::min(size - 1, pos + n);
    }
    put(buffer, size, pos, "irq_armed", armed);
    put(buffer, size, pos, "arm_delay_avg", armed ? arm_sum / armed : 0);
    put(buffer, size, pos, "arm_delay_max", arm_max);
    put(buffer, size, pos, "intc_exposed", exposed);
    put(buffer, size, pos, "exposure_delay_avg", exposed ? expo_sum / exposed : 0);
    put(buffer, size, pos, "exposure_delay_max", expo_max);
    put(buffer, size, pos, "exposure_over_1x_sector", over);
    put(buffer, size, pos, "pended", pended);
    put(buffer, size, pos, "lost", lost);
    put(buffer, size, pos, "dma_refills", refills);
    // Runs from the earliest due time to the latest buffer time. The data check matters because
    // min_due still holds its all-ones start value when no data record was seen.
    put(buffer, size, pos, "data_span_cycles", data && max_buffer > min_due ? max_buffer - min_due : 0);
    const uint64_t now = psx_get_cycle_count();
    put(buffer, size, pos, "window_cycles", now > w.start_cycle ? now - w.start_cycle : 0);
    // Rows are picked by StatKind value, so their order must match the enum. A kind added without
    // a row would hand put a null key.
    static const char* const kPairs[kStatKinds][2] = {{"read_start_count", "read_start_cycles"},
                                                      {"pause_count", "pause_cycles"},
                                                      {"seek_count", "seek_cycles"},
                                                      {"motor_count", "motor_cycles"},
                                                      {"stop_count", "stop_cycles"}};
    uint64_t upper = 0;
    for (int k = 0; k < kStatKinds; ++k) {
        put(buffer, size, pos, kPairs[k][0], w.count[k]);
        put(buffer, size, pos, kPairs[k][1], w.cycles[k]);
        // A plain sum over the kinds, so durations that overlap are counted more than once.
        upper += w.cycles[k];
    }
    put(buffer, size, pos, "latency_upper_cycles", upper);
}

uint32_t cdrom_get_burst_total(void) { return s_burst_total; }

int cdrom_get_bursts(CdromBurst* out, int count) {
    if (!out || count <= 0) return 0;
    const int n = int(std::min<uint32_t>({uint32_t(count), CDROM_BURST_RING_SIZE, s_burst_total}));
    // Newest first: with five bursts noted, out[0] is number 4 and out[1] number 3, each taken
    // modulo the ring size.
    for (int i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_total - 1 - uint32_t(i)) % CDROM_BURST_RING_SIZE];
    return n;
}

}  // extern "C"
