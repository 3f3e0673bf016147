// What the built-in enhancement plugins asked for at session start, taken
// into the run settings the player's own choices travel through (internal
// resolution, the CRT look, picture and texture filtering, rewind, disc
// speed), and the live appliers that follow an option changed in the game.
#pragma once

#include <cstdint>

struct HostRunSettings;
struct PsxHostEnhRequests;

// After plugin activation, before the picture switches and the disc speed
// are applied: every request overrides the matching setting (a "keep"
// value leaves it alone); prints one line naming the requested groups.
void host_take_enhancement_requests(HostRunSettings& s);
// The pure part of the above, for tests: the requests and load/disc speed
// choices applied to `s`; `smoothing` receives -1 (keep) or 0/1.
struct HostEnhancementChoices {
    int32_t load_multiplier = -1;  // -1 none, 0 uncapped
    int32_t disc_divisor = -1;     // -1 none, 0 instant
    int32_t disc_instant_budget = -1;
};
void host_apply_enhancement_requests(const PsxHostEnhRequests& r, const HostEnhancementChoices& c,
                                     HostRunSettings& s, int32_t* smoothing, int32_t* fmv_filter);
// The drive's speed for the whole run, boot included, under a load
// acceleration request (after the disc speed is applied).
void host_apply_load_acceleration();
// The texture filter (renderer front's code) and movie filter the run
// started with, under any request: what the in-game rows' "default" puts
// back. Recorded by host_take_enhancement_requests, the texture filter's
// switch laid over it by host_apply_picture_switches.
struct HostStartFilters {
    int32_t texture_filter = 0;
    int32_t fmv_filter = 0;
};
HostStartFilters& host_start_filters();
// Installs the live applier of the CRT and image groups.
void host_install_enhancement_appliers();
