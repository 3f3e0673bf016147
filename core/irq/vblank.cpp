#include "core/irq/vblank.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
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

uint32_t s_cycles_since_vblank = 0;
uint8_t s_pal = 0;
uint32_t s_timing_gen = 0;
uint32_t s_last_sio_seq = 0;
uint64_t s_last_sio_activity = 0;
PsxMidframeAudioPump s_audio_pump = nullptr;
int s_spu_events = -1;
PsxSpuSampleEventStats s_spu_stats{};

constexpr uint32_t kCardHoldFields = 10;

bool spu_events_enabled() {
    if (s_spu_events < 0) {
        s_spu_events = psx_env_is("PSX_SPU_SAMPLE_EVENTS", "0") ? 0 : 1;
    }
    return s_spu_events != 0;
}

[[noreturn]] void refuse(const char* line) { psx_env_refuse(line, 4); }

// The field and raster comparison clocks replay recorded input routes on the
// exact frames of another emulator core. This runtime carries neither: a run
// that asks for one stops before the guest starts rather than replaying on
// different frames.
void select_comparison_models() {
    const char* field = std::getenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    if (field && *field) {
        const bool known = std::strcmp(field, "octoshock-2.2.2-ntsc-raster") == 0 ||
                           std::strcmp(field, "octoshock-2.2.2-ntsc-fields") == 0;
        if (!known || !psx_env_set("PSX_INPUT_ROUTE_FILE")) refuse("[input-field-clock] invalid model or missing input route");
        char line[160];
        std::snprintf(line, sizeof line, "[input-field-clock] comparison model %s is not available in this runtime",
                      field);
        refuse(line);
    }
    if (psx_env_set("PSX_GPU_STATUS_MODEL")) refuse("[input-raster-status] invalid model or missing NTSC raster clock");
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
bool edge_deferred() {
    if (!sio_card_protocol_active()) return false;
    return psx_get_cycle_count() - s_last_sio_activity < uint64_t(kCardHoldFields) * g_psx_vblank_cycles;
}

void fire_vblank_edge() {
    s_cycles_since_vblank -= g_psx_vblank_cycles;
    interrupts_note_vblank_edge();
    const uint64_t now = psx_get_cycle_count();
    event_ring_record_aux(10, 16, uint32_t(now));
    event_ring_record_aux(9, 16, uint32_t(now + g_psx_vblank_cycles));
    i_stat |= 1u << PSX_IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    device_trace_note(PSX_IRQ_VBLANK, 0);
    ++g_vblank_raise_count;
    event_ring_record(3, 16);
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_audio_pump) s_audio_pump();
}

}  // namespace

extern "C" {

void interrupts_init(void) {
    select_comparison_models();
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
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    ++g_psx_device_gen;
    note_serial_activity();
    while (s_cycles_since_vblank >= g_psx_vblank_cycles) {
        if (edge_deferred()) break;
        fire_vblank_edge();
    }
}

uint32_t interrupts_cycles_to_vblank(void) {
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

uint32_t cycles_to_next_event(void) {
    const uint32_t mask = i_mask;
    uint32_t best = 0xFFFFFFFFu;
    if (mask & (1u << PSX_IRQ_VBLANK)) best = interrupts_cycles_to_vblank();
    const uint32_t others[4] = {timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask),
                                sio_cycles_to_irq(mask)};
    for (uint32_t c : others)
        if (c < best) best = c;
    return best;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t n) { s_cycles_since_vblank = n; }
void interrupts_note_state_load(int) {}

void interrupts_observer_field_state(int32_t out[3]) {
    if (!out) return;
    out[0] = int32_t(s_cycles_since_vblank);
    out[1] = int32_t(g_psx_vblank_cycles);
    out[2] = -1;
}

void interrupts_serial_activity(uint32_t* seq, uint64_t* cycle) {
    if (seq) *seq = s_last_sio_seq;
    if (cycle) *cycle = s_last_sio_activity;
}

void interrupts_set_serial_activity(uint32_t seq, uint64_t cycle) {
    s_last_sio_seq = seq;
    s_last_sio_activity = cycle;
}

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

}  // extern "C"
