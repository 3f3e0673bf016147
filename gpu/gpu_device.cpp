// GPU device registers: GPUSTAT, GPUREAD, the GP0 word path and the GP1
// control commands, with the display state the machine asks about.
#include "core/env_switch.h"
#include "gpu/gpu_device.h"

#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "debug/diagnostics.h"

namespace {
uint32_t s_gp0_source = 0;
uint32_t s_gpuread = 0;
uint32_t s_stat = 0x14802000u;  // reset: display off, ready for commands and DMA blocks
int s_draw_timing = 0;
uint64_t s_queue_cycle = 0;
uint32_t s_gpustat_reads = 0;
int s_pollhack = -1;
uint32_t s_field = 0;
GpuGp0Observer s_gp0_observer = nullptr;

bool pollhack_vblank() {
    if (s_pollhack < 0) s_pollhack = psx_env_is("PSX_POLLHACK_VBLANK", "1") ? 1 : 0;
    return s_pollhack == 1;
}
}  // namespace

extern "C" {

int gpu_display_is_interlaced(void) { return (s_stat >> 22) & 1; }
int gpu_dma_source_ll_ready(void) { return 1; }
uint32_t gpu_dma_vram_upload_words(void) { return 0; }
int gpu_draw_timing(void) { return s_draw_timing; }
void gpu_set_draw_timing(int flag) { s_draw_timing = flag ? 1 : 0; }
uint32_t gpu_queue_cycles_to_event(void) { return 0xFFFFFFFFu; }
int gpu_queue_has_space(void) { return 1; }

void gpu_queue_service(void) {
    const uint64_t now = psx_get_cycle_count();
    if (now < s_queue_cycle) {
        // Devices only ever move forward; a step back means the clock is broken.
        psx_fatal_halt("GPU queue clock moved backwards");
    }
    s_queue_cycle = now;
}

void gpu_queue_reset_clock(void) { s_queue_cycle = 0; }

uint32_t gpu_read_gpuread(void) { return s_gpuread; }

uint32_t gpu_read_gpustat(void) {
    if (++s_gpustat_reads % 1000 == 0 && pollhack_vblank()) psx_irq_raise(PSX_IRQ_VBLANK, 0);
    // Bit 31 follows the displayed field while interlaced.
    return (s_stat & 0x7FFFFFFFu) | (s_field << 31);
}

void gpu_set_gp0_source(uint32_t key) { s_gp0_source = key; }
uint32_t gpu_get_gp0_source(void) { return s_gp0_source; }
void gpu_write_gp0(uint32_t word) {
    if (s_gp0_observer) s_gp0_observer(s_gp0_source, word);
}
void gpu_set_gp0_observer(GpuGp0Observer observer) { s_gp0_observer = observer; }

void gpu_write_gp1(uint32_t word) {
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
        case 0x00: s_stat = 0x14802000u; break;
        case 0x03: s_stat = (s_stat & ~(1u << 23)) | ((word & 1) << 23); break;
        case 0x04: s_stat = (s_stat & ~(3u << 29)) | ((word & 3) << 29); break;
        case 0x08: {
            // Display mode: bits 17..22 and 14 of GPUSTAT.
            uint32_t m = ((word & 0x3F) << 17) | (((word >> 6) & 1) << 16) | (((word >> 7) & 1) << 14);
            s_stat = (s_stat & ~0x7F4000u) | m;
            psx_video_timing_set_pal((word >> 3) & 1);
            break;
        }
        case 0x10: s_gpuread = 2; break;  // GPU type
        default: break;
    }
}

void gpu_vblank_tick(void) {
    s_field = gpu_display_is_interlaced() ? s_field ^ 1u : 0u;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
}

void gpu_vblank_flush_present(void) {}
void gpu_vblank_clear_deferred_present(void) {}
int gpu_video_standard_is_pal(void) { return (s_stat >> 20) & 1; }

int source_gpu_runtime_active(void) { return 0; }
void source_gpu_runtime_advance(void) {}
uint32_t source_gpu_runtime_cycles_to_event(void) { return 0xFFFFFFFFu; }
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) { return 0xFFFFFFFFu; }
void source_gpu_runtime_dma_write(void) {}

}  // extern "C"
