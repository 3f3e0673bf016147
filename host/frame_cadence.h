// What moves the guest's frame period (kept in the present cadence record,
// render/frame_pacing.h): the guest's video standard, or a mod that
// fixes the vertical-blank rate. The window code registers a hook to hear of
// a change and re-probe its display.
#pragma once

#include <cstdint>

constexpr double kNtscFramePeriodMs = 16.683350016683352;  // 1000 / 59.94
constexpr double kPalFramePeriodMs = 20.0;

// Called after the periods followed a new video standard, with the new rate
// in Hz. Null removes it.
typedef void (*HostCadenceChangeHook)(double rate_hz);
void host_cadence_set_change_hook(HostCadenceChangeHook hook);
HostCadenceChangeHook host_cadence_change_hook();

// Whether a mod fixed the vertical-blank rate: the video standard then no
// longer moves the periods until the next session start.
bool host_vblank_rate_fixed();

extern "C" {
// A mod fixes the guest's vertical-blank pacing: 0 uncapped, 60..1000 FPS.
// 1 accepted, 0 rejected (nothing changes).
int psx_mod_set_native_vblank_rate(uint32_t fps);
}
// Session start: the video standard leads the periods again.
void psx_mod_native_vblank_rate_reset();
