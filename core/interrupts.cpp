/*
 * Turns guest cycles into vertical-blank interrupts and times the SPU sample events.
 * interrupts_advance_cycles adds to the field counter and runs the scheduled-event service, which
 * sets bit 0 of i_stat for each full field, refreshes the cause bit, then ticks the GPU and the
 * audio pump. A running memory-card transfer can hold that edge back; the cycles then stay in the
 * counter until a later service lets it through. The PAL switch replaces the timing globals these
 * calculations read, and the SPU events share the pump with the field edge.
 */
#include "core/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/irq.h"
#include "debug/diagnostics.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/spu.h"

extern "C" {

uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint32_t g_psx_device_gen = 0;
uint64_t g_vblank_raise_count = 0;
uint32_t g_psx_in_exception = 0;

}  // extern "C"

namespace {

uint32_t s_cycles_since_vblank = 0;
uint8_t s_pal = 0;
uint32_t s_timing_gen = 0;
uint32_t s_last_sio_seq = 0;
uint64_t s_last_sio_activity = 0;
PsxMidframeAudioPump s_audio_pump = nullptr;
// -1 until the environment is first read, then 0 or 1 for the rest of the run.
int s_spu_events = -1;

bool spu_events_enabled() {
    if (s_spu_events < 0) {
        const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        s_spu_events = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return s_spu_events != 0;
}

}  // namespace

extern "C" {

void interrupts_init(void) {
    s_cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    g_psx_in_exception = 0;
    s_last_sio_seq = sio_get_seq();
    s_last_sio_activity = psx_get_cycle_count();
    psx_irq_refresh_cause_ip2();
}

int psx_get_in_exception(void) { return g_psx_in_exception ? 1 : 0; }

void interrupts_advance_cycles(uint32_t n) {
    s_cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    ++g_psx_device_gen;
    const uint32_t seq = sio_get_seq();
    if (seq != s_last_sio_seq) {
        s_last_sio_seq = seq;
        s_last_sio_activity = psx_get_cycle_count();
    }
    // A loop, since one advance can cover several fields: with a period of 564,480, a counter of
    // 1,200,000 gives two edges and leaves 71,040.
    while (s_cycles_since_vblank >= g_psx_vblank_cycles) {
        // A memory-card transfer in progress holds the edge back, for at most ten fields.
        if (sio_card_protocol_active() &&
            psx_get_cycle_count() - s_last_sio_activity < 10ull * g_psx_vblank_cycles)
            break;
        s_cycles_since_vblank -= g_psx_vblank_cycles;
        const uint64_t now = psx_get_cycle_count();
        event_ring_record_aux(10, 16, uint32_t(now));
        event_ring_record_aux(9, 16, uint32_t(now + g_psx_vblank_cycles));
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        ++g_vblank_raise_count;
        event_ring_record(3, 16);
        gpu_vblank_tick();
        if (s_audio_pump) s_audio_pump();
    }
}

uint32_t interrupts_cycles_to_vblank(void) {
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t n) { s_cycles_since_vblank = n; }

// Returns 1 and bumps the generation only on a real change. Cycles already counted in the field
// are kept and measured against the new period.
int psx_video_timing_set_pal(int pal) {
    const uint8_t p = pal ? 1 : 0;
    if (p == s_pal) return 0;
    s_pal = p;
    g_psx_vblank_cycles = p ? 677376 : 564480;
    g_psx_hblank_cycles = p ? 2157 : 2146;
    g_psx_lines_per_frame = p ? 314 : 263;
    ++s_timing_gen;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
uint32_t psx_video_timing_generation(void) { return s_timing_gen; }
void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn) { s_audio_pump = fn; }

// An event result lies in 1..768: cycle 1,536 gives 768, not 0, and cycle 1,537 gives 767.
// 0xFFFFFFFF means that no event is due.
uint32_t psx_spu_sample_event_cycles_to_next(void) {
    if (!spu_events_enabled() || !s_audio_pump) return 0xFFFFFFFFu;
    if (!(spu_ctrl_read() & 0x40)) return 0xFFFFFFFFu;
    return 768 - uint32_t(psx_get_cycle_count() % 768);
}

void psx_spu_sample_event_service(void) {
    if (!spu_events_enabled() || !s_audio_pump) return;
    if ((spu_ctrl_read() & 0x40) && psx_get_cycle_count() % 768 == 0) s_audio_pump();
}

}  // extern "C"
