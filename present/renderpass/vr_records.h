// The VR-facing records and entry points. This build has no OpenXR runtime:
// the entry points check their records and answer that nothing is there
// (enable reports the stage "not_compiled"), and the pose math that turns a
// headset pose into a render view is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "present/renderpass/render_pass.h"

extern "C" {


struct PsxOpenXrStats {
    uint32_t compiled, enabled, initialized, running;
    uint32_t state, tracking, frame_open;
    int32_t result, last_failure_result;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures;
    uint64_t predicted_time, session_generation, submitted_session_generation;
    float ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    const char* runtime;
    uint8_t reserved[120];
    float position_m[2][3];
    float orientation_xyzw[2][4];
    float fov_lrud[2][4];
    PsxRenderView eye_views[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame;
    uint64_t losses;
    uint32_t submitted_surfaces;
    uint64_t surface_uploads, surface_failures;
};
static_assert(sizeof(PsxOpenXrStats) == 864, "VR status record: 864 bytes");
static_assert(offsetof(PsxOpenXrStats, stage) == 56);
static_assert(offsetof(PsxOpenXrStats, runtime) == 176);
static_assert(offsetof(PsxOpenXrStats, position_m) == 304);
static_assert(offsetof(PsxOpenXrStats, eye_views) == 392);
static_assert(offsetof(PsxOpenXrStats, submitted_pair_id) == 744);

struct PsxOpenXrSurface {
    uint32_t struct_size;  // 64
    uint32_t slot;         // 0 or 1
    uint32_t width, height;  // 1..1024
    uint32_t placement;    // 0 by the quaternion, 1 turned toward the viewer
    float x, y, z;         // each within +-100
    float qx, qy, qz, qw;  // unit length within 0.01
    float size_x, size_y;  // 0.001..2
    const uint8_t* pixels;  // width x height RGBA
};
static_assert(sizeof(PsxOpenXrSurface) == 64, "VR surface: 64 bytes");
static_assert(offsetof(PsxOpenXrSurface, pixels) == 56);

struct PsxOpenXrInput {
    uint32_t struct_size;  // 96
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(PsxOpenXrInput) == 96, "VR input: 96 bytes");
static_assert(offsetof(PsxOpenXrInput, sequence) == 40);

struct PsxOpenXrHandPose {
    uint32_t active, flags;
    float position[3];
    float orientation[4];
};
struct PsxOpenXrHands {
    uint32_t struct_size;  // 240
    uint32_t focused, synthetic, origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    uint32_t age_ms;  // 0xFFFFFFFF when cleared
    double origin_position[3];
    double origin_orientation[4];
    PsxOpenXrHandPose poses[4];
};
static_assert(sizeof(PsxOpenXrHandPose) == 36, "hand pose entry: 36 bytes");
static_assert(sizeof(PsxOpenXrHands) == 240, "VR hands: 240 bytes");
static_assert(offsetof(PsxOpenXrHands, origin_position) == 40);
static_assert(offsetof(PsxOpenXrHands, poses) == 96);

// Entry points (no runtime in this build).
int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
void psx_openxr_recenter(void);
int psx_openxr_session_active(void);
void psx_openxr_stats(PsxOpenXrStats* dst);
int psx_openxr_begin(double units_per_meter);
int psx_openxr_quad(double distance, double width, double height);
int psx_openxr_view(void);
int psx_openxr_input(PsxOpenXrInput* input);
void psx_openxr_input_snapshot(PsxOpenXrInput* dst);
int psx_openxr_hands(PsxOpenXrHands* hands);
int psx_openxr_surface_valid(const PsxOpenXrSurface* surface);
int psx_openxr_surface(const PsxOpenXrSurface* surface);
int psx_openxr_surface_get(uint32_t slot, PsxOpenXrSurface* out);
int psx_openxr_interp_gate(int a, int b, int c, int d);

// Pose math: quaternions (x, y, z, w), positions in metres, field of view
// angles (left, right, up, down) in radians.
int vr_pose_to_view(const double reference_q[4], const double reference_p[3], const double eye_q[4],
                    const double eye_p[3], const double fov_lrud[4], int32_t w, int32_t h, PsxRenderView* out,
                    double units_per_meter);
int vr_pose_to_transform(const double pose_q[4], const double pose_p[3], const double reference_q[4],
                         const double reference_p[3], double rotation[9], double translation[3],
                         double units_per_meter);

}  // extern "C"
