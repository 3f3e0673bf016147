/*
 * Pins the guest's vertical-blank pacing for a mod by writing both periods of the shared present
 * cadence record, and keeps a flag saying so until the session-start reset.
 */
#include "host/frame_cadence.h"

#include <cstdio>

#include "render/frame_pacing.h"
#include "mods/plugin_api/plugin_api.h"

namespace {
HostCadenceChangeHook s_hook = nullptr;
bool s_rate_fixed = false;
}  // namespace

void host_cadence_set_change_hook(HostCadenceChangeHook hook) { s_hook = hook; }
HostCadenceChangeHook host_cadence_change_hook() { return s_hook; }
bool host_vblank_rate_fixed() { return s_rate_fixed; }

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    PsxPresentCadence* c = psx_present_cadence();
    // Handled ahead of the range check, which would otherwise reject 0.
    if (fps == 0) {
        c->guest_period_ms = 0.0;
        c->pacer_period_ms = 0.0;
        c->vsync_request = 0;
        mod_runtime_note_vsync_forced_off();
        s_rate_fixed = true;
        std::printf("fennrel: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    if (fps < 60 || fps > 1000) {
        std::fprintf(stderr, "fennrel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    // A rate of 120 gives 1000.0 / 120 = 8.3333 ms for both periods.
    const double period = 1000.0 / fps;
    c->guest_period_ms = period;
    c->pacer_period_ms = period;
    // At exactly 60 the existing vsync request is left alone.
    if (fps > 60) {
        c->vsync_request = 0;
        mod_runtime_note_vsync_forced_off();
    }
    s_rate_fixed = true;
    std::printf("fennrel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

// Clears the flag only; the periods and vsync request keep their last values.
void psx_mod_native_vblank_rate_reset() { s_rate_fixed = false; }
