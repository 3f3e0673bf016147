// What the render-pass files share among themselves.
#pragma once

#include <cstdint>

struct StereoStats;

extern "C" {
// Non-zero while a transaction runs.
int render_pass_engine_active(void);
// Notes a refused device read; escapes the pass when guest code of a pass
// callback made it (then it does not return).
void render_pass_refuse_device_read(uint32_t address, uint32_t width);

// The pair driver's (stereo_pair.cpp) and the engine's (render_pass.cpp)
// services to each other.
int render_pass_host_fast_forward(void);
int render_pass_host_blocked(void);
int render_pass_baseline_reuse_enabled(void);
void render_pass_baseline_reuse_disable(void);
int render_pass_capture_pair_active(void);
int render_pass_capture_baseline_active(void);
void render_pass_stereo_reset_session(void);
StereoStats* render_pass_stereo_stats_live(void);
void render_pass_note_argument_refusal(int type);
void render_pass_note_local_attempt(void);
uint64_t render_pass_advance_plan(void);
void render_pass_eye_baseline_clear(void);
uint64_t render_pass_faults(void);
uint64_t render_pass_verify_mismatches(void);

}
