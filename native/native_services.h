// Services of the native-code layer that the machine core calls: capture
// recording notes, the overlay loader's hooks and the shard loader queries.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

extern uint32_t g_ds_recording;  // capture recording on
extern uint32_t g_ds_not_replayable;
extern uint32_t g_call_unit_depth;
typedef void (*PsxOverlayFlushFn)(uint32_t address, uint32_t value);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;
extern uint32_t g_overlay_region_floor;

void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(uint32_t address, uint32_t value);
void ds_note_thread_switch(uint32_t a, uint32_t b);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
void overlay_loader_active_write_check(uint32_t address, uint32_t width);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_dispatch(CPUState* cpu, uint32_t target);
void overlay_loader_init(const char* cache_root, const char* build_tag, uint32_t config_hash);
int overlay_loader_is_candidate(uint32_t physical_address);
void overlay_loader_note_code_write(void);
void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_shadow_escape_fixup(uint32_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_scheduler_escape_fixup(void);
uint32_t psx_overlay_resident_crc_at(uint32_t physical_address, uint32_t* length_out);

// Shard fast path: switch, register snapshot before an attempt, outcome log.
extern uint32_t overlay_fp_enabled;
void overlay_regs_snap(const CPUState* cpu);
void overlay_fp_log(uint32_t pc, int outcome);
// Shard loader misses by reason.
enum { OVERLAY_MISS_REASONS = 16 };
struct OverlayMissReasons {
    uint64_t count[OVERLAY_MISS_REASONS];
};
void overlay_loader_get_miss_reasons(OverlayMissReasons* out);

}  // extern "C"
