// The run's pacing periods: the guest's frame period follows its video
// standard (or a mod's fixed rate), and the pacer period is what the
// wall-clock pacer waits for. The presentation code owns the pacer itself
// and the host display's refresh; it registers a hook to hear of a change.
#pragma once

#include <cstdint>

constexpr double kNtscFramePeriodMs = 16.683350016683352;  // 1000 / 59.94
constexpr double kPalFramePeriodMs = 20.0;

struct HostCadence {
    double guest_period_ms = kNtscFramePeriodMs;
    double pacer_period_ms = kNtscFramePeriodMs;
    int vsync_request = 1;  // 0 off, 1 on, -1 adaptive, 2 no swap interval
    // A mod fixed the vertical-blank rate: the video standard no longer moves
    // the periods until the next session start.
    bool vblank_rate_fixed = false;
};
HostCadence& host_cadence();

// Called after the periods followed a new video standard, with the new rate
// in Hz; the window code registers it to re-probe the display and re-apply
// the present cadence. Null removes it.
typedef void (*HostCadenceChangeHook)(double rate_hz);
void host_cadence_set_change_hook(HostCadenceChangeHook hook);
HostCadenceChangeHook host_cadence_change_hook();

extern "C" {
// A mod fixes the guest's vertical-blank pacing: 0 uncapped, 60..1000 FPS.
// 1 accepted, 0 rejected (nothing changes).
int psx_mod_set_native_vblank_rate(uint32_t fps);
}
// Session start: the video standard leads the periods again.
void psx_mod_native_vblank_rate_reset();
