/*
 * Turns the frame count into two optional reports: a console line at a chosen interval, and a
 * once-a-second speed figure for the window title, the on-screen status and stderr.
 * frame_diagnostics_tick feeds both, while pacer waits are added up between interval reports. Each
 * report keeps its own baselines in file-wide state and prints the growth since them, then moves
 * them on. Settings are read from the environment at first use, and the speed figure can also be
 * switched at run time.
 */
#include "host/video/frame_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/irq/vblank.h"
#include "render/frame_pacing.h"
#include "host/video/dynres_glue.h"
#include "host/video/video_settings.h"
#include "render/video_telemetry.h"
#include "menu/osd.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl_frame_gen.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"
#include "core/start_init.h"
#include "host/netplay/netplay_timing.h"
#include "mods/netplay/netplay_interface.h"

namespace {

// Only the first character counts: "0" and "01" are off, while "false" is on.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

struct Report {
    int64_t interval_ms = -1;  // -1 not read, 0 off
    uint64_t start_ms = 0, last_ms = 0, last_frames = 0;
    uint64_t last_counter = 0, pacer_ticks = 0;
    uint64_t last_rt_wait_ns = 0, last_rt_busy_ns = 0;  // the render thread's totals at the last report
    GlRuntimeDiag last_upload{};
    uint64_t last_fg_gen = 0, last_fg_real = 0;
} s_report;

struct Fps {
    int on = -1;
    bool started = false;
    uint64_t start_counter = 0, start_frames = 0;
    std::string title;
};
FENNREL_CONSTINIT_STRING Fps s_fps{};

uint64_t s_last_ticked_frames = 0;

void frame_report(uint64_t frames) {
    // The first call reads the setting and stores the baselines, so a full interval passes before
    // the first report. Missing, non-numeric or negative text gives 0, which stays off for the
    // run.
    if (s_report.interval_ms < 0) {
        const char* v = std::getenv("PSX_FRAME_REPORT_MS");
        const long long x = v ? std::strtoll(v, nullptr, 10) : 0;
        s_report.interval_ms = x > 0 ? x : 0;
        if (s_report.interval_ms > 0) {
            std::printf("fennrel: frame report every %d ms\n", int(s_report.interval_ms));
            s_report.start_ms = s_report.last_ms = psx_sdl_ticks_ms();
            s_report.last_frames = frames;
            s_report.last_counter = psx_host_counter();
            gl_renderer_render_thread_times(&s_report.last_rt_wait_ns, &s_report.last_rt_busy_ns);
        }
    }
    if (s_report.interval_ms <= 0) return;
    const uint64_t now = psx_sdl_ticks_ms();
    // The report waits for the first call past the interval, so rates divide by the time really
    // gone: with 1000 ms asked and 1016 gone, by 1.016.
    if (now - s_report.last_ms < uint64_t(s_report.interval_ms)) return;
    const double since_last = double(now - s_report.last_ms) / 1000.0;
    const double since_start = double(now - s_report.start_ms) / 1000.0;
    const uint64_t counter = psx_host_counter();
    const double span = double(counter - s_report.last_counter);
    // Over the interval: the emulation thread is busy but for its pacer
    // waits and its waits for the render thread; the render thread's busy
    // share while it runs.
    uint64_t rt_wait = 0, rt_busy = 0;
    const bool rt = gl_renderer_render_thread_times(&rt_wait, &rt_busy) != 0;
    // A render thread started again counts from 0.
    if (rt_wait < s_report.last_rt_wait_ns || rt_busy < s_report.last_rt_busy_ns)
        s_report.last_rt_wait_ns = s_report.last_rt_busy_ns = 0;
    const double ns_ticks = double(psx_host_frequency()) / 1e9;
    // Both waits are brought to host counter ticks, as the render thread's come in nanoseconds.
    // With a span of 1,000,000 ticks, 300,000 of pacer wait and 100,000 of render thread wait, the
    // emulation thread was 60% busy.
    const double waits = double(s_report.pacer_ticks) + double(rt_wait - s_report.last_rt_wait_ns) * ns_ticks;
    const double busy = span > 0 ? std::max(0.0, (1.0 - waits / span) * 100.0) : 0.0;
    const double render_busy =
        rt && span > 0 ? std::min(100.0, double(rt_busy - s_report.last_rt_busy_ns) * ns_ticks / span * 100.0) : 0.0;
    s_report.last_rt_wait_ns = rt_wait;
    s_report.last_rt_busy_ns = rt_busy;
    // Frame generation's shown frames over the interval: in-between frames
    // and the real frames it held back.
    uint64_t fg_gen = 0, fg_real = 0;
    gl_renderer_frame_gen_counts(&fg_gen, &fg_real);
    // Counts that went back have started again; without a new baseline the unsigned difference
    // would wrap.
    if (fg_gen < s_report.last_fg_gen || fg_real < s_report.last_fg_real) s_report.last_fg_gen = s_report.last_fg_real = 0;
    const double gen_fps = since_last > 0 ? double(fg_gen - s_report.last_fg_gen) / since_last : 0.0;
    const double real_fps = since_last > 0 ? double(fg_real - s_report.last_fg_real) / since_last : 0.0;
    s_report.last_fg_gen = fg_gen;
    s_report.last_fg_real = fg_real;
    // The internal scale drawn at: the renderer's, while automatic
    // resolution moves it.
    int32_t scale = psx_video_session()->internal_scale;
    double load = 0.0;
    if (dynres_running()) {
        psx_dynres_summary(nullptr, &scale, nullptr, nullptr);
        load = dynres_load();
    }
    std::printf("fennrel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(now - s_report.start_ms),
                since_last > 0 ? double(frames - s_report.last_frames) / since_last : 0.0,
                since_start > 0 ? double(frames) / since_start : 0.0, busy, render_busy,
                scale, load, gen_fps, real_fps);
    // With Smooth motion on, frame generation's own counters and causes.
    if (gl_renderer_frame_generation()) {
        char fg[4096];
        const int32_t n = gl_renderer_frame_gen_json(fg, int32_t(sizeof fg));
        // A length of 0 or less, or one that reaches the buffer's size, prints nothing.
        if (n > 0 && n < int32_t(sizeof fg)) std::printf("fennrel: frame_gen {%s}\n", fg);
    }
    // The OpenGL renderer's CPU uploads over the interval, while it keeps
    // their counters (PSX_RUNTIME_PERF_DIAG).
    GlRuntimeDiag up{};
    gl_renderer_runtime_diag(&up);
    if (up.upload_flushes != s_report.last_upload.upload_flushes && since_last > 0) {
        const GlRuntimeDiag& o = s_report.last_upload;
        // The times are divided by 1e6 as well, to read as milliseconds a second: 5,000,000 ns
        // over 2 s print as 2.5.
        auto rate = [&](uint64_t a, uint64_t b) { return double(a - b) / since_last; };
        std::printf("fennrel: GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s\n",
                    rate(up.upload_flushes, o.upload_flushes), rate(up.upload_rects, o.upload_rects),
                    rate(up.upload_pixels, o.upload_pixels) / 1e6, rate(up.convert_ns, o.convert_ns) / 1e6,
                    rate(up.upload_ns, o.upload_ns) / 1e6, rate(up.draw_ns, o.draw_ns) / 1e6);
    }
    s_report.last_upload = up;
    std::fflush(stdout);
    // The next interval starts from now, not from the planned time, so a long stall gives one late
    // report and not a burst of them.
    s_report.last_ms = now;
    s_report.last_frames = frames;
    s_report.last_counter = counter;
    s_report.pacer_ticks = 0;
}

void fps_telemetry(uint64_t frames, SDL_Window* window, bool headless) {
    if (s_fps.on < 0) s_fps.on = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (!s_fps.on) return;
    if (psx_netplay_in_load_barrier()) return;  // a shared state still loading
    const uint64_t now = psx_host_counter();
    // The title is saved before its first change, since later updates append the figures to this
    // text and fps_telemetry_toggle puts it back.
    if (!s_fps.started) {
        s_fps.started = true;
        s_fps.start_counter = now;
        s_fps.start_frames = frames;
        s_fps.title = window ? psx_sdl_window_title(window) : "";
        return;
    }
    const uint64_t freq = psx_host_frequency();
    // Waits for a full second of counter ticks; a frequency of 0 stops here, before the division.
    if (freq == 0 || now - s_fps.start_counter < freq) return;
    const double seconds = double(now - s_fps.start_counter) / double(freq);
    const double game_fps = double(frames - s_fps.start_frames) / seconds;
    // 1.00x is 50 frames a second on PAL and 59.94 otherwise, so 60 frames in one second on PAL
    // read 1.20x.
    const double speed = game_fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    const double display_fps = 0.0;  // only frame interpolation has a display rate of its own
    char text[256];
    if (window && !headless) {
        PsxVideoCadence c;
        psx_video_telemetry_cadence(1000, 0, &c);
        char title[512];
        if (display_fps > 0)
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps.title.c_str(),
                          game_fps, speed, display_fps);
        else
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps.title.c_str(), game_fps, speed);
        std::string full = title;
        std::snprintf(text, sizeof text, " [Present %.1f fps, %u hitch, max %u ms]", c.fps, c.hitches,
                      c.max_us / 1000);
        full += text;
        psx_sdl_set_window_title(window, full.c_str());
    }
    if (!headless) {
        std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx", game_fps, speed);
        host_osd_set_status(text);
    }
    // With PSX_NETPLAY_TIMING during a match: the online frames' work and
    // wait, the replayed share and the present gaps, counted anew after.
    char online[192] = "";
    // A negative replay count is raised to 0 before the cast, which would turn it into a huge
    // unsigned number. With timing off, `online` stays empty and the line ends after the frame
    // count.
    if (netplay_timing_on())
        netplay_timing_take_fps_suffix(online, sizeof online, freq,
                                       uint64_t(std::max(psx_netplay_rb_take_replay_ticks(), 0)));
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu%s\n", game_fps, speed,
                 static_cast<unsigned long long>(frames), online);
    std::fflush(stderr);
    s_fps.start_counter = now;
    s_fps.start_frames = frames;
}

}  // namespace

extern "C" {

// Repeats the last frame count for loops in which no new frame arrives: the interval report keeps
// coming, with fps at 0 while the count stands still.
void frame_diagnostics_held_tick(void) { frame_report(s_last_ticked_frames); }

void frame_diagnostics_note_pacer_wait(uint64_t ticks) { s_report.pacer_ticks += ticks; }

// The environment is read first, because an unread -1 counts as true and would be toggled to off.
// The saved title must be restored before the clear below; while `started` is false no title has
// been saved, so none is put back.
int fps_telemetry_toggle(SDL_Window* window) {
    if (s_fps.on < 0) s_fps.on = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    s_fps.on = s_fps.on ? 0 : 1;
    if (!s_fps.on) {
        if (window && s_fps.started) psx_sdl_set_window_title(window, s_fps.title.c_str());
        host_osd_set_status("");
    }
    // The measurement starts again, and the title is saved anew.
    s_fps.started = false;
    s_fps.title.clear();
    return s_fps.on;
}

void frame_diagnostics_tick(uint64_t frame_count, SDL_Window* window, bool headless) {
    s_last_ticked_frames = frame_count;
    frame_report(frame_count);
    fps_telemetry(frame_count, window, headless);
}

}  // extern "C"
