// The console's own clock of fields: video timing (NTSC or PAL), the
// vertical-blank edge that raises interrupt line 0 and runs the GPU's
// vertical-blank tick, the deadline functions the guest clock plans with,
// and the SPU sample events that pump audio between frames.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

extern uint32_t g_psx_vblank_cycles;    // guest cycles per field: 564,480 NTSC, 677,376 PAL
extern uint32_t g_psx_hblank_cycles;    // guest cycles per line: 2,146 NTSC, 2,157 PAL
extern uint32_t g_psx_lines_per_frame;  // 263 NTSC, 314 PAL
extern uint32_t g_psx_device_gen;       // bumped at every scheduled-event service
extern uint64_t g_vblank_raise_count;   // vertical-blank edges fired

enum : uint32_t {
    PSX_VBLANK_CYCLES_NTSC = 564480,
    PSX_VBLANK_CYCLES_PAL = 677376,
    PSX_HBLANK_CYCLES_NTSC = 2146,
    PSX_HBLANK_CYCLES_PAL = 2157,
    PSX_LINES_NTSC = 263,
    PSX_LINES_PAL = 314,
    PSX_SPU_SAMPLE_CYCLES = 768,  // one 44.1 kHz sample
};

// Machine start: refuses comparison clocks this build does not carry, then
// resets the vertical-blank clock and the whole interrupt state.
void interrupts_init(void);
// Feeds n guest cycles to the field clock, then serves what is due.
void interrupts_advance_cycles(uint32_t n);
// Fires every vertical blank that is due (several overdue fields one after
// another), unless a memory-card transfer holds the edge back.
void interrupts_service_scheduled_events(void);
// Cycles until the next edge (0 when due).
uint32_t interrupts_cycles_to_vblank(void);
// The same for the device walk: an edge due but held back by a memory-card
// transfer is planned for the end of the hold rather than as due now.
uint32_t interrupts_cycles_to_vblank_walk(void);
// Smallest distance to any enabled device interrupt (0xFFFFFFFF: none).
uint32_t cycles_to_next_event(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
void interrupts_note_state_load(int had_raster);
// For the input-route observer: cycles since the edge, the field period and
// the field (-1: the default clock has none).
void interrupts_observer_field_state(int32_t out[3]);

// 1 when the standard changed (the three timing globals follow, the
// generation grows), 0 when it was already so.
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

typedef void (*PsxMidframeAudioPump)(void);
void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

// Counts of the SPU sample events.
struct PsxSpuSampleEventStats {
    uint64_t queries;
    uint64_t rejected_mode;     // events switched off
    uint64_t rejected_control;  // SPU interrupt enable clear
    uint64_t rejected_pump;     // no pump installed
    uint64_t services;
    uint64_t pumps;
    uint64_t deferred_mismatch;  // served off a sample boundary
};
void psx_spu_sample_event_stats(PsxSpuSampleEventStats* out);

// The last serial-port sequence number seen and the guest cycle of the
// last serial activity (carried by the interrupt timing section).
void interrupts_serial_activity(uint32_t* seq, uint64_t* cycle);
void interrupts_set_serial_activity(uint32_t seq, uint64_t cycle);
// Every serial-port change so far has been seen by a device walk.
int interrupts_serial_activity_seen(void);

// ---- Comparison clocks (input-route replays) ----
// PSX_INPUT_ROUTE_FIELD_MODEL picks a field clock or a raster clock that
// follow another emulator core's NTSC video timing; PSX_GPU_STATUS_MODEL
// takes GPUSTAT bits 31 and 13 from the raster clock.
int interrupts_raster_comparison_active(void);
int interrupts_field_comparison_active(void);
int interrupts_raster_status_model_active(void);
// The GPU's hooks: every GP1 write; every GPUSTAT read (with the status
// model on, bits 31 and 13 of *status are replaced and 1 returned, else 0).
void interrupts_raster_gp1(uint32_t value);
int interrupts_raster_gpu_status(uint32_t* status);
// The 80-byte raster state.
uint32_t interrupts_raster_wire_bytes(void);
void interrupts_raster_wire_write(uint8_t* buf);
// Checks without changing anything; `why` gets the refusal line.
int interrupts_raster_wire_check(const uint8_t* buf, size_t size, char* why, size_t why_size);
// Takes the bytes into the live clock when they pass the checks (1); a
// refused state leaves the clock as it was (0).
int interrupts_raster_wire_read(const uint8_t* buf, size_t size);
// "ISR1": 92 bytes with the raster clock on, 0 without.
uint32_t interrupts_source_snapshot_bytes(void);
void interrupts_source_snapshot_write(uint8_t* buf);
int interrupts_source_snapshot_read(const uint8_t* buf, size_t size, int apply);
// The field clock's words and the undelivered rises, as the interrupt
// timing section carries them.
void interrupts_field_clock_state(uint32_t* remainder, uint32_t* carry, uint32_t* field, uint32_t* period,
                                  uint32_t* undelivered);
int interrupts_field_clock_values_ok(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period,
                                     uint32_t undelivered);
void interrupts_field_clock_restore(uint32_t remainder, uint32_t carry, uint32_t field, uint32_t period,
                                    uint32_t undelivered);
// Negative controls: "raster_fraction", "raster_cycle", "raster_rises".
int interrupts_raster_perturb(const char* name);

}  // extern "C"
