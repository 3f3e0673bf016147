#include "host/video/window_frame.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "gpu/gpu_device.h"
#include "host/audio/audio_output.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "platform/sdl/sdl_audio.h"
#include "host/video/frame_diagnostics.h"
#include "host/frame_cadence.h"
#include "host/host_events.h"
#include "host/run_guards.h"
#include "host/run_teardown.h"
#include "render/frame_pacing.h"
#include "gpu/renderer_front.h"
#include "host/run_settings.h"
#include "mods/plugin_api/presentation_setters.h"
#include "render/gl_renderer.h"
#include "host/video/dynres_glue.h"
#include "host/video/gl_video.h"
#include "host/video/vk_video.h"
#include "host/video/software_present.h"
#include "host/input/pad_sampling.h"
#include "state/input_route.h"
#include "platform/sdl/sdl_input.h"

namespace {

bool s_headless = true;
bool s_input = false;  // the SDL input backend is installed
uint64_t s_presented_frames = 0;  // frames this window showed (the guest's own count is s_frame_count)
int64_t s_exit_after_ms = -1;  // -1 not read yet, 0 off
uint64_t s_first_frame_ms = 0;

void exit_timer() {
    if (s_exit_after_ms < 0) {
        s_exit_after_ms = host_exit_after_ms();
        if (s_exit_after_ms > 0) {
            std::printf("fennrel: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", static_cast<long long>(s_exit_after_ms));
            s_first_frame_ms = psx_host_mono_ms();
        }
    }
    if (s_exit_after_ms > 0 && host_exit_timer_ran_out(s_first_frame_ms, psx_host_mono_ms(), s_exit_after_ms)) {
        std::printf("fennrel: PSX_EXIT_AFTER_MS reached, exiting\n");
        host_exit_from_frame("exit_after_ms");  // cards written, audio closed
    }
}

// The guest's frame period follows the video standard (run_guards); a
// window re-probes its display and reports the new cadence.
void sync_guest_cadence() { sync_guest_cadence_to_video_standard(); }

// Temporal frame blending of the OpenGL renderer, as the settings ask:
// configured once the display's refresh is known, and again when the
// guest's cadence changes.
// A plugin may ask for blending too (psx_mod_set_frame_interpolation and
// its blend and source), also while the game runs: its choice stands over
// the settings' and is taken over whenever it changes.
bool s_interp_configured = false, s_interp_on = false, s_interp_suspended = false;
struct ModBlendKey {
    bool enabled = false;
    uint32_t rate = 0;
    int mode = 0, source = 0;
    bool operator==(const ModBlendKey&) const = default;
};
ModBlendKey s_mod_blend;
ModBlendKey mod_blend_now() {
    const fennrel::mods::PresentationChoices& m = fennrel::mods::presentation_choices();
    return {m.blend_enabled, m.blend_rate, m.blend_mode, m.blend_source};
}
void configure_interpolation() {
    s_interp_configured = true;
    const HostRunSettings& rs = host_run_settings();
    PsxPresentCadence* c = psx_present_cadence();
    s_mod_blend = mod_blend_now();
    const bool mod = s_mod_blend.enabled;
    if ((!rs.frame_interpolation && !mod) || gr_backend() != 1) return;
    s_interp_on = true;
    const double guest_hz = c->guest_period_ms > 0 ? 1000.0 / c->guest_period_ms : 0.0;
    const double fps = mod ? double(s_mod_blend.rate) : double(rs.frame_interpolation_fps);
    gl_renderer_set_interpolation(1, mod ? s_mod_blend.mode : 0, c->host_refresh_hz, fps, guest_hz);
    if (mod) gl_renderer_set_interpolation_source(s_mod_blend.source);
    // Each in-between present swaps at once: the intervals pace the run.
    c->frame_interpolation = 1;
    apply_present_cadence();
    gl_renderer_set_swap_interval(present_effective_swap_interval());
}

void on_cadence_change(double) {
    if (s_headless) return;
    refresh_host_display_cadence(1, 1);
    if (s_interp_configured) configure_interpolation();
    log_present_cadence();
}

}  // namespace

extern "C" {

uint64_t host_av_frame_count(void) { return s_presented_frames; }

int32_t host_av_start(const char* argv0, bool headless) {
    s_headless = headless;
    host_cadence_set_change_hook(nullptr);
    sync_guest_cadence_reset();
    // No exit handler closes the audio device or the window: the exits of
    // the frame work close the device in shutdown_runtime on the main
    // thread, and the entry closes both when the run returns to it.
    host_screenshot_set_program(argv0);
    if (headless) {
        // No device: the pump throws the SPU's output away so its ring
        // cannot overflow. Player 1's pad is plugged in all the same (the
        // input configuration read, the pad profile pushed into the port)
        // and holds what the environment asks from the first poll on.
        host_audio_open_none();
        psx_input_startup(argv0, true);
        psx_input_frame(host_input_route_frame_word());
        return 0;
    }
    int32_t rc = host_window_open(argv0);
    if (rc == -2) return rc;  // the start is refused
    if (rc != 0) s_headless = true;
    // Player 1's keyboard, gamepads and mouse feed the pad from the first
    // frame on (a headless run keeps the pad as the start-up left it).
    if (!s_headless && psx_sdl_input_install(host_game_window()) == 0) s_input = true;
    psx_input_startup(argv0, s_headless);
    // The port holds player 1's input (or an input route's first word)
    // before the first guest instruction.
    psx_input_frame(host_input_route_frame_word());
    // The window learns its display and reports the cadence once now, and
    // again at every change of the video standard.
    sync_guest_cadence();
    host_cadence_set_change_hook(on_cadence_change);
    on_cadence_change(0.0);
    // The ring holds the player's buffer ([audio] buffer_ms, the launcher's
    // Audio buffer row).
    if (!s_headless) host_audio_open(double(host_run_settings().audio_buffer_ms));
    else host_audio_open_none();
    return rc;
}

int host_av_guest_ended(int (*events)(void)) {
    PsxAudioOutState* audio = psx_audio_out();
    if (audio->device) {
        double fill = 0;
        uint64_t under = 0, over = 0;
        psx_audio_out_stats(&fill, nullptr, &under, &over, nullptr, nullptr, nullptr);
        std::printf("fennrel: audio: %llu frames delivered, %llu underrun frames, %llu overrun frames\n",
                    static_cast<unsigned long long>(audio->ring.stats.pushed_frames),
                    static_cast<unsigned long long>(under), static_cast<unsigned long long>(over));
    }
    if (s_headless) return 0;
    std::printf("fennrel: the program has ended; close the window to quit\n");
    std::fflush(stdout);
    static int16_t silence[2 * 800];
    for (;;) {
        exit_timer();
        host_exit_on_stop_signal();
        const int served = events ? events() : (psx_sdl_pump_events() ? 1 : 0);
        if (served == 0) {
            std::printf("fennrel: window closed, exiting\n");
            std::fflush(stdout);
            return 0;
        }
        if (served == 2) return 1;
        PsxPresentCadence* c = psx_present_cadence();
        if (present_should_wall_pace()) frame_pacer_wait(&c->pacer, c->pacer_period_ms);
        else host_hold_wait_ms(16);
        // One frame's worth of silence keeps the ring at its fill.
        if (audio->device && audio->ring_ready) {
            const int32_t frames = int32_t(44100.0 * (c->pacer_period_ms > 0 ? c->pacer_period_ms : 16.68) / 1000.0);
            psx_sdl_audio_lock(audio->device);
            rab_push(&audio->ring, silence, std::min(frames, 800));
            psx_sdl_audio_unlock(audio->device);
        }
        if (!host_present_hold_last()) host_present_frame();
        // The debug server still answers over the last picture (a
        // screenshot of it, memory reads, quit): left unserved, every
        // request after the end was refused as busy.
        debug_server_poll();
    }
}

void host_av_stop(void) {
    host_gl_stop();
    host_vk_stop();
    host_audio_close();
    host_window_close();
}

void present_session_reset(void) {
    psx_present_cadence()->pacer = 0;
    host_present_session_reset();
    smooth_60_reset();
    psx_audio_out()->fade_in_frames = 0;
    gpu_vblank_clear_deferred_present();
}

void host_av_frame_diagnostics(void) {
    ++s_presented_frames;
    stack_profile_frame(uint32_t(s_presented_frames));
    frame_diagnostics_tick(s_presented_frames, host_game_window(), s_headless);
    exit_timer();
    host_exit_on_stop_signal();  // SIGINT/SIGTERM end the run here, on the main thread
}

void host_av_exit_timer(void) {
    exit_timer();
    host_exit_on_stop_signal();
}

int64_t host_exit_after_ms(void) {
    static const int64_t ms = [] {
        const char* v = std::getenv("PSX_EXIT_AFTER_MS");
        const long long x = v ? std::strtoll(v, nullptr, 10) : 0;
        return int64_t(x > 0 ? x : 0);
    }();
    return ms;
}

int host_exit_timer_ran_out(uint64_t start_ms, uint64_t now_ms, int64_t limit_ms) {
    if (limit_ms <= 0) return 0;
    return now_ms > start_ms && now_ms - start_ms >= uint64_t(limit_ms) ? 1 : 0;
}

int host_launcher_exit_timer_due(void) {
    static bool started = false;
    static uint64_t start = 0;
    const int64_t limit = host_exit_after_ms();
    if (limit <= 0) return 0;
    if (!started) {
        // Its own flag: a start time that is itself the "not started" value
        // (or one nudged past the clock's reading) would make the first
        // comparison wrap and close the launcher at once.
        started = true;
        start = psx_host_mono_ms();
        std::printf("fennrel: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", static_cast<long long>(limit));
        std::fflush(stdout);
    }
    return host_exit_timer_ran_out(start, psx_host_mono_ms(), limit);
}

void host_av_vblank(void) {
    host_av_frame_diagnostics();
    sync_guest_cadence();
    host_av_frame_work();
}

void host_av_frame_audio(bool turbo_sink) {
    const PsxPresentCadence* c = psx_present_cadence();
    PsxFrameAudioInput in{};
    in.frame = uint32_t(s_presented_frames);
    in.turbo_sink_wanted = turbo_sink;
    in.pacer_independent = true;
    in.pacer_deadline = c->pacer;
    in.pacer_period_ticks = uint64_t(c->pacer_period_ms / 1000.0 * double(psx_host_frequency()));
    in.now_ticks = psx_host_counter();
    frame_audio_step(&in);
}

bool host_av_headless(void) { return s_headless; }

void host_av_pace(double divisor) {
    PsxPresentCadence* c = psx_present_cadence();
    if (!present_should_wall_pace()) return;
    const double period = divisor > 1.0 ? c->pacer_period_ms / divisor : c->pacer_period_ms;
    const uint64_t t0 = psx_host_counter();
    frame_pacer_wait(&c->pacer, period);
    const uint64_t waited = psx_host_counter() - t0;
    frame_diagnostics_note_pacer_wait(waited);
    dynres_note_pacer_wait(waited);
}

void host_av_interpolation_frame(bool fast_forward) {
    if (!s_interp_configured || !(mod_blend_now() == s_mod_blend)) configure_interpolation();
    // Fast forward is not held to the guest's frame time by the intervals.
    if (s_interp_on && fast_forward != s_interp_suspended) {
        s_interp_suspended = fast_forward;
        gl_renderer_set_interpolation_suspended(fast_forward ? 1 : 0);
    }
}

void host_av_frame_work(void) {
    host_av_frame_audio(false);
    if (s_headless) return;
    if (!psx_sdl_pump_events()) host_exit_window_closed("window_closed");
    if (s_input) psx_input_frame(-1);
    adaptive_aspect_frame_step(host_game_window());
    refresh_host_display_cadence(0, 0);
    host_av_interpolation_frame(false);
    host_av_pace(1.0);
    host_present_frame();
}

}  // extern "C"

int32_t host_input_route_frame_word() {
    if (const int route_end = input_route_session_boundary(); route_end >= 0) {
        std::fflush(stdout);
        host_exit_from_frame_status("input_route_markers_complete", route_end);
    }
    return input_route_session_release_override();
}
