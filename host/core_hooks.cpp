// Registration of every layer's services in the machine core's hook table.
#include "core/hooks.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "debug/server/device_host_hooks.h"
#include "host/audio/audio_output.h"
#include "host/host_services.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/run_settings.h"
#include "host/run_teardown.h"
#include "host/vblank_host_work.h"
#include "menu/disc_tray.h"
#include "menu/osd.h"
#include "menu/savestate_menu.h"
#include "menu/savestate_notices.h"
#include "mods/mod_runtime_services.h"
#include "native/native_services.h"
#include "platform/sdl/sdl_input.h"
#include "present/renderpass/render_pass.h"
#include "replace/text_xlate.h"
#include "state/route_observer.h"
#include "state/snapshot_polls.h"

// The host's services for the debug server's device commands: the audio
// output, the turbo audio sink and the disc tray.

namespace {

int32_t dbghook_sink_enabled(void) { return host_run_settings().turbo_audio_sink ? 1 : 0; }
void dbghook_sink_set_enabled(int32_t on) { host_run_settings().turbo_audio_sink = on != 0; }
uint64_t dbghook_sink_frames(void) { return psx_audio_out()->turbo_sink_frames; }

uint32_t dbghook_tray_log(DebugTrayEvent* out, uint32_t max, uint64_t* total) {
    const DiscTrayLogRecord* ring = nullptr;
    const uint64_t t = psx_disc_tray_log(&ring);
    if (total) *total = t;
    if (!ring || !out) return 0;
    uint64_t n = t < uint64_t(DISC_TRAY_LOG_SIZE) ? t : uint64_t(DISC_TRAY_LOG_SIZE);
    if (n > max) n = max;
    for (uint64_t k = 0; k < n; ++k) {
        const DiscTrayLogRecord& r = ring[(t - n + k) % DISC_TRAY_LOG_SIZE];
        out[k] = DebugTrayEvent{r.seq, r.cycle, r.origin, r.requested, r.from, r.to, r.result, r.rewind_dropped};
    }
    return uint32_t(n);
}

}  // namespace

void host_register_debug_device_hooks(void) {
    DebugDeviceHostHooks h{};
    h.audio_out_stats = psx_audio_out_stats;
    h.turbo_sink_enabled = dbghook_sink_enabled;
    h.turbo_sink_set_enabled = dbghook_sink_set_enabled;
    h.turbo_sink_active = frame_audio_sink_active;
    h.turbo_sink_frames = dbghook_sink_frames;
    h.tray_cycle = psx_disc_tray_cycle;
    h.tray_log = dbghook_tray_log;
    h.tray_origin_name = psx_disc_tray_origin_name;
    h.tray_result_name = psx_disc_tray_result_name;
    h.turbo_loads_enabled = &g_turbo_loads_enabled;
    h.turbo_loads_frames = &g_turbo_loads_frames;
    h.load_active = host_cdrom_load_active;
    debug_server_set_device_host_hooks(&h);
}

extern "C" {

void host_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.netplay_active = psx_netplay_active;
    h.netplay_poll_snap = psx_netplay_poll_snap;
    h.netplay_recover_null_pc = psx_netplay_rb_recover_null_pc;
    // Not the core's, but entered with the rest: the window's input events
    // reach the local mouse (a captured mouse's click, Escape) first.
    psx_sdl_set_input_consumer(psx_local_mouse_event);
    // The in-game menu arms the input guard after a state load it asked for.
    psx_frontend_set_input_guard_arm(savestate_input_guard_arm);
    // An input route's observer ends the run through the frame exit.
    input_route_observer_set_exit(host_exit_from_frame_status);
}

void fennrel_register_core_hooks(void) {
    debug_register_core_hooks();
    native_register_core_hooks();
    mod_runtime_register_core_hooks();
    state_register_core_hooks();
    host_register_core_hooks();
    present_register_core_hooks();
    replace_register_core_hooks();
    debug_server_set_xlate_query(text_xlate_debug_json);
    debug_server_set_native_text_query(native_text_debug_json);
    host_register_debug_device_hooks();
    debug_server_set_picture_sources(host_osd_image, psx_savestate_menu_overlay_image);
}

}  // extern "C"
