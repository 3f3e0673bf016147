/*
 * Defines the words shared by guest dispatch and compiled code, zero until something sets them;
 * any non-zero interpreter word reads as active, and the phase is returned unchanged.
 */
#include "core/dirty_dispatch.h"

extern "C" {

uint32_t g_psx_dispatch_depth = 0;
uint32_t g_dirty_interp_active = 0;
uint32_t g_exec_phase = 0;
uint32_t g_psx_call_bail = 0;
uint32_t g_psx_bail_first = 0;
uint32_t g_psx_bail_resolved = 0;
uint32_t g_psx_bail_flattened = 0;

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active != 0; }
uint32_t psx_exec_phase(void) { return g_exec_phase; }

void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}

void dirty_ram_pc_table_game_load(void) {}

}  // extern "C"
