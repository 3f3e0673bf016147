// Native-code services: capture notes and the shadow-run escapes. The shard
// loader itself lives in native/overlay/.
#include "native/native_services.h"

namespace {

// A recorded stretch that touches an I/O port cannot be replayed.
void note_access(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F801000u && phys < 0x1F804000u) g_ds_not_replayable = 1;
}

// The cycles a native stretch left pending are handed back once.
void flush_pending_cycles() {
    if (PsxOverlayFlushFn fn = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        fn(0, 0);
    }
}

}  // namespace

extern "C" {

uint32_t g_ds_recording = 0;
uint32_t g_ds_not_replayable = 0;
uint32_t g_call_unit_depth = 0;
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
uint32_t g_overlay_region_floor = 0x00800000u;
uint32_t overlay_fp_enabled = 0;

void ds_note_read(uint32_t address, uint32_t) {
    if (g_ds_recording) note_access(address);
}

void ds_note_write(uint32_t address, uint32_t) {
    if (g_ds_recording) note_access(address);
}

void ds_note_dma_write(uint32_t, uint32_t) {
    if (g_ds_recording) g_ds_not_replayable = 1;
}

void ds_note_thread_switch(uint32_t, uint32_t) {
    if (g_ds_recording) g_ds_not_replayable = 1;
}

void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

void overlay_loader_shadow_escape_fixup(uint32_t) { flush_pending_cycles(); }

int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }

void overlay_loader_shadow_scheduler_escape_fixup(void) { flush_pending_cycles(); }

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* length_out) {
    if (length_out) *length_out = 0;
    return 0;
}

void overlay_regs_snap(const CPUState*) {}
void overlay_fp_log(uint32_t, int) {}

}  // extern "C"
