// Native-code services the machine core calls that have no home of their
// own yet. The shard loader lives in native/overlay/, shadow diff in
// native/overlay/shadow_diff.cpp, capture in native/capture/ and data
// shards in native/datashard/.
#include "native/native_services.h"

extern "C" {


uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* length_out) {
    if (length_out) *length_out = 0;
    return 0;
}


}  // extern "C"

extern "C" void native_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.ds_note_read = ds_note_read;
    h.ds_note_write = ds_note_write;
    h.ds_note_dma_write = ds_note_dma_write;
    h.ds_note_thread_switch = ds_note_thread_switch;
    h.overlay_capture_before_dma = overlay_capture_before_dma;
    h.overlay_capture_on_dma = overlay_capture_on_dma;
    h.overlay_active_write_check = overlay_loader_active_write_check;
    h.overlay_note_code_write = overlay_loader_note_code_write;
    h.overlay_resync_after_restore = overlay_loader_resync_validation_after_restore;
    h.overlay_call_native = overlay_loader_call_native;
    h.overlay_dispatch = overlay_loader_dispatch;
    h.overlay_dispatch_listens = overlay_loader_dispatch_listens_at;
    h.overlay_miss_reasons = overlay_loader_get_miss_reasons;
    h.overlay_shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    h.overlay_shadow_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    h.overlay_shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    h.overlay_regs_snap = overlay_regs_snap;
    h.overlay_fp_log = overlay_fp_log;
    h.overlay_resident_crc_at = psx_overlay_resident_crc_at;
}
