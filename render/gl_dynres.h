// Live internal-scale changes of the OpenGL renderer, as the rest of the
// program sees them: dynamic resolution's ceiling and steps, the live
// internal-resolution setter, the step statistics and the host-time ledger
// the host frame work subtracts from a frame's busy time.
#pragma once

#include <cstdint>

extern "C" {

struct GlDynresStats {
    int32_t scale, ceiling, pending;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, drain_ms, native_ms, rects_ms, wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// Dynamic resolution wanted (on) or not. Turning it on with an internal
// scale of 2 or more makes the current scale the ceiling; turning it off
// returns to the ceiling at the next present.
void gl_renderer_set_dynamic_resolution(int32_t on);
// The highest scale dynamic resolution may use; 0 when it is off or the
// renderer cannot step.
int32_t gl_renderer_dynamic_resolution_ceiling(void);
// 1 when the internal scale can change while the game runs (a context, the
// renderer ready, neither high-resolution windows nor dual raster).
int32_t gl_renderer_internal_scale_live_capable(void);
// A step to apply at the end of the next present (or sent to the render
// thread): 0 without a ceiling, else 1.
int32_t gl_renderer_request_internal_scale(int32_t scale);
// A step now (or sent to the render thread): 1 when sent, or applied and
// the scale is now the one asked for.
int32_t gl_renderer_step_internal_scale_now(int32_t scale);
// A new internal scale while the game runs, limited by the GPU's largest
// texture and the VRAM budget: the scale set, or 0 when refused.
int32_t gl_renderer_set_internal_scale_live(int32_t scale);
void gl_renderer_dynres_stats(GlDynresStats* out);
// Six counters kept while dynamic resolution is on: ticks waited on the
// blending schedule, ticks of render passes, ticks by which blended-pair
// swaps exceeded the last plain swap, ticks of plain swaps, blended-pair
// swaps, plain swaps.
void gl_renderer_host_ledger(uint64_t out[6]);
// Tests: the next `count` surface allocations of a step fail as if the GPU
// had no memory for them.
void gl_renderer_dynres_fail_surface_allocs(int32_t count);
// Tests: the next `count` widescreen surface allocations of a step fail.
void gl_renderer_dynres_fail_wide_allocs(int32_t count);

}  // extern "C"
