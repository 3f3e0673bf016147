// Services of the native-code layer that the machine core calls: capture
// recording notes, the overlay loader's hooks and the shard loader queries.
#pragma once

#include <cstdint>

#include "core/hooks.h"

struct CPUState;

extern "C" {

// g_ds_recording, g_call_unit_depth, g_overlay_flush_pending_cycles,
// g_overlay_region_floor and overlay_fp_enabled are core data (core/hooks.h).
extern uint32_t g_ds_not_replayable;

void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(uint32_t address, uint32_t value);
void ds_note_thread_switch(uint32_t a, uint32_t b);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
void overlay_loader_active_write_check(uint32_t address, uint32_t width);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_dispatch(CPUState* cpu, uint32_t target);
// 1 when overlay_loader_dispatch could run native code at the address's page
// (a candidate or an indexed shard there, or a cached shard of its region).
int overlay_loader_dispatch_listens_at(uint32_t address);
void overlay_loader_init(const char* cache_root, const char* build_tag, uint32_t config_hash);
int overlay_loader_is_candidate(uint32_t physical_address);
void overlay_loader_note_code_write(void);
void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_shadow_escape_fixup(uint32_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_scheduler_escape_fixup(void);
uint32_t psx_overlay_resident_crc_at(uint32_t physical_address, uint32_t* length_out);

// Shard fast path: register snapshot before an attempt, outcome log.
void overlay_regs_snap(const CPUState* cpu);
void overlay_fp_log(uint32_t pc, int outcome);
// Shard loader misses by reason.
void overlay_loader_get_miss_reasons(OverlayMissReasons* out);

// Enters the native layer's services into the machine core's hook table.
void native_register_core_hooks(void);

}  // extern "C"
