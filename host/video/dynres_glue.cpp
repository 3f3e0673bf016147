/*
 * Feeds measured frame costs to one of two controllers and applies the level it answers as the
 * renderer's internal scale. dynres_configure stores the run's choice, dynres_setup turns it into
 * a floor and a ceiling, and dynres_vblank then makes a sample from what the counters gained since
 * its previous call. The pacer, state loads and level steps leave notes between two calls, which
 * the next one takes in and clears. Everything shares the one object `glue` without a lock, so the
 * calls belong on one thread. A render thread that starts or stops changes the controller in
 * charge, and the level is handed over.
 */
#include "host/video/dynres_glue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diag/fntrace.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "host/video/video_settings.h"
#include "media/mdec/mdec.h"
#include "mods/netplay/netplay_interface.h"
#include "native/compile/autocompile.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_video.h"
#include "present/dynres/dynres_controller.h"
#include "render/frame_pacing.h"
#include "render/gl_dynres.h"
#include "render/gl_frame_gen.h"
#include "render/gl_render_thread.h"

namespace {

int32_t glue_gl_scale() {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st.scale;
}

// The order must follow the members of DynresRendererOps. Three of the four have the same type, so
// a swapped pair would still compile.
const DynresRendererOps kGlueGlOps = {gl_renderer_dynamic_resolution_ceiling, glue_gl_scale,
                                  gl_renderer_step_internal_scale_now, gl_renderer_render_thread_active};

// dynres_setup assigns a fresh object over this one, so an initial value here is also the value
// after a set-up; only `ops` is carried across. Both controllers are set up together, and `mode`
// tells which one gets the samples.
struct DynresGlueState {
    const DynresRendererOps* ops = &kGlueGlOps;
    bool on = false;
    int32_t mode = 0;  // 0 frame time, 1 render thread
    DynresParams ft_params{};
    DynrtParams rt_params{};
    int32_t floor = 0, ceiling = 0;
    DynresController ft{};
    DynrtController rt{};
    bool have_prev = false;
    uint64_t prev_t = 0;
    uint64_t prev_ledger[6] = {};
    uint64_t pacer_ticks = 0;     // since the last sample
    uint64_t step_ticks = 0;      // since the last sample
    uint64_t prev_costs[6] = {};  // the render thread's cost counters
    uint64_t prev_wait_ns = 0;
    bool step_pending = false;
    int32_t step_from = 0, step_to = 0;
    double step_ms = 0, last_interval_ms = 0;
    bool game_started = false;
    int32_t window_w = 0, window_h = 0;
    double load_hold = 0;
    const char* hold_reason = "";
    FILE* trace = nullptr;
    bool rt_header = false;
    uint64_t last_decisions = 0;
    double base = 0;
    int32_t prev_rt_level = 0;
};
DynresGlueState glue;

// Seconds on the same clock as `now` in dynres_vblank, so the controllers' deadlines can be
// compared with it. A frequency of 0 gives 0 instead of a division by zero.
double glue_now_s() {
    const uint64_t f = psx_host_frequency();
    return f ? double(psx_host_counter()) / double(f) : 0.0;
}

// The run's choice (kept over every set-up).
bool s_wanted = false;
int32_t s_floor_code = 0;

bool glue_wanted() { return s_wanted; }

void glue_close_trace() {
    if (glue.trace) std::fclose(glue.trace);
    glue.trace = nullptr;
}

// The trace goes to a regular file (made when missing); anything else is
// named and left alone, so that a pipe or device never blocks the run.
void glue_open_trace(const char* path) {
    struct stat st{};
    // A failed stat counts as a missing file and goes on to fopen, which creates it; an existing
    // regular file is emptied.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::printf("fennrel: PSX_DYNRES_TRACE = \"%s\" is not a regular file; no trace\n", path);
        return;
    }
    glue.trace = std::fopen(path, "w");
    if (glue.trace) {
        std::fputs("t_s,level,load,late,vblank_hz,decision\n", glue.trace);
        std::fflush(glue.trace);
    }
}

int32_t glue_current_level() { return glue.mode == 1 ? glue.rt.level : glue.ft.level; }

}  // namespace

extern "C" {

// Keeps the pointer, not a copy, so the table must outlive its use. The ceiling is asked from it
// at the next dynres_setup.
void dynres_set_renderer_ops(const DynresRendererOps* ops) { glue.ops = ops ? ops : &kGlueGlOps; }

// Answers the smallest scale that reaches the wanted lines, at most 32. Codes -1 and -2 both take
// the display's lines, lowered to the cap if there is one. With a reference of 240, 720 lines give
// 3 and 721 give 4.
int32_t dynres_floor_scale(int32_t code, int32_t reference, int32_t display_lines, int32_t lines_cap) {
    const int32_t r = reference > 0 ? reference : 240;
    // The code holds the multiple itself: -104 gives 4.
    if (code <= -101 && code >= -132) return -(code + 100);
    int64_t lines = code;
    if (code == -1 || code == -2) {
        lines = display_lines;
        if (lines_cap > 0) lines = std::min<int64_t>(lines, lines_cap);
    }
    // Other negative codes end here, and so does a display whose height is unknown.
    if (lines < 2) return 0;
    return lines > r ? int32_t(std::min<int64_t>((lines + r - 1) / r, 32)) : 1;
}

void dynres_configure(bool wanted, int32_t floor_code) {
    s_wanted = wanted;
    s_floor_code = floor_code;
}

// Builds the state again from the stored choice and starts both controllers at the ceiling. An
// early return leaves `glue.on` false, so dynres_vblank and psx_dynres_force do nothing.
void dynres_setup(void) {
    // Must come before the assignment below, which wipes the only pointer to the open trace.
    glue_close_trace();
    const DynresRendererOps* ops = glue.ops;
    glue = DynresGlueState{};
    glue.ops = ops;
    if (gr_backend() != 1 && ops == &kGlueGlOps) return;
    PsxVideoSession* v = psx_video_session();
    const int32_t m = glue.ops->ceiling();
    const bool want = s_wanted;
    if (m <= 1) {
        if (want)
            std::printf("fennrel: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    int32_t target = s_floor_code;
    if (target == 0) target = 720;
    // A floor at the display's lines gives way to the resolution the session requests, unless that
    // is automatic too; then the display decides.
    if (target == -1 && (v->ir_request != 0 || v->ir_auto)) target = v->ir_auto ? -1 : v->ir_request;
    int32_t display_lines = 0;
    // The window's height is the fallback for a failed display query. Without a window the count
    // stays 0, and a display-based floor ends at 1.
    if (SDL_Window* w = host_game_window()) {
        int32_t ww = 0;
        psx_sdl_window_pixel_size(w, &ww, &display_lines);
        int32_t id = 0;
        double hz = 0, max_hz = 0;
        int32_t lines = 0;
        if (psx_sdl_window_display(w, &id, &hz, &max_hz, &lines) == 0 && lines > 0) display_lines = lines;
    }
    const int32_t ref = v->reference_lines > 0 ? v->reference_lines : 240;
    const int32_t f = dynres_floor_scale(target, ref, display_lines, v->lines_cap);
    // Keeps the floor within 1..ceiling. For a wanted scale of 3, a ceiling of 4 leaves levels 3
    // and 4 to move between; a ceiling of 2 pulls the floor down to 2, and with no room left
    // `glue.on` stays false.
    glue.floor = std::max(1, std::min(f, m));
    glue.ceiling = m;
    dynres_default_params(&glue.ft_params);
    dynrt_default_params(&glue.rt_params);
    dynres_init(&glue.ft, &glue.ft_params, glue.floor, m, m);
    dynrt_init(&glue.rt, &glue.rt_params, glue.floor, m, m);
    glue.on = glue.floor < m;
    glue.mode = glue.ops->render_thread_active() ? 1 : 0;
    // The whole text must be a number, so "4x" is refused. A valid force turns the control on even
    // with floor and ceiling equal, and goes to both controllers so that it holds in either mode.
    if (const char* force = std::getenv("PSX_DYNRES_FORCE"); force && *force) {
        char* end = nullptr;
        const long n = std::strtol(force, &end, 10);
        if (end == force || *end || n < 1 || n > 32) {
            std::printf("fennrel: PSX_DYNRES_FORCE = \"%s\" is not a level of 1..32; not forced\n", force);
        } else {
            glue.on = true;
            dynres_force(&glue.ft, int32_t(n));
            dynrt_force(&glue.rt, int32_t(n));
            glue.ops->step_now(glue.ft.level);
        }
    }
    if (const char* path = std::getenv("PSX_DYNRES_TRACE"); path && *path) glue_open_trace(path);
    glue.base = glue_now_s();
    glue.game_started = fntrace_is_game_started() != 0;
    std::printf("fennrel: dynamic resolution %s: %dx..%dx (%d..%d lines)\n", glue.on ? "on" : "inert (floor = ceiling)",
                int(glue.floor), int(m), int(glue.floor * ref), int(m * ref));
    std::fflush(stdout);
}

int32_t dynres_running(void) { return glue.on ? 1 : 0; }

double dynres_load(void) { return !glue.on ? 0.0 : glue.mode == 1 ? glue.rt.load : glue.ft.load; }

void dynres_note_pacer_wait(uint64_t ticks) { glue.pacer_ticks += ticks; }

void dynres_note_state_load(void) {
    if (glue.on) glue.load_hold = 2.0;
}

const char* dynres_hold_reason(void) { return glue.hold_reason; }
const char* dynres_last_reason(void) {
    const char* r = glue.mode == 1 ? glue.rt.last_reason : glue.ft.last_reason;
    return r ? r : "";
}

// Steps the renderer and times it. A refused step returns before anything is recorded. The cost
// goes to the frame-time controller in either mode, and `step_ticks` lets the next frame-time
// sample leave the step out of its busy time.
void dynres_apply_level(int32_t level) {
    if (level <= 0 || glue.ops->current_scale() == level) return;
    const uint64_t t0 = psx_host_counter();
    const int32_t from = glue.ops->current_scale();
    if (!glue.ops->step_now(level)) return;
    const uint64_t ticks = psx_host_counter() - t0;
    const uint64_t f = psx_host_frequency();
    const double sec = f ? double(ticks) / double(f) : 0.0;
    dynres_note_step_cost(&glue.ft, sec);
    glue.step_ticks += ticks;
    glue.step_from = from;
    glue.step_to = level;
    glue.step_ms = sec * 1000.0;
    glue.step_pending = true;
}

// Works out the interval and its waits, gathers disturbances into a hold, changes controllers if
// the render thread came or went, then samples the one in charge and applies its level.
void dynres_vblank(bool fast_forward) {
    if (!glue.on) return;
    const uint64_t t = psx_host_counter();
    const uint64_t freq = psx_host_frequency();
    uint64_t ledger[6] = {};
    gl_renderer_host_ledger(ledger);
    // The first call has nothing to compare with: it only stores the baselines and drops ticks
    // gathered before them.
    if (!glue.have_prev || !freq) {
        glue.have_prev = true;
        glue.prev_t = t;
        std::memcpy(glue.prev_ledger, ledger, sizeof ledger);
        glue.pacer_ticks = glue.step_ticks = 0;
        return;
    }
    const double now = double(t) / double(freq);
    const auto secs = [&](uint64_t ticks) { return double(ticks) / double(freq); };
    const double E = secs(t - glue.prev_t);
    const double A = psx_present_cadence()->pacer_period_ms / 1000.0;
    const double D = secs(ledger[1] - glue.prev_ledger[1]);
    double S = secs(ledger[3] - glue.prev_ledger[3]);
    // In a late interval without growth in ledger[1], the ledger[3] time stays in the busy time
    // instead of being taken out.
    if (D <= 0 && E > A * glue.ft_params.late_factor) S = 0;
    const uint64_t pairs = ledger[4] - glue.prev_ledger[4];
    // Leaves out one pair's share: 6 ms over 3 pairs takes 4 ms off the busy time, a single pair
    // nothing.
    const double H = pairs >= 2 ? secs(ledger[2] - glue.prev_ledger[2]) * double(pairs - 1) / double(pairs) : 0.0;
    const double W = secs(ledger[0] - glue.prev_ledger[0]);
    if (glue.trace && glue.step_pending) {
        std::fprintf(glue.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - glue.base, int(glue.step_to),
                     int(glue.step_from), int(glue.step_to), glue.step_ms, E * 1000.0);
        glue.last_interval_ms = E * 1000.0;
    }
    glue.step_pending = false;

    // Disturbances.
    double K = 0;
    const char* reason = nullptr;
    bool unmeasurable = false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const bool started = fntrace_is_game_started() != 0;
    if (info.disabled || info.depth24 || mdec_recently_active(2)) {
        K = 1, reason = "FMV or no display", unmeasurable = true;
    } else {
        // Boot marks the sample but asks for no hold. Game entry fires on the one sample where the
        // started flag has turned true since the sample before.
        if (fast_forward) K = 1, reason = "fast-forward", unmeasurable = true;
        else if (!started) K = 0, reason = "boot", unmeasurable = true;
        else if (!glue.game_started) K = 5, reason = "game entry";
        if (autocompile_busy()) K = std::max(K, 1.0), reason = "overlay compile", unmeasurable = true;
        else if (psx_netplay_is_resimulating()) K = std::max(K, 1.0), reason = "resim", unmeasurable = true;
    }
    glue.game_started = started;
    if (SDL_Window* w = host_game_window()) {
        int32_t ww = 0, wh = 0;
        psx_sdl_window_pixel_size(w, &ww, &wh);
        // A stored size of 0 by 0 means none was seen yet, so the first reading is no resize.
        if ((glue.window_w || glue.window_h) && (ww != glue.window_w || wh != glue.window_h))
            K = std::max(K, 1.0), reason = "window resize";
        glue.window_w = ww, glue.window_h = wh;
    }
    if (glue.load_hold > 0) {
        K = std::max(K, glue.load_hold), reason = "savestate load";
        glue.load_hold = 0;
    }
    // The controller follows the render thread.
    const int32_t mode = glue.ops->render_thread_active() ? 1 : 0;
    // The level and any force pass to the controller taking over, so the scale does not jump. That
    // controller starts afresh, hence the hold of at least 1 s.
    if (mode != glue.mode) {
        const int32_t level = glue_current_level();
        const int32_t forced = glue.mode == 1 ? glue.rt.forced : glue.ft.forced;
        gl_renderer_render_thread_measure(mode);
        if (mode == 1) {
            dynrt_init(&glue.rt, &glue.rt_params, glue.floor, glue.ceiling, level);
            if (forced) dynrt_force(&glue.rt, forced);
            // Without these new baselines the first sample would include cost from before the
            // switch.
            gl_renderer_render_thread_costs(glue.prev_costs);
            uint64_t busy = 0;
            gl_renderer_render_thread_times(&glue.prev_wait_ns, &busy);
        } else {
            dynres_init(&glue.ft, &glue.ft_params, glue.floor, glue.ceiling, level);
            if (forced) dynres_force(&glue.ft, forced);
        }
        if (!reason) reason = mode == 1 ? "render thread started" : "render thread stopped";
        K = std::max(K, 1.0);
        glue.mode = mode;
    }
    if (reason && K > 0) glue.hold_reason = reason;
    int32_t level = 0;
    if (glue.mode == 0) {
        // What the interval leaves once the waits and the last step are out: 16 ms with 5 ms of
        // pacer wait and a 2 ms step, the rest 0, gives 9 ms.
        const double busy = E - secs(glue.pacer_ticks) - W - S - D - H - secs(glue.step_ticks);
        if (K > 0) dynres_hold(&glue.ft, now, K);
        // The name stays up while the hold runs and is dropped at the first later sample without a
        // new disturbance.
        if (now >= glue.ft.hold_until && K <= 0) glue.hold_reason = "";
        const DynresSample sample{A, E, busy, unmeasurable ? 1 : 0};
        level = dynres_sample(&glue.ft, &sample, now);
        // A row is written only when the decision count moved. The reason column stays empty
        // unless the reason was set at this very `now`, so an old one is not repeated.
        if (glue.trace && glue.ft.decisions != glue.last_decisions) {
            const bool fresh = glue.ft.reason_time == now;
            std::fprintf(glue.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - glue.base, int(level), glue.ft.load, int(glue.ft.late),
                         glue.ft.vblank_hz, fresh ? glue.ft.last_reason : "");
            std::fflush(glue.trace);
            glue.last_decisions = glue.ft.decisions;
        }
    } else {
        // Three causes arm the descent, but only game entry and a state load also get a shorter
        // hold: their 5 s or 2 s become 0.5 s if the sample is measurable.
        const bool arms = reason && (!std::strcmp(reason, "savestate load") || !std::strcmp(reason, "game entry") ||
                                     !std::strcmp(reason, "window resize"));
        if (arms) dynrt_arm_descent(&glue.rt);
        const bool short_hold = K > 0.5 && !unmeasurable && reason &&
                                (!std::strcmp(reason, "game entry") || !std::strcmp(reason, "savestate load"));
        const double hold = short_hold ? 0.5 : K;
        if (hold > 0) dynrt_hold(&glue.rt, now, hold);
        if (now >= glue.rt.hold_until && K <= 0) glue.hold_reason = "";
        uint64_t costs[6] = {};
        gl_renderer_render_thread_costs(costs);
        uint64_t wait_ns = 0, busy_ns = 0;
        gl_renderer_render_thread_times(&wait_ns, &busy_ns);
        // A total below its baseline has begun again from 0; the unsigned difference would
        // otherwise wrap. A fall from 900 to 40 counts as 40.
        if (wait_ns < glue.prev_wait_ns) glue.prev_wait_ns = 0;
        for (int i = 0; i < 6; ++i)
            if (costs[i] < glue.prev_costs[i]) glue.prev_costs[i] = 0;
        const DynrtSample sample{A,
                                 E,
                                 int32_t(costs[0] - glue.prev_costs[0]),
                                 double(costs[1] - glue.prev_costs[1]) / 1e9,
                                 double(wait_ns - glue.prev_wait_ns) / 1e9,
                                 unmeasurable ? 1 : 0,
                                 0.0};
        std::memcpy(glue.prev_costs, costs, sizeof costs);
        glue.prev_wait_ns = wait_ns;
        const int32_t before = glue.rt.level;
        level = dynrt_sample(&glue.rt, &sample, now);
        // A lowered level asks for the longer hold of frame generation. Otherwise a load at the
        // budget asks for the short one once over_count is above 0; an over_margin of 0.1 puts the
        // budget at 0.9.
        if (level < before) gl_renderer_frame_gen_hold(2, 0.25);
        else if (glue.rt.over_count > 0 && glue.rt.load >= 1.0 - glue.rt_params.over_margin)
            gl_renderer_frame_gen_hold(1, 0.1);
        if (glue.trace && glue.rt.decisions != glue.last_decisions) {
            // These rows have other columns than the header glue_open_trace wrote, so a second
            // header goes in once, before the first of them.
            if (!glue.rt_header) {
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           glue.trace);
                glue.rt_header = true;
            }
            const double frames = double(sample.frames > 0 ? sample.frames : 1);
            std::fprintf(glue.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - glue.base, int(level), glue.rt.load,
                         glue.rt.bp_share, glue.rt.guest_hz, sample.render_cost * 1000.0 / frames, 0.0,
                         int(glue.rt.guest_bound), glue.rt.reason_time == now ? glue.rt.last_reason : "");
            std::fflush(glue.trace);
            glue.last_decisions = glue.rt.decisions;
        }
    }
    glue.prev_t = t;
    std::memcpy(glue.prev_ledger, ledger, sizeof ledger);
    // Must be cleared before dynres_apply_level, which adds the new step's ticks. That step runs
    // after `t` and so belongs to the next interval; cleared later, a 3 ms step would pass for 3
    // ms of work there.
    glue.pacer_ticks = glue.step_ticks = 0;
    dynres_apply_level(level);
}

// Null pointers are skipped, so a caller may ask for a single value.
void psx_dynres_summary(int32_t* enabled, int32_t* level, int32_t* floor, int32_t* ceiling) {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled) *enabled = glue.on ? 1 : 0;
    if (level) *level = glue.ops == &kGlueGlOps ? st.scale : glue.ops->current_scale();
    if (floor) *floor = glue.on ? glue.ft.floor : 0;
    if (ceiling) *ceiling = glue.ops == &kGlueGlOps ? st.ceiling : glue.ops->ceiling();
}

int32_t psx_dynres_force(int32_t level) {
    if (!glue.on) return -1;
    const int32_t l = glue.mode == 1 ? dynrt_force(&glue.rt, level) : dynres_force(&glue.ft, level);
    dynres_apply_level(l);
    return l;
}

// Pieces are formatted in `tmp` and appended. All but up_blocked end with a comma, so a new member
// goes before it and keeps that form.
size_t psx_dynres_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const double now = glue_now_s();
    const int32_t ref = psx_video_session()->reference_lines > 0 ? psx_video_session()->reference_lines : 240;
    std::string out;
    char tmp[512];
    const bool rt = glue.mode == 1;
    const int32_t level = rt ? glue.rt.level : glue.ft.level;
    const double hold_until = rt ? glue.rt.hold_until : glue.ft.hold_until;
    std::snprintf(tmp, sizeof tmp,
                  "%s\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
                  "\"forced\":%d,\"load\":%.3f,",
                  rt ? "\"mode\":\"render_thread\"," : "", glue.on ? 1 : 0, glue_wanted() ? 1 : 0, int(glue.ceiling),
                  int(glue.on ? glue.floor : 0), int(level), int(level * ref), int(rt ? glue.rt.forced : glue.ft.forced),
                  rt ? glue.rt.load : glue.ft.load);
    out += tmp;
    if (rt)
        std::snprintf(tmp, sizeof tmp,
                      "\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,\"guest_bound\":%d,\"over\":%d,"
                      "\"scaled_share\":%.3f,",
                      1.0 - glue.rt_params.over_margin, glue.rt.bp_share, glue.rt.guest_hz, int(glue.rt.guest_bound),
                      int(glue.rt.over), glue.rt.scaled_share);
    else
        std::snprintf(tmp, sizeof tmp, "\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,", int(glue.ft.late),
                      glue.ft.vblank_hz, glue.ft.scaled_share);
    out += tmp;
    std::snprintf(tmp, sizeof tmp,
                  "\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,"
                  "\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,",
                  glue.hold_reason, std::max(hold_until - now, 0.0), dynres_last_reason(),
                  (unsigned long long)(rt ? glue.rt.downs : glue.ft.downs), (unsigned long long)(rt ? glue.rt.ups : glue.ft.ups),
                  (unsigned long long)(rt ? glue.rt.undos : glue.ft.undos),
                  (unsigned long long)(rt ? glue.rt.relapses : glue.ft.relapses),
                  (unsigned long long)(rt ? glue.rt.windows : glue.ft.windows),
                  (unsigned long long)(rt ? glue.rt.held_windows : glue.ft.held_windows));
    out += tmp;
    if (rt)
        std::snprintf(tmp, sizeof tmp, "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,",
                      (unsigned long long)glue.rt.guest_bound_windows, (unsigned long long)glue.rt.thin_windows);
    else
        tmp[0] = 0;
    // In frame-time mode `tmp` was emptied above, as this append would otherwise repeat the
    // previous members.
    out += tmp;
    std::snprintf(tmp, sizeof tmp,
                  "\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
                  "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
                  "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
                  "\"down_blocked_s\":%.1f,",
                  (unsigned long long)st.steps, (unsigned long long)st.deferred, int(st.last_from), int(st.last_to),
                  st.last_ms, glue.last_interval_ms, st.drain_ms, st.native_ms, st.rects_ms, st.wide_ms,
                  (unsigned long long)st.hr_reallocs, (unsigned long long)st.wide_reallocs, glue.ft.step_cost * 1000.0,
                  std::max((rt ? glue.rt.down_blocked_until : glue.ft.down_blocked_until) - now, 0.0));
    out += tmp;
    if (rt) {
        std::snprintf(tmp, sizeof tmp, "\"fast_downs\":%llu,\"descent_armed\":%d,", (unsigned long long)glue.rt.fast_downs,
                      int(glue.rt.descent_armed));
        out += tmp;
    }
    out += "\"up_blocked\":{";
    const size_t start = out.size();
    // The length is tested before each entry, so the list stops soon after 232 characters and is
    // still closed below.
    if (glue.on)
        for (int32_t l = glue.floor; l <= glue.ceiling && out.size() - start < 232; ++l) {
            const double b = rt ? dynrt_up_blocked_s(&glue.rt, l, now) : dynres_up_blocked_s(&glue.ft, l, now);
            std::snprintf(tmp, sizeof tmp, "%s\"%d\":%.1f", l == glue.floor ? "" : ",", int(l), b);
            out += tmp;
        }
    out += "}";
    // Room is kept for the final zero: 900 characters in a buffer of 512 are cut to 511, and 511
    // is returned. A cut text is no longer complete JSON.
    const size_t n = std::min(out.size(), size - 1);
    std::memcpy(buffer, out.data(), n);
    buffer[n] = 0;
    return n;
}

}  // extern "C"
