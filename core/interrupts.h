// Interrupt logic around the controller: the exception state the bus reads,
// the vertical-blank clock the guest clock feeds, and the SPU sample events.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_psx_vblank_cycles;    // guest cycles per field
extern uint32_t g_psx_hblank_cycles;    // guest cycles per line
extern uint32_t g_psx_lines_per_frame;
extern uint32_t g_psx_device_gen;       // bumped at every scheduled-event service
extern uint64_t g_vblank_raise_count;
extern uint32_t g_psx_in_exception;     // 1 while a guest exception handler runs

void interrupts_init(void);
int psx_get_in_exception(void);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
typedef void (*PsxMidframeAudioPump)(void);
void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

}  // extern "C"
