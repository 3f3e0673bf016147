// Temporal frame blending of the OpenGL renderer: each present captures the
// displayed picture into a two-deep history, then the time until the next
// guest frame is cut into present slots at the present rate, and each slot
// shows a mix of the two newest captures whose weight grows across the guest
// frame (a plain cross-fade, or one that snaps to the nearer frame where a
// pixel changed strongly). No motion vectors.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/frame_pacing.h"
#include "platform/sdl/sdl_video.h"
#include "present/blend/frame_schedule.h"
#include "present/renderpass/pass_plan.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "render/gl_render_thread.h"
#include "render/gl_renderer.h"

namespace glr {
namespace {

// Holds the state behind frame blending, which one global instance, T, shares between every step
// below. A capture copies the displayed picture into one of two textures and sets the phase
// window; interp_present_source_interval then turns that window into timed calls of a show
// callback, and interp_draw_pair mixes the two textures with the weight it is given. Captures
// therefore come before the interval that shows them, and the setters clear the history when a
// change makes the stored pictures or their timing meaningless.
struct TemporalBlend {
    bool enabled = false, suspended = false, follow_flips = false, change_adaptive = false, hold = false;
    bool diag = false;
    // present_hz and guest_hz are 0 while blending is disabled; the enabling call compares against
    // these stored values to detect a change.
    double host_hz = 0, present_hz = 0, guest_hz = 0;
    GLuint tex[2] = {};
    GLuint scratch_fbo = 0;
    // Counts usable pictures and stops at 2. At 0 nothing can be drawn, and at 1 the single
    // picture serves as both sides of the blend.
    uint32_t captured = 0;
    // Indices into tex, swapped on capture instead of moving pixels. They mean something only as
    // far as captured allows.
    int32_t newest = 0, older = 1;
    int32_t cw = 0, ch = 0, kind = -1;
    bool last_43 = false, smooth = false;
    FrameFlipTracker flips{0, 1, 0};
    int32_t last_x = -1, last_y = -1;
    // The part of the blend that the next interval covers, where 0 to 1 is the whole way from the
    // older to the newest picture.
    double phase_start = 0, phase_end = 1;
    FrameInterpolationSchedule sched{};
    // Whether the last present went through an interval: the cadence is
    // this file's only while the pictures come through it.
    bool presenting = false;
    uint64_t captures = 0, duplicates = 0, intervals = 0, presents = 0, wait_ticks = 0;
    // What the planner of plain render passes reads and resets: ticks spent
    // waiting for present times and presenting, intervals begun; the moving
    // average of one present; the due time of the present being drawn.
    double pass_idle = 0, pass_present = 0, present_estimate = 0;
    uint32_t pass_intervals = 0;
    double due = 0;
    uint64_t diag_start = 0, diag_captures = 0, diag_presents = 0;
    GLuint prog = 0;
    bool prog_failed = false;
    GLint u_prev = -1, u_curr = -1, u_a = -1, u_adapt = -1, u_uv = -1, u_widen = -1;
};
TemporalBlend T;

// With u_adapt set, the largest channel difference decides how far the weight is pulled to the
// nearer frame. At weight 0.25, a difference of 0.05 keeps 0.25, 0.14 gives 0.125, and 0.20 or
// more gives 0, the previous frame unmixed. Widening copies the top three bits of each 5-bit
// channel into the empty low bits: 16 is stored as 128 and becomes 132, and 31 is stored as 248
// and becomes 255.
const char* const kPairFs = R"(#version 330 core
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_a;
uniform int u_adapt;
uniform int u_widen;
in vec2 v_uv;
out vec4 o;
void main() {
    vec3 p = texture(u_prev, v_uv).rgb;
    vec3 c = texture(u_curr, v_uv).rgb;
    float a = u_a;
    if (u_adapt != 0) {
        vec3 d = abs(p - c);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        float snap = a >= 0.5 ? 1.0 : 0.0;
        a = snap + (a - snap) * safe;
    }
    vec3 m = p + (c - p) * a;
    // Captures of a drawing surface with accurate blending hold 5-bit
    // channels as c << 3: shown as the plain present shows them.
    if (u_widen != 0) m = min(m + floor((m * 255.0 + 0.5) / 32.0) / 255.0, vec3(1.0));
    o = vec4(m, 1.0);
}
)";

// Zeroing the size and setting kind to -1 makes the next accepted capture count as changed, which
// reallocates both textures and restarts at slot 0. The textures themselves are kept until then.
void reset_history() {
    T.captured = 0;
    T.cw = T.ch = 0;
    T.kind = -1;
    T.last_x = T.last_y = -1;
    T.phase_start = 0, T.phase_end = 1;
    frame_interpolation_schedule_reset(&T.sched);
    frame_flip_tracker_reset(&T.flips);
}

// Only the first character is tested, so an unset or empty variable and one starting with 0, such
// as "01", all count as off.
bool interp_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

}  // namespace

bool interp_enabled() { return T.enabled && !T.suspended; }
bool interp_presenting() { return T.enabled && !T.suspended && T.presenting; }
// Gives up the cadence until the next interval begins successfully and sets the flag again.
void interp_note_plain_present() { T.presenting = false; }
void interp_reset_temporal() { reset_history(); }

// Draws the blend of the two newest captures with weight `a` into the
// viewport in force (the picture's rectangle in the window).
bool interp_draw_pair(float a) {
    // The program is built on the first draw. A failed build is remembered so that it is not
    // retried on every present; interp_drop_objects clears that memory.
    if (!T.prog && !T.prog_failed) {
        T.prog = build_program_ex(shaders::kFullscreenVs, kPairFs, 0);
        T.prog_failed = T.prog == 0;
        if (T.prog) {
            T.u_prev = gl.GetUniformLocation(T.prog, "u_prev");
            T.u_curr = gl.GetUniformLocation(T.prog, "u_curr");
            T.u_a = gl.GetUniformLocation(T.prog, "u_a");
            T.u_adapt = gl.GetUniformLocation(T.prog, "u_adapt");
            T.u_uv = gl.GetUniformLocation(T.prog, "u_uv_rect");
            T.u_widen = gl.GetUniformLocation(T.prog, "u_widen");
        }
    }
    if (!T.prog || T.captured == 0) return false;
    // A generation of render-pass pictures stands in for the blend.
    if (T.due > 0 && pass_gen_present(T.due)) {
        ++T.presents;
        return true;
    }
    // With a single capture both sides are the same texture, so any weight shows that picture
    // unchanged. Hold mode forces the weight to 1, which shows the newest capture alone.
    const GLuint curr = T.tex[T.newest], prev = T.captured >= 2 ? T.tex[T.older] : curr;
    if (!interp_draw_textures(prev, curr, T.hold ? 1.0f : a, T.change_adaptive)) return false;
    ++T.presents;
    return true;
}

// Relies on interp_draw_pair having built the program and returns false before that. The target
// framebuffer and viewport are the caller's. Texture unit 0 is left active with prev still bound
// to it.
bool interp_draw_textures(GLuint prev, GLuint curr, float a, bool adaptive) {
    if (!T.prog) return false;
    gl.UseProgram(T.prog);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, curr);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, prev);
    gl.Uniform1i(T.u_prev, 0);
    gl.Uniform1i(T.u_curr, 1);
    gl.Uniform1f(T.u_a, a);
    gl.Uniform1i(T.u_adapt, adaptive ? 1 : 0);
    gl.Uniform1i(T.u_widen, s.accurate && T.kind != 2 ? 1 : 0);  // kind 2: a CPU picture, 8-bit already
    gl.Uniform4f(T.u_uv, 0, 0, 1, 1);
    gl.BindVertexArray(s.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.UseProgram(0);
    return true;
}

void interp_pass_view(InterpPassView* v) {
    v->enabled = T.enabled;
    v->suspended = T.suspended;
    v->follow_flips = T.follow_flips;
    v->hold = T.hold;
    v->adaptive = T.change_adaptive;
    v->guest_hz = T.guest_hz;
    v->captured = T.captured;
    v->cw = T.cw, v->ch = T.ch, v->kind = T.kind;
    v->pos_x = T.last_x, v->pos_y = T.last_y;
    v->next_present = T.sched.next;
    v->period = T.sched.period;
    v->next_source = T.sched.mark;
}

// Reading also clears the totals, so each call reports only what accumulated since the previous
// one. The times are in performance counter ticks, not seconds.
void interp_take_pass_time(double* idle, double* present, uint32_t* intervals) {
    *idle = T.pass_idle, *present = T.pass_present, *intervals = T.pass_intervals;
    T.pass_idle = T.pass_present = 0;
    T.pass_intervals = 0;
}

double interp_present_estimate() { return T.present_estimate; }

// Forgets the object names without deleting them through GL, which suits a context that is already
// gone. With the history reset too, the next capture allocates textures again and the next draw
// rebuilds the program.
void interp_drop_objects() {
    T.tex[0] = T.tex[1] = T.scratch_fbo = T.prog = 0;
    T.prog_failed = false;
    reset_history();
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_interpolation(int32_t on, int32_t mode, double host_hz, double present_hz, double guest_hz) {
    gl_rth_acquire("set_interpolation");
    T.diag = interp_env_on("PSX_GL_INTERP_DIAG");
    double target = present_hz > 0 ? present_hz : host_hz;
    // Written as a negated comparison so that a NaN rate also falls back to the guest rate. With a
    // guest at 59.94, a 50 Hz host gives 59.94 and a 120 Hz host stays at 120.
    if (!(target >= guest_hz)) target = guest_hz;
    const bool enabled = on != 0 && std::isfinite(guest_hz) && std::isfinite(target) && guest_hz >= 1.0 &&
                         guest_hz <= target && target <= 1000.0;
    // The stored rates are 0 while disabled, so disabling twice does not count as a change. A
    // change of mode alone keeps the history.
    if (enabled != T.enabled || (enabled ? guest_hz : 0.0) != T.guest_hz || (enabled ? target : 0.0) != T.present_hz)
        reset_history();
    T.enabled = enabled;
    T.host_hz = host_hz;
    T.present_hz = enabled ? target : 0.0;
    T.guest_hz = enabled ? guest_hz : 0.0;
    T.change_adaptive = mode == 1;
    T.hold = mode == 2;
    if (enabled)
        std::printf("fennrel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s "
                    "(%s; no motion vectors)\n",
                    T.present_hz, T.guest_hz,
                    mode == 2   ? "hold, in-between frames from render passes"
                    : mode == 1 ? "change-adaptive blend"
                                : "linear blend");
    else
        std::printf("fennrel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    std::fflush(stdout);
}

// The history survives because the mode affects only how the two captures are mixed, not what they
// contain.
void gl_renderer_set_interpolation_blend(int32_t mode) {
    gl_rth_acquire("set_interpolation_blend");
    T.change_adaptive = mode == 1;
    T.hold = mode == 2;
}

void gl_renderer_set_interpolation_suspended(int32_t suspended) {
    gl_rth_acquire("set_interpolation_suspended");
    // Resets only on a real transition, in either direction, so a resumed blend never mixes in a
    // picture from before the pause.
    if ((suspended != 0) != T.suspended) reset_history();
    T.suspended = suspended != 0;
}

void gl_renderer_set_interpolation_source(int32_t source) {
    gl_rth_acquire("set_interpolation_source");
    const bool follow = source == 1;
    // Flip positions and the phase window belong to one way of choosing captures, so switching the
    // source starts both afresh.
    if (follow != T.follow_flips) reset_history();
    T.follow_flips = follow;
    if (T.follow_flips && T.enabled)
        std::printf("fennrel: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

int32_t gl_renderer_interpolation_owns_cadence(void) {
    if (!s.context || !T.enabled) return 0;
    return !T.suspended && T.presenting ? 1 : 0;
}

void gl_renderer_interpolation_diag(int32_t* enabled, int32_t* suspended, uint32_t* captured, double* host_hz,
                                    double* present_hz, uint64_t* presents) {
    gl_rth_acquire("interpolation_diag");
    if (enabled) *enabled = T.enabled ? 1 : 0;
    if (suspended) *suspended = T.suspended ? 1 : 0;
    if (captured) *captured = T.captured;
    if (host_hz) *host_hz = T.host_hz;
    if (present_hz) *present_hz = T.present_hz;
    if (presents) *presents = T.presents;
}

// Each output pointer may be null, in which case that value is skipped.
void gl_renderer_interpolation_source_diag(int32_t* follow_flips, int32_t* period, uint64_t* captures,
                                           uint64_t* duplicates) {
    gl_rth_acquire("interpolation_source_diag");
    if (follow_flips) *follow_flips = T.follow_flips ? 1 : 0;
    if (period) *period = int32_t(T.flips.period);
    if (captures) *captures = T.captures;
    if (duplicates) *duplicates = T.duplicates;
}

uint64_t gl_renderer_perf_ticks(void) { return psx_sdl_performance_counter(); }
uint64_t gl_renderer_perf_frequency(void) { return psx_sdl_performance_frequency(); }

// Returns 0 when nothing was taken, 1 when the picture repeats the current guest frame and the
// history stays as it is, and 2 when a new picture was stored.
int32_t interp_capture(GLuint fbo, int32_t x, int32_t y, int32_t w, int32_t h, int32_t smooth, int32_t force_4_3,
                       int32_t kind, uint64_t position, int32_t dirty) {
    if (!T.enabled) return 0;
    if (w <= 0 || h <= 0 || fbo == 0 || T.suspended) return 0;
    const int32_t cw = w, ch = h;
    const bool changed = cw != T.cw || ch != T.ch || kind != T.kind || (force_4_3 != 0) != T.last_43;
    if (T.follow_flips) {
        // The position packs x into the low 32 bits and y into the high 32 bits.
        const int32_t px = int32_t(uint32_t(position)), py = int32_t(uint32_t(position >> 32));
        const int32_t fresh =
            frame_flip_is_new_frame(changed ? 1 : 0, T.captured == 0 ? 1 : 0, dirty, px, py, T.last_x, T.last_y);
        T.last_x = px, T.last_y = py;
        // The tracker runs for repeated pictures too, ahead of the early return, because the
        // following interval reads the phase window either way.
        frame_flip_tracker_vblank(&T.flips, fresh, &T.phase_start, &T.phase_end);
        if (!fresh) {
            ++T.duplicates;
            return 1;
        }
        pass_gen_match(kind, cw, ch, px, py, T.guest_hz);
    } else {
        T.phase_start = 0, T.phase_end = 1;
    }
    if (changed) {
        // Pictures of a different shape cannot be blended, so the count drops to 0 before the
        // target slot is chosen and the old pair is never mixed with the new one.
        T.captured = 0;
        T.cw = cw, T.ch = ch, T.kind = kind, T.last_43 = force_4_3 != 0;
        T.newest = 0, T.older = 1;
        for (GLuint& t : T.tex) pfx_tex_alloc(&t, cw, ch, 0, true);
    }
    // Overwrites the older picture, never the newest. Successive captures go to slots 0, 1, 0, 1,
    // and after the third, slot 0 is newest and slot 1 older.
    const int32_t target = T.captured == 0 ? 0 : (T.newest == 0 ? 1 : 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, T.tex[target]);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (T.captured >= 1) {
        T.older = T.newest;
        T.captured = 2;
    } else {
        T.captured = 1;
    }
    T.newest = target;
    T.smooth = smooth != 0;
    ++T.captures;
    return 2;
}

// Attaches the texture to a scratch framebuffer so that the normal capture can copy from it. The
// position is passed as 0, so when following flips a new frame cannot be recognised by a move of
// the display position.
int32_t interp_capture_texture(GLuint tex, int32_t w, int32_t h, int32_t smooth, int32_t force_4_3, int32_t kind,
                               int32_t dirty) {
    if (!T.enabled || T.suspended || tex == 0 || w <= 0 || h <= 0) return 0;
    if (!T.scratch_fbo) gl.GenFramebuffers(1, &T.scratch_fbo);
    if (!T.scratch_fbo) return 0;
    gl.BindFramebuffer(GL_FRAMEBUFFER, T.scratch_fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return 0;
    return interp_capture(T.scratch_fbo, 0, 0, w, h, smooth, force_4_3, kind, 0, dirty);
}

// Blocks until the interval's end, calling show synchronously for each slot, and returns the
// counter value after the last wait. It returns 0 without showing anything when the schedule
// cannot begin, and the caller then has to present by other means.
uint64_t interp_present_source_interval(void (*show)(float weight, int32_t first, void* ctx), void* ctx) {
    const uint64_t freq = psx_sdl_performance_frequency();
    const double now = double(psx_sdl_performance_counter());
    if (!frame_interpolation_schedule_begin_phase(&T.sched, now, double(freq), T.guest_hz, T.present_hz,
                                                  T.phase_start, T.phase_end)) {
        T.presenting = false;
        return 0;
    }
    T.presenting = true;
    ++T.intervals;
    ++T.pass_intervals;
    // Must run before the first slot, since interp_draw_pair asks for these generated pictures
    // while the slots are drawn.
    pass_gen_promote(T.sched.start, T.sched.end);
    uint64_t due = 0;
    float weight = 0;
    int32_t first = 1;
    auto timed_show = [&](float w, int32_t f) {
        const uint64_t t0 = psx_sdl_performance_counter();
        show(w, f, ctx);
        const double took = double(psx_sdl_performance_counter() - t0);
        T.pass_present += took;
        T.present_estimate = render_pass_ema(T.present_estimate, took);
        // Cleared after every show so that a draw outside an interval uses the plain blend instead
        // of looking for a generated picture at a stale time.
        T.due = 0;
    };
    auto wait_until = [&](uint64_t when) {
        const uint64_t t0 = psx_sdl_performance_counter();
        psx_host_wait_until(when, freq, freq);
        const uint64_t waited = psx_sdl_performance_counter() - t0;
        T.wait_ticks += waited;
        dyn_ledger_blend_wait(waited);
        T.pass_idle += double(waited);
    };
    // The current time is read anew for each slot, so the schedule can take account of how long
    // the previous present took.
    while (frame_interpolation_schedule_next(&T.sched, double(psx_sdl_performance_counter()), &due, &weight)) {
        wait_until(due);
        // Set before the callback because interp_draw_pair uses it to look up a generated picture
        // for this moment.
        T.due = double(due);
        timed_show(weight, first);
        first = 0;
    }
    // Presents slower than the interval (its end already passed when it
    // began) would leave no slot at all and the window would never change:
    // such an interval still shows its newest picture once.
    if (first) {
        T.due = double(psx_sdl_performance_counter());
        timed_show(float(T.sched.w1), 1);
    }
    const uint64_t end = frame_interpolation_schedule_end(&T.sched);
    // Waits out the rest of the interval even after the last slot, which keeps the caller at the
    // guest's pace.
    wait_until(end);
    const uint64_t t = psx_sdl_performance_counter();
    // The first interval only sets the baseline. Later ones report the differences once five
    // seconds have passed, then move the baseline: 300 captures over 5 seconds print as 60.00
    // captures/s.
    if (!T.diag_start) {
        T.diag_start = t, T.diag_captures = T.captures, T.diag_presents = T.presents;
    } else if (T.diag && freq && t - T.diag_start >= 5 * freq) {
        const double secs = double(t - T.diag_start) / double(freq);
        std::printf("fennrel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    double(T.captures - T.diag_captures) / secs, double(T.presents - T.diag_presents) / secs);
        T.diag_start = t, T.diag_captures = T.captures, T.diag_presents = T.presents;
    }
    return t;
}

}  // extern "C"
