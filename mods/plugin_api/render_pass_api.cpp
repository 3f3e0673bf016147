// The render-pass functions plugins call: availability, stereo and local
// pairs, local views, the RGBA capture of a pair, and what a pass callback
// may do (move the camera, run a guest span). The work is the render-pass
// engine's (present/renderpass/).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/dispatch/dirty_dispatch.h"
#include "geometry/gte.h"
#include "mods/plugin_api/plugin_api.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/stereo_pair.h"
#include "present/renderpass/vr_records.h"

namespace {

bool within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The blend psx_mod_render_pass_frame last chose: 2 hold (render passes
// supply the in-between pictures), 1 blending makes them itself.
uint32_t s_frame_blend = 2;

}  // namespace

extern "C" {

uint32_t psx_mod_render_pass_status(void) { return transaction_status(0); }
uint32_t psx_mod_render_stereo_status(void) {
    return render_pass_pair_in_progress() ? RENDER_PASS_BUSY : transaction_status(1);
}
uint32_t psx_mod_render_local_view_status(void) { return transaction_status(2); }

int psx_mod_render_pass(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user) {
    return render_transaction(ctx, request, callback, user, RENDER_PASS_MODE_PLAIN);
}

uint32_t psx_mod_render_pass_plan(uint32_t span, uint32_t delay, uint32_t* phases, uint32_t capacity) {
    return render_pass_plan(span, delay, phases, capacity);
}

// Settles who supplies the in-between pictures, has psx_mod_render_pass_plan turn span and delay
// into phases, then runs one plain pass over the same rectangle for each phase. The answer is the
// sum of what those passes return, and 0 as well for a refused request or an empty plan.
int psx_mod_render_pass_frame(CPUState* ctx, const RenderPassFrameRequest* request, RenderPassCallback callback,
                              void* user) {
    const uint32_t status = psx_mod_render_pass_status();
    // Just REFUSED and DISABLED hand the in-between pictures to blending; another status, such as
    // RENDER_PASS_BUSY, keeps blend 2.
    const uint32_t blend = status == RENDER_PASS_REFUSED || status == RENDER_PASS_DISABLED ? 1 : 2;
    // The setter is called on a change only. This stands before the request checks, so the blend
    // follows the status even on a call that then returns 0.
    if (blend != s_frame_blend) {
        s_frame_blend = blend;
        psx_mod_set_frame_interpolation_blend(blend);
    }
    if (!request || request->struct_size < sizeof(RenderPassFrameRequest) || request->span == 0 || !request->w ||
        !request->h || !ctx || !callback)
        return 0;
    uint32_t phases[16];
    const uint32_t n = psx_mod_render_pass_plan(request->span, request->delay, phases, 16);
    int kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RenderPassRequest pass{16, phases[i], request->x, request->y, request->w, request->h};
        kept += psx_mod_render_pass(ctx, &pass, callback, user);
    }
    return kept;
}

// Answers 1 even with no GL side or no set_flip_shown; 0 means only that flip was neither 0 nor 1.
int psx_mod_set_render_pass_flip(uint32_t flip) {
    if (flip > 1) return 0;
    const RenderPassGlSide* gl = render_pass_gl_side();
    if (gl && gl->set_flip_shown) gl->set_flip_shown(flip == 1);
    return 1;
}

// Turns on interpolation fed by render passes, at the rate a mod option names: "60" gives 60,
// while "display", an absent option or text such as "60fps" gives 0, the display refresh.
int psx_mod_activate_render_pass_rate(const char* mod, const char* feature, const char* option, uint32_t flip) {
    uint32_t rate = 0;
    char value[16] = {};
    if (mod && feature && option && psx_mod_option_value(mod, feature, option, value, sizeof value) &&
        std::strcmp(value, "display") != 0) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value, &end, 10);
        // strtoul skips leading spaces and takes a sign, turning "-1" into a huge number, so the
        // first character must be a digit; *end must be the terminator, so trailing text is
        // refused. Where unsigned long has 64 bits, "5000000000" is held at 4294967295 instead of
        // losing its high bits.
        if (end != value && *end == '\0' && value[0] >= '0' && value[0] <= '9')
            rate = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(n);
    }
    // Has to match the blend set below: psx_mod_render_pass_frame compares its choice with this
    // and calls the setter only when they differ.
    s_frame_blend = 2;
    // The first refusal ends the activation, so the rate is set only once source, flip and blend
    // were taken.
    if (const int r = psx_mod_set_frame_interpolation_source(1); !r) return r;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
    return psx_mod_set_frame_interpolation(rate);
}

// Stereo and local pairs share render_pair; the last argument, 0 here and 1 for local pairs, tells
// them apart.
int psx_mod_render_stereo(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback, void* user) {
    return render_pair(ctx, request, callback, user, 0);
}

int psx_mod_render_local_pair(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback,
                              void* user) {
    return render_pair(ctx, request, callback, user, 1);
}

int psx_mod_render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                              void* user) {
    return render_local_view(ctx, request, callback, user);
}

int psx_mod_render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                                     void* left_user, void* right_user, uint8_t* rgba, uint32_t length) {
    return render_capture_rgba_pair(ctx, request, callback, left_user, right_user, rgba, length);
}

// Unlike the flip setter, this answers 0 when there is no GL side to take the mode.
int psx_mod_set_stereo_presentation(uint32_t mode) {
    if (mode > 1) return 0;
    const RenderPassGlSide* gl = render_pass_gl_side();
    return gl && gl->stereo_set_presentation(int(mode)) ? 1 : 0;
}

int psx_mod_set_local_pair_presentation(int on) {
    const RenderPassGlSide* gl = render_pass_gl_side();
    return gl && gl->local_pair_set_presentation(on) ? 1 : 0;
}

void psx_mod_stereo_set_budget_ms(double ms) { render_pass_stereo_set_mod_budget_ms(ms); }
void psx_mod_stereo_reset_budget(void) { render_pass_stereo_reset_budget(); }

int psx_mod_set_render_pass_netplay(int on) {
    render_pass_set_netplay_permitted(on);
    return 1;
}

// Moves the camera of the running pass. Every check comes before gte_render_pose_set, so a refused
// view leaves the pose as it was.
int psx_mod_render_view(const PsxRenderView* view) {
    if (!g_psx_render_pass_active || !view || view->struct_size < sizeof(PsxRenderView)) return 0;
    // In Q12 4096 stands for 1.0, so each rotation element lies within -1 to 1, both ends
    // included.
    for (int32_t r : view->rotation_q12)
        if (!within(r, -4096, 4096)) return 0;
    for (int32_t t : view->translation)
        if (!within(t, -65536, 65536)) return 0;
    if (view->has_projection > 1 || view->reserved[1] != 0) return 0;
    // The scales are checked only with has_projection, and must be above zero; the offsets in
    // elements 2 and 3 may have either sign.
    if (view->has_projection && (view->projection_q16[0] <= 0 || view->projection_q16[1] <= 0)) return 0;
    if (view->has_float > 1) return 0;
    if (view->has_float) {
        // isfinite is needed beside the bound: fabs(NaN) > 1.001 is false and would let a NaN
        // pass. The bound leaves a little room for rounding: 1.0005 passes, 1.01 does not.
        for (double r : view->rotation)
            if (!std::isfinite(r) || std::fabs(r) > 1.001) return 0;
        for (double t : view->translation_f)
            if (!std::isfinite(t) || std::fabs(t) > 65536) return 0;
    }
    GTERenderPose pose{};
    pose.enabled = 1;
    for (int i = 0; i < 9; ++i) pose.rotation[i] = view->rotation_q12[i];
    pose.view_x = view->translation[0];
    pose.view_y = view->translation[1];
    pose.view_z = view->translation[2];
    pose.projective = int32_t(view->has_projection);
    pose.x_scale = view->projection_q16[0];
    pose.y_scale = view->projection_q16[1];
    pose.x_offset = view->projection_q16[2];
    pose.y_offset = view->projection_q16[3];
    pose.float_transform = int32_t(view->has_float);
    for (int i = 0; i < 9; ++i) pose.float_rotation[i] = view->rotation[i];
    for (int i = 0; i < 3; ++i) pose.float_translation[i] = view->translation_f[i];
    gte_render_pose_set(&pose);
    return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!g_psx_render_pass_active) return 0;
    const GTERenderView v{x, y, z};
    gte_render_view_set(&v);
    return 1;
}

// Only a result of exactly 1 from dirty_ram_run_span counts as success. The engine is told of a
// failed span too, but not of a call refused for want of a pass or a context.
int psx_mod_run_guest_span(CPUState* ctx, uint32_t start, uint32_t stop) {
    if (!g_psx_render_pass_active || !ctx) return 0;
    const int ok = dirty_ram_run_span(ctx, start, stop, 1000000) == 1;
    render_pass_note_span(ok);
    return ok ? 1 : 0;
}

// ---- VR (no runtime in this build: the checks, then the entry points) ----

int psx_mod_openxr_enable(int on) {
    // The switch is refused inside a pass or while a frame is open, so it cannot fall in the
    // middle of either.
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    if (g_psx_render_pass_active || st.frame_open) return 0;
    return psx_openxr_enable(on);
}
void psx_mod_openxr_recenter(void) { psx_openxr_recenter(); }
int psx_mod_openxr_quad(double distance, double width, double height) {
    return g_psx_render_pass_active ? 0 : psx_openxr_quad(distance, width, height);
}
int psx_mod_openxr_surface(const PsxOpenXrSurface* surface) {
    return g_psx_render_pass_active ? 0 : psx_openxr_surface(surface);
}
int psx_mod_openxr_input(PsxOpenXrInput* input) { return g_psx_render_pass_active ? 0 : psx_openxr_input(input); }
int psx_mod_openxr_hands(PsxOpenXrHands* hands) { return psx_openxr_hands(hands); }
int psx_mod_openxr_view(void) { return psx_openxr_view(); }

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
    if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    // The game picture goes out as a quad only through a runtime, and none
    // is compiled in (`compiled` stays 0).
    return st.compiled && !g_psx_render_pass_active && !st.frame_open ? 1 : 0;
}

// w and h are only checked here, up to 1024 by 512; units_per_meter alone goes on to
// psx_openxr_begin.
int psx_mod_openxr_begin(int32_t w, int32_t h, double units_per_meter) {
    if (g_psx_render_pass_active || h < 1 || h > 512 || w < 1 || w > 1024) return 0;
    const RenderPassGlSide* gl = render_pass_gl_side();
    if (!gl || gl->unavailable(1) != 0) return 0;
    return psx_openxr_begin(units_per_meter);
}

}  // extern "C"
