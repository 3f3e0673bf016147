/*
 * Holds the environment switches and the frame count behind the Start button diagnostics. The
 * three start switches are read at their first query and then kept, so a later change of the
 * environment has no effect on them; the trace arming reads its variables at each call.
 */
#include "host/start_diagnostics.h"

#include <cstdio>
#include <cstdlib>

#include "core/diag/device_rings.h"
#include "core/diag/parity_trace.h"
#include "core/env_switch.h"

namespace {
uint32_t s_frames = 0;
uint16_t s_last_buttons = 0xFFFF;
}  // namespace

extern "C" int psx_start_consumer_enabled(void) {
    static const bool on = psx_env_is("PSX_START_CONSUMER", "1");
    return on;
}

extern "C" uint32_t psx_start_consumer_offline_frame(void) { return s_frames; }

extern "C" void psx_start_consumer_note(int slot, uint32_t frame, uint16_t buttons) {
    // An already counted frame is ignored, so a repeat cannot move the count back. At a count of
    // 3, noting frame 5 makes it 6: the skipped frames are included.
    if (slot != 0 || frame < s_frames) return;
    s_frames = frame + 1;
    s_last_buttons = buttons;
}

extern "C" int psx_start_bisect_enabled(void) {
    static const bool on = psx_env_is("PSX_START_BISECT", "1");
    return on;
}

extern "C" int psx_start_bisect_no_gc_update_in_admit(void) {
    static const bool on = [] {
        const bool set = psx_env_is("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "1");
        // Printed inside the one-time initialiser, so it appears at most once per process.
        if (set) std::fprintf(stderr, "fennrel: start-bisect NO GameControllerUpdate in admit spin\n");
        return set;
    }();
    return on;
}

extern "C" void psx_start_bisect_log(const char* stage, uint32_t frame, int host_start, int frame_start,
                                     int frame_start2, int port_start, int a, int b, int c) {
    std::fprintf(stderr, "fennrel: start-bisect %s frame=%u host=%d frame=%d/%d port=%d %d %d %d\n",
                 stage ? stage : "", frame, host_start, frame_start, frame_start2, port_start, a, b, c);
}

extern "C" int host_arm_start_traces(FILE* out) {
    // The parity trace of dispatches (PSX_PARITY_TRACE with its filter,
    // trigger and watch words) and the device-event trace (the interrupt
    // sources as they are raised): PSX_DEVTRACE, or PSX_PARITY_TRACE which
    // asks for it too.
    const auto on = [](const char* name) {
        // Off when unset, empty or starting with 0, so "01" is off too.
        const char* v = std::getenv(name);
        return v && *v && *v != '0';
    };
    if (!on("PSX_PARITY_TRACE") && !on("PSX_DEVTRACE")) return 0;
    parity_trace_arm_from_env(out);
    g_device_trace_armed = 1;
    if (out) std::fprintf(out, "fennrel: device-event trace ARMED\n");
    return 1;
}
