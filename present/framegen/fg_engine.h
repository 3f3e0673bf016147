// Frame generation's engine on the thread that presents: the history of
// recorded real frames, the present hook that plans in-between frames, the
// tick that shows them, and the control surface (switches, holds, costs,
// diagnostics). It decides; the renderer does the drawing through FgHost.
// Everything runs on the render thread except where a function says it is
// for the emulation thread (the atomics).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "present/framegen/fg_pacing.h"
#include "present/framegen/fg_types.h"

constexpr int FG_METHOD_REPLAY = 0;
constexpr int FG_METHOD_REPROJECT = 1;

// What one generated frame needs from the renderer.
struct FgGenRequest {
    const FgFrameRecord* base;
    const FgFrameRecord* other;
    const FgFrameRecord* newer;
    double phase;  // already turned round for a reversed fit
    int method;
    int fit_ok;
};

// The renderer's side of frame generation. Any slot may be null (a null
// slot does nothing, or answers 0).
struct FgHost {
    uint64_t (*now_ns)();
    uint32_t (*frames_ahead)();
    uint64_t (*bp_events)();
    uint64_t (*producer_wait_ns)();
    int (*thread_running)();
    // Shows a present record as the executor would.
    void (*present_normal)(uint16_t id, const uint8_t* payload, uint32_t len);
    // Presents the record into the hold surface instead of the window;
    // 1 when the picture was held.
    int (*present_capture)(uint16_t id, const uint8_t* payload, uint32_t len);
    // Shows the held picture and swaps.
    void (*show_held)();
    // Draws and swaps one generated frame; 1 when one was shown.
    int (*generate)(const FgGenRequest* request);
    // Makes the saved real-frame copy of `record` (reprojection).
    void (*save_copy)(const FgFrameRecord* record, int index);
    void (*arm_tick)(uint64_t due_ns);
    // 1 in the high-resolution window mode (no generation there).
    int (*hires_window)();
    // Current internal scale, wide width and wide x margin.
    void (*scales)(int32_t* scale, int32_t* wide_width, int32_t* wide_margin);
};

struct FgDisplayBuffer {
    int32_t x, y, w, h;
};

struct FgEngine {
    // Switches (written on the emulation thread while the render thread is parked).
    int32_t enabled = 0, forced = 0, method = FG_METHOD_REPLAY;
    int32_t reset_request = 0, reset_record = 0;
    std::atomic<double> refresh_hz{0}, guest_hz{59.94};
    std::atomic<uint64_t> hold_until_ns{0};
    std::atomic<const char*> pending_hold{nullptr};
    std::atomic<int32_t> guest_late{0};
    FgPaceNote pace{};

    // History.
    FgFrameRecord rec[4];
    int32_t recording = 2, newer = 1, older = 0;
    int32_t pend_older = -1, pend_newer = -1;
    int32_t pending = 0, held = 0;
    FgDisplayBuffer buffers[4] = {};
    int32_t nbuffers = 0, current = -1;
    FgDrawState live{};
    FgSource* sources = nullptr;
    uint32_t nsources = 0, sources_cap = 0;
    uint8_t source[kFgSourceBytes] = {};
    int32_t source_pending = 0;
    int32_t precise = 0;
    float precise_xy[6] = {};
    float depth_next[3] = {};
    int32_t seen_present = 0;

    // Pacing.
    uint64_t due = 0, step = 0, start = 0, interval = 0;
    int32_t next_index = 1, planned = 0, last_n = 0, slots = 0;
    std::atomic<int32_t> flip_vblanks{1};
    int32_t presents_since_flip = 0;
    int32_t last_x = 0, last_y = 0;
    uint64_t bp_seen = 0, wait_seen = 0, wait_primed = 0;
    std::atomic<uint64_t> last_gen_swap{0};
    const char* last_hold = nullptr;
    int32_t reversed = 0, fit_ok = 0;

    // Protection and cost.
    FgBreaker breaker{};
    int32_t breaker_method = -1;
    FgCostModel cost{};
    int32_t cost_ready = 0;
    FgCeiling ceiling{};
    int32_t ceiling_ready = 0;
    double budget = 0;
    double swap_s = 0, real_s = 0;
    int32_t swap_seen = 0, real_seen = 0;
    double samples[4] = {};
    int32_t nsamples = 0;
    double gen_cpu_ms = 0, gen_gpu_ms = 0;
    std::atomic<double> published_estimate{0}, published_swap{0};
    std::atomic<uint32_t> cost_seq{0};
    std::atomic<uint64_t> cost_count{0}, cost_total_ns{0};

    char noplan_why[96] = {};
    const char* reject_why = nullptr;
    std::atomic<uint64_t> generated{0}, real{0};
    uint64_t flips = 0, dups = 0, flushed = 0, not_planned = 0, np[4] = {}, rejected = 0, skip_unplaced = 0;
    uint64_t ignored_late = 0, ignored_bp = 0, end_ahead = 0, end_bp = 0, end_phase = 0, swaps = 0;
    uint32_t trips_behind = 0, src_triangles = 0;
    std::atomic<uint32_t> trips_late{0}, trips_backed_up{0};
    double match_ms = 0;

    FgCameraFit fit{};
    FgVertexPlacement* placement = nullptr;
    uint32_t placement_cap = 0;  // primitives
    float* place_x = nullptr;
    float* place_y = nullptr;
    uint32_t place_cap = 0;
    float margins[16] = {};

    uint8_t* stash = nullptr;
    uint32_t stash_len = 0, stash_cap = 0;
    uint16_t stash_id = 0;

    // Reprojection statistics the renderer fills.
    uint64_t rp_older = 0, reprojected = 0, reproject_fallback = 0;
    float pz_scale = 0;
    uint32_t rp_zn = 0;
    double rp_build_ms = 0, rp_warp_ms = 0;

    FgHost host{};
};

FgEngine& fg_engine();

// Emulation thread (with the render thread parked, or none running).
void fg_set_enabled(int on);  // re-reads PSX_FRAME_GEN_FORCE; resets the history
// 1 when the method changed (the history was then reset).
int fg_set_method(unsigned method);
void fg_configure(double refresh_hz, double guest_hz);
void fg_hold(int kind, double seconds);
double fg_real_share(int recording);
void fg_counts(uint64_t* generated, uint64_t* real);
void fg_costs(uint64_t* generated, uint64_t* samples, uint64_t* total_ns);
// The guest's frame boundary: raises the guest-late signal when it is late.
void fg_guest_frame(double now_s);
// Drops every record, source and work array (the renderer's own surfaces
// are its business); leaves the switches at their defaults.
void fg_shutdown();

// Render thread.
void fg_history_reset();
void fg_record(uint16_t id, uint16_t sub, const void* payload, uint32_t len);
void fg_rotate();
// Runs the present hook; 1 when frame generation took the present over.
int fg_present_hook(uint16_t id, const uint8_t* payload, uint32_t len);
uint64_t fg_tick(void* user, uint64_t now);
void fg_present_real();
void fg_trip(const char* reason);
// A finished generated frame's cost (seconds of CPU and GPU time).
void fg_cost_sample(double cpu_s, double gpu_s);
// The swap time and one guest frame's render-thread time, for the averages.
void fg_note_swap(double seconds);
void fg_note_real(double seconds);
// The diagnostic members (no braces); `thread_running` feeds "active".
int fg_json(char* buf, int size);
// The unplaced-area fraction of the newer record (reprojection check).
double fg_unplaced_fraction(const FgFrameRecord* newer);
