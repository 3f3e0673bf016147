/*
 * Measures emulation speed on a steady clock and prints a line each time the configured interval
 * has run out. The first call reads the interval and sets the baselines; later calls measure
 * against them. A report moves the recent baseline, while the start time stays put for the
 * average.
 */
#include "host/frame_reports.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>


namespace {

using Clock = std::chrono::steady_clock;

// Unset, non-numeric, zero and negative values all give 0, which turns the report off.
long long switch_ms(const char* name) {
    const char* v = std::getenv(name);
    const long long n = v ? std::atoll(v) : 0;
    return n > 0 ? n : 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void host_frame_reports_tick(uint64_t frames) {
    static bool first = true;
    static long long report_ms = 0;
    static Clock::time_point start, last;
    static uint64_t last_frames = 0;
    const Clock::time_point now = Clock::now();
    if (first) {
        first = false;
        report_ms = switch_ms("PSX_FRAME_REPORT_MS");
        start = last = now;
        last_frames = frames;
        if (report_ms > 0) std::printf("fennrel: frame report every %d ms\n", int(report_ms));
    }
    if (report_ms > 0 && now - last >= std::chrono::milliseconds(report_ms)) {
        const double since_last = seconds(now - last), since_start = seconds(now - start);
        // Divides by the measured time, since a report can come later than the interval: 120
        // frames in 2.0 s give 60.0.
        const double fps = since_last > 0 ? double(frames - last_frames) / since_last : 0.0;
        const double avg = since_start > 0 ? double(frames) / since_start : 0.0;
        // Without a render thread, frame generation or dynamic resolution
        // the emulation is all of the busy time.
        std::printf("fennrel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                    "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                    static_cast<unsigned long long>(frames),
                    static_cast<unsigned long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()),
                    fps, avg, 100.0, 0.0, 1, 0.0, 0.0, 0.0);
        std::fflush(stdout);
        // Restarting from now means a long stall yields one report, not a burst of overdue ones.
        last = now;
        last_frames = frames;
    }
}
