#include "core/hooks.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

uint32_t g_ds_recording = 0;
uint32_t g_call_unit_depth = 0;
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
// The floor starts at 8 MiB, so no RAM offset below that counts as overlay region until a lower
// one is set.
uint32_t g_overlay_region_floor = 0x00800000u;
uint32_t overlay_fp_enabled = 0;
// Unlike the table's entries, this hook and the flush pointer above start null, so each has to be
// tested before it is called.
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;
int g_psx_mod_instruction_hooks = 0;
uint32_t g_psx_text_entry_hook = 0;
uint32_t g_psx_savestate_pending = 0;
uint32_t g_debug_dispatch_watch = 0;
uint32_t g_debug_ram_store_trace = 0;
uint32_t g_debug_mmio_trace = 0;
PsxMmioReadRun g_psx_mmio_read_run = {};

}  // extern "C"

namespace {

// Stand-ins for entries nobody registered: each does nothing, or answers as
// the machine does without that layer.
void no_cpu(CPUState*) {}
void no_op() {}
void no_u32x3(uint32_t, uint32_t, uint32_t) {}
void no_u32x2(uint32_t, uint32_t) {}
void no_u32x4(uint32_t, uint32_t, uint32_t, uint32_t) {}
void no_read_run(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t, uint64_t) {}
void no_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void no_restore_event(int, uint32_t, uint32_t) {}
uint64_t zero_seq() { return 0; }
// The 0 is the whole answer: the output stays unwritten, so a caller must check the result before
// using the pc.
int no_ring_entry(uint64_t, uint32_t*) { return 0; }
void no_parity_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, PsxGuestWordReader, const CPUState*) {}
// Ends through std::exit, so atexit handlers and static destructors still run. A null message is
// replaced, since %s must not receive null.
[[noreturn]] void halt_plain(const char* message) {
    std::fprintf(stderr, "FATAL: %s\n", message ? message : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
void no_dump(const char*) {}
void no_capture_bytes(uint32_t, uint32_t, const uint8_t*) {}
int not_handled(CPUState*, uint32_t) { return 0; }
// Zeroes the caller's struct, so counts read from an uninitialised one are still defined.
void no_miss_reasons(OverlayMissReasons* out) {
    if (out) *out = OverlayMissReasons{};
}
void no_u32(uint32_t) {}
int zero() { return 0; }
void no_regs_snap(const CPUState*) {}
void no_fp_log(uint32_t, int) {}
uint32_t no_crc(uint32_t, uint32_t* length_out) {
    if (length_out) *length_out = 0;
    return 0;
}
void no_save(void*) {}
void no_restore(const void*) {}
uint32_t zero_u32() { return 0; }
uint32_t zero_u32_of(uint32_t) { return 0; }
int zero_u32_int(uint32_t) { return 0; }
void no_instruction(CPUState*, uint32_t, uint32_t) {}
// Returns its input because the result is the address the access will use; a 0 here would send
// every load and store to address 0.
uint32_t same_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
void no_poll(CPUState*, uint32_t) {}
void no_boundary(CPUState*, uint32_t, uint64_t) {}
int no_recover(CPUState*, uint32_t*) { return 0; }
int read_allowed(uint32_t, uint32_t) { return 1; }
// Without a presentation layer no render pass runs; a store that reaches here
// is refused as unmapped.
int store_refused(RenderPassContext*, uint32_t, uint32_t, uint32_t) { return 5; }
void no_xlate(CPUState*, uint32_t) {}
void no_vram_upload(int32_t, int32_t, int32_t, int32_t) {}
uint32_t value_as_given(uint32_t, uint32_t value) { return value; }
// The count without extents is the image's own, so 300000 sectors stay 300000; a 0 would make the
// disc look empty.
uint32_t base_count(uint32_t base) { return base; }
// 0 means not served, and the buffer is left untouched.
int no_extent_read(uint32_t, int, uint8_t*, size_t) { return 0; }
void no_sector_patch(uint32_t, int, uint8_t*, size_t) {}
int no_cdda_read(uint32_t, uint8_t*, size_t, uint32_t*) { return 0; }

constexpr PsxCoreHooks kStandIns = {
    .debug_set_cpu = no_cpu,
    .debug_poll = no_op,
    .debug_wait_if_paused = no_op,
    .debug_trace_mmio_read = no_u32x3,
    .debug_trace_mmio_read_run = no_read_run,
    .debug_trace_mmio_write = no_u32x2,
    .debug_trace_ram_read_watch = no_u32x2,
    .debug_trace_ram_store = no_u32x4,
    .debug_dispatch_watch = not_handled,
    .debug_log_thread_event = no_thread_event,
    .debug_log_restore_event = no_restore_event,
    .crash_dispatch_seq = zero_seq,
    .crash_dispatch_ring_get = no_ring_entry,
    .parity_trace_record = no_parity_record,
    .starvation_watchdog_check = no_op,
    .starvation_pc_sample = no_op,
    .fatal_halt = halt_plain,
    .crash_trace_dump = no_dump,
    .ds_note_read = no_u32x2,
    .ds_note_write = no_u32x2,
    .ds_note_dma_write = no_u32x2,
    .ds_note_thread_switch = no_u32x2,
    .overlay_capture_before_dma = no_u32x2,
    .overlay_capture_on_dma = no_capture_bytes,
    .overlay_active_write_check = no_u32x2,
    .overlay_note_code_write = no_op,
    .overlay_resync_after_restore = no_op,
    .overlay_call_native = not_handled,
    .overlay_dispatch = not_handled,
    .overlay_miss_reasons = no_miss_reasons,
    .overlay_shadow_escape_fixup = no_u32,
    .overlay_shadow_thread_switch_bail = zero,
    .overlay_shadow_scheduler_escape_fixup = no_op,
    .overlay_regs_snap = no_regs_snap,
    .overlay_fp_log = no_fp_log,
    .overlay_resident_crc_at = no_crc,
    .overlay_dispatch_listens = zero_u32_int,
    .mod_entry_context_save = no_save,
    .mod_entry_context_restore = no_restore,
    .mod_on_dispatch = no_u32,
    .mod_function_entry = not_handled,
    .mod_host_output_scope = zero_u32,
    .mod_instruction = no_instruction,
    .mod_memory_address = same_address,
    .mod_try_function_replacement = not_handled,
    .mod_function_listens = zero,
    .mod_on_vblank = no_op,
    .mod_resident_sector = [](int32_t) { return 0; },
    .mod_disc_extent_start = zero_u32,
    .mod_disc_sector_count = base_count,
    .mod_read_disc_extent = no_extent_read,
    .mod_patch_disc_sector = no_sector_patch,
    .mod_cdda_track_count = zero_u32,
    .mod_cdda_track_start = zero_u32_of,
    .mod_read_cdda_sector = no_cdda_read,
    .mod_texture_packet_bank = [](uint32_t, const uint32_t*, uint32_t) -> int32_t { return 0; },
    .mod_texture_packet_precision = [](uint32_t, float*, float*) -> int32_t { return 0; },
    .savestate_poll = no_poll,
    .rewind_poll = no_poll,
    .selfcheck_enabled = zero,
    .selfcheck_poll = no_poll,
    .boundary_inner = no_boundary,
    .boot_state_trigger_capture = no_cpu,
    .netplay_active = zero,
    .netplay_poll_snap = no_poll,
    .netplay_recover_null_pc = no_recover,
    .render_pass_read_allowed = read_allowed,
    .render_pass_store_to = store_refused,
    .text_xlate_on_dispatch = no_xlate,
    .text_xlate_vram_upload = no_vram_upload,
    .game_option_store = value_as_given,
};

}  // namespace

extern "C" {

// The source is constexpr, so the table is filled before any dynamic initialiser runs, and an
// entry registered from a static constructor is not overwritten later.
PsxCoreHooks g_psx_core_hooks = kStandIns;

// Restores the table and the open read run only; the other state words, such as
// g_psx_func_override_hook, keep their values.
void psx_core_hooks_reset(void) {
    g_psx_core_hooks = kStandIns;
    // A run the recorder left open would join reads for nobody.
    g_psx_mmio_read_run = PsxMmioReadRun{};
}

// With nothing registered, the first call already ends the process in halt_plain. The second call
// keeps the noreturn promise when a registered handler comes back.
void psx_core_fatal_halt(const char* message) {
    g_psx_core_hooks.fatal_halt(message);
    halt_plain(message);  // a registered halt that returned
}

}  // extern "C"
