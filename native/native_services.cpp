// Native-code services the machine core calls that have no home of their
// own yet. The shard loader lives in native/overlay/, shadow diff in
// native/overlay/shadow_diff.cpp, capture in native/capture/ and data
// shards in native/datashard/.
#include "native/native_services.h"

extern "C" {

uint32_t g_call_unit_depth = 0;
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
uint32_t g_overlay_region_floor = 0x00800000u;

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* length_out) {
    if (length_out) *length_out = 0;
    return 0;
}


}  // extern "C"
