/*
 * Counts guest cycles since the last vertical blank and, once a field is complete, raises the
 * VBLANK line and runs the per-field work of timers, GPU, cycle scaling and audio. Cycles come in
 * through interrupts_advance_cycles, which adds them and then runs the service step that fires due
 * edges. The comparison clock model picked in interrupts_init decides when an edge is due: a plain
 * count against the nominal length, a count against a field period, or a raster clock that reports
 * a rise. A memory-card transfer can hold a due edge back, so the count may run past a period. The
 * other functions tell planners how far the next event lies, and save, check and restore the clock
 * state.
 */
#include "core/irq/vblank.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/irq/comparison_clock.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/timers/timers.h"
#include "core/diag/device_rings.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/spu/spu.h"

extern "C" {
uint32_t g_psx_vblank_cycles = PSX_VBLANK_CYCLES_NTSC;
uint32_t g_psx_hblank_cycles = PSX_HBLANK_CYCLES_NTSC;
uint32_t g_psx_lines_per_frame = PSX_LINES_NTSC;
uint32_t g_psx_device_gen = 0;
uint64_t g_vblank_raise_count = 0;
}

namespace {

// May exceed a full period while an edge is held. Under the raster model it is counted as well,
// but each edge sets it anew from the raster clock.
uint32_t s_cycles_since_vblank = 0;
uint8_t s_pal = 0;
uint32_t s_timing_gen = 0;
uint32_t s_last_sio_seq = 0;
// Cycle at which the service step noticed a new serial sequence number, so it can be later than
// the activity itself.
uint64_t s_last_sio_activity = 0;
PsxMidframeAudioPump s_audio_pump = nullptr;
// -1 until first asked; the environment is read once and the answer kept for the rest of the run.
int s_spu_events = -1;
PsxSpuSampleEventStats s_spu_stats{};

constexpr uint32_t kCardHoldFields = 10;

bool spu_events_enabled() {
    if (s_spu_events < 0) {
        s_spu_events = psx_env_is("PSX_SPU_SAMPLE_EVENTS", "0") ? 0 : 1;
    }
    return s_spu_events != 0;
}

namespace cc = psx_cmp_clock;

[[noreturn]] void refuse(const char* line) { psx_env_refuse(line, 4); }

// Starts true so that a count set before any state load is accepted. A load must report through
// interrupts_note_state_load before it sets the count, or the check uses the answer of the load
// before.
bool loaded_had_raster = true;

// The field clock follows an NTSC video clock: a PAL display under it
// cannot be compared with anything.
void field_clock_ntsc_check() {
    if (cc::model() == cc::kFields && psx_video_timing_is_pal())
        refuse("[input-field-clock] NTSC comparison profile cannot run PAL display mode");
}

// The length of the field the edge deferral counts in.
uint64_t deferral_field() {
    switch (cc::model()) {
    case cc::kFields: field_clock_ntsc_check(); return cc::field_period();
    case cc::kRaster: {
        // All ones is no usable length here. Multiplied by ten it would hold an edge for some 43
        // billion cycles, so the nominal length stands in.
        const uint32_t p = cc::raster_field_period();
        return p == 0xFFFFFFFFu ? g_psx_vblank_cycles : p;
    }
    default: return g_psx_vblank_cycles;
    }
}

void note_serial_activity() {
    const uint32_t seq = sio_get_seq();
    if (seq != s_last_sio_seq) {
        s_last_sio_seq = seq;
        s_last_sio_activity = psx_get_cycle_count();
    }
}

// A memory-card transfer in progress holds the edge back while the card was
// active within the last ten fields.
uint32_t current_period() {
    // Asked again for every edge in the service loop, because firing an edge under the field model
    // also advances the field clock that supplies this period.
    if (cc::model() == cc::kFields) {
        field_clock_ntsc_check();
        return cc::field_period();
    }
    return g_psx_vblank_cycles;
}

// The edge is released when exactly ten fields have passed. With a field of 560,000 cycles and
// activity at 1,000,000, it is held up to cycle 6,599,999 and free at 6,600,000. The subtraction
// is unsigned: a stamp later than the current cycle wraps to a huge age and holds nothing.
bool edge_deferred() {
    if (!sio_card_protocol_active()) return false;
    return psx_get_cycle_count() - s_last_sio_activity < uint64_t(kCardHoldFields) * deferral_field();
}

void fire_vblank_edge() {
    switch (cc::model()) {
    case cc::kRaster:
        cc::raster_take_rise();
        s_cycles_since_vblank = cc::raster_cycles_since_rise();
        break;
    case cc::kFields:
        field_clock_ntsc_check();
        // Subtracting keeps the overshoot: a count of 560,030 with a period of 560,000 leaves 30,
        // so late service does not make the fields drift. The period is read before field_edge, so
        // the length taken off is the one the service loop compared with.
        s_cycles_since_vblank -= cc::field_period();
        cc::field_edge(gpu_display_is_interlaced() != 0);
        break;
    default: s_cycles_since_vblank -= g_psx_vblank_cycles; break;
    }
    interrupts_note_vblank_edge();
    const uint64_t now = psx_get_cycle_count();
    event_ring_record_aux(10, 16, uint32_t(now));
    // The predicted next edge uses the nominal length under every model, so it is only an estimate
    // for the comparison clocks.
    event_ring_record_aux(9, 16, uint32_t(now + g_psx_vblank_cycles));
    // The request's device-trace record is the GPU's raise below (in
    // gpu_vblank_tick): one event per request.
    i_stat |= 1u << PSX_IRQ_VBLANK;
    // I_STAT was written directly and not through psx_irq_raise, so the CAUSE mirror has to be
    // refreshed here.
    psx_irq_refresh_cause_ip2();
    ++g_vblank_raise_count;
    event_ring_record(3, 16);
    timers_vblank_edge();
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_audio_pump) s_audio_pump();
}

}  // namespace

extern "C" {

// Taking the current serial sequence number keeps the first service from seeing old traffic as
// new. The PAL/NTSC choice is not reset. The CAUSE refresh comes last, when both interrupt
// registers are 0, and so clears IP2.
void interrupts_init(void) {
    cc::select();
    s_cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    s_last_sio_seq = sio_get_seq();
    s_last_sio_activity = psx_get_cycle_count();
    interrupts_check_reset();
    psx_irq_refresh_cause_ip2();
}

void interrupts_advance_cycles(uint32_t n) {
    s_cycles_since_vblank += n;
    // The raster clock is stepped before the service call, so a rise inside these cycles is
    // delivered by this same call. With n = 0 only the service runs.
    if (cc::model() == cc::kRaster && n) cc::raster_step(n);
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    ++g_psx_device_gen;
    // Must come before the deferral tests below, so that fresh card activity extends the hold at
    // once.
    note_serial_activity();
    if (cc::model() == cc::kRaster) {
        if (cc::raster_undelivered() && !edge_deferred()) fire_vblank_edge();
        return;
    }
    // One call can fire several edges: a count of 1,200,000 with a period of 560,000 fires two and
    // leaves 80,000. A held edge leaves the count alone, so what is owed fires after the hold
    // ends.
    while (s_cycles_since_vblank >= current_period()) {
        if (edge_deferred()) break;
        fire_vblank_edge();
    }
}

// 0 means the edge is due now, and that includes an edge being held back.
uint32_t interrupts_cycles_to_vblank(void) {
    if (cc::model() == cc::kRaster) return cc::raster_to_rise();
    const uint32_t period = current_period();
    return s_cycles_since_vblank >= period ? 0 : period - s_cycles_since_vblank;
}

// Differs from interrupts_cycles_to_vblank only for a held edge, where it gives the time until the
// hold ends instead of 0.
uint32_t interrupts_cycles_to_vblank_walk(void) {
    const uint32_t e = interrupts_cycles_to_vblank();
    if (e != 0) return e;
    const bool held = cc::model() == cc::kRaster ? cc::raster_undelivered() != 0
                                                 : s_cycles_since_vblank >= current_period();
    if (!held || !edge_deferred()) return 0;
    // The hold ends ten fields after the card's last activity; the card's
    // state changes only at a serial event or register access, and each of
    // those walks the devices and plans again, so nothing needs walking
    // before then. Walking every cycle of a transfer (the edge reported due
    // all along) cost most of a card save's host time.
    const uint64_t hold = uint64_t(kCardHoldFields) * deferral_field();
    const uint64_t since = psx_get_cycle_count() - s_last_sio_activity;
    const uint64_t left = hold - since;  // the edge is held: since < hold
    // Capped one below 0xFFFFFFFF, which the event queries in this code use for "no event".
    return left > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(left);
}

uint32_t cycles_to_next_event(void) {
    const uint32_t mask = i_mask;
    uint32_t best = 0xFFFFFFFFu;
    // VBLANK counts only while I_MASK enables it. A held edge gives 0 here, since this asks the
    // plain query and not the walk variant.
    if (mask & (1u << PSX_IRQ_VBLANK)) best = interrupts_cycles_to_vblank();
    const uint32_t others[4] = {timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask),
                                sio_cycles_to_irq(mask)};
    for (uint32_t c : others)
        if (c < best) best = c;
    return best;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
// The raster model refuses the count when the last reported load carried no raster section.
void interrupts_set_cycles_since_vblank(uint32_t n) {
    if (cc::model() == cc::kRaster && !loaded_had_raster)
        refuse("[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster clock would be a stub)");
    s_cycles_since_vblank = n;
}

void interrupts_note_state_load(int had_raster) {
    loaded_had_raster = had_raster != 0;
    if (cc::model() == cc::kRaster) {
        cc::raster_project();
        // Zeroing both drops the limits worked out for the machine as it was before the load.
        psx_next_service_cycle = 0;
        g_psx_cycle_fast_limit = 0;
    }
}

void interrupts_observer_field_state(int32_t out[3]) {
    if (!out) return;
    out[0] = int32_t(s_cycles_since_vblank);
    switch (cc::model()) {
    case cc::kRaster:
        out[1] = int32_t(cc::raster_field_period());
        out[2] = int32_t(cc::raster().field);
        break;
    case cc::kFields:
        field_clock_ntsc_check();
        out[1] = int32_t(cc::field_period());
        out[2] = int32_t(cc::field_current());
        break;
    default:
        out[1] = int32_t(g_psx_vblank_cycles);
        // The plain count keeps no field index, which -1 reports.
        out[2] = -1;
        break;
    }
}

void interrupts_serial_activity(uint32_t* seq, uint64_t* cycle) {
    if (seq) *seq = s_last_sio_seq;
    if (cycle) *cycle = s_last_sio_activity;
}

int interrupts_serial_activity_seen(void) { return sio_get_seq() == s_last_sio_seq ? 1 : 0; }

// The pair must fit the restored serial port: if its sequence number differs from seq, the next
// service takes that for new activity and overwrites the stamp.
void interrupts_set_serial_activity(uint32_t seq, uint64_t cycle) {
    s_last_sio_seq = seq;
    s_last_sio_activity = cycle;
}

// The count since the last edge is kept, so a change to a shorter field can make an edge due at
// the next service. The generation moves only on a real change, which is also when 1 is returned.
int psx_video_timing_set_pal(int pal) {
    const uint8_t p = pal ? 1 : 0;
    if (p == s_pal) return 0;
    s_pal = p;
    g_psx_vblank_cycles = p ? PSX_VBLANK_CYCLES_PAL : PSX_VBLANK_CYCLES_NTSC;
    g_psx_hblank_cycles = p ? PSX_HBLANK_CYCLES_PAL : PSX_HBLANK_CYCLES_NTSC;
    g_psx_lines_per_frame = p ? PSX_LINES_PAL : PSX_LINES_NTSC;
    ++s_timing_gen;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
uint32_t psx_video_timing_generation(void) { return s_timing_gen; }
void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn) { s_audio_pump = fn; }

// The reasons to decline are tested in order and only the first is counted. Otherwise the result
// runs from 1 to a full sample length: exactly on a boundary it is the full length, never 0, so a
// planner always moves on.
uint32_t psx_spu_sample_event_cycles_to_next(void) {
    ++s_spu_stats.queries;
    if (!spu_events_enabled()) {
        ++s_spu_stats.rejected_mode;
        return 0xFFFFFFFFu;
    }
    if (!s_audio_pump) {
        ++s_spu_stats.rejected_pump;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl_read() & 0x40u)) {
        ++s_spu_stats.rejected_control;
        return 0xFFFFFFFFu;
    }
    return PSX_SPU_SAMPLE_CYCLES - uint32_t(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
}

void psx_spu_sample_event_service(void) {
    if (!spu_events_enabled() || !s_audio_pump) return;
    ++s_spu_stats.services;
    if (!(spu_ctrl_read() & 0x40u)) return;
    // Pumps only exactly on a sample boundary. An arrival between boundaries is counted and
    // dropped, with no catch-up pump.
    if (psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES != 0) {
        ++s_spu_stats.deferred_mismatch;
        return;
    }
    ++s_spu_stats.pumps;
    s_audio_pump();
}

void psx_spu_sample_event_stats(PsxSpuSampleEventStats* out) {
    if (out) *out = s_spu_stats;
}

// ---- Comparison clocks ----

int interrupts_raster_comparison_active(void) { return cc::model() == cc::kRaster ? 1 : 0; }
int interrupts_field_comparison_active(void) { return cc::model() == cc::kFields ? 1 : 0; }
int interrupts_raster_status_model_active(void) { return cc::status_model() ? 1 : 0; }

// The GP1 and GPUSTAT hooks see the clock exactly where the guest stands;
// an access that arrives with the devices behind brings them up first.
static bool raster_at_now() {
    if (cc::raster().cycle == psx_get_cycle_count()) return true;
    // Not called from inside a device service, which would re-enter it. The clock may then still
    // be behind, and the callers refuse on the false result.
    if (!psx_in_device_service) psx_devices_mmio_sync();
    return cc::raster().cycle == psx_get_cycle_count();
}

void interrupts_raster_gp1(uint32_t value) {
    if (cc::model() != cc::kRaster) return;
    if (!raster_at_now()) refuse("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode");
    // Edits go to a copy, so an unhandled command returns with the running clock untouched.
    cc::Raster r = cc::raster();
    const uint32_t cmd = (value >> 24) & 0x3Fu;
    switch (cmd) {
    case 0x00:
        r.mode = 0;
        r.y1 = 16;
        r.y2 = 256;
        r.display_y = 0;
        break;
    case 0x05: r.display_y = (value >> 10) & 0x1FFu; break;
    case 0x07:
        // For example, 0x07040010 gives y1 = 16 and y2 = 256, the same range that command 0x00
        // sets.
        r.y1 = value & 0x3FFu;
        r.y2 = (value >> 10) & 0x3FFu;
        break;
    case 0x08:
        if (value & 0x08u) refuse("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode");
        r.mode = value & 0xF7u;
        break;
    default: return;
    }
    cc::raster_install(r);
    // These commands replace the mode or the vertical range, so the fast limit computed from the
    // old values is dropped. Command 0x05 changes only display_y and needs no new plan.
    if (cmd == 0x00 || cmd == 0x07 || cmd == 0x08) {
        g_psx_cycle_fast_limit = 0;
        if (!psx_in_device_service) psx_devices_mmio_sync();
    }
}

int interrupts_raster_gpu_status(uint32_t* out) {
    if (!cc::status_model()) return 0;
    if (!raster_at_now()) refuse("[input-raster-status] unsynchronized GPUSTAT read");
    if (out) {
        // Only bits 31 and 13 are replaced: bit 31 takes the low bit of the VRAM line, bit 13 the
        // inverse of the field, so field 0 sets it. The field must be 0 or 1, or the shift would
        // spill into other bits.
        const cc::Raster& r = cc::raster();
        *out = (*out & ~((1u << 31) | (1u << 13))) | (r.vram_line & 1u) << 31 | (r.field ^ 1u) << 13;
    }
    return 1;
}

uint32_t interrupts_raster_wire_bytes(void) { return uint32_t(cc::kRasterWireBytes); }
void interrupts_raster_wire_write(uint8_t* buf) {
    if (buf) cc::raster_write_wire(buf);
}

// Judges the bytes without applying them; the reason is written only when the caller gives a
// buffer.
int interrupts_raster_wire_check(const uint8_t* buf, size_t size, char* why, size_t why_size) {
    if (!buf || size != cc::kRasterWireBytes) {
        if (why && why_size) std::snprintf(why, why_size, "[raster-wire] refusing raster state: length %zu", size);
        return 0;
    }
    cc::Raster r;
    cc::raster_decode(buf, &r);
    return cc::raster_valid(r, why, why_size) ? 1 : 0;
}

int interrupts_raster_wire_read(const uint8_t* buf, size_t size) {
    if (!buf || size != cc::kRasterWireBytes) return 0;
    char why[200];
    cc::Raster r;
    cc::raster_decode(buf, &r);
    // A refused state changes nothing: the clock keeps running where it was
    // rather than from bytes that could not have come from it.
    if (!cc::raster_valid(r, why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return 0;
    }
    cc::raster_install(r);
    return 1;
}

uint32_t interrupts_source_snapshot_bytes(void) {
    return cc::model() == cc::kRaster ? uint32_t(cc::kSourceSnapshotBytes) : 0;
}

void interrupts_source_snapshot_write(uint8_t* buf) {
    if (!buf || cc::model() != cc::kRaster) return;
    std::memcpy(buf, "ISR1", 4);
    // The tag records whether the status model was on. The reader demands the same setting, so a
    // snapshot does not cross between the two.
    psx_le::put32(buf + 4, cc::status_model() ? 3u : 1u);
    psx_le::put32(buf + 8, cc::raster_undelivered());
    cc::raster_write_wire(buf + 12);
}

// With apply 0 this is a dry run. Every test comes before the first change, so a refused snapshot
// leaves the clock as it was. Outside the raster model only an empty section is accepted, matching
// the size of 0 reported for it.
int interrupts_source_snapshot_read(const uint8_t* buf, size_t size, int apply) {
    if (cc::model() != cc::kRaster) return size == 0 ? 1 : 0;
    if (!buf || size != cc::kSourceSnapshotBytes || std::memcmp(buf, "ISR1", 4) != 0) return 0;
    if (psx_le::get32(buf + 4) != (cc::status_model() ? 3u : 1u)) return 0;
    const uint32_t undelivered = psx_le::get32(buf + 8);
    if (undelivered > 1) return 0;
    cc::Raster r;
    cc::raster_decode(buf + 12, &r);
    if (!cc::raster_valid(r, nullptr, 0)) return 0;
    if (apply) {
        cc::raster_set_undelivered(undelivered);
        cc::raster_install(r);
        psx_next_service_cycle = 0;
    }
    return 1;
}

void interrupts_field_clock_state(uint32_t* remainder, uint32_t* carry, uint32_t* field, uint32_t* period,
                                  uint32_t* undelivered) {
    cc::field_state(remainder, carry, field, period);
    if (undelivered) *undelivered = cc::raster_undelivered();
}

// Only values the active model uses are checked; the plain count accepts anything, because the
// restore ignores them all.
int interrupts_field_clock_values_ok(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period,
                                     uint32_t undelivered) {
    if (cc::model() == cc::kFields)
        return remainder < cc::kRatioNum && carry <= 1 && field <= 1 && period >= 500000 && period <= 600000;
    if (cc::model() == cc::kRaster) return undelivered <= 1;
    return 1;
}

// Applies the values unchecked, so interrupts_field_clock_values_ok has to be asked first.
void interrupts_field_clock_restore(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period,
                                    uint32_t undelivered) {
    if (cc::model() == cc::kFields) cc::field_restore(remainder, carry, field, period);
    if (cc::model() == cc::kRaster) cc::raster_set_undelivered(undelivered);
}

// Moves one raster field by 1 and installs the result without a validity check, so that a state
// comparison has a known difference to find. An unknown name returns 0 and changes nothing.
int interrupts_raster_perturb(const char* name) {
    if (!name || cc::model() != cc::kRaster) return 0;
    cc::Raster r = cc::raster();
    if (std::strcmp(name, "raster_fraction") == 0) {
        ++r.fraction;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", r.fraction);
    } else if (std::strcmp(name, "raster_cycle") == 0) {
        ++r.cycle;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                     static_cast<unsigned long long>(r.cycle));
    } else if (std::strcmp(name, "raster_rises") == 0) {
        ++r.rises;
        std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", r.rises);
    } else {
        return 0;
    }
    cc::raster_install(r);
    return 1;
}

}  // extern "C"
