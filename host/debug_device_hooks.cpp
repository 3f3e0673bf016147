// The host's services for the debug server's device commands: the audio
// output, the turbo audio sink and the disc tray, entered once at start-up.
#include "debug/server/device_host_hooks.h"
#include "host/audio/audio_output.h"
#include "host/run_settings.h"
#include "menu/disc_tray.h"

namespace {

int32_t dbghook_sink_enabled(void) { return host_run_settings().turbo_audio_sink ? 1 : 0; }
void dbghook_sink_set_enabled(int32_t on) { host_run_settings().turbo_audio_sink = on != 0; }
uint64_t dbghook_sink_frames(void) { return psx_audio_out()->turbo_sink_frames; }

// Copies out the newest records, oldest of them first, and returns how many were written. The
// total is stored before the early return, so a caller may pass a null `out` just to read the
// count.
uint32_t dbghook_tray_log(DebugTrayEvent* out, uint32_t max, uint64_t* total) {
    const DiscTrayLogRecord* ring = nullptr;
    const uint64_t t = psx_disc_tray_log(&ring);
    if (total) *total = t;
    if (!ring || !out) return 0;
    uint64_t n = t < uint64_t(DISC_TRAY_LOG_SIZE) ? t : uint64_t(DISC_TRAY_LOG_SIZE);
    if (n > max) n = max;
    for (uint64_t k = 0; k < n; ++k) {
        // t counts all records ever logged, so t - n is the oldest one wanted and the modulo finds
        // its slot. With t = 10 and max = 4 the loop takes records 6 to 9. Since n never exceeds
        // t, the subtraction cannot wrap.
        const DiscTrayLogRecord& r = ring[(t - n + k) % DISC_TRAY_LOG_SIZE];
        out[k] = DebugTrayEvent{r.seq, r.cycle, r.origin, r.requested, r.from, r.to, r.result, r.rewind_dropped};
    }
    return uint32_t(n);
}

}  // namespace

extern "C" void host_register_debug_device_hooks(void) {
    // Value-initialised, so a hook not entered below is null.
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
    debug_server_set_device_host_hooks(&h);
}
