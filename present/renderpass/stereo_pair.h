// Stereo pairs, local pairs and local views on top of render transactions,
// and the shed policy that skips whole pairs while they cost more than the
// frame allows.
#pragma once

#include <cstdint>

#include "present/renderpass/render_pass.h"

extern "C" {

struct StereoPairRequest {
    uint32_t struct_size;  // at least 16
    uint32_t frames;       // 1..8 guest frames the pair may take
    uint16_t x, y, w, h;   // each eye's VRAM rectangle
};
static_assert(sizeof(StereoPairRequest) == 16, "stereo pair request: 16 bytes");

struct StereoShedPolicy {
    uint32_t enabled;
    double budget_ms;
    double probe_ms;
    uint32_t max_streak;
    double hysteresis;
    double avg_ms;
    uint32_t shedding;
    uint32_t probe_pending;
    uint32_t streak;
    uint64_t streak_start_ms;
    uint64_t last_pair_ms;
    uint32_t have_last_pair;
    uint64_t pairs_noted;
    uint64_t sheds;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_reset(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now_ms, int published, double pair_ms);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);

// The pair budget in milliseconds for a pair of `frames` guest frames.
double shed_budget_ms(uint32_t frames);
// A published pair stays on show while it is at most 24 fields old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles);

// 1 when the pair was drawn and published (local 0 stereo, 1 local pair).
int render_pair(CPUState* ctx, const StereoPairRequest* request, RenderPassCallback callback, void* user, int local);
int render_pass_pair_in_progress(void);
int render_local_view(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user);
// Both eyes into rgba (w x 2h RGBA, left eye first); 1 when drawn and read.
int render_capture_rgba_pair(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback,
                             void* left_user, void* right_user, uint8_t* rgba, uint32_t length);
void render_pass_stereo_set_mod_budget_ms(double ms);
void render_pass_stereo_reset_budget(void);

// What the host tells the engine: fast forward, and the states in which no
// pass may run (rewind browser, re-simulation). Null entries answer 0.
struct RenderPassHostQueries {
    int (*fast_forward)(void);
    int (*blocked)(void);
};
void render_pass_set_host_queries(const RenderPassHostQueries* queries);

}  // extern "C"
