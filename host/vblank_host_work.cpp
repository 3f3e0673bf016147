#include "host/vblank_host_work.h"

#include "core/dispatch/scheduler.h"
#include "host/run_guards.h"
#include "host/start_refusal.h"
#include "host/video/window_frame.h"
#include "native/compile/overlay_startup.h"

extern "C" {
// Weak, so that a test that keeps its own frame counter still links.
__attribute__((weak)) uint64_t s_frame_count = 0;
}

namespace {

struct FrameState {
    bool blank_presented = false;
    bool re_present = false;
    int32_t fast_forward_counter = 0;
    bool fast_forward_shown = false;
    int32_t fast_forward_lock = 0;
};
FrameState g_frame;

}  // namespace

void host_frame_state_reset() { g_frame = FrameState{}; }

HostFrameOutcome sdl_vblank_present_body() {
    HostFrameOutcome out;
    psx_scheduler_top_level_resume_clear();
    ++s_frame_count;
    // The diagnostics (frame report, exit timer), then the overlay work
    // (autocapture, a finished compile collected), then the frame audio and,
    // in a windowed run, the events, pacing and present.
    host_av_frame_diagnostics();
    FennrelV4::overlay_session_frame();
    host_av_frame_work();
    out.skipped = host_start_flags().headless;
    return out;
}

extern "C" void sdl_vblank_present(void) {
    // The guest cadence follows the video standard before the frame's work.
    sync_guest_cadence_to_video_standard();
    const HostFrameOutcome outcome = sdl_vblank_present_body();
    (void)outcome;
}
